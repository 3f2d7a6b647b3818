// Local paths of manifest entries: joined under the installation folder, cleaned, and kept only
// when they lie strictly inside it. Pure text functions, written for both path flavours; the
// system's own flavour is in "platform/native_paths.h".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvan {

enum class pathFlavour {
    posix,   // "/" only, letter case significant
    windows, // "\" and "/", drive and share prefixes, letter case ignored
};

// The drive or share prefix of `path` ("C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share");
// empty for POSIX paths and for paths without one.
std::string_view volumeName(std::string_view path, pathFlavour flavour);

// Lexical cleaning: one separator per run, "." dropped, ".." removes the element before it (and
// vanishes at the root), no trailing separator except at the root; the prefix is kept. The
// empty path cleans to ".".
std::string cleanPath(std::string_view path, pathFlavour flavour);

// The local path of the manifest path `entry` ("/" separated) under `folder`, cleaned; nothing
// when that path would not lie strictly inside the folder. An empty folder stands for the current
// folder: the result is then relative.
std::optional<std::string> localPath(std::string_view folder, std::string_view entry, pathFlavour flavour);

// The key under which `path` names a file: two paths with one key name one file. POSIX: the text
// itself. Windows: "/" read as "\\" and every letter of the Basic Multilingual Plane read as its
// uppercase, as NTFS compares names (so "ß" and "ẞ", the Kelvin sign and "k", "ı" and "i" stay
// apart).
std::string sameFileKey(std::string_view path, pathFlavour flavour);

// Why Windows cannot hold a file at the manifest path `path` ("/" between names), or nothing: a
// device name in any folder ("aux.txt", "con"), a name ending in a dot or a blank, a colon, or
// another character that Windows refuses in names.
std::optional<std::string> windowsNameProblem(std::string_view path);

// The folder that holds `path`: the text before its last separator ("/" for "/x", "C:\" for
// "C:\x"); empty when there is no separator.
std::string parentPath(std::string_view path, pathFlavour flavour);

} // namespace sorvan
