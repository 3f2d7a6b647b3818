// The lock that lets one update pass at a time work on an installation folder, across processes:
// two launchers started from the same folder must not write the same ".part" files.
#pragma once

#include <string>

#include "platform/platform.h"
#include "base/install_layout.h"
#include "base/result.h"

namespace sorvan {

// The lock file's name in the installation folder. It exists only while a pass holds it.
inline constexpr const char* updateLockName = installLayout::updateLock;

// Takes the folder's update lock without waiting. An error of kind busy when another pass, in
// this process or another, holds it. Whatever else stands at the lock's name is cleared (see
// platform::fileLock); when it cannot be, an error of its own kind. Only where nothing stands at
// the name and no lock file can be made (a folder that cannot be written, or is missing) does the
// result hold no lock, and the pass go on: it can change nothing there that another pass could
// change at the same time.
result<platform::fileLock> lockInstallation(const std::string& folder);

} // namespace sorvan
