// The server information and the patch manifest fetched from local servers, the start-up
// announcement, and the file addresses of manifest paths.

#include "config.h"
#include "game/start.h"
#include "update/patch.h"
#include "update/sha256.h"
#include "update/signedhistory.h"
#include "ui/task_queue.h"
#include "ui/widgets.h"

#include "signatures.h"
#include "testserver.h"
#include "updatefixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace sorvan {
namespace {

using namespace std::chrono_literals;
using test::httpTestServer;
using test::rawTestServer;
using test::testResponse;

using clock = std::chrono::steady_clock;

// Drives the fetching code against servers built inside the tests and checks both what comes back
// and how long it took. answer() makes a canned reply that httpTestServer hands out for one path,
// while rawTestServer sends exact bytes and can then stall, which an ordinary server would not do.
// The announcement tests go through shared state, namely the status label, the start settings and
// the UI queue, so they must put it back before the next test runs. The two fetches differ in one
// main rule: the server information is judged by its body, the manifest by its status first.
testResponse answer(int status, std::string body, bool gzip = false)
{
    testResponse r;
    r.status = status;
    r.body = std::move(body);
    r.gzip = gzip;
    return r;
}

// The port is a JSON number here although the tests read it back as the text "2000". In this raw
// string \n is a JSON escape of two characters, which decoding turns into the line break the tests
// expect.
const std::string goodInfo = R"({"ip":"10.0.0.7","port":2000,"announcement":"점검 안내\n오늘 밤"})";

// ---- Server information ------------------------------------------------------------------------

struct infoAnswerCase {
    // Also becomes part of the gtest test name, so it must be unique and made of letters and
    // digits.
    const char* name;
    int status;
    std::string body;
    bool gzip;
    std::string error; // "" for success; "*" for any error
};

// Test names carry the case's name; without this gtest prints the case's raw bytes.
void PrintTo(const infoAnswerCase& c, std::ostream* os) { *os << c.name; }

class ServerInfoAnswer : public ::testing::TestWithParam<infoAnswerCase> {};

// A 404 or 500 with a good document must succeed, and a 200 with a bad one must fail.
TEST_P(ServerInfoAnswer, AnyStatusTheBodyDecides)
{
    const auto& c = GetParam();
    httpTestServer server;
    server.serve("/server.json", answer(c.status, c.body, c.gzip));
    auto r = fetchServerInfo(server.url("/server.json"), 5s);
    if (c.error.empty()) {
        ASSERT_TRUE(r.ok()) << r.err().text();
        EXPECT_EQ(r->IP, "10.0.0.7");
        EXPECT_EQ(r->Port, "2000");
        EXPECT_EQ(r->Announcement, "점검 안내\n오늘 밤");
    } else {
        ASSERT_FALSE(r.ok());
        // With "*" the failure alone matters and its wording is left open.
        if (c.error != "*") {
            EXPECT_EQ(r.err().text(), c.error);
        }
    }
}

// In the trailingText row reading must stop at the end of the first document, or the second one
// with ip "x" would get in the way. A null port and a null document give the same error text as
// fields that are absent.
INSTANTIATE_TEST_SUITE_P(
    Answers, ServerInfoAnswer,
    ::testing::Values(infoAnswerCase{"ok", 200, goodInfo, false, ""},
                      infoAnswerCase{"notFound", 404, goodInfo, false, ""},
                      infoAnswerCase{"serverError", 500, goodInfo, false, ""},
                      infoAnswerCase{"gzip", 200, goodInfo, true, ""},
                      infoAnswerCase{"gzipNotFound", 404, goodInfo, true, ""},
                      infoAnswerCase{"trailingText", 200, goodInfo + "\n<!-- cached -->{\"ip\":\"x\"}", false, ""},
                      infoAnswerCase{"html", 200, "<html><body>Bad gateway</body></html>", false, "*"},
                      infoAnswerCase{"empty", 200, "", false, "*"},
                      infoAnswerCase{"cutShort", 200, R"({"ip":"10.0.0.7","port":20)", false, "*"},
                      infoAnswerCase{"portAsEmptyString", 200, R"({"ip":"a","port":""})", false, "*"},
                      infoAnswerCase{"noIp", 200, R"({"port":2000,"announcement":"x"})", false, "응답에 ip/port 없음"},
                      infoAnswerCase{"emptyIp", 200, R"({"ip":"","port":2000})", false, "응답에 ip/port 없음"},
                      infoAnswerCase{"nullPort", 200, R"({"ip":"a","port":null})", false, "응답에 ip/port 없음"},
                      infoAnswerCase{"nullDocument", 200, "null", false, "응답에 ip/port 없음"}),
    [](const ::testing::TestParamInfo<infoAnswerCase>& i) { return std::string(i.param.name); });

TEST(ServerInfo, SucceedsAtOnceWhenTheServerKeepsTheConnectionOpen)
{
    // Announced longer than sent, chunked without an end, and neither: the document is complete
    // and the call returns without waiting for the rest.
    const std::string doc = goodInfo + "   ";
    // The chunked variant sends "10", hexadecimal for 16 bytes, then the remainder, and leaves out
    // the zero-sized chunk that would end the body. The last variant has neither a length nor
    // chunks, so by HTTP its body would run until the connection closes.
    for (const std::string& bytes :
         {rawTestServer::head(200, {}, 100000) + doc,
          rawTestServer::head(200, {{"Transfer-Encoding", "chunked"}}, -1) + "10\r\n" + doc.substr(0, 16) + "\r\n" +
              [&] {
                  char size[16];
                  // Chunk sizes are written in hexadecimal.
                  std::snprintf(size, sizeof size, "%zx", doc.size() - 16);
                  return std::string(size) + "\r\n" + doc.substr(16) + "\r\n";
              }(),
          std::string("HTTP/1.1 200 OK\r\n\r\n") + doc}) {
        rawTestServer server(rawTestServer::sendThenHold(bytes));
        auto start = clock::now();
        auto r = fetchServerInfo(server.url("/server.json"), 5s);
        ASSERT_TRUE(r.ok()) << r.err().text();
        EXPECT_EQ(r->Port, "2000");
        // Well under the 5 s limit, so a call that waits for the end of the body fails here even
        // if it returns the right document.
        EXPECT_LT(clock::now() - start, 2s);
    }
}

TEST(ServerInfo, RedirectsAtTheLimitAndPast)
{
    httpTestServer server;
    server.serve("/server.json", answer(200, goodInfo));
    // Builds a chain in which /r1 leads to the document and each later step to the one before it.
    // The status cycles through 301, 302 and 303, so the three kinds are all followed.
    for (int i = 1; i <= 10; ++i)
        server.redirect("/r" + std::to_string(i), i == 1 ? "/server.json" : "/r" + std::to_string(i - 1),
                        301 + (i % 3));
    // /r9 takes nine redirects: the tenth request is the document.
    auto nine = fetchServerInfo(server.url("/r9"), 5s);
    ASSERT_TRUE(nine.ok()) << nine.err().text();
    EXPECT_EQ(nine->IP, "10.0.0.7");
    // One step more makes ten redirects and an eleventh request, which is past the limit.
    auto ten = fetchServerInfo(server.url("/r10"), 5s);
    EXPECT_FALSE(ten.ok());
}

struct slowCase {
    const char* name;
    rawTestServer::script script;
};

// The limit covers the whole exchange: a silent server, a trickling body, a body that stops.
TEST(ServerInfo, TimeLimit)
{
    // The trickling server keeps sending, so a limit on the silence between two reads would not be
    // enough to stop it at 600 ms.
    std::vector<slowCase> cases{
        {"silent", rawTestServer::silent()},
        {"trickle", rawTestServer::trickle(rawTestServer::head(200, {}, (long long)goodInfo.size()), goodInfo, 50ms)},
        {"stalls", rawTestServer::sendThenHold(rawTestServer::head(200, {}, 1000) + goodInfo.substr(0, 20))},
    };
    for (auto& c : cases) {
        rawTestServer server(c.script);
        auto start = clock::now();
        auto r = fetchServerInfo(server.url("/server.json"), 600ms);
        auto took = clock::now() - start;
        EXPECT_FALSE(r.ok()) << c.name;
        // The lower bound shows that the call ended because of its limit and not through some
        // earlier error; 50 ms are left for timer rounding. The upper bound leaves room for a slow
        // machine.
        EXPECT_GE(took, 550ms) << c.name;
        EXPECT_LT(took, 2500ms) << c.name;
    }
}

TEST(ServerInfo, NobodyListening)
{
    int port;
    {
        // The server lives only in this block. Once it is gone its port number is still
        // well-formed, but nothing answers there.
        httpTestServer gone;
        port = gone.port();
    }
    EXPECT_FALSE(fetchServerInfo("http://127.0.0.1:" + std::to_string(port) + "/server.json", 5s).ok());
}

// An endless body: white space, the same behind gzip (a tiny answer that expands without end),
// and an endless nesting. Each ends in an error well before the time limit.
TEST(ServerInfo, EndlessBodiesEndInAnError)
{
    httpTestServer server;
    auto endless = [](char c, bool gzip) {
        testResponse r;
        r.gzip = gzip;
        // Returning true asks for another piece, so the body has no end. The character is captured
        // by value because the callback is used after this lambda has returned.
        r.stream = [c](std::size_t, std::string& piece) {
            piece.assign(64 * 1024, c);
            return true;
        };
        return r;
    };
    server.serve("/spaces", endless(' ', false));
    server.serve("/bomb", endless(' ', true));
    // Every bracket opens one more nested array, so it is the depth of the document that grows
    // here and not merely its size.
    server.serve("/deep", endless('[', false));
    for (const char* target : {"/spaces", "/bomb", "/deep"}) {
        auto start = clock::now();
        // The time limit is 20 s but the error must come within 5 s, so something other than the
        // clock has to stop the reading.
        auto r = fetchServerInfo(server.url(target), 20s);
        EXPECT_FALSE(r.ok()) << target;
        EXPECT_LT(clock::now() - start, 5s) << target;
    }
}

// ---- The announcement at start-up --------------------------------------------------------------

// Runs loadAnnounce against the built-in address and returns what the status line shows.
std::string announce()
{
    // Starts with the loading text, so if nothing is posted to the label the caller sees this text
    // and its comparison fails.
    textLabel label("서버 정보를 불러오는 중…");
    // The global points at a local variable, and is valid only until this function returns.
    statusLabel = &label;
    loadAnnounce(statusLineReporter());
    // The new text arrives as a task for the UI thread; running the queue here makes this thread
    // play that part, and without it the label would not change.
    uiThreadQueue().runPending();
    // Cleared before the label goes out of scope, or a later test would write through a dangling
    // pointer.
    statusLabel = nullptr;
    return label.text();
}

// Holds a server on the fixed port the program itself was built to ask, because loadAnnounce takes
// no address.
class Announce : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A build for another address cannot be answered from here, so the test is skipped and not
        // failed.
        if (serverBaseAddress != "http://127.0.0.1:8088")
            GTEST_SKIP() << "the built-in server is " << serverBaseAddress;
        // The constructor throws when the port cannot be taken, for example because another
        // program holds it.
        try {
            server_ = std::make_unique<httpTestServer>(8088);
        } catch (const std::runtime_error&) {
            GTEST_SKIP() << "port 8088 is taken";
        }
    }
    // A pointer, so that a test can shut the server down before its announcement runs.
    std::unique_ptr<httpTestServer> server_;
};

