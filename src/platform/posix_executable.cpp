// The launcher's own executable on POSIX systems: its path and identity through /proc/self/exe,
// and its replacement by a rename over the running file, which never leaves anything aside.

#include "platform/platform.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "posix_error.h"

namespace sorvan::platform {

std::string executablePath()
{
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

bool isOwnExecutable(const std::string& path)
{
    struct stat own = {}, other = {};
    return ::stat("/proc/self/exe", &own) == 0 && ::stat(path.c_str(), &other) == 0 && own.st_dev == other.st_dev &&
           own.st_ino == other.st_ino;
}

status replaceOwnExecutable(const std::string& from, const std::string& to)
{
    // The download is an ordinary file: it takes the running file's permission bits, so that the
    // next start can run it. A new build that could not be run does not take the name.
    struct stat st {};
    if (::stat(to.c_str(), &st) != 0)
        return sysError("stat", to, errno);
    if (::chmod(from.c_str(), st.st_mode & 0777) != 0)
        return sysError("chmod", from, errno);
    // The running program keeps its file open by inode: a new file may take the name at once.
    return renameReplace(from, to);
}

// Nothing is ever moved aside here: a "<launcher>.old" beside the launcher is the player's.
void removeAsideExecutable() {}

} // namespace sorvan::platform
