// The installation's client and its "ddraw.ini".
#pragma once

#include <string>

namespace sorvan {

// The launcher's own folder (the installation folder of a player's launcher).
std::string appDir();
// The client in `folder`: "linbin.exe", else "lin.bin"; empty when neither is there.
std::string findLineageExe(const std::string& folder);
// Rewrites the window-mode keys of the "ddraw.ini" at `path`; a missing or read-only file is left
// as it is.
void setDdrawMode(const std::string& path, bool windowed);

} // namespace sorvan