TEST_F(Announce, ShowsTheAnnouncementTheWelcomeOrTheFailure)
{
    struct announceCase {
        int status;
        std::string body;
        std::string shown;
    };
    const std::string failed = "서버 정보를 불러오지 못했습니다.";
    const std::string welcome = "소르반에 오신 것을 환영합니다.";
    // An announcement in a document without an ip is not shown: the server information must be
    // accepted as a whole first. A missing, empty or null announcement in a good document gives
    // the welcome text.
    for (const auto& c : std::vector<announceCase>{
             {200, goodInfo, "점검 안내\n오늘 밤"},
             {500, goodInfo, "점검 안내\n오늘 밤"},
             {200, R"({"ip":"a","port":1})", welcome},
             {200, R"({"ip":"a","port":1,"announcement":""})", welcome},
             {200, R"({"ip":"a","port":1,"announcement":null})", welcome},
             {200, R"({"port":1,"announcement":"only this"})", failed},
             {200, "<html></html>", failed},
             {200, "", failed},
         }) {
        server_->serve("/server.json", answer(c.status, c.body));
        EXPECT_EQ(announce(), c.shown) << c.body;
    }
    // Eight rows mean at least eight requests; the check leaves room for repeated ones.
    EXPECT_GE(server_->hits("/server.json"), 8u);
    // Built without a key: no signature is ever asked for.
    EXPECT_EQ(server_->hits("/server.json.minisig"), 0u);
}

