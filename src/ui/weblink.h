// The link opener: which addresses the launcher hands to the system's browser, and the handing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvan {

struct webAddress {
    std::string scheme; // "http" or "https", lower case
    std::string host;
    std::string port; // digits, or empty
    std::string rest; // path, query and fragment, as written
};

// Parses an http or https address with a host; nothing for anything else.
std::optional<webAddress> parseWebAddress(std::string_view address);

// Opens `address` in the system's browser; an address that does not parse does nothing, and a
// browser that fails to start is ignored.
void openURL(const std::string& address);

} // namespace sorvan
