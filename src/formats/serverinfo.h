// The server information document, "server.json": its record and the JSON keys that fill it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "formats/json.h"
#include "base/result.h"

namespace sorvan {

struct serverInfo {
    std::string IP;
    std::string Port; // exactly as the document wrote it
    std::string Announcement;
};

} // namespace sorvan

namespace sorvan::json {

// The document is a few hundred bytes.
inline constexpr limits serverInfoLimits{std::size_t{1} << 20};

extern const objectSchema serverInfoSchema; // serverInfo: ip, port, announcement

// A whole document at once.
result<serverInfo> decodeServerInfo(std::string_view text);

} // namespace sorvan::json