// With a key built in, the announcement shows only when the document's signature is by that key
// and matches it byte for byte; every other case shows the failure text.
TEST_F(Announce, WithAKeyOnlyTheSignedDocumentIsShown)
{
    struct signedCase {
        const char* name;
        std::optional<std::string> signature; // nothing: no signature file (404)
        std::string document;
        std::string shown;
    };
    const std::string doc = test::signedFixture("server.json");
    const std::string sig = test::signedFixture("server.json.minisig");
    // Splits the good signature into its lines, applies one edit and joins them again, so a row
    // differs from the accepted signature in that edit alone.
    auto with = [&](auto edit) {
        auto l = test::signatureLines::of(sig);
        edit(l);
        return l.text();
    };
    std::string flipped = doc;
    flipped[flipped.find("10.0.0.7") + 7] ^= 0x01;
    const std::string shown = "서명된 공지\n오늘 밤";
    const std::string failed = "서버 정보를 불러오지 못했습니다.";
    // The untrusted comment is not covered by the signature, so changing it does no harm, while
    // the trusted comment is covered. The oversized row lengthens that same free comment by 5000
    // characters, which leaves its length as the reason for the refusal.
    const std::vector<signedCase> table{
        {"prehashed", sig, doc, shown},
        {"legacy (\"Ed\")", test::signedFixture("server.json.legacy.minisig"), doc, failed},
        {"untrusted comment changed", with([](auto& l) { l.untrusted = "untrusted comment: changed on the way"; }), doc,
         shown},
        {"a byte of the document flipped", sig, flipped, failed},
        {"a byte of the signature flipped", with([](auto& l) { l.signature = test::flipByte(l.signature, 30); }), doc,
         failed},
        {"a byte of the trusted comment flipped", with([](auto& l) { l.trusted[18] ^= 0x01; }), doc, failed},
        {"another key's signature", test::signedFixture("server.json.b.minisig"), doc, failed},
        {"missing", std::nullopt, doc, failed},
        {"a signature over another document", test::signedFixture("other.json.minisig"), doc, failed},
        // Signed for "other.json": a signature vouches only for the document it was made for.
        {"the other document with its own signature", test::signedFixture("other.json.minisig"),
         test::signedFixture("other.json"), failed},
        {"truncated", sig.substr(0, sig.size() - 10), doc, failed},
        {"oversized", with([](auto& l) { l.untrusted += std::string(5000, 'x'); }), doc, failed},
    };
    // Puts the default settings back when the test ends, also on an early return, so that the key
    // does not carry over into tests that expect none.
    struct restore {
        ~restore() { startSettings() = launchSettings{}; }
    } guard;
    startSettings().trust = test::fixtureTrust();
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        server_->serve("/server.json", answer(200, c.document));
        // A row without a signature answers 404, and this must count as a failure and not as an
        // unsigned document that may pass.
        server_->serve("/server.json.minisig", c.signature ? answer(200, *c.signature) : answer(404, ""));
        EXPECT_EQ(announce(), c.shown);
    }
}

