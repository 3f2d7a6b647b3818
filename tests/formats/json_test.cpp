// The JSON reading rules: key matching, skipping, null, type mismatches, number literals, string
// escapes and bad text, the first value only, piecewise feeding, and the size and depth caps.

#include "formats/json.h"

#include "formats/patchmanifest.h"
#include "formats/serverinfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace sorvan {
namespace {

using namespace std::chrono_literals;

// ---- Server information ----------------------------------------------------------------------

// Failing cases name no fields to expect: those have initializers.
struct infoCase {
    const char* name;
    // A std::string rather than a C string, so that a document may hold zero bytes.
    // "trailingGarbageBytes" passes a length of 23: the 19 bytes of the object, the three bytes
    // after it, and the zero that ends the literal.
    std::string doc;
    // Whether decoding succeeds. A false here still asks for an error whose text starts with
    // "json: ".
    bool ok;
    // Empty defaults double as expectations: "portNull", "nullDocument" and "emptyObject" succeed
    // and must leave the fields they do not set empty.
    std::string ip{}, port{}, announcement{};
};

// Test names carry the case's name; without this gtest prints the case's raw bytes.
void PrintTo(const infoCase& c, std::ostream* os) { *os << c.name; }

// The fixture holds no state. Each row of the table becomes one test, so a failing document does
// not hide the ones after it.
class ServerInfoDecode : public ::testing::TestWithParam<infoCase> {};

TEST_P(ServerInfoDecode, Decodes)
{
    const infoCase& c = GetParam();
    auto r = json::decodeServerInfo(c.doc);
    // ASSERT, not EXPECT: below here r is read as an error or as a value according to c.ok, which
    // is only right once both agree. The message asks r.ok() first for the same reason, since
    // there is error text only on failure.
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? std::string("decoded") : r.err().text());
    if (!c.ok) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: 0 when the text begins with "json: ", npos otherwise.
        EXPECT_EQ(r.err().text().rfind("json: ", 0), 0u) << r.err().text();
        return;
    }
    // With repeated keys the later one counts whatever its case, so {"ip":"first","IP":"second"}
    // gives "second". A later null changes nothing and the earlier value stays.
    EXPECT_EQ(r->IP, c.ip);
    EXPECT_EQ(r->Port, c.port);
    EXPECT_EQ(r->Announcement, c.announcement);
}

// Case folding takes this letter to a plain "s", so a key may spell "files" or "size" with it. It
// takes two bytes in UTF-8 where "s" takes one. Folding is for keys only: in a value the letter is
// kept as it is.
const std::string U017F = "\xC5\xBF";     // LATIN SMALL LETTER LONG S
// Folds to "k". Kept as a separate string and joined with +, because a hex escape takes in every
// hex digit after it: written in one literal, the "e" of "ey" would become part of \xAA.
const std::string U212A = "\xE2\x84\xAA"; // KELVIN SIGN

