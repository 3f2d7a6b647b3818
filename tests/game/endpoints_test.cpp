// The server information fetched from local servers, and the start-up announcement.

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
using test::answer;
using test::httpTestServer;
using test::rawTestServer;
using test::testResponse;

using clock = std::chrono::steady_clock;

// In a raw string the \n stays a backslash and a letter, which is the JSON escape. The expected
// texts below use ordinary literals with a real line end, so they also check that the escape is
// decoded.
const std::string goodInfo = R"({"ip":"10.0.0.7","port":2000,"announcement":"점검 안내\n오늘 밤"})";

// ---- Server information ------------------------------------------------------------------------

struct infoAnswerCase {
    const char* name;
    int status;
    std::string body;
    bool gzip;
    std::string error; // "" for success; "*" for any error
};

// Test names carry the case's name; without this gtest prints the case's raw bytes.
void PrintTo(const infoAnswerCase& c, std::ostream* os) { *os << c.name; }

class ServerInfoAnswer : public ::testing::TestWithParam<infoAnswerCase> {};

// The status code plays no part: a good body is taken with 404 and 500 as well as 200, and a bad
// one fails with 200. Text after the complete document is ignored, and a numeric port comes out as
// text.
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
        if (c.error != "*") {
            EXPECT_EQ(r.err().text(), c.error);
        }
    }
}

// gtest accepts only letters, digits and underscores in the generated names and needs them to be
// distinct, which is why the case names are single words.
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
    // The first chunk is 16 bytes, written as hexadecimal 10, and ends right after the quote that
    // closes the address, so the document arrives in two parts. In UTF-8 doc has 75 bytes, which
    // leaves 59 for the second chunk, written as 3b. The closing chunk of size zero is left out on
    // purpose.
    for (const std::string& bytes :
         {rawTestServer::head(200, {}, 100000) + doc,
          rawTestServer::head(200, {{"Transfer-Encoding", "chunked"}}, -1) + "10\r\n" + doc.substr(0, 16) + "\r\n" +
              [&] {
                  char size[16];
                  std::snprintf(size, sizeof size, "%zx", doc.size() - 16);
                  return std::string(size) + "\r\n" + doc.substr(16) + "\r\n";
              }(),
          std::string("HTTP/1.1 200 OK\r\n\r\n") + doc}) {
        rawTestServer server(rawTestServer::sendThenHold(bytes));
        auto start = clock::now();
        auto r = fetchServerInfo(server.url("/server.json"), 5s);
        ASSERT_TRUE(r.ok()) << r.err().text();
        EXPECT_EQ(r->Port, "2000");
        // The bound lies well under the five seconds allowed, so a call that waited for the time
        // limit and then succeeded would still fail here.
        EXPECT_LT(clock::now() - start, 2s);
    }
}

TEST(ServerInfo, RedirectsAtTheLimitAndPast)
{
    httpTestServer server;
    server.serve("/server.json", answer(200, goodInfo));
    // Each /rN leads to /r(N-1) and /r1 to the document, so /rN costs N redirects. The code is 301
    // + N % 3, which mixes 302, 303 and 301 along the chain.
    for (int i = 1; i <= 10; ++i)
        server.redirect("/r" + std::to_string(i), i == 1 ? "/server.json" : "/r" + std::to_string(i - 1),
                        301 + (i % 3));
    // /r9 takes nine redirects: the tenth request is the document.
    auto nine = fetchServerInfo(server.url("/r9"), 5s);
    ASSERT_TRUE(nine.ok()) << nine.err().text();
    EXPECT_EQ(nine->IP, "10.0.0.7");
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
    // The first 20 bytes of the stalled body stop inside the document, so it cannot count as
    // complete. The trickling body keeps sending, so a limit that began again with each piece
    // would not stop it in time.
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
        // The lower bound shows that the call ended because of the limit and not through an
        // earlier error; it leaves 50 ms for coarse timers.
        EXPECT_GE(took, 550ms) << c.name;
        EXPECT_LT(took, 2500ms) << c.name;
    }
}

TEST(ServerInfo, NobodyListening)
{
    int port;
    {
        httpTestServer gone;
        // The number is read while the server still holds the port. Leaving the block destroys the
        // server, so the address below is well formed but has nobody behind it.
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
        // The letter is captured by value because the stream runs after this lambda has returned.
        // Returning true asks for another piece, so the body never ends by itself.
        r.stream = [c](std::size_t, std::string& piece) {
            piece.assign(64 * 1024, c);
            return true;
        };
        return r;
    };
    server.serve("/spaces", endless(' ', false));
    server.serve("/bomb", endless(' ', true));
    server.serve("/deep", endless('[', false));
    for (const char* target : {"/spaces", "/bomb", "/deep"}) {
        auto start = clock::now();
        auto r = fetchServerInfo(server.url(target), 20s);
        EXPECT_FALSE(r.ok()) << target;
        // Far below the 20 seconds allowed: the error has to come from a bound on the body or its
        // nesting, not from the clock.
        EXPECT_LT(clock::now() - start, 5s) << target;
    }
}

// ---- The announcement at start-up --------------------------------------------------------------

