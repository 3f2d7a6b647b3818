// UTF-8 decoding shared by every reader of text (see utf8.h).

#include "base/utf8.h"

namespace sorvan::utf8 {

// Reads UTF-8 one sequence at a time. decode takes the length from the lead byte, gathers six bits
// from each byte after it and returns length 0 for a malformed form. The other functions walk a
// text by that length, so they handle zero apart, or the walk would stall.
sequence decode(std::string_view s, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t least = 0; // below it, the form is overlong
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return {};
    }
    // Cannot wrap, as `at` is below `s.size()`; it also keeps the loop's reads inside the text.
    if (s.size() - at < length)
        return {};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80)
            return {};
        cp = (cp << 6) | (byte(at + k) & 0x3F);
    }
    // Checked on the finished value: C0 80 gives 0, below 0x80, and ED A0 80 gives the surrogate
    // 0xD800.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {};
    return {cp, length};
}

char32_t next(std::string_view s, std::size_t& at)
{
    const sequence seq = decode(s, at);
    if (seq.length == 0) {
        ++at;
        return 0xFFFD;
    }
    at += seq.length;
    return seq.codePoint;
}

bool isValid(std::string_view s)
{
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t n = decode(s, at).length;
        if (n == 0)
            return false;
        at += n;
    }
    return true;
}

std::string replaceInvalid(std::string s)
{
    // Most texts are valid: they are handed back as they are, without a copy.
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t n = decode(s, at).length;
        if (n == 0)
            break;
        at += n;
    }
    if (at == s.size())
        return s;
    std::string out = s.substr(0, at);
    while (at < s.size()) {
        const std::size_t n = decode(s, at).length;
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // One byte, not the length the lead announced, so good text after a cut is kept: E2 82
            // 41 gives two replacements, then 41.
            ++at;
        } else {
            out.append(s, at, n);
            at += n;
        }
    }
    return out;
}

} // namespace sorvan::utf8
