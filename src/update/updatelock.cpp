// The installation folder's update lock over the platform's lock between processes.

#include "update/updatelock.h"

#include "platform/native_paths.h"

namespace sorvan {

result<platform::fileLock> lockInstallation(const std::string& folder)
{
    auto lock = platform::fileLock::acquire(joinPath(folder, updateLockName));
    if (!lock && lock.err().kind() == errorKind::busy)
        return error::wrap("update lock", lock.err());
    if (!lock)
        return platform::fileLock{};
    return lock;
}

} // namespace sorvan