// One case to a line, however long: the table reads as one.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rules, ServerInfoDecode,
    ::testing::Values(
        infoCase{"plain", R"({"ip":"1.2.3.4","port":2000,"announcement":"hi"})", true, "1.2.3.4", "2000", "hi"},
        // The port is kept as the document writes it.
        infoCase{"portString", R"({"ip":"a","port":"2000"})", true, "a", "2000", ""},
        infoCase{"portExponent", R"({"ip":"a","port":2.0e3})", true, "a", "2.0e3", ""},
        infoCase{"portFraction", R"({"ip":"a","port":2000.5})", true, "a", "2000.5", ""},
        infoCase{"portNegative", R"({"ip":"a","port":-1})", true, "a", "-1", ""},
        infoCase{"portHuge", R"({"ip":"a","port":123456789012345678901234567890})", true, "a",
                 "123456789012345678901234567890", ""},
        infoCase{"portBigExponent", R"({"ip":"a","port":1E+400})", true, "a", "1E+400", ""},
        infoCase{"portStringExponent", R"({"ip":"a","port":"2.5e3"})", true, "a", "2.5e3", ""},
        infoCase{"portStringEscaped", R"({"ip":"a","port":"\u0032000"})", true, "a", "2000", ""},
        infoCase{"portEmptyString", R"({"ip":"a","port":""})", false},
        infoCase{"portStringNotNumber", R"({"ip":"a","port":"20 00"})", false},
        infoCase{"portStringLeadingZero", R"({"ip":"a","port":"02000"})", false},
        infoCase{"portStringPlus", R"({"ip":"a","port":"+2000"})", false},
        infoCase{"portStringDot", R"({"ip":"a","port":"2000."})", false},
        infoCase{"portStringHex", R"({"ip":"a","port":"0x10"})", false},
        infoCase{"portStringBlank", R"({"ip":"a","port":" 2000"})", false},
        infoCase{"portNull", R"({"ip":"a","port":null})", true, "a", "", ""},
        infoCase{"portAbsent", R"({"ip":"a"})", true, "a", "", ""},
        infoCase{"portTrue", R"({"ip":"a","port":true})", false},
        infoCase{"portObject", R"({"ip":"a","port":{}})", false},
        infoCase{"portArray", R"({"ip":"a","port":[2000]})", false},
        // Other mismatches.
        infoCase{"ipNumber", R"({"ip":1234,"port":1})", false},
        infoCase{"ipBool", R"({"ip":false,"port":1})", false},
        infoCase{"announcementObject", R"({"ip":"a","port":1,"announcement":{}})", false},
        infoCase{"announcementArray", R"({"ip":"a","port":1,"announcement":["x"]})", false},
        infoCase{"mismatchAfterGoodFields", R"({"ip":"a","port":1,"announcement":"x","ip":7})", false},
        // Keys in any case; exact first; the last occurrence wins.
        infoCase{"upperKeys", R"({"IP":"a","Port":1,"ANNOUNCEMENT":"x"})", true, "a", "1", "x"},
        infoCase{"ipThenIP", R"({"ip":"first","IP":"second","port":1})", true, "second", "1", ""},
        infoCase{"IPThenip", R"({"IP":"first","ip":"second","port":1})", true, "second", "1", ""},
        infoCase{"repeatedPort", R"({"ip":"a","port":1,"port":"2"})", true, "a", "2", ""},
        infoCase{"nullKeepsEarlierValue", R"({"ip":"a","port":1,"ip":null})", true, "a", "1", ""},
        infoCase{"kelvinAndLongS", "{\"ip\":\"a\",\"port\":1,\"announcement\":\"x\",\"" + U212A + "ey\":5,\"ann" + U017F +
                     "\":true}", true, "a", "1", "x"},
        infoCase{"longSDoesNotMakeOtherLetters", "{\"ip\":\"a\",\"port\":1,\"announcement\":\"" + U017F + "\"}", true, "a",
                 "1", U017F},
        infoCase{"keyWithEscapes", R"({"\u0069p":"a","P\u006fRT":1})", true, "a", "1", ""},
        infoCase{"dottedIAIsNotI", "{\"\xC4\xB0P\":\"a\",\"port\":1}", true, "", "1", ""},
        // Unknown keys are skipped with their values, whatever they hold.
        infoCase{"unknownKeys", R"({"x":{"ip":"no","port":[1,{"a":null}]},"ip":"a","y":[[[]]],"port":1,"z":1e999})",
                 true, "a", "1", ""},
        infoCase{"ipWithTrailingSpace", R"({"ip ":"no","port":1})", true, "", "1", ""},
        // The whole document.
        infoCase{"nullDocument", "null", true},
        infoCase{"emptyObject", "{}", true},
        infoCase{"arrayDocument", R"([{"ip":"a","port":1}])", false},
        infoCase{"stringDocument", R"("ip")", false},
        infoCase{"numberDocument", "2000", false},
        infoCase{"boolDocument", "true", false},
        infoCase{"emptyText", "", false},
        infoCase{"onlySpace", " \r\n\t ", false},
        infoCase{"html", "<html><body>502</body></html>", false},
        infoCase{"cutShort", R"({"ip":"a","port":1)", false},
        infoCase{"cutInString", R"({"ip":"a)", false},
        infoCase{"byteOrderMark", "\xEF\xBB\xBF{\"ip\":\"a\",\"port\":1}", false},
        infoCase{"trailingComma", R"({"ip":"a","port":1,})", false},
        infoCase{"comment", R"({"ip":"a",/*c*/"port":1})", false},
        infoCase{"singleQuotes", R"({'ip':'a'})", false},
        infoCase{"syntaxErrorInSkippedValue", R"({"x":[1,,2],"ip":"a","port":1})", false},
        // Only the first value counts; white space before it is skipped.
        infoCase{"leadingSpace", " \n\t\r{\"ip\":\"a\",\"port\":1}", true, "a", "1", ""},
        infoCase{"trailingText", R"({"ip":"a","port":1} and then <html>)", true, "a", "1", ""},
        infoCase{"secondObject", R"({"ip":"a","port":1}{"ip":"b","port":2})", true, "a", "1", ""},
        infoCase{"trailingGarbageBytes", std::string("{\"ip\":\"a\",\"port\":1}\0\xFF\xFE", 23), true, "a", "1", ""},
        // Escapes and bad text.
        infoCase{"newlineEscape", R"({"ip":"a","port":1,"announcement":"line1\nline2"})", true, "a", "1", "line1\nline2"},
        infoCase{"allEscapes", R"({"ip":"a","port":1,"announcement":"\"\\\/\b\f\n\r\t\u00e9\uD55C"})", true, "a", "1",
                 "\"\\/\b\f\n\r\t\xC3\xA9\xED\x95\x9C"},
        infoCase{"surrogatePair", R"({"ip":"a","port":1,"announcement":"\uD83D\uDE00"})", true, "a", "1", "\xF0\x9F\x98\x80"},
        infoCase{"loneHigh", R"({"ip":"a","port":1,"announcement":"x\uD800y"})", true, "a", "1", "x\xEF\xBF\xBDy"},
        infoCase{"loneLow", R"({"ip":"a","port":1,"announcement":"\uDC00"})", true, "a", "1", "\xEF\xBF\xBD"},
        infoCase{"highThenHigh", R"({"ip":"a","port":1,"announcement":"\uD800\uD83D\uDE00"})", true, "a", "1",
                 "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        infoCase{"highThenOther", R"({"ip":"a","port":1,"announcement":"\ud800\u0041"})", true, "a", "1", "\xEF\xBF\xBD" "A"},
        infoCase{"highThenEscape", R"({"ip":"a","port":1,"announcement":"\uDBFF\n"})", true, "a", "1", "\xEF\xBF\xBD\n"},
        infoCase{"highAtEnd", R"({"ip":"a","port":1,"announcement":"\uD800"})", true, "a", "1", "\xEF\xBF\xBD"},
        infoCase{"loneInKey", R"({"ip\uDC00":"no","ip":"a","port":1})", true, "a", "1", ""},
        infoCase{"invalidUtf8", "{\"ip\":\"a\",\"port\":1,\"announcement\":\"a\xFF" "b\xC3(\xED\xA0\x80\xE2\x82\"}", true, "a",
                 "1", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        infoCase{"overlongUtf8", "{\"ip\":\"\xC0\xAF\",\"port\":1}", true, "\xEF\xBF\xBD\xEF\xBF\xBD", "1", ""},
        infoCase{"validHangul", R"({"ip":"a","port":1,"announcement":"소르반 점검 안내"})", true, "a", "1", "소르반 점검 안내"},
        infoCase{"badEscape", R"({"ip":"a\x","port":1})", false},
        infoCase{"badHexEscape", R"({"ip":"a\u12G4","port":1})", false},
        infoCase{"rawControlCharacter", "{\"ip\":\"a\nb\",\"port\":1}", false}),
    [](const ::testing::TestParamInfo<infoCase>& i) { return std::string(i.param.name); });
