// Internal to the Windows platform files: UTF-8 inside the program, UTF-16 at every system call;
// the system's own error texts, and paths in the form the wide-character API takes.
#pragma once

#include <string>
#include <string_view>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "base/result.h"

namespace sorvan::platform {

std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view w);

// The system's own description of an error code, without the trailing line end.
std::string describe(DWORD code);

// "<what> <path>: <the system's description>".
error sysError(const std::string& what, const std::string& path, DWORD code);

// The path as the wide-character API wants it. Absolute paths longer than the classic limit get
// the "\\?\" prefix (which also turns off the system's own clean-up, so '/' becomes '\' here).
std::wstring sysPath(const std::string& path);

// Drops a "\\?\" prefix that the system may hand back, so that paths look as the player knows them.
std::wstring plainPath(std::wstring w);

} // namespace sorvan::platform
