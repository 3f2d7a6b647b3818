// The installation folder's update lock over the platform's lock between processes.

#include "update/updatelock.h"

#include "platform/native_paths.h"

namespace sorvan {

result<platform::fileLock> lockInstallation(const std::string& folder)
{
    const std::string path = joinPath(folder, updateLockName);
    auto lock = platform::fileLock::acquire(path);
    if (lock)
        return lock;
    // Nothing could be made at the name: the folder is missing or cannot be written. Whatever
    // else keeps the lock from being taken ends the pass: it never runs unlocked where it writes.
    if (lock.err().kind() != errorKind::busy && !platform::entryExists(path))
        return platform::fileLock{};
    return error::wrap("update lock", lock.err());
}

} // namespace sorvan
