// The link opener: the address check that keeps anything but a web page from the system's
// browser, then the browser's start.

#include "ui/weblink.h"

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"

namespace sorvan {

namespace {

// Decides whether an address is a web page and, if it is, passes it to the system's browser.
// parseWebAddress cuts the text from left to right into scheme, authority and rest, splits the
// authority into host and port, and gives up at the first part that breaks a rule. openURL uses
// the parse as a yes or no and hands over the address as written. The helpers classify single
// ASCII bytes without regard to the locale.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Every '%' starts a two-digit hexadecimal escape.
bool escapesValid(std::string_view s)
{
    // The bound is tested first: in "a%4" the escape would need an index 3 that does not exist, so
    // the text is refused before that index is read.
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == '%' && (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])))
            return false;
    return true;
}

// Bytes from 0x80 up pass, so a host in UTF-8 is accepted. Colons and brackets are not in the
// list, so a second colon outside brackets is refused.
bool hostByteValid(unsigned char c)
{
    return c >= 0x80 || isAlpha(char(c)) || isDigit(char(c)) || c == '-' || c == '.' || c == '_' || c == '~' ||
           c == '%' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
           c == ',' || c == ';' || c == '=';
}

} // namespace

std::optional<webAddress> parseWebAddress(std::string_view s)
{
    // Read as unsigned, since a UTF-8 byte in a signed char would be negative and count as a
    // control character.
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7F)
            return std::nullopt;
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(s[0]))
        return std::nullopt;
    webAddress a;
    for (char c : s.substr(0, colon)) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        a.scheme.push_back(lower(c));
    }
    if (a.scheme != "http" && a.scheme != "https")
        return std::nullopt;
    std::string_view rest = s.substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        return std::nullopt;
    rest.remove_prefix(2);
    // Without a path, query or fragment the search gives npos, and min turns that into the end.
    const std::size_t authEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authEnd);
    a.rest = std::string(rest.substr(authEnd));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host = authority, port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        for (char c : host.substr(1, host.size() - 2))
            if (!isHex(c) && c != ':' && c != '.')
                return std::nullopt;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
        }
    } else if (const std::size_t pc = authority.rfind(':'); pc != std::string_view::npos) {
        host = authority.substr(0, pc);
        port = authority.substr(pc + 1);
        for (unsigned char c : host)
            if (!hostByteValid(c))
                return std::nullopt;
    } else {
        for (unsigned char c : host)
            if (!hostByteValid(c))
                return std::nullopt;
    }
    if (host.empty() || host == "[]")
        return std::nullopt;
    // Five digits at most keep atoi within int; 65536 passes this test and fails the range check
    // below.
    if (port.size() > 5)
        return std::nullopt;
    for (char c : port)
        if (!isDigit(c))
            return std::nullopt;
    if (!port.empty() && std::atoi(std::string(port).c_str()) > 65535)
        return std::nullopt;
    if (!escapesValid(host) || !escapesValid(a.rest))
        return std::nullopt;
    a.host = std::string(host);
    a.port = std::string(port);
    return a;
}

void openURL(const std::string& address)
{
    if (!parseWebAddress(address))
        return;
    (void)platform::openInBrowser(address);
}

} // namespace sorvan