// An older signed document than the one the installation has taken shows the failure text; the
// announcement only checks the history and never writes it (the start does, under the update lock).
TEST_F(Announce, AnOlderSignedDocumentThanTheOneTakenShowsTheFailureText)
{
    test::scratchFolder inst("announce");
    struct restore {
        ~restore() { startSettings() = launchSettings{}; }
    } guard;
    startSettings().trust = test::fixtureTrust();
    // The history is kept per installation, so the folder has to be set for it to be found.
    startSettings().installFolder = inst.path();
    auto serve = [&](const std::string& when) {
        server_->serve("/server.json", answer(200, test::signedFixture("stamped/" + when + "/server.json")));
        server_->serve("/server.json.minisig",
                       answer(200, test::signedFixture("stamped/" + when + "/server.json.minisig")));
    };
    const std::string failed = "서버 정보를 불러오지 못했습니다.";

    // There is no history yet, so this document is accepted. The check on the next lines makes
    // sure that showing it did not create one.
    serve("old");
    EXPECT_EQ(announce(), "old");
    EXPECT_FALSE(platform::statPath(signatureHistoryPath(inst.path())).ok());

    // One history line holds the document's name, a time in seconds and the digest of the content.
    // The digest is that of the "new" document, which is why it alone is still shown further down.
    const std::string kept =
        "server.json 1700086400 " + sha256Hex(test::signedFixture("stamped/new/server.json")) + "\n";
    test::writeFile(signatureHistoryPath(inst.path()), kept);
    // The same "old" document is still being served and was shown a moment ago; only the history
    // has changed.
    EXPECT_EQ(announce(), failed);
    serve("same-time");
    EXPECT_EQ(announce(), failed);
    serve("custom");
    EXPECT_EQ(announce(), failed);
    serve("new");
    EXPECT_EQ(announce(), "new");
    // Comparing the full content shows that neither the refusals nor the accepted document touched
    // the file.
    EXPECT_EQ(test::contentOf(signatureHistoryPath(inst.path())), kept);
}

