// UTF-8 decoding: the well-formed sequences of every length and their bounds, and every way a
// sequence can be ill-formed, through decode, next, isValid and replaceInvalid.

#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvan {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

struct sequenceCase {
    const char* name;
    std::string bytes;
    char32_t codePoint;   // of the first sequence, when it is well-formed
    std::size_t length;   // of the first sequence; 0: ill-formed
    std::string replaced; // the whole text after replaceInvalid
};

void PrintTo(const sequenceCase& c, std::ostream* os) { *os << c.name; }

class Utf8Sequence : public ::testing::TestWithParam<sequenceCase> {};

TEST_P(Utf8Sequence, DecodesValidatesAndReplaces)
{
    const sequenceCase& c = GetParam();
    const utf8::sequence seq = utf8::decode(c.bytes, 0);
    EXPECT_EQ(seq.length, c.length);
    if (c.length > 0) {
        EXPECT_EQ(seq.codePoint, c.codePoint);
    }

    // The same sequence behind other text decodes the same.
    const std::string behind = "ab" + c.bytes;
    const utf8::sequence later = utf8::decode(behind, 2);
    EXPECT_EQ(later.length, c.length);
    if (c.length > 0) {
        EXPECT_EQ(later.codePoint, c.codePoint);
    }

    std::size_t at = 0;
    const char32_t first = utf8::next(c.bytes, at);
    EXPECT_EQ(first, c.length > 0 ? c.codePoint : U'\xFFFD');
    EXPECT_EQ(at, c.length > 0 ? c.length : 1u);

    EXPECT_EQ(utf8::isValid(c.bytes), c.replaced == c.bytes);
    EXPECT_EQ(utf8::replaceInvalid(c.bytes), c.replaced);
}

// One case to a line: the table reads as one.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Forms, Utf8Sequence,
    ::testing::Values(
        sequenceCase{"ascii", "A", U'A', 1, "A"},
        sequenceCase{"nul", std::string(1, '\0'), 0, 1, std::string(1, '\0')},
        sequenceCase{"del", "\x7F", 0x7F, 1, "\x7F"},
        sequenceCase{"twoSmallest", "\xC2\x80", 0x80, 2, "\xC2\x80"},
        sequenceCase{"twoLargest", "\xDF\xBF", 0x7FF, 2, "\xDF\xBF"},
        sequenceCase{"threeSmallest", "\xE0\xA0\x80", 0x800, 3, "\xE0\xA0\x80"},
        sequenceCase{"hangul", "\xED\x95\x9C", 0xD55C, 3, "\xED\x95\x9C"},
        sequenceCase{"beforeSurrogates", "\xED\x9F\xBF", 0xD7FF, 3, "\xED\x9F\xBF"},
        sequenceCase{"afterSurrogates", "\xEE\x80\x80", 0xE000, 3, "\xEE\x80\x80"},
        sequenceCase{"byteOrderMark", "\xEF\xBB\xBF", 0xFEFF, 3, "\xEF\xBB\xBF"},
        sequenceCase{"fourSmallest", "\xF0\x90\x80\x80", 0x10000, 4, "\xF0\x90\x80\x80"},
        sequenceCase{"emoji", "\xF0\x9F\x98\x80", 0x1F600, 4, "\xF0\x9F\x98\x80"},
        sequenceCase{"largest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, "\xF4\x8F\xBF\xBF"},
        // Overlong forms: every byte of them is replaced.
        sequenceCase{"overlongTwoC0", "\xC0\x80", 0, 0, FFFD + FFFD},
        sequenceCase{"overlongTwoC1", "\xC1\xBF", 0, 0, FFFD + FFFD},
        sequenceCase{"overlongThree", "\xE0\x9F\xBF", 0, 0, FFFD + FFFD + FFFD},
        sequenceCase{"overlongFour", "\xF0\x8F\xBF\xBF", 0, 0, FFFD + FFFD + FFFD + FFFD},
        sequenceCase{"highSurrogate", "\xED\xA0\x80", 0, 0, FFFD + FFFD + FFFD},
        sequenceCase{"lowSurrogate", "\xED\xBF\xBF", 0, 0, FFFD + FFFD + FFFD},
        sequenceCase{"beyondLargest", "\xF4\x90\x80\x80", 0, 0, FFFD + FFFD + FFFD + FFFD},
        sequenceCase{"leadF5", "\xF5\x80\x80\x80", 0, 0, FFFD + FFFD + FFFD + FFFD},
        sequenceCase{"leadF8", "\xF8\x88\x80\x80\x80", 0, 0, FFFD + FFFD + FFFD + FFFD + FFFD},
        sequenceCase{"leadFE", "\xFE", 0, 0, FFFD},
        sequenceCase{"leadFF", "\xFF", 0, 0, FFFD},
        sequenceCase{"loneContinuation", "\x80", 0, 0, FFFD},
        sequenceCase{"lastContinuation", "\xBF", 0, 0, FFFD},
        // Cut short: one replacement per byte that was there.
        sequenceCase{"twoCutShort", "\xC3", 0, 0, FFFD},
        sequenceCase{"threeCutShort", "\xE2\x82", 0, 0, FFFD + FFFD},
        sequenceCase{"fourCutShort", "\xF0\x9F\x98", 0, 0, FFFD + FFFD + FFFD},
        // A byte that is no continuation ends the sequence; it is read again on its own.
        sequenceCase{"twoThenAscii", "\xC3(", 0, 0, FFFD + "("},
        sequenceCase{"threeThenAscii", "\xE2(\xA1", 0, 0, FFFD + "(" + FFFD},
        sequenceCase{"fourThenHangul", "\xF0\x9F\xED\x95\x9C", 0, 0, FFFD + FFFD + "\xED\x95\x9C"}));
// clang-format on

TEST(Utf8Text, MixedText)
{
    // Hangul, ASCII and an emoji: valid, handed back as they are.
    const std::string text = "\xEC\x86\x8C\xEB\xA5\xB4\xEB\xB0\x98 sorvan \xF0\x9F\x98\x80";
    EXPECT_TRUE(utf8::isValid(text));
    EXPECT_EQ(utf8::replaceInvalid(text), text);
    EXPECT_TRUE(utf8::isValid(""));
    EXPECT_EQ(utf8::replaceInvalid(""), "");

    std::vector<char32_t> read;
    for (std::size_t at = 0; at < text.size();)
        read.push_back(utf8::next(text, at));
    EXPECT_EQ(read, (std::vector<char32_t>{0xC18C, 0xB974, 0xBC18, ' ', 's', 'o', 'r', 'v', 'a', 'n', ' ', 0x1F600}));

    // Bad bytes between good text: only they are replaced, the text around them stays.
    // A literal ends after "\xFF" so that the next letter is not read as a hex digit: kept on one line.
    // clang-format off
    EXPECT_FALSE(utf8::isValid("a\xFF" "b"));
    EXPECT_EQ(utf8::replaceInvalid("a\xFF" "b\xC3(\xED\xA0\x80\xE2\x82"),
              "a" + FFFD + "b" + FFFD + "(" + FFFD + FFFD + FFFD + FFFD + FFFD);
    // clang-format on
    // A sequence cut off by the end of the text is ill-formed even when its bytes so far are fine.
    EXPECT_FALSE(utf8::isValid("abc\xED\x95"));
    EXPECT_EQ(utf8::decode("abc\xED\x95", 3).length, 0u);
}

} // namespace
} // namespace sorvan
