// The patch manifest fetched from local servers, and the file addresses of manifest paths.

#include "update/sources.h"

#include "signatures.h"
#include "testserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sorvan {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::httpTestServer;
using test::rawTestServer;
using test::testResponse;

using clock = std::chrono::steady_clock;

// ---- Manifest ----------------------------------------------------------------------------------

TEST(Manifest, FetchesFromThePatchAddressWithTrailingSlashesRemoved)
{
    httpTestServer server;
    const std::string doc = R"({"version":"3","files":[{"path":"data/a.pak","sha256":"ab","size":2}]})";
    server.serve("/patch/manifest.json", answer(200, doc, true));
    // All three bases must end up at the single path served, so a slash left over from "/patch///"
    // would ask for an address that has no manifest.
    for (const char* base : {"/patch", "/patch/", "/patch///"}) {
        auto m = fetchManifest(server.url(base), 5s);
        ASSERT_TRUE(m.ok()) << base << ": " << m.err().text();
        EXPECT_EQ(m->Version, "3");
        ASSERT_EQ(m->Files.size(), 1u);
        EXPECT_EQ(m->Files[0].Path, "data/a.pak");
        EXPECT_EQ(m->Files[0].Size, 2);
    }
    // One request for each base: the slashes are dropped before the request, not found out by
    // trying addresses.
    EXPECT_EQ(server.hits("/patch/manifest.json"), 3u);
}

TEST(Manifest, WithAKeyOnlyASignedManifest)
{
    httpTestServer server;
    const std::string doc = test::signedFixture("patch/manifest.json");
    const std::string sig = test::signedFixture("patch/manifest.json.minisig");
    server.serve("/patch/manifest.json", answer(200, doc, true));
    server.serve("/patch/manifest.json.minisig", answer(200, sig));

    auto m = fetchManifest(server.url("/patch/"), 5s, test::fixtureTrust());
    ASSERT_TRUE(m.ok()) << m.err().text();
    ASSERT_EQ(m->Files.size(), 1u);
    EXPECT_EQ(m->Files[0].Path, "data/signed.bin");
    EXPECT_EQ(m->Files[0].Size, 3000);
    std::vector<std::string> asked;
    for (const auto& r : server.requests())
        asked.push_back(r.target);
    // The signature is requested before the document, and nothing else is. The list is taken here,
    // ahead of the further fetches below.
    EXPECT_EQ(asked, (std::vector<std::string>{"/patch/manifest.json.minisig", "/patch/manifest.json"}));

    // The server information's signature does not vouch for the manifest.
    server.serve("/patch/manifest.json.minisig", answer(200, test::signedFixture("server.json.minisig")));
    // The signature served now is a real one, but for another document, so the refusal comes from
    // the comparison and not from a malformed file. The error carries the manifest's address, not
    // that of the signature.
    auto other = fetchManifest(server.url("/patch"), 5s, test::fixtureTrust());
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.err().text(), server.url("/patch/manifest.json") + ": signature: does not match the document");

    // The status still comes first: a signed manifest that is not served is "manifest 404".
    server.serve("/patch/manifest.json.minisig", answer(200, sig));
    // The good signature is back and the 404 still carries the signed body, so the status is the
    // one thing left that can cause the refusal.
    server.serve("/patch/manifest.json", answer(404, doc));
    auto gone = fetchManifest(server.url("/patch"), 5s, test::fixtureTrust());
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.err().text(), "manifest 404");
}

TEST(Manifest, OnlyStatus200)
{
    httpTestServer server;
    const std::string doc = R"({"files":[]})";
    // Other successes such as 201 and 206 are refused like the failures. 204 and 304 get an empty
    // body because HTTP allows them none.
    for (int code : {201, 204, 206, 300, 304, 404, 500}) {
        server.serve("/p/manifest.json", answer(code, code == 204 || code == 304 ? "" : doc));
        auto m = fetchManifest(server.url("/p"), 5s);
        ASSERT_FALSE(m.ok()) << code;
        EXPECT_EQ(m.err().text(), "manifest " + std::to_string(code));
    }
    // A redirect without a Location is an answer of its own.
    server.redirect("/q/manifest.json", "", 302);
    auto r = fetchManifest(server.url("/q"), 5s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().text(), "manifest 302");
}

TEST(Manifest, BodyOfARefusedAnswerIsNotRead)
{
    // 404 announcing a body it never sends: the call does not wait for it.
    rawTestServer server(rawTestServer::sendThenHold(rawTestServer::head(404, {}, 1 << 20)));
    auto start = clock::now();
    auto m = fetchManifest(server.url("/patch"), 5s);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.err().text(), "manifest 404");
    // The bound lies well under the 5 s limit of the call, so waiting for the announced 1048576
    // bytes until the time runs out would fail here.
    EXPECT_LT(clock::now() - start, 2s);
}