TEST_F(Announce, NothingListeningShowsTheFailureText)
{
    // SetUp has just held this port, so after the reset no other program is expected to answer on
    // it.
    server_.reset();
    auto start = clock::now();
    EXPECT_EQ(announce(), "서버 정보를 불러오지 못했습니다.");
    EXPECT_LT(clock::now() - start, serverInfoTimeLimit + 1s);
}

// Needs neither the fixed port nor the fixture. With no label to write to, no task may be queued
// either, since it would run later against a null pointer.
TEST(AnnounceWithoutLabel, ShowsNothing)
{
    statusLabel = nullptr;
    loadAnnounce(statusLineReporter());
    EXPECT_TRUE(uiThreadQueue().empty());
}

// ---- Manifest ----------------------------------------------------------------------------------

TEST(Manifest, FetchesFromThePatchAddressWithTrailingSlashesRemoved)
{
    httpTestServer server;
    const std::string doc = R"({"version":"3","files":[{"path":"data/a.pak","sha256":"ab","size":2}]})";
    server.serve("/patch/manifest.json", answer(200, doc, true));
    // The three spellings of the base must ask for the same path; a doubled slash would miss the
    // served address.
    for (const char* base : {"/patch", "/patch/", "/patch///"}) {
        auto m = fetchManifest(server.url(base), 5s);
        ASSERT_TRUE(m.ok()) << base << ": " << m.err().text();
        EXPECT_EQ(m->Version, "3");
        ASSERT_EQ(m->Files.size(), 1u);
        EXPECT_EQ(m->Files[0].Path, "data/a.pak");
        EXPECT_EQ(m->Files[0].Size, 2);
    }
    // Exactly one request per call, so no failed first attempt is hidden.
    EXPECT_EQ(server.hits("/patch/manifest.json"), 3u);
}

