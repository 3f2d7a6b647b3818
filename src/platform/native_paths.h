// The path rules of "base/paths.h" in the flavour of the system we run on, and the native way to
// join a folder and a name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"

namespace sorvan {

// The flavour of the system we run on.
pathFlavour nativeFlavour();

std::optional<std::string> localPath(std::string_view folder, std::string_view entry);
std::string parentPath(std::string_view path);

// `folder` and `name` joined by the native separator (none added when the folder already ends in
// one); an empty folder gives `name` alone. No cleaning.
std::string joinPath(const std::string& folder, const std::string& name);

} // namespace sorvan