TEST(Manifest, DecodingFailures)
{
    httpTestServer server;
    // In turn: no text, no JSON, a fractional size, a size given as a string, an object cut off
    // before its end, and an array where the top-level object belongs.
    for (const char* body : {"", "<html></html>", R"({"files":[{"size":1.5}]})", R"({"files":[{"size":"3"}]})",
                             R"({"files":[{"path":"a"})", "[]"}) {
        server.serve("/p/manifest.json", answer(200, body));
        auto m = fetchManifest(server.url("/p"), 5s);
        ASSERT_FALSE(m.ok()) << body;
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(m.err().text().rfind("json: ", 0), 0u) << m.err().text();
    }
}

TEST(Manifest, RedirectsAtTheLimitAndPast)
{
    httpTestServer server;
    server.serve("/real/manifest.json", answer(200, R"({"version":"r"})"));
    // The chain from here is /p9 to /h8 (1 redirect), /h8 down to /h1 (7 more) and /h1 to the real
    // manifest (1 more): 9 redirects, which must still be followed.
    server.redirect("/p9/manifest.json", "/h8", 308);
    for (int i = 8; i >= 2; --i)
        server.redirect("/h" + std::to_string(i), "/h" + std::to_string(i - 1), 307);
    server.redirect("/h1", "/real/manifest.json", 302);
    auto ok = fetchManifest(server.url("/p9"), 5s);
    ASSERT_TRUE(ok.ok()) << ok.err().text();
    EXPECT_EQ(ok->Version, "r");
    // One more hop in front of the same chain makes 10 redirects, and that must fail.
    server.redirect("/p10/manifest.json", "/p9/manifest.json", 301);
    auto past = fetchManifest(server.url("/p10"), 5s);
    ASSERT_FALSE(past.ok());
    // A message starting with "manifest " would mean that the last redirect was taken as an
    // ordinary answer with a refused status.
    EXPECT_EQ(past.err().text().rfind("manifest ", 0), std::string::npos) << "an error of the HTTP client";
}

TEST(Manifest, KeepOpenTrailingTextAndTimeLimit)
{
    const std::string doc = R"({"files":[{"path":"a","sha256":"h","size":1}]} {"more":)";
    // The head announces 5000 bytes, far more than is sent, and the connection then stays open.
    // The fetch can only succeed quickly by stopping at the end of the first JSON value, without
    // waiting for the rest or parsing the unfinished second object.
    rawTestServer open(rawTestServer::sendThenHold(rawTestServer::head(200, {}, 5000) + doc));
    auto start = clock::now();
    auto m = fetchManifest(open.url("/patch"), 5s);
    ASSERT_TRUE(m.ok()) << m.err().text();
    EXPECT_EQ(m->Files.size(), 1u);
    EXPECT_LT(clock::now() - start, 2s);

    rawTestServer silent(rawTestServer::silent());
    start = clock::now();
    EXPECT_FALSE(fetchManifest(silent.url("/patch"), 500ms).ok());
    // The time limit is 500 ms; the other two seconds are slack for a slow machine.
    EXPECT_LT(clock::now() - start, 2500ms);
}

TEST(Manifest, EndlessAnswersEndInAnError)
{
    httpTestServer server;
    testResponse r;
    r.gzip = true;
    r.stream = [](std::size_t i, std::string& piece) {
        // The first piece opens the array and each later one is 256 KiB of blanks. Blanks are
        // valid between JSON tokens, so the parser has no syntax error to stop at, and the text
        // never completes.
        piece = i == 0 ? R"({"files":[)" : std::string(256 * 1024, ' ');
        return true;
    };
    server.serve("/p/manifest.json", r);
    auto start = clock::now();
    auto m = fetchManifest(server.url("/p"), 60s);
    ASSERT_FALSE(m.ok());
    // The wording tells the size limit apart from the 60 s time limit, which would also end the
    // call with an error.
    EXPECT_NE(m.err().text().find("larger"), std::string::npos) << m.err().text();
    EXPECT_LT(clock::now() - start, 30s);
}

// ---- File addresses ----------------------------------------------------------------------------

struct urlCase {
    // As it stands in a manifest, not escaped.
    std::string path;
    std::string address; // after "P"
};