TEST(Manifest, WithAKeyOnlyASignedManifest)
{
    httpTestServer server;
    const std::string doc = test::signedFixture("patch/manifest.json");
    const std::string sig = test::signedFixture("patch/manifest.json.minisig");
    server.serve("/patch/manifest.json", answer(200, doc, true));
    server.serve("/patch/manifest.json.minisig", answer(200, sig));

    // The base ends in a slash here, so the signature's address must be trimmed in the same way as
    // the manifest's.
    auto m = fetchManifest(server.url("/patch/"), 5s, test::fixtureTrust());
    ASSERT_TRUE(m.ok()) << m.err().text();
    ASSERT_EQ(m->Files.size(), 1u);
    EXPECT_EQ(m->Files[0].Path, "data/signed.bin");
    EXPECT_EQ(m->Files[0].Size, 3000);
    std::vector<std::string> asked;
    for (const auto& r : server.requests())
        asked.push_back(r.target);
    // The signature is asked for before the document. The list is read before the later fetches
    // add to it.
    EXPECT_EQ(asked, (std::vector<std::string>{"/patch/manifest.json.minisig", "/patch/manifest.json"}));

    // The server information's signature does not vouch for the manifest.
    server.serve("/patch/manifest.json.minisig", answer(200, test::signedFixture("server.json.minisig")));
    // This signature comes from the same set of fixtures and is good for its own document, but the
    // bytes it covers are not these.
    auto other = fetchManifest(server.url("/patch"), 5s, test::fixtureTrust());
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.err().text(), server.url("/patch/manifest.json") + ": signature: does not match the document");

    // The status still comes first: a signed manifest that is not served is "manifest 404".
    server.serve("/patch/manifest.json.minisig", answer(200, sig));
    // The body is still the correctly signed manifest, so the status alone decides.
    server.serve("/patch/manifest.json", answer(404, doc));
    auto gone = fetchManifest(server.url("/patch"), 5s, test::fixtureTrust());
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.err().text(), "manifest 404");
}

// Stricter than the server information: even other successful codes such as 201 and 206 are
// refused.
TEST(Manifest, OnlyStatus200)
{
    httpTestServer server;
    const std::string doc = R"({"files":[]})";
    for (int code : {201, 204, 206, 300, 304, 404, 500}) {
        // 204 and 304 have no body in HTTP, so they are served empty.
        server.serve("/p/manifest.json", answer(code, code == 204 || code == 304 ? "" : doc));
        auto m = fetchManifest(server.url("/p"), 5s);
        ASSERT_FALSE(m.ok()) << code;
        EXPECT_EQ(m.err().text(), "manifest " + std::to_string(code));
    }
    // A redirect without a Location is an answer of its own.
    server.redirect("/q/manifest.json", "", 302);
    // The answer has nowhere to lead, so its own status is reported instead of a redirect error.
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
    // The head announces 1 MiB that does not come; a call that tried to read it would use up its 5
    // s.
    EXPECT_LT(clock::now() - start, 2s);
}

TEST(Manifest, DecodingFailures)
{
    httpTestServer server;
    // Fractions and text are refused as sizes, and so is an array in place of the outer object.
    // The html row is not treated specially; it fails as JSON like the others.
    for (const char* body : {"", "<html></html>", R"({"files":[{"size":1.5}]})", R"({"files":[{"size":"3"}]})",
                             R"({"files":[{"path":"a"})", "[]"}) {
        server.serve("/p/manifest.json", answer(200, body));
        auto m = fetchManifest(server.url("/p"), 5s);
        ASSERT_FALSE(m.ok()) << body;
        // Checks the start of the message only, since the rest depends on the input.
        EXPECT_EQ(m.err().text().rfind("json: ", 0), 0u) << m.err().text();
    }
}

