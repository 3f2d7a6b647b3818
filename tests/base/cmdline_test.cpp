// Checks the Windows command-line writer: exact output for tricky arguments, and a round trip
// through a reference splitter that follows the Microsoft C runtime's rules.

#include "base/cmdline.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace sorvan {
namespace {

// How a doubled quote inside a quoted run is read: the C runtime since 2008 takes it as a literal
// quote and stays in the run; CommandLineToArgvW (and older runtimes) take the quote and leave it.
enum class doubledQuote { stayQuoted, leaveQuoted };

// Splits a command line the way a Windows program's start-up code does. The program name is read
// without escapes (backslashes are literal, quotes only toggle); the arguments follow the
// backslash-and-quote rules.
std::vector<std::string> splitWindowsCommandLine(const std::string& line, doubledQuote mode)
{
    std::vector<std::string> argv;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };

    std::string program;
    bool quoted = false;
    for (; i < n; ++i) {
        char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && blank(c))
            break;
        program += c;
    }
    argv.push_back(program);

    for (;;) {
        while (i < n && blank(line[i]))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        quoted = false;
        for (;;) {
            std::size_t slashes = 0;
            while (i < n && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < n && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg += '"';
                    ++i;
                } else if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    if (mode == doubledQuote::leaveQuoted)
                        quoted = false;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg.append(slashes, '\\');
            if (i >= n || (!quoted && blank(line[i])))
                break;
            arg += line[i++];
        }
        argv.push_back(arg);
    }
    return argv;
}

struct quoteCase {
    const char* name;
    std::string arg;
    std::string written;
};

const std::vector<quoteCase> quoteCases = {
    {"plain", "127.0.0.1", "127.0.0.1"},
    {"empty", "", "\"\""},
    {"blank", "a b", "\"a b\""},
    {"tab", "a\tb", "\"a\tb\""},
    {"only a blank", " ", "\" \""},
    {"leading and trailing blanks", "  x  ", "\"  x  \""},
    {"quote", "a\"b", "a\\\"b"},
    {"only a quote", "\"", "\\\""},
    {"two quotes", "\"\"", "\\\"\\\""},
    {"quote and blank", "say \"hi\"", "\"say \\\"hi\\\"\""},
    {"backslash alone", "a\\b", "a\\b"},
    {"backslashes not before a quote", "C:\\a\\\\b\\", "C:\\a\\\\b\\"},
    {"one backslash before a quote", "a\\\"b", "a\\\\\\\"b"},
    {"three backslashes before a quote", "a\\\\\\\"b", "a\\\\\\\\\\\\\\\"b"},
    {"trailing backslash in quotes", "a b\\", "\"a b\\\\\""},
    {"two trailing backslashes in quotes", "a b\\\\", "\"a b\\\\\\\\\""},
    {"trailing backslash bare", "dir\\", "dir\\"},
    {"backslash before quote and at end", "x \\\"y\\", "\"x \\\\\\\"y\\\\\""},
    {"hangul", "소르반", "소르반"},
    {"hangul with blank", "리니지 서버", "\"리니지 서버\""},
    {"port as written", "2.0e3", "2.0e3"},
    {"newline is not a separator", "a\nb", "a\nb"},
    {"caret and ampersand", "a&b^c|d", "a&b^c|d"},
};

void PrintTo(const quoteCase& c, std::ostream* os) { *os << c.name; }

class Quote : public testing::TestWithParam<quoteCase> {};

TEST_P(Quote, WritesTheArgumentExactly) { EXPECT_EQ(quoteWindowsArg(GetParam().arg), GetParam().written); }

TEST_P(Quote, RoundTripsAsAnArgumentUnderBothParsers)
{
    const std::string prog = "C:\\Games\\Lineage\\linbin.exe";
    const std::vector<std::string> argv = {prog, GetParam().arg, "2000"};
    const std::string line = windowsCommandLine(argv);
    EXPECT_EQ(splitWindowsCommandLine(line, doubledQuote::stayQuoted), argv) << line;
    EXPECT_EQ(splitWindowsCommandLine(line, doubledQuote::leaveQuoted), argv) << line;

    // Also as the last argument, where trailing backslashes meet the end of the line.
    const std::vector<std::string> last = {prog, "x", GetParam().arg};
    const std::string line2 = windowsCommandLine(last);
    EXPECT_EQ(splitWindowsCommandLine(line2, doubledQuote::stayQuoted), last) << line2;
    EXPECT_EQ(splitWindowsCommandLine(line2, doubledQuote::leaveQuoted), last) << line2;
}

INSTANTIATE_TEST_SUITE_P(Arguments, Quote, testing::ValuesIn(quoteCases),
                         [](const testing::TestParamInfo<quoteCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Program paths never hold quotes on Windows, but blanks, Hangul and backslashes are common; the
// start-up code reads the program name without backslash escapes.
TEST(WindowsCommandLine, ProgramPathsReachTheProgramUnchanged)
{
    const std::vector<std::string> programs = {
        "C:\\Games\\Lineage\\linbin.exe",     "C:\\Program Files\\리니지\\lin.bin",
        "\\\\server\\share\\a b\\linbin.exe", "linbin.exe",
        "D:\\tab\there\\linbin.exe",
    };
    for (const auto& prog : programs) {
        const std::vector<std::string> argv = {prog, "10.0.0.1", "2000"};
        const std::string line = windowsCommandLine(argv);
        EXPECT_EQ(splitWindowsCommandLine(line, doubledQuote::stayQuoted), argv) << line;
    }
}

TEST(WindowsCommandLine, JoinsWithSingleBlanks)
{
    EXPECT_EQ(windowsCommandLine({"C:\\My Games\\linbin.exe", "1.2.3.4", "2000"}),
              "\"C:\\My Games\\linbin.exe\" 1.2.3.4 2000");
    EXPECT_EQ(windowsCommandLine({"linbin.exe", "", "a \"b\""}), "linbin.exe \"\" \"a \\\"b\\\"\"");
    EXPECT_EQ(windowsCommandLine({}), "");
}

// Every argument made of the bytes that matter, up to four long, survives the round trip.
TEST(WindowsCommandLine, RoundTripsEveryShortArgument)
{
    const std::string alphabet = "a \t\\\"";
    std::vector<std::string> args = {""};
    for (int len = 1; len <= 4; ++len) {
        std::vector<std::string> longer;
        for (const auto& a : args)
            if (a.size() == static_cast<std::size_t>(len - 1))
                for (char c : alphabet)
                    longer.push_back(a + c);
        args.insert(args.end(), longer.begin(), longer.end());
    }
    for (const auto& a : args) {
        const std::vector<std::string> argv = {"p.exe", a, a};
        const std::string line = windowsCommandLine(argv);
        ASSERT_EQ(splitWindowsCommandLine(line, doubledQuote::stayQuoted), argv) << line;
        ASSERT_EQ(splitWindowsCommandLine(line, doubledQuote::leaveQuoted), argv) << line;
    }
}

} // namespace
} // namespace sorvan