TEST(PatchURL, EscapesEachSegment)
{
    const std::string P = "http://127.0.0.1:8088/patch";
    // Slashes separate segments and are kept even around empty ones, so "/a.pak" gives "//a.pak".
    // Other text is escaped byte by byte, and a percent sign is not taken as an existing escape:
    // "50%25.txt" becomes "50%2525.txt". A ".." segment passes through unchanged, since no path is
    // resolved here.
    for (const auto& c : std::vector<urlCase>{
             {"data/sprite.pak", "/data/sprite.pak"},
             {"data/my file.pak", "/data/my%20file.pak"},
             {"한글/패치 1.pak", "/%ED%95%9C%EA%B8%80/%ED%8C%A8%EC%B9%98%201.pak"},
             {"/a.pak", "//a.pak"},
             {"a//b", "/a//b"},
             {"dir/", "/dir/"},
             {"", "/"},
             {"a\\b.txt", "/a%5Cb.txt"},
             {"50%.txt", "/50%25.txt"},
             {"a?b#c", "/a%3Fb%23c"},
             {"a;b,c.txt", "/a%3Bb%2Cc.txt"},
             {"a+b=c@d:e$f&g~h.txt", "/a+b=c@d:e$f&g~h.txt"},
             {"../x.dll", "/../x.dll"},
             {"50%25.txt", "/50%2525.txt"},
         }) {
        EXPECT_EQ(patchURL(P, c.path), P + c.address) << c.path;
        EXPECT_EQ(patchURL(P + "/", c.path), P + c.address) << c.path;
        EXPECT_EQ(patchURL(P + "///", c.path), P + c.address) << c.path;
    }
}