// clang-format on

// ---- Manifest --------------------------------------------------------------------------------

struct manifestCase {
    const char* name;
    std::string doc;
    bool ok;
    // Stays empty for rows where the version is absent or null; both decode to an empty string.
    std::string version{};
    // Expected entries in document order, each written by position as path, digest, size. A null
    // element is not dropped: it yields an entry with empty strings and size 0, so later entries
    // keep their places.
    std::vector<patchFile> files{};
};

// Test names carry the case's name; without this gtest prints the case's raw bytes.
void PrintTo(const manifestCase& c, std::ostream* os) { *os << c.name; }

// Same scheme as ServerInfoDecode, with one difference: a failing row only has to fail, and its
// error text is not looked at.
class ManifestDecode : public ::testing::TestWithParam<manifestCase> {};

TEST_P(ManifestDecode, Decodes)
{
    const manifestCase& c = GetParam();
    auto r = json::decodeManifest(c.doc);
    // Stops the test on disagreement, so that the value is not read from a failed result.
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? std::string("decoded") : r.err().text());
    if (!c.ok)
        return;
    EXPECT_EQ(r->Version, c.version);
    // Must be an ASSERT: the loop runs over the expected entries and indexes the decoded ones, so
    // a shorter decoded list would be read past its end.
    ASSERT_EQ(r->Files.size(), c.files.size());
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        // Paths come through untouched, "/a/../b\\c" and the empty path included. Whoever uses a
        // decoded manifest cannot take from a successful decode that a path is relative or
        // normalised.
        EXPECT_EQ(r->Files[i].Path, c.files[i].Path) << i;
        // The digest is plain text to the decoder: "h", "9F86D081" and "" are all accepted, and
        // letter case is kept. Neither length nor alphabet is checked at this stage.
        EXPECT_EQ(r->Files[i].Sha256, c.files[i].Sha256) << i;
        // Sizes are signed 64-bit integers over the full range, negative ones included, and -0
        // gives 0. One past either end fails instead of wrapping, and so does any fraction or
        // exponent, even 10.0 or 1e3, whose values are whole.
        EXPECT_EQ(r->Files[i].Size, c.files[i].Size) << i;
    }
}

