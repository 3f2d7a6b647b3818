// UTF-8 decoding shared by every reader of text: only well-formed sequences count, so overlong
// forms, surrogates, code points past U+10FFFF and cut-off sequences are all invalid alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvan::utf8 {

struct sequence {
    char32_t codePoint = 0;
    std::size_t length = 0; // 0: the bytes at that place are no well-formed sequence
};

// The sequence that begins at `s[at]` (`at` < `s.size()`).
sequence decode(std::string_view s, std::size_t at);

// The code point at `s[at]`, moving `at` past it. A byte that begins no well-formed sequence
// reads as U+FFFD and moves `at` by that one byte.
char32_t next(std::string_view s, std::size_t& at);

// True when the whole of `s` is well-formed.
bool isValid(std::string_view s);

// `s` with every byte that begins no well-formed sequence replaced by U+FFFD: one replacement per
// offending byte, so a sequence cut short after two of its three bytes gives two.
std::string replaceInvalid(std::string s);

} // namespace sorvan::utf8
