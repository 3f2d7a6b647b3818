// What both fuzz targets check: the same outcome whether the input arrives whole or in pieces
// of any size, and only valid UTF-8 in the decoded texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/json.h"
#include "base/utf8.h"

namespace sorvan::fuzz {

inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

inline void checkText(const std::string& s) { check(utf8::isValid(s)); }

// Decodes `input` into `record`, fed in pieces whose sizes come from `seed`.
template <class T>
bool decodeInPieces(std::string_view input, const json::objectSchema& schema, json::limits lim, T& record,
                    std::uint32_t seed)
{
    json::decoder d(schema, &record, lim);
    std::size_t at = 0;
    while (at < input.size()) {
        seed = seed * 1103515245u + 12345u;
        std::size_t n = 1 + (seed >> 16) % 9;
        if (!d.feed(input.substr(at, n)))
            break;
        at += n;
    }
    return !d.finish();
}

// The first byte chooses the piece sizes; the rest is the document.
inline std::uint32_t seedOf(const std::uint8_t* data, std::size_t size) { return size ? data[0] : 0; }

} // namespace sorvan::fuzz
