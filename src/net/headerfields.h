// The header fields that an answer's head and a multipart part's head are both read by: names in
// any letter case (RFC 9110), values trimmed, lengths and Content-Range as numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sorvan {

struct httpHead;

// `data` starts with `prefix` (lower case), letter case ignored.
bool startsWithNoCase(const char* data, std::size_t size, const char* prefix);

// The value without blanks, tabs or line ends around it.
std::string_view trimmed(std::string_view value);

// A Content-Length value: decimal digits only, else -1.
std::int64_t parseLength(std::string_view value);

// "bytes <first>-<last>/<total>" (a total of "*" unknown) into `head`'s range; anything else leaves
// the range unknown.
void parseContentRange(std::string_view value, httpHead& head);

} // namespace sorvan