TEST(Manifest, RedirectsAtTheLimitAndPast)
{
    httpTestServer server;
    server.serve("/real/manifest.json", answer(200, R"({"version":"r"})"));
    server.redirect("/p9/manifest.json", "/h8", 308);
    // Seven steps, from /h8 down to /h1. With the first redirect and the last one that makes nine,
    // the most that is followed.
    for (int i = 8; i >= 2; --i)
        server.redirect("/h" + std::to_string(i), "/h" + std::to_string(i - 1), 307);
    server.redirect("/h1", "/real/manifest.json", 302);
    auto ok = fetchManifest(server.url("/p9"), 5s);
    ASSERT_TRUE(ok.ok()) << ok.err().text();
    EXPECT_EQ(ok->Version, "r");
    // Putting one redirect in front of the working chain makes ten.
    server.redirect("/p10/manifest.json", "/p9/manifest.json", 301);
    auto past = fetchManifest(server.url("/p10"), 5s);
    ASSERT_FALSE(past.ok());
    // A text beginning with "manifest " would mean that a redirect's status was taken as the final
    // answer.
    EXPECT_EQ(past.err().text().rfind("manifest ", 0), std::string::npos) << "an error of the HTTP client";
}

TEST(Manifest, KeepOpenTrailingTextAndTimeLimit)
{
    // The files list is complete, but an unfinished second document follows it and the announced
    // length of 5000 is not reached. Both must be ignored.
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
    // The first piece opens the list and blanks follow without end. That is valid JSON so far, so
    // no syntax error can end the reading.
    r.stream = [](std::size_t i, std::string& piece) {
        piece = i == 0 ? R"({"files":[)" : std::string(256 * 1024, ' ');
        return true;
    };
    server.serve("/p/manifest.json", r);
    auto start = clock::now();
    auto m = fetchManifest(server.url("/p"), 60s);
    ASSERT_FALSE(m.ok());
    // Names the reason: the limit on size must end it, not the 60 s time limit.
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
    // Slashes are kept as they stand, so "/a.pak" leads to a double slash, and ".." is not
    // resolved. Existing escapes are not recognised: the "%" in "50%25.txt" is itself escaped and
    // gives "50%2525.txt". Hangul is escaped byte by byte from its UTF-8 form.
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
        // Trailing slashes are removed from the base but not from the path, so the three calls
        // must agree.
        EXPECT_EQ(patchURL(P, c.path), P + c.address) << c.path;
        EXPECT_EQ(patchURL(P + "/", c.path), P + c.address) << c.path;
        EXPECT_EQ(patchURL(P + "///", c.path), P + c.address) << c.path;
    }
}

TEST(PatchURL, ByteTable)
{
    std::string kept;
    // Starts at 1 because NUL is tested on its own below, and leaves out the slash because it
    // separates segments.
    for (int b = 1; b < 256; ++b) {
        if (b == '/')
            continue;
        std::string path(1, static_cast<char>(b));
        // Drops the leading "B/" and leaves the form of this one byte.
        std::string got = patchURL("B", path).substr(2);
        if (got.size() == 1) {
            EXPECT_EQ(got, path);
            kept += got;
        } else {
            // Room for "%", two hexadecimal digits in capitals and the closing NUL.
            char expect[4];
            std::snprintf(expect, sizeof expect, "%%%02X", b);
            EXPECT_EQ(got, expect) << b;
        }
    }
    // The bytes are visited in ascending order, so this one comparison fixes the complete set that
    // stays unescaped, with nothing missing and nothing extra.
    EXPECT_EQ(kept, "$&+-.0123456789:=@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
    EXPECT_EQ(kept.size(), 72u);
    // The explicit length of 3 keeps the NUL and the "b" after it in the path.
    EXPECT_EQ(patchURL("B", std::string("a\0b", 3)), "B/a%00b");
    EXPECT_EQ(patchURL("B", "\xFF\x80"), "B/%FF%80"); // no UTF-8 check
}

} // namespace
} // namespace sorvan