const std::string H = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// One case to a line, however long: the table reads as one.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rules, ManifestDecode,
    ::testing::Values(
        manifestCase{"plain",
                     R"({"version":"7","files":[{"path":"a/b.pak","sha256":")" + H + R"(","size":12},{"path":"c","sha256":"","size":0}]})",
                     true, "7", {{"a/b.pak", H, 12}, {"c", "", 0}}},
        manifestCase{"noFiles", R"({"version":"1"})", true, "1", {}},
        manifestCase{"nullFiles", R"({"version":null,"files":null})", true, "", {}},
        manifestCase{"emptyFiles", R"({"files":[]})", true, "", {}},
        manifestCase{"nullDocument", "null", true, "", {}},
        manifestCase{"nullElement", R"({"files":[{"path":"a","size":3},null,{"path":"b"}]})", true, "",
                     {{"a", "", 3}, {"", "", 0}, {"b", "", 0}}},
        manifestCase{"upperCaseDigestKept", R"({"files":[{"path":"a","sha256":")" + std::string("9F86D081") + R"("}]})", true,
                     "", {{"a", "9F86D081", 0}}},
        manifestCase{"keysInAnyCase", R"({"Version":"v","FILES":[{"Path":"a","SHA256":"h","Size":5}]})", true, "v",
                     {{"a", "h", 5}}},
        manifestCase{"longSInKeys", "{\"ver" + U017F + "ion\":\"v\",\"file" + U017F + "\":[{\"" + U017F + "ha256\":\"h\",\"" +
                                        U017F + "ize\":1}]}",
                     true, "v", {{"", "h", 1}}},
        manifestCase{"extraKeysAtBothLevels", R"({"x":1,"files":[{"path":"a","mtime":"2024","extra":{"size":"no"}}],"y":[null]})",
                     true, "", {{"a", "", 0}}},
        manifestCase{"laterFilesReplaces", R"({"files":[{"path":"a","sha256":"h"}],"Files":[{"path":"b"}]})", true, "",
                     {{"b", "", 0}}},
        manifestCase{"nullFilesKeepsEarlier", R"({"files":[{"path":"a"}],"files":null})", true, "", {{"a", "", 0}}},
        manifestCase{"lastKeyInEntryWins", R"({"files":[{"path":"a","PATH":"b","size":1,"size":2}]})", true, "", {{"b", "", 2}}},
        manifestCase{"pathsKeptAsWritten", R"({"files":[{"path":"/a/../b\\c"},{"path":""}]})", true, "",
                     {{"/a/../b\\c", "", 0}, {"", "", 0}}},
        manifestCase{"sizeLimits", R"({"files":[{"size":9223372036854775807},{"size":-9223372036854775808},{"size":-0}]})",
                     true, "", {{"", "", INT64_MAX}, {"", "", INT64_MIN}, {"", "", 0}}},
        manifestCase{"sizeFraction", R"({"files":[{"size":1.5}]})", false},
        manifestCase{"sizeTenPointZero", R"({"files":[{"size":10.0}]})", false},
        manifestCase{"sizeExponent", R"({"files":[{"size":1e3}]})", false},
        manifestCase{"sizeQuoted", R"({"files":[{"size":"3"}]})", false},
        manifestCase{"sizeTooBig", R"({"files":[{"size":9223372036854775808}]})", false},
        manifestCase{"sizeTooSmall", R"({"files":[{"size":-9223372036854775809}]})", false},
        manifestCase{"sizeBool", R"({"files":[{"size":true}]})", false},
        manifestCase{"versionNumber", R"({"version":7})", false},
        manifestCase{"filesObject", R"({"files":{"path":"a"}})", false},
        manifestCase{"filesString", R"({"files":"a"})", false},
        manifestCase{"elementString", R"({"files":["a"]})", false},
        manifestCase{"elementArray", R"({"files":[[]]})", false},
        manifestCase{"elementNumber", R"({"files":[{"path":"a"},1]})", false},
        manifestCase{"pathNumber", R"({"files":[{"path":1}]})", false},
        manifestCase{"sha256Array", R"({"files":[{"sha256":[]}]})", false},
        manifestCase{"arrayDocument", "[]", false},
        manifestCase{"stringDocument", R"("files")", false},
        manifestCase{"trailingText", R"({"files":[{"path":"a"}]}])", true, "", {{"a", "", 0}}},
        manifestCase{"cutShort", R"({"files":[{"path":"a"})", false}),
    [](const ::testing::TestParamInfo<manifestCase>& i) { return std::string(i.param.name); });
