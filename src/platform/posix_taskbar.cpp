// The taskbar progress on POSIX desktops: none.

#include "platform/platform.h"

namespace sorvan::platform {

// Desktops here show no progress on a window's button through any interface common to them.
void showTaskbarProgress(void*, std::optional<float>) {}

} // namespace sorvan::platform
