// The header fields that an answer's head and a multipart part's head are both read by.

#include "net/headerfields.h"

#include <cstring>

#include "net/http.h"

namespace sorvan {

// Reads header text in place, without copying it. parseContentRange builds on the other three: it
// matches the unit, cuts the value at its dash and slash, and has parseLength trim and convert
// each piece. Bad input shows as -1 or an untouched head.
bool startsWithNoCase(const char* data, std::size_t size, const char* prefix)
{
    std::size_t n = std::strlen(prefix);
    if (size < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view value)
{
    auto first = value.find_first_not_of(" \t\r\n");
    auto last = value.find_last_not_of(" \t\r\n");
    // The result points into the caller's characters, so it must not outlive them.
    return first == std::string_view::npos ? std::string_view() : value.substr(first, last - first + 1);
}

std::int64_t parseLength(std::string_view value)
{
    value = trimmed(value);
    // Eighteen digits, leading zeros included, stay below the 64-bit maximum of about 9.2e18, so
    // the sum cannot overflow.
    if (value.empty() || value.size() > 18)
        return -1;
    std::int64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

void parseContentRange(std::string_view value, httpHead& head)
{
    if (!startsWithNoCase(value.data(), value.size(), "bytes "))
        return;
    value.remove_prefix(6);
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return;
    const std::int64_t first = parseLength(value.substr(0, dash));
    // For "0-99/1234" the dash is at 1 and the slash at 4, so two characters, "99", are taken.
    const std::int64_t last = parseLength(value.substr(dash + 1, slash - dash - 1));
    // A last of -1 also fails here, since first is at least 0.
    if (first < 0 || last < first)
        return;
    head.rangeFirst = first;
    head.rangeLast = last;
    head.rangeTotal = trimmed(value.substr(slash + 1)) == "*" ? -1 : parseLength(value.substr(slash + 1));
}

} // namespace sorvan