// clang-format on

// ---- Feeding piece by piece ------------------------------------------------------------------

// Every split of a document into pieces gives what the whole text gives.
TEST(JsonDecoder, PiecesDecodeLikeTheWhole)
{
    const std::string doc = R"( {"ip":"1.2.3.4","IP\u0021":[1,{"a":"\uD83D\uDE00"}],"port":2.5e3,)"
                            R"("announcement":"a\uD800\u0041\u00e9\n한글\uDC00z"} trailing)";
    auto whole = json::decodeServerInfo(doc);
    ASSERT_TRUE(whole.ok()) << whole.err().text();
    // Pins the reference itself, so that the comparisons below cannot pass merely because both
    // ways of decoding lose the number.
    EXPECT_EQ(whole->Port, "2.5e3");
    for (std::size_t size : {1, 2, 3, 5, 7, 13}) {
        serverInfo info;
        // Output and decoder are new for each size. Fields left over from an earlier round would
        // hide a value that this round failed to set. The decoder is given a pointer to info,
        // which is therefore declared first and outlives it.
        json::decoder d(json::serverInfoSchema, &info, json::serverInfoLimits);
        std::size_t at = 0;
        // substr shortens the last piece by itself. The loop normally ends with a false from feed
        // at the closing brace, before the trailing text is used up.
        while (at < doc.size() && d.feed(std::string_view(doc).substr(at, size)))
            at += size;
        // A false from feed means only that no more is wanted, after success and failure alike.
        // finish tells them apart: it gives an error if decoding failed and nothing if it
        // succeeded.
        ASSERT_FALSE(d.finish()) << size;
        EXPECT_EQ(info.IP, whole->IP) << size;
        EXPECT_EQ(info.Port, whole->Port) << size;
        EXPECT_EQ(info.Announcement, whole->Announcement) << size;
    }
}

