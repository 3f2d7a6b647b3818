// Internal to the POSIX platform files: errors of a system call in the platform layer's words.
#pragma once

#include <cstring>
#include <string>

#include "base/result.h"

namespace sorvan::platform {

// "<what> <path>: <the system's description of errno `code`>".
inline error sysError(const std::string& what, const std::string& path, int code)
{
    return error(what + " " + path + ": " + std::strerror(code), errorKind::fileSystem, code);
}

} // namespace sorvan::platform
