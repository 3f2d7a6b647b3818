// The operators' manifest tool: lists and hashes every file of a patch folder and writes the
// "manifest.json" that the launcher reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/result.h"

namespace sorvan {

struct manifestEntry {
    std::string path; // relative to the patch folder, "/" between names
    std::string sha256;
    std::uint64_t size = 0;
    std::string blockMap = {}; // the SHA-256 of its block map, for a file that has one
};

// Files from this size on get a block map by default, in blocks of this size.
inline constexpr std::uint64_t defaultMapsFrom = std::uint64_t(16) << 20;
inline constexpr std::uint32_t defaultBlockSize = 4096;

// Writes the block map of every entry of at least `mapsFrom` bytes to
// "<folder>/blockmaps/<its SHA-256>" (a map already there for that digest and block size is
// kept) and names it in the entry; removes every other file of that folder.
status writeBlockMaps(const std::string& folder, std::vector<manifestEntry>& entries, std::uint64_t mapsFrom,
                      std::uint32_t blockSize);

struct scanProgress {
    std::size_t filesDone = 0;
    std::size_t files = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytes = 0;
};

// Every regular file below `folder`, sorted by path bytes, except the relative paths in `skip`.
// Files are hashed on `threads` threads (0: one per processor); `progress` is called from the
// calling thread now and then while they are. An error for a folder or file that cannot be read.
result<std::vector<manifestEntry>> scanPatchFolder(const std::string& folder, const std::vector<std::string>& skip,
                                                   unsigned threads = 0,
                                                   const std::function<void(const scanProgress&)>& progress = {});

// The manifest document: {"version": ..., "objects": ..., "mirrors": [{"url"}, ...], "files":
// [{"path", "sha256", "size", "blockmap"}, ...]}, without "objects" and "mirrors" when empty.
std::string manifestJSON(const std::string& version, const std::vector<manifestEntry>& files,
                         const std::string& objects = {}, const std::vector<std::string>& mirrors = {});

// A JSON string literal, quotes included.
std::string jsonQuote(const std::string& text);

// The whole command: arguments after the program name, the document to `out` for "--output -",
// messages and the progress line to `err`. Returns the exit code.
int manifestMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 std::chrono::milliseconds progressAfter = std::chrono::seconds(1));

} // namespace sorvan