// The decoder asks for no more once the first value has ended, whatever follows; a value
// still open wants more.
TEST(JsonDecoder, StopsAtTheEndOfTheFirstValue)
{
    serverInfo info;
    json::decoder d(json::serverInfoSchema, &info, json::serverInfoLimits);
    EXPECT_TRUE(d.feed(R"({"ip":"a",)"));
    // The digit alone does not complete the document, as the object is still open.
    EXPECT_TRUE(d.feed(R"("port":1)"));
    EXPECT_FALSE(d.feed("}"));
    // Text fed after the end is ignored rather than parsed: "anything" is not JSON, yet finish
    // reports no error.
    EXPECT_FALSE(d.feed("anything"));
    EXPECT_FALSE(d.finish());
    EXPECT_EQ(info.Port, "1");

    serverInfo none;
    json::decoder n(json::serverInfoSchema, &none, json::serverInfoLimits);
    // null is accepted as a whole document and is complete at its last letter, with no following
    // byte needed to end it.
    EXPECT_FALSE(n.feed("null"));
    EXPECT_FALSE(n.finish());
}

// A mismatch ends the decoding at once, before the document is complete.
TEST(JsonDecoder, FailsAsSoonAsATypeIsWrong)
{
    // The first four starts are wrong for both schemas, which want an object. The last two are
    // wrong for one schema only: "ip" is an unknown key to the manifest, and "files" is unknown to
    // the server information, so there the other decoder may rightly ask for more.
    for (const char* start : {"[", "\"x", "12", "true", R"({"ip":5)", R"({"files":[{"size":"1)"}) {
        patchManifest m;
        json::decoder d(json::manifestSchema, &m, json::manifestLimits);
        serverInfo i;
        json::decoder e(json::serverInfoSchema, &i, json::serverInfoLimits);
        // Both feeds run before the check. Written inside one && expression, the second would be
        // skipped whenever the first returned false, and the message could not show both results.
        bool manifestWants = d.feed(start), infoWants = e.feed(start);
        EXPECT_FALSE(manifestWants && infoWants) << start << " " << manifestWants << infoWants;
    }
}

TEST(JsonDecoder, SizeCap)
{
    // The single value sets maxBytes, the first member; the other limits keep their defaults.
    const json::limits small{64};
    std::string doc = R"({"ip":"a","port":1})";
    serverInfo info;
    // The object is 19 bytes, so 45 spaces make exactly 64, which is still allowed. decode returns
    // an error or nothing, hence EXPECT_FALSE for success.
    EXPECT_FALSE(json::decode(std::string(64 - doc.size(), ' ') + doc, json::serverInfoSchema, &info, small));
    EXPECT_EQ(info.IP, "a");
    serverInfo big;
    // One space more makes 65 bytes. Leading white space counts towards the cap, although the
    // value itself would fit easily.
    auto err = json::decode(std::string(65 - doc.size(), ' ') + doc, json::serverInfoSchema, &big, small);
    ASSERT_TRUE(err);
    // Makes sure that the size was the reason, since other failures also return an error.
    EXPECT_NE(err->text().find("larger"), std::string::npos);

    // White space without end, fed in pieces, stops at the cap.
    serverInfo endless;
    json::decoder d(json::serverInfoSchema, &endless, json::serverInfoLimits);
    const std::string spaces(65536, ' ');
    std::size_t fed = 0;
    // fed grows only after an accepted piece, so it ends as the number of bytes taken. The 4 MiB
    // bound ends the loop if feed never refuses.
    while (d.feed(spaces) && fed < (std::size_t{4} << 20))
        fed += spaces.size();
    // Exact equality holds only while maxBytes is a multiple of the 65536-byte piece and at most 4
    // MiB. A new limit outside that needs another piece size or bound here.
    EXPECT_EQ(fed, json::serverInfoLimits.maxBytes);
    // White space alone is no document, so finish must report an error.
    EXPECT_TRUE(d.finish());
}