// Runs loadAnnounce against the built-in address and returns what the status line shows.
std::string announce()
{
    // The starting text differs from each expected one, so an announcement that never reaches the
    // label shows up as a failure.
    textLabel label("서버 정보를 불러오는 중…");
    statusLabel = &label;
    loadAnnounce(statusLineReporter());
    // The label changes when the queued work runs, so the queue is emptied here before the text is
    // read.
    uiThreadQueue().runPending();
    // The label is a local object; the shared pointer must be cleared before it goes out of scope
    // or it would dangle.
    statusLabel = nullptr;
    return label.text();
}

class Announce : public ::testing::Test {
protected:
    void SetUp() override
    {
        // loadAnnounce uses the address built into the program, so the tests need a server on
        // exactly that port. A skip in SetUp also keeps the test body from running, so the bodies
        // can use server_ without checking it.
        if (serverBaseAddress != "http://127.0.0.1:8088")
            GTEST_SKIP() << "the built-in server is " << serverBaseAddress;
        try {
            server_ = std::make_unique<httpTestServer>(8088);
        } catch (const std::runtime_error&) {
            GTEST_SKIP() << "port 8088 is taken";
        }
    }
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
    // A missing, empty or null announcement gives the welcome text, while a document without an
    // address fails even though it has an announcement to show.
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
    // Eight rows need at least eight requests; the lower bound leaves room for a repeated one.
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
    auto with = [&](auto edit) {
        auto l = test::signatureLines::of(sig);
        edit(l);
        return l.text();
    };
    std::string flipped = doc;
    // The last character of the address goes from '7' (0x37) to '6' (0x36). The document stays
    // valid JSON with a plausible address, so nothing but the signature can refuse it.
    flipped[flipped.find("10.0.0.7") + 7] ^= 0x01;
    const std::string shown = "서명된 공지\n오늘 밤";
    const std::string failed = "서버 정보를 불러오지 못했습니다.";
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
    // The settings are shared by the whole program. The destructor puts them back even when a
    // check leaves the test early; otherwise later tests would run with this key.
    struct restore {
        ~restore() { startSettings() = launchSettings{}; }
    } guard;
    startSettings().trust = test::fixtureTrust();
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        server_->serve("/server.json", answer(200, c.document));
        // The missing row still registers an answer, since the one from the row before would
        // otherwise remain in place.
        server_->serve("/server.json.minisig", c.signature ? answer(200, *c.signature) : answer(404, ""));
        EXPECT_EQ(announce(), c.shown);
    }
}

// An older signed document than the one the installation has taken shows the failure text; the
// announcement only checks the history and never writes it (the start does, under the update lock).
TEST_F(Announce, AnOlderSignedDocumentThanTheOneTakenShowsTheFailureText)
{
    test::scratchFolder inst("announce");
    // Declared after the folder and so destroyed before it: the settings no longer name the folder
    // when it goes.
    struct restore {
        ~restore() { startSettings() = launchSettings{}; }
    } guard;
    startSettings().trust = test::fixtureTrust();
    startSettings().installFolder = inst.path();
    auto serve = [&](const std::string& when) {
        server_->serve("/server.json", answer(200, test::signedFixture("stamped/" + when + "/server.json")));
        server_->serve("/server.json.minisig",
                       answer(200, test::signedFixture("stamped/" + when + "/server.json.minisig")));
    };
    const std::string failed = "서버 정보를 불러오지 못했습니다.";

    serve("old");
    EXPECT_EQ(announce(), "old");
    // The first document is shown with no history present, and showing it must not create one.
    EXPECT_FALSE(platform::statPath(signatureHistoryPath(inst.path())).ok());

    // One history line holds the document's name, its signed time and the SHA-256 of its bytes.
    // The time here is a day later than that of the "old" document just shown, which must now be
    // refused.
    const std::string kept =
        "server.json 1700086400 " + sha256Hex(test::signedFixture("stamped/new/server.json")) + "\n";
    test::writeFile(signatureHistoryPath(inst.path()), kept);
    EXPECT_EQ(announce(), failed);
    serve("same-time");
    EXPECT_EQ(announce(), failed);
    serve("custom");
    EXPECT_EQ(announce(), failed);
    // This is the very document whose hash the history holds, so it is not older and is shown
    // again.
    serve("new");
    EXPECT_EQ(announce(), "new");
    EXPECT_EQ(test::contentOf(signatureHistoryPath(inst.path())), kept);
}

TEST_F(Announce, NothingListeningShowsTheFailureText)
{
    // SetUp managed to open port 8088, so closing that server leaves an address where nothing
    // answers.
    server_.reset();
    auto start = clock::now();
    EXPECT_EQ(announce(), "서버 정보를 불러오지 못했습니다.");
    EXPECT_LT(clock::now() - start, serverInfoTimeLimit + 1s);
}

TEST(AnnounceWithoutLabel, ShowsNothing)
{
    // With no label to write to, loadAnnounce must not queue any work. The queue is shared between
    // tests, so this relies on announce() having emptied it each time.
    statusLabel = nullptr;
    loadAnnounce(statusLineReporter());
    EXPECT_TRUE(uiThreadQueue().empty());
}

} // namespace
} // namespace sorvan
