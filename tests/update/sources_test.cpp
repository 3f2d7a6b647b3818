// The patch manifest fetched from local servers, and the file addresses of manifest paths.

#include "update/sources.h"

#include "signatures.h"
#include "testserver.h"

#include <gtest/gtest.h>

#include <chrono>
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
    for (const char* base : {"/patch", "/patch/", "/patch///"}) {
        auto m = fetchManifest(server.url(base), 5s);
        ASSERT_TRUE(m.ok()) << base << ": " << m.err().text();
        EXPECT_EQ(m->Version, "3");
        ASSERT_EQ(m->Files.size(), 1u);
        EXPECT_EQ(m->Files[0].Path, "data/a.pak");
        EXPECT_EQ(m->Files[0].Size, 2);
    }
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
    EXPECT_EQ(asked, (std::vector<std::string>{"/patch/manifest.json.minisig", "/patch/manifest.json"}));

    // The server information's signature does not vouch for the manifest.
    server.serve("/patch/manifest.json.minisig", answer(200, test::signedFixture("server.json.minisig")));
    auto other = fetchManifest(server.url("/patch"), 5s, test::fixtureTrust());
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.err().text(), server.url("/patch/manifest.json") + ": signature: does not match the document");

    // The status still comes first: a signed manifest that is not served is "manifest 404".
    server.serve("/patch/manifest.json.minisig", answer(200, sig));
    server.serve("/patch/manifest.json", answer(404, doc));
    auto gone = fetchManifest(server.url("/patch"), 5s, test::fixtureTrust());
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.err().text(), "manifest 404");
}

TEST(Manifest, OnlyStatus200)
{
    httpTestServer server;
    const std::string doc = R"({"files":[]})";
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
    EXPECT_LT(clock::now() - start, 2s);
}

TEST(Manifest, DecodingFailures)
{
    httpTestServer server;
    for (const char* body : {"", "<html></html>", R"({"files":[{"size":1.5}]})", R"({"files":[{"size":"3"}]})",
                             R"({"files":[{"path":"a"})", "[]"}) {
        server.serve("/p/manifest.json", answer(200, body));
        auto m = fetchManifest(server.url("/p"), 5s);
        ASSERT_FALSE(m.ok()) << body;
        EXPECT_EQ(m.err().text().rfind("json: ", 0), 0u) << m.err().text();
    }
}

TEST(Manifest, RedirectsAtTheLimitAndPast)
{
    httpTestServer server;
    server.serve("/real/manifest.json", answer(200, R"({"version":"r"})"));
    server.redirect("/p9/manifest.json", "/h8", 308);
    for (int i = 8; i >= 2; --i)
        server.redirect("/h" + std::to_string(i), "/h" + std::to_string(i - 1), 307);
    server.redirect("/h1", "/real/manifest.json", 302);
    auto ok = fetchManifest(server.url("/p9"), 5s);
    ASSERT_TRUE(ok.ok()) << ok.err().text();
    EXPECT_EQ(ok->Version, "r");
    server.redirect("/p10/manifest.json", "/p9/manifest.json", 301);
    auto past = fetchManifest(server.url("/p10"), 5s);
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.err().text().rfind("manifest ", 0), std::string::npos) << "an error of the HTTP client";
}

TEST(Manifest, KeepOpenTrailingTextAndTimeLimit)
{
    const std::string doc = R"({"files":[{"path":"a","sha256":"h","size":1}]} {"more":)";
    rawTestServer open(rawTestServer::sendThenHold(rawTestServer::head(200, {}, 5000) + doc));
    auto start = clock::now();
    auto m = fetchManifest(open.url("/patch"), 5s);
    ASSERT_TRUE(m.ok()) << m.err().text();
    EXPECT_EQ(m->Files.size(), 1u);
    EXPECT_LT(clock::now() - start, 2s);

    rawTestServer silent(rawTestServer::silent());
    start = clock::now();
    EXPECT_FALSE(fetchManifest(silent.url("/patch"), 500ms).ok());
    EXPECT_LT(clock::now() - start, 2500ms);
}

TEST(Manifest, EndlessAnswersEndInAnError)
{
    httpTestServer server;
    testResponse r;
    r.gzip = true;
    r.stream = [](std::size_t i, std::string& piece) {
        piece = i == 0 ? R"({"files":[)" : std::string(256 * 1024, ' ');
        return true;
    };
    server.serve("/p/manifest.json", r);
    auto start = clock::now();
    auto m = fetchManifest(server.url("/p"), 60s);
    ASSERT_FALSE(m.ok());
    EXPECT_NE(m.err().text().find("larger"), std::string::npos) << m.err().text();
    EXPECT_LT(clock::now() - start, 30s);
}

// ---- File addresses ----------------------------------------------------------------------------

struct urlCase {
    std::string path;
    std::string address; // after "P"
};

TEST(PatchURL, EscapesEachSegment)
{
    const std::string P = "http://127.0.0.1:8088/patch";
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
    for (int b = 1; b < 256; ++b) {
        if (b == '/')
            continue;
        std::string path(1, static_cast<char>(b));
        std::string got = patchURL("B", path).substr(2);
        if (got.size() == 1) {
            EXPECT_EQ(got, path);
            kept += got;
        } else {
            char expect[4];
            std::snprintf(expect, sizeof expect, "%%%02X", b);
            EXPECT_EQ(got, expect) << b;
        }
    }
    EXPECT_EQ(kept, "$&+-.0123456789:=@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
    EXPECT_EQ(kept.size(), 72u);
    EXPECT_EQ(patchURL("B", std::string("a\0b", 3)), "B/a%00b");
    EXPECT_EQ(patchURL("B", "\xFF\x80"), "B/%FF%80"); // no UTF-8 check
}

} // namespace
} // namespace sorvan