TEST(JsonDecoder, DepthCapIsFastAndBounded)
{
    // A million open brackets would exhaust the stack of a parser that calls itself once per
    // level.
    const std::string deep(1000000, '[');
    // The same attempt through objects: 200000 times the five bytes {"x": is again a million
    // bytes, with a key to read at every level.
    const std::string deepObjects = [] {
        std::string s;
        for (int i = 0; i < 200000; ++i)
            s += "{\"x\":";
        return s;
    }();
    for (const std::string* doc : {&deep, &deepObjects}) {
        // The nesting sits under an unknown key so that the depth cap has to stop it. At the top
        // level, or as a known field, an array could be refused for its type before depth
        // mattered.
        std::string inKey = R"({"unknown":)" + *doc;
        auto start = std::chrono::steady_clock::now();
        patchManifest m;
        auto err = json::decode(inKey, json::manifestSchema, &m, json::manifestLimits);
        ASSERT_TRUE(err);
        // The cap must act while reading. Going through all the levels first, or doing work that
        // grows with the depth at each one, could take far longer.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
    // Nesting within the cap is fine.
    std::string nested = R"({"x":)" + std::string(500, '[') + std::string(500, ']') + R"(,"version":"v"})";
    // 500 arrays inside the outer object make 501 levels. Reading "version" afterwards shows that
    // skipping ends at the matching bracket and goes on with the next key.
    auto ok = json::decodeManifest(nested);
    ASSERT_TRUE(ok.ok()) << ok.err().text();
    EXPECT_EQ(ok->Version, "v");
}

// The byte cap alone lets 64 MiB of "{}," become 22 million entries (gigabytes of records); the
// number of list elements is capped as well, well above any real installation.
TEST(JsonDecoder, ElementCapBoundsTheRecords)
{
    // Joins n copies with commas, putting one before each copy but the first: three of "{}" give
    // [{},{},{}], and none gives [].
    auto list = [](std::size_t n, const std::string& element) {
        std::string s = "[";
        for (std::size_t i = 0; i < n; ++i)
            s += (i ? "," : "") + element;
        return s + "]";
    };
    auto entries = [&](std::size_t n, const std::string& element) { return R"({"files":)" + list(n, element) + "}"; };
    // The counts and the error text below are written out with this number, so a changed cap fails
    // here first and points to them.
    EXPECT_EQ(json::manifestLimits.maxElements, 250000u);
    // null is among the shapes because it also adds an entry to the list and so has to count like
    // an object.
    for (const std::string element : {"{}", "null", R"({"path":"a"})"}) {
        auto atCap = json::decodeManifest(entries(250000, element));
        ASSERT_TRUE(atCap.ok()) << element << ": " << atCap.err().text();
        EXPECT_EQ(atCap->Files.size(), 250000u);
        auto past = json::decodeManifest(entries(250001, element));
        ASSERT_FALSE(past.ok()) << element;
        // The whole message is compared, so its wording, the key name and the number are part of
        // what is tested.
        EXPECT_EQ(past.err().text(), "json: \"files\" has more than 250000 elements");
    }
    // Counted over the document: a second "files" key does not start the count again.
    auto twice = json::decodeManifest(R"({"files":)" + list(200000, "{}") + R"(,"files":)" + list(60000, "{}") + "}");
    // 200000 and 60000 make 260000, over the cap, although the second list replaces the first and
    // only 60000 entries would be left at the end.
    EXPECT_FALSE(twice.ok());

    // Fed in pieces, the flood of empty entries stops soon after the cap, long before the byte cap.
    patchManifest m;
    json::decoder d(json::manifestSchema, &m, json::manifestLimits);
    // Opens the list with one entry, so that every following piece can start with a comma and the
    // text stays well formed however many are fed.
    ASSERT_TRUE(d.feed(R"({"files":[{})"));
    std::string flood;
    // Each piece is 60000 bytes and holds 20000 entries.
    for (int i = 0; i < 20000; ++i)
        flood += ",{}";
    std::size_t fed = 0;
    auto start = std::chrono::steady_clock::now();
    while (d.feed(flood) && fed < (std::size_t{4} << 20))
        fed += flood.size();
    // Twelve pieces bring the count to 240001 and the thirteenth passes 250000, so about 720000
    // bytes are accepted, below the 1 MiB allowed here.
    EXPECT_LT(fed, std::size_t{1} << 20);
    EXPECT_TRUE(d.finish());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// Every refusal of the decoder, whatever broke, is of one kind: the caller learns that the
// document was unusable, not which rule it broke.
TEST(JsonDecoder, EveryRefusalIsOfKindMalformed)
{
    struct refusal {
        const char* name;
        std::string doc;
        // Set per row, so that a cap can be made small enough for a short document to pass it.
        json::limits lim;
    };
    // The rows about caps hold well-formed documents of the right types, so only the cap can
    // refuse them. {"files":[]} is 12 bytes against 4; the nested one has five levels, the object
    // and four arrays, against 3; the last has two elements against 1. The latter two stay below
    // their 64 bytes, so the byte cap does not step in first.
    const refusal table[] = {
        {"not JSON", "<html></html>", json::manifestLimits},
        {"empty", "", json::manifestLimits},
        {"cut short", R"({"files":[{"path":"a"})", json::manifestLimits},
        {"a type mismatch", R"({"files":[{"size":"3"}]})", json::manifestLimits},
        {"a size that is no integer", R"({"files":[{"size":1.5}]})", json::manifestLimits},
        {"past the byte cap", R"({"files":[]})", json::limits{4}},
        {"past the depth cap", R"({"x":[[[[]]]]})", json::limits{.maxBytes = 64, .maxDepth = 3}},
        {"past the element cap", R"({"files":[{},{}]})", json::limits{.maxBytes = 64, .maxElements = 1}},
    };
    for (const auto& c : table) {
        // Adds the row's name to any failure below, including the ASSERT, which prints no text of
        // its own.
        SCOPED_TRACE(c.name);
        patchManifest m;
        auto err = json::decode(c.doc, json::manifestSchema, &m, c.lim);
        // Ends the test before err is dereferenced when there is no error to look at.
        ASSERT_TRUE(err);
        EXPECT_EQ(err->kind(), errorKind::malformed) << err->text();
    }
}

// ---- Helpers ---------------------------------------------------------------------------------

TEST(JsonText, JsonNumberGrammar)
{
    // Only the form is judged, not the range: the 30-digit number fits no built-in integer and
    // still passes.
    for (const char* good :
         {"0", "-0", "2000", "-1", "2.5e3", "1E+10", "1e-2", "0.0", "123456789012345678901234567890"})
        EXPECT_TRUE(json::isJsonNumber(good)) << good;
    // The whole text has to be the number, so a blank on either side fails, as do forms that C's
    // strtod accepts, such as "+1", ".5", "0x1" and "NaN".
    for (const char* bad :
         {"", "-", "01", "+1", "1.", ".5", "1e", "1e+", "0x1", " 1", "1 ", "NaN", "Infinity", "1,0", "--1"})
        EXPECT_FALSE(json::isJsonNumber(bad)) << bad;
}

TEST(JsonText, FoldEqual)
{
    EXPECT_TRUE(json::foldEqual("sha256", "SHA256"));
    // Equal names may differ in byte length: the long s makes the second one five bytes against
    // four. A comparison of lengths up front would wrongly refuse it.
    EXPECT_TRUE(json::foldEqual("size", U017F + "IZE"));
    EXPECT_TRUE(json::foldEqual("kind", U212A + "ind"));
    // Nothing is trimmed; a trailing blank makes another key, as in "ipWithTrailingSpace".
    EXPECT_FALSE(json::foldEqual("ip", "ip "));
    EXPECT_FALSE(json::foldEqual("ip", "\xC4\xB1p")); // dotless i
    // Both names must end together; a matching beginning is not enough.
    EXPECT_FALSE(json::foldEqual("size", "siz"));
}

} // namespace
} // namespace sorvan
