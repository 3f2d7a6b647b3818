// The system's own path flavour, from the platform's separator.

#include "platform/native_paths.h"

#include "platform/platform.h"

namespace sorvan {

pathFlavour nativeFlavour() { return platform::nativeSeparator() == '\\' ? pathFlavour::windows : pathFlavour::posix; }

std::optional<std::string> localPath(std::string_view folder, std::string_view entry)
{
    return localPath(folder, entry, nativeFlavour());
}

std::string parentPath(std::string_view path) { return parentPath(path, nativeFlavour()); }

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    // Windows takes "/" as a separator too.
    if (folder.back() == '/' || folder.back() == platform::nativeSeparator())
        return folder + name;
    return folder + platform::nativeSeparator() + name;
}

} // namespace sorvan
