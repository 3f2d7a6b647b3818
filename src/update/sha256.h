// SHA-256 digests as 64 lower-case hexadecimal characters, of byte streams and of files.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "base/result.h"

namespace sorvan {

std::string hexDigest(const std::array<std::uint8_t, 32>& digest);

// Digest text of `data`.
std::string sha256Hex(std::string_view data);

// Digest text of the file's whole content, read once as a stream. On failure: the empty text
// and the error. `onPiece`, when given, is told the size of every piece as it is hashed.
std::pair<std::string, status> sha256File(const std::string& path,
                                          const std::function<void(std::size_t)>& onPiece = {});

} // namespace sorvan