TEST(PatchURL, ByteTable)
{
    std::string kept;
    // Zero is left to a check of its own below, and the slash is skipped because it separates
    // segments.
    for (int b = 1; b < 256; ++b) {
        if (b == '/')
            continue;
        std::string path(1, static_cast<char>(b));
        // Dropping the two characters "B/" leaves just the byte's own form: one character when
        // kept, three when escaped.
        std::string got = patchURL("B", path).substr(2);
        if (got.size() == 1) {
            EXPECT_EQ(got, path);
            kept += got;
        } else {
            // Room for the percent sign, two upper-case hex digits and the terminating zero; byte
            // 32 gives "%20".
            char expect[4];
            std::snprintf(expect, sizeof expect, "%%%02X", b);
            EXPECT_EQ(got, expect) << b;
        }
    }
    // The loop runs upwards, so the kept characters must appear in byte order.
    EXPECT_EQ(kept, "$&+-.0123456789:=@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
    EXPECT_EQ(kept.size(), 72u);
    // The explicit length keeps the zero byte and the "b" after it; a plain literal would end at
    // "a".
    EXPECT_EQ(patchURL("B", std::string("a\0b", 3)), "B/a%00b");
    EXPECT_EQ(patchURL("B", "\xFF\x80"), "B/%FF%80"); // no UTF-8 check
}

// ---- The pass's sources --------------------------------------------------------------------------

TEST(MirrorAddress, Table)
{
    // A usable address needs a lower-case http or https scheme and a host, and holds no blank,
    // quote, backslash, delete character or byte outside ASCII.
    const struct {
        const char* url;
        bool mirror;
    } cases[] = {
        {"http://m.example", true},
        {"https://m.example:8443/sorvan/", true},
        {"https://192.0.2.7/p", true},
        {"ftp://m.example/p", false},
        {"file:///srv/patch", false},
        {"m.example/p", false},
        {"https://", false},
        {"https:///p", false},
        {"https://m.example/a b", false},
        {"https://m.example/\"a", false},
        {"https://m.example/a\\b", false},
        {"https://m.example/\x7f", false},
        {"https://m.example/\xc3\xa9", false},
        {"HTTPS://m.example/p", false}, // as the manifest tool writes them: lower case
    };
    for (const auto& c : cases)
        EXPECT_EQ(isMirrorAddress(c.url), c.mirror) << c.url;
}

// The objects folder is filled in by default because mirrors are passed over when it is empty; a
// test of that case passes "".
patchManifest mirrored(std::vector<std::string> urls, std::string objects = "objects")
{
    patchManifest m;
    m.Objects = std::move(objects);
    for (auto& u : urls)
        m.Mirrors.push_back({std::move(u)});
    return m;
}

// Keeps the order of the sources, which is what the tests below compare.
std::vector<std::string> bases(const std::vector<fileSource>& sources)
{
    std::vector<std::string> out;
    for (const auto& s : sources)
        out.push_back(s.base);
    return out;
}

TEST(PassSources, ThePatchAddressComesLastAndAloneWhenNoMirrorIsUsable)
{
    const struct {
        const char* name;
        patchManifest manifest;
        std::vector<std::string> expected;
    } cases[] = {
        {"no mirrors", mirrored({}), {"http://o/patch"}},
        {"no objects", mirrored({"https://m1/p"}, ""), {"http://o/patch"}},
        {"not http", mirrored({"ftp://m1/p", "file:///p"}), {"http://o/patch"}},
        {"one mirror, slashes dropped", mirrored({"https://m1/p//"}), {"https://m1/p", "http://o/patch"}},
        {"the unusable passed over", mirrored({"ftp://m1/p", "https://m2/p"}), {"https://m2/p", "http://o/patch"}},
    };
    for (const auto& c : cases) {
        // No case has more than one usable mirror, so the expected order does not depend on the
        // seed. The patch address also loses its trailing slash.
        const auto sources = passSources(c.manifest, "http://o/patch/", 7);
        EXPECT_EQ(bases(sources), c.expected) << c.name;
        // The patch address gets the manifest's objects folder as well, even when that is empty.
        for (const auto& s : sources)
            EXPECT_EQ(s.objects, c.manifest.Objects) << c.name;
    }
}

TEST(PassSources, EachPassDrawsItsOwnOrderAndTheMirrorsShareTheFirstPlaceEvenly)
{
    const patchManifest m = mirrored({"https://m1/p", "https://m2/p", "https://m3/p"});
    EXPECT_EQ(bases(passSources(m, "http://o/p", 42)), bases(passSources(m, "http://o/p", 42)))
        << "one seed, one order";
    std::map<std::string, int> first;
    std::set<std::vector<std::string>> orders;
    const int passes = 3000;
    // Counting seeds up instead of drawing them at random makes the tallies repeatable.
    for (int seed = 1; seed <= passes; ++seed) {
        const auto order = bases(passSources(m, "http://o/p", static_cast<std::uint64_t>(seed)));
        // Three mirrors and the patch address.
        ASSERT_EQ(order.size(), 4u);
        EXPECT_EQ(order.back(), "http://o/p");
        ++first[order.front()];
        orders.insert(order);
    }
    EXPECT_EQ(orders.size(), 6u) << "every order of three mirrors comes up";
    ASSERT_EQ(first.size(), 3u);
    for (const auto& [mirror, n] : first) // 1000 each on average; 5 standard deviations is about 130
        EXPECT_NEAR(n, passes / 3, 130) << mirror;
}

TEST(FirstSources, TheMirrorsTakeEvenSharesOfTheBytes)
{
    // The number of sources includes the patch address, which comes last and gets no first share
    // while there is a mirror. With 3 sources, sizes 100, 10, 60, 50, 1 are placed by size: 100 to
    // 0, 60 to 1, 50 to 1 (110 in all), 10 to 0 (also 110), and 1 to 0, as a tie goes to the lower
    // index. Results stand in the order of the input, hence 0, 0, 1, 1, 0.
    const struct {
        const char* name;
        std::vector<std::int64_t> sizes;
        std::size_t sources;
        std::vector<std::size_t> expected;
    } cases[] = {
        {"the patch address alone", {5, 1, 9}, 1, {0, 0, 0}},
        {"one mirror", {5, 1, 9}, 2, {0, 0, 0}},
        {"biggest first, to the fewest bytes", {100, 10, 60, 50, 1}, 3, {0, 0, 1, 1, 0}},
        {"equal sizes in turn", {4, 4, 4, 4, 4, 4}, 4, {0, 1, 2, 0, 1, 2}},
        {"empty files count as a byte", {0, 0, 0}, 3, {0, 1, 0}},
        {"no files", {}, 3, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstSources(c.sizes, c.sources), c.expected) << c.name;

    // A tree of many sizes: each of three mirrors within a few percent of a third of the bytes.
    std::vector<std::int64_t> sizes;
    std::int64_t all = 0;
    for (int i = 0; i < 2000; ++i) {
        // The remainder spreads the factor over 1 to 1000, and every fiftieth file is scaled 40
        // times more: i = 1 gives 920000 bytes, i = 50 gives 38040000. A few big files among many
        // small ones make an uneven split easy to get.
        sizes.push_back((static_cast<std::int64_t>(i) * 7919 % 1000 + 1) * (i % 50 == 0 ? 40000 : 1000));
        all += sizes.back();
    }
    const auto first = firstSources(sizes, 4);
    std::vector<std::int64_t> load(3, 0);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Index 3 would be the patch address. The assertion also guards the access to the three
        // loads below.
        ASSERT_LT(first[i], 3u);
        load[first[i]] += sizes[i];
    }
    // The tolerance is one percentage point of all bytes, so a share may lie between about 32.3
    // and 34.3 percent.
    for (auto bytes : load)
        EXPECT_NEAR(static_cast<double>(bytes) / static_cast<double>(all), 1.0 / 3, 0.01);
}

} // namespace
} // namespace sorvan
