// The HTTP layer against local servers: status and body delivery, redirects and their limit,
// gzip, the request's headers, time limits, cut-off bodies and early stops, the length hint, and
// calls through a session that keeps its connection.

#include "net/http.h"
#include "net/httpsession.h"
#include "base/log.h"

#include "testserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sorvan {
namespace {

using namespace std::chrono_literals;
using test::httpTestServer;
using test::rawTestServer;
using test::testResponse;

struct answer {
    status err;
    int code = 0;
    int statusCalls = 0;
    std::string body;
    std::size_t pieces = 0;
};

answer get(const std::string& url, std::chrono::milliseconds limit = 5s, httpSession* session = nullptr)
{
    answer a;
    httpHandlers h;
    h.onStatus = [&](int s) {
        a.code = s;
        ++a.statusCalls;
        return true;
    };
    h.onBody = [&](std::string_view piece) {
        EXPECT_EQ(a.statusCalls, 1) << "the status comes before the body";
        a.body.append(piece);
        ++a.pieces;
        return true;
    };
    a.err = httpGet(url, limit, h, session);
    return a;
}

std::string bigText(std::size_t n)
{
    std::string s;
    s.reserve(n);
    for (std::size_t i = 0; s.size() < n; ++i)
        s += std::to_string(i) + ',';
    s.resize(n);
    return s;
}

TEST(HttpGet, DeliversStatusThenBodyForAnyStatus)
{
    httpTestServer server;
    const std::string body = bigText(300000);
    for (int code : {200, 204, 404, 500}) {
        testResponse r;
        r.status = code;
        r.body = code == 204 ? "" : body;
        server.serve("/doc", r);
        answer a = get(server.url("/doc"));
        ASSERT_FALSE(a.err) << a.err->text();
        EXPECT_EQ(a.code, code);
        EXPECT_EQ(a.statusCalls, 1);
        EXPECT_EQ(a.body, r.body);
    }
}

TEST(HttpGet, SendsOnlyDefaultHeadersAndAsksForGzip)
{
    httpTestServer server;
    server.serve("/x", testResponse{});
    ASSERT_FALSE(get(server.url("/x")).err);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("Accept-Encoding"), "gzip");
    EXPECT_FALSE(seen[0].header("User-Agent").empty());
    EXPECT_EQ(seen[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    for (const char* absent : {"Cookie", "Referer", "Content-Length", "Content-Type", "Authorization", "Range"})
        EXPECT_FALSE(seen[0].hasHeader(absent)) << absent;
}

TEST(HttpGet, UndoesGzipBeforeTheCallerSeesTheBody)
{
    httpTestServer server;
    const std::string body = bigText(1 << 20);
    testResponse whole;
    whole.body = body;
    whole.gzip = true;
    server.serve("/whole", whole);
    testResponse streamed;
    streamed.gzip = true;
    streamed.stream = [body](std::size_t i, std::string& piece) {
        std::size_t at = i * 10000;
        if (at >= body.size())
            return false;
        piece = body.substr(at, 10000);
        return true;
    };
    server.serve("/streamed", streamed);
    for (const char* target : {"/whole", "/streamed"}) {
        answer a = get(server.url(target));
        ASSERT_FALSE(a.err) << a.err->text();
        EXPECT_EQ(a.body.size(), body.size()) << target;
        EXPECT_TRUE(a.body == body) << target;
        EXPECT_GT(a.pieces, 1u) << "the body arrives in pieces";
    }
}

TEST(HttpGet, BrokenGzipIsAnError)
{
    httpTestServer server;
    testResponse r;
    r.body = "this is not gzip at all";
    r.headers.emplace_back("Content-Encoding", "gzip");
    server.serve("/bad", r);
    EXPECT_TRUE(get(server.url("/bad")).err);
}

struct redirectCase {
    int code;
    bool followed;
};

TEST(HttpGet, FollowsTheFiveRedirectStatusesAsGet)
{
    httpTestServer server;
    testResponse end;
    end.body = "arrived";
    server.serve("/end", end);
    for (redirectCase c : std::vector<redirectCase>{{301, true},
                                                    {302, true},
                                                    {303, true},
                                                    {307, true},
                                                    {308, true},
                                                    {300, false},
                                                    {304, false},
                                                    {305, false},
                                                    {306, false}}) {
        std::string from = "/from" + std::to_string(c.code);
        server.redirect(from, "/end", c.code);
        answer a = get(server.url(from));
        ASSERT_FALSE(a.err) << c.code << ": " << a.err->text();
        EXPECT_EQ(a.statusCalls, 1);
        if (c.followed) {
            EXPECT_EQ(a.code, 200) << c.code;
            EXPECT_EQ(a.body, "arrived");
        } else {
            EXPECT_EQ(a.code, c.code);
        }
    }
    for (const auto& r : server.requests())
        EXPECT_EQ(r.method, "GET");
}

TEST(HttpGet, RedirectWithoutLocationIsTheAnswer)
{
    httpTestServer server;
    testResponse r;
    r.status = 302;
    r.body = "here";
    server.serve("/r", r);
    testResponse blank = r;
    blank.headers.emplace_back("Location", "");
    server.serve("/blank", blank);
    for (const char* t : {"/r", "/blank"}) {
        answer a = get(server.url(t));
        ASSERT_FALSE(a.err);
        EXPECT_EQ(a.code, 302);
        EXPECT_EQ(a.body, "here");
    }
}

// A chain of `hops` redirects /hop1 -> /hop2 -> ... -> /end: hops + 1 requests in all.
void chain(httpTestServer& server, int hops)
{
    for (int i = 1; i <= hops; ++i)
        server.redirect("/hop" + std::to_string(i), i == hops ? "/end" : "/hop" + std::to_string(i + 1), 301 + (i % 2));
    testResponse end;
    end.body = "end";
    server.serve("/end", end);
}

TEST(HttpGet, TenRequestsAtMost)
{
    {
        httpTestServer server;
        chain(server, 9); // the tenth request gets the answer
        answer a = get(server.url("/hop1"));
        ASSERT_FALSE(a.err) << a.err->text();
        EXPECT_EQ(a.body, "end");
        EXPECT_EQ(server.requests().size(), 10u);
    }
    {
        httpTestServer server;
        chain(server, 10); // the tenth request gets one more redirect
        answer a = get(server.url("/hop1"));
        ASSERT_TRUE(a.err);
        EXPECT_EQ(a.statusCalls, 0);
        EXPECT_EQ(server.requests().size(), 10u);
        EXPECT_EQ(server.hits("/end"), 0u);
    }
    {
        httpTestServer server;
        server.redirect("/loop", "/loop", 307);
        EXPECT_TRUE(get(server.url("/loop")).err);
        EXPECT_EQ(server.hits("/loop"), 10u);
    }
}

TEST(HttpGet, RedirectsAcrossServersAndRelativeLocations)
{
    httpTestServer a, b;
    testResponse end;
    end.body = "b";
    b.serve("/dir/end", end);
    a.redirect("/start", b.url("/dir/mid"), 302);
    b.redirect("/dir/mid", "end", 303); // relative to /dir/
    answer r = get(a.url("/start"));
    ASSERT_FALSE(r.err) << r.err->text();
    EXPECT_EQ(r.body, "b");
}

TEST(HttpGet, NoAnswerIsAnError)
{
    int port;
    {
        httpTestServer gone;
        port = gone.port();
    }
    answer a = get("http://127.0.0.1:" + std::to_string(port) + "/x", 3s);
    EXPECT_TRUE(a.err);
    EXPECT_EQ(a.statusCalls, 0);
    EXPECT_TRUE(get("not a url", 1s).err);
    EXPECT_TRUE(get("ftp://127.0.0.1/x", 1s).err);
}

// Every way of getting no complete answer is of one kind, so that callers tell it from a bad
// document or a refused status without reading the text; a throwing handler is not among them.
TEST(HttpGet, NoCompleteAnswerIsOfKindUnreachable)
{
    int closedPort;
    {
        httpTestServer gone;
        closedPort = gone.port();
    }
    httpTestServer server;
    testResponse gzip;
    gzip.body = "this is not gzip at all";
    gzip.headers.emplace_back("Content-Encoding", "gzip");
    server.serve("/gzip", gzip);
    server.serve("/fine", testResponse{200, "fine"});
    server.redirect("/loop", "/loop", 307);
    rawTestServer silent(rawTestServer::silent());
    rawTestServer cut(rawTestServer::sendThenClose(rawTestServer::head(200, {}, 1000) + "only a part"));

    struct kindCase {
        const char* name;
        std::string url;
        errorKind kind;
        bool handlerThrows = false;
    };
    const kindCase table[] = {
        {"nothing listens", "http://127.0.0.1:" + std::to_string(closedPort) + "/x", errorKind::unreachable},
        {"time limit", silent.url("/x"), errorKind::unreachable},
        {"cut-off body", cut.url("/x"), errorKind::unreachable},
        {"badly coded body", server.url("/gzip"), errorKind::unreachable},
        {"redirect loop", server.url("/loop"), errorKind::unreachable},
        {"a handler that throws", server.url("/fine"), errorKind::failure, true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        httpHandlers h;
        if (c.handlerThrows)
            h.onBody = [](std::string_view) -> bool { throw std::runtime_error("handler"); };
        status st = httpGet(c.url, 500ms, h);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->kind(), c.kind) << st->text();
    }
}

// The limit covers the whole exchange: waiting for the head, and the body however steadily it
// arrives.
TEST(HttpGet, OneTimeLimitOverTheWholeExchange)
{
    struct limitCase {
        const char* name;
        rawTestServer::script script;
    };
    const std::string body(100, 'x');
    std::vector<limitCase> cases{
        {"silent", rawTestServer::silent()},
        {"trickle", rawTestServer::trickle(rawTestServer::head(200, {}, 100), body, 100ms)},
        {"head then nothing", rawTestServer::sendThenHold(rawTestServer::head(200, {}, 100))},
    };
    for (auto& c : cases) {
        rawTestServer server(c.script);
        auto start = std::chrono::steady_clock::now();
        answer a = get(server.url("/x"), 700ms);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(a.err) << c.name;
        EXPECT_GE(took, 650ms) << c.name;
        EXPECT_LT(took, 3s) << c.name;
    }
}

TEST(HttpGet, LimitCoversRedirects)
{
    rawTestServer slow(rawTestServer::trickle(rawTestServer::head(200, {}, 5), "abcde", 200ms));
    httpTestServer front;
    front.redirect("/go", slow.url("/x"));
    auto start = std::chrono::steady_clock::now();
    answer a = get(front.url("/go"), 500ms);
    EXPECT_TRUE(a.err);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(HttpGet, CutOffBodyIsAnError)
{
    rawTestServer server(rawTestServer::sendThenClose(rawTestServer::head(200, {}, 1000) + "only a part"));
    answer a = get(server.url("/x"));
    EXPECT_TRUE(a.err);
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.body, "only a part");

    rawTestServer chunked(rawTestServer::sendThenClose(
        rawTestServer::head(200, {{"Transfer-Encoding", "chunked"}}, -1) + "5\r\nhello\r\n10\r\nshort"));
    EXPECT_TRUE(get(chunked.url("/x")).err);
}

TEST(HttpGet, BodyEndedByCloseIsWhole)
{
    rawTestServer server(rawTestServer::sendThenClose("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it"));
    answer a = get(server.url("/x"));
    ASSERT_FALSE(a.err) << a.err->text();
    EXPECT_EQ(a.body, "all of it");
}

TEST(HttpGet, CallerMayStopEarly)
{
    // An endless body: the caller stops after the first piece, and the call returns at once.
    httpTestServer server;
    testResponse endless;
    endless.stream = [](std::size_t, std::string& piece) {
        piece.assign(4096, ' ');
        return true;
    };
    server.serve("/endless", endless);
    std::size_t seen = 0;
    httpHandlers h;
    h.onBody = [&](std::string_view piece) {
        seen += piece.size();
        return false;
    };
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(httpGet(server.url("/endless"), 5s, h));
    EXPECT_GT(seen, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // A status the caller refuses: the body is never read.
    rawTestServer held(rawTestServer::sendThenHold(rawTestServer::head(404, {}, 1000)));
    bool bodySeen = false;
    httpHandlers refuse;
    refuse.onStatus = [](int s) { return s == 200; };
    refuse.onBody = [&](std::string_view) { return bodySeen = true; };
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(httpGet(held.url("/x"), 5s, refuse));
    EXPECT_FALSE(bodySeen);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// Interim answers before the real one, and trailers after a chunked body, give no status.
TEST(HttpGet, OneStatusPerCall)
{
    for (const std::string& bytes :
         {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" +
              rawTestServer::head(200, {}, 2) + "ok",
          rawTestServer::head(200, {{"Transfer-Encoding", "chunked"}, {"Trailer", "Location"}}, -1) +
              "2\r\nok\r\n0\r\nLocation: /elsewhere\r\n\r\n"}) {
        rawTestServer server(rawTestServer::sendThenClose(bytes));
        answer a = get(server.url("/x"));
        ASSERT_FALSE(a.err) << a.err->text();
        EXPECT_EQ(a.code, 200);
        EXPECT_EQ(a.statusCalls, 1);
        EXPECT_EQ(a.body, "ok");
    }
}

// What a server may make the launcher keep: header and trailer lines count together over the
// whole exchange, redirects included, and past the cap the exchange ends as an error at once
// (a hostile server can send trailer lines for ever, and libcurl keeps every one).
TEST(HttpGet, HeadersAndTrailersAreCappedPerExchange)
{
    const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n"; // about 1 KiB
    auto lines = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            s += line;
        return s;
    };
    const std::string chunkedHead = rawTestServer::head(200, {{"Transfer-Encoding", "chunked"}}, -1);
    auto trailing = [&](std::size_t count) {
        // The trailers go out in pieces, as an endless sender's would; bounded, so that a launcher
        // without the cap ends the test instead of filling the machine's memory.
        return [&, count](test::rawConnection& c) {
            if (!c.send(chunkedHead + "5\r\nhello\r\n0\r\n"))
                return;
            for (std::size_t sent = 0; sent < count; sent += 64)
                if (!c.send(lines(64)))
                    return;
            c.send("\r\n");
        };
    };

    // Many trailer lines after a small chunked body: 8 MiB of them.
    {
        rawTestServer server(trailing(8192));
        auto start = std::chrono::steady_clock::now();
        answer a = get(server.url("/x"), 20s);
        ASSERT_TRUE(a.err) << "8 MiB of trailers were taken";
        EXPECT_NE(a.err->text().find("headers and trailers exceed 256 KiB"), std::string::npos) << a.err->text();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    // Large heads on a chain of redirects: each one within libcurl's own limit, together past ours.
    {
        httpTestServer server;
        for (int i = 0; i < 4; ++i) {
            testResponse hop;
            hop.status = 302;
            hop.headers = {{"Location", "/hop" + std::to_string(i + 1)}};
            for (int k = 0; k < 90; ++k)
                hop.headers.emplace_back("X-Filler-" + std::to_string(k), std::string(1000, 'f'));
            server.serve("/hop" + std::to_string(i), hop);
        }
        server.serve("/hop4", testResponse{200, "end"});
        answer a = get(server.url("/hop0"));
        ASSERT_TRUE(a.err) << "360 KiB of headers were taken";
        EXPECT_NE(a.err->text().find("headers and trailers exceed 256 KiB"), std::string::npos) << a.err->text();
        EXPECT_EQ(a.body, "");
    }
    // Within the cap: 100 KiB of trailers and 60 KiB of headers are an ordinary answer.
    {
        rawTestServer server(rawTestServer::sendThenClose(
            rawTestServer::head(200, {{"Transfer-Encoding", "chunked"}, {"X-Big", std::string(60000, 'h')}}, -1) +
            "5\r\nhello\r\n0\r\n" + lines(100) + "\r\n"));
        answer a = get(server.url("/x"));
        ASSERT_FALSE(a.err) << a.err->text();
        EXPECT_EQ(a.body, "hello");
    }
}

TEST(HttpGet, SeveralThreadsAtOnce)
{
    httpTestServer server;
    testResponse r;
    r.body = bigText(50000);
    r.gzip = true;
    server.serve("/x", r);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 5; ++j) {
                answer a = get(server.url("/x"));
                if (!a.err && a.body == bigText(50000))
                    ++good;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 40);
}

// The body length handed over before the body: Content-Length when it counts the bytes that the
// caller will see, -1 otherwise.
TEST(HttpGet, LengthHintBeforeTheBody)
{
    struct row {
        const char* what;
        std::string bytes;
        std::int64_t length;
    };
    const std::string coded = test::gzipCompress("hello hello hello");
    const row table[] = {
        {"Content-Length", rawTestServer::head(200, {}, 5) + "hello", 5},
        {"empty body", rawTestServer::head(200, {}, 0), 0},
        {"any status", rawTestServer::head(404, {}, 3) + "bad", 3},
        {"chunked", rawTestServer::head(200, {{"Transfer-Encoding", "chunked"}}, -1) + "5\r\nhello\r\n0\r\n\r\n", -1},
        {"gzip-coded: the decoded size is unknown",
         rawTestServer::head(200, {{"Content-Encoding", "gzip"}}, static_cast<long long>(coded.size())) + coded, -1},
        {"ended by close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", -1},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        rawTestServer server(rawTestServer::sendThenClose(r.bytes));
        std::vector<std::string> order;
        std::int64_t length = -2;
        httpHandlers h;
        h.onStatus = [&](int) {
            order.push_back("status");
            return true;
        };
        h.onLength = [&](std::int64_t n) {
            order.push_back("length");
            length = n;
        };
        h.onBody = [&](std::string_view) {
            if (order.back() != "body")
                order.push_back("body");
            return true;
        };
        status st = httpGet(server.url("/x"), 5s, h);
        ASSERT_FALSE(st) << st->text();
        EXPECT_EQ(length, r.length);
        EXPECT_EQ(order.front(), "status");
        EXPECT_EQ(order.at(1), "length");
    }
}

// ---- Calls through a session -------------------------------------------------------------------

TEST(HttpSession, CallsThroughASessionShareOneConnection)
{
    httpTestServer server;
    server.keepAlive(100);
    testResponse plain{200, bigText(300000)};
    testResponse coded{200, bigText(50000)};
    coded.gzip = true;
    server.serve("/plain", plain);
    server.serve("/coded", coded);
    server.serve("/missing", testResponse{404, "no"});
    server.redirect("/moved", "/plain", 301);

    httpSession session;
    for (int round = 0; round < 3; ++round) {
        answer a = get(server.url("/plain"), 5s, &session);
        ASSERT_FALSE(a.err) << a.err->text();
        EXPECT_EQ(a.body, plain.body);
        a = get(server.url("/coded"), 5s, &session);
        ASSERT_FALSE(a.err) << a.err->text();
        EXPECT_EQ(a.body, coded.body);
        a = get(server.url("/missing"), 5s, &session);
        EXPECT_EQ(a.code, 404);
    }
    EXPECT_EQ(server.requests().size(), 9u);
    EXPECT_EQ(server.connections(), 1u) << "nine calls, one connection";

    // Calls without a session open their own.
    EXPECT_FALSE(get(server.url("/plain")).err);
    EXPECT_FALSE(get(server.url("/plain")).err);
    EXPECT_EQ(server.connections(), 3u);
    // A redirect's answer is cut at its head, which costs its connection; the session goes on.
    answer a = get(server.url("/moved"), 5s, &session);
    ASSERT_FALSE(a.err) << a.err->text();
    EXPECT_EQ(a.body, plain.body);
}

// Each request leaves one log line: the address, the status, the bytes, the time and whether the
// session's connection served it; a request that got no answer says why, with libcurl's code.
TEST(HttpSession, EachRequestIsOneLogLineSayingWhetherItsConnectionWasReused)
{
    httpTestServer server;
    server.serve("/plain", testResponse{200, bigText(3000)});
    server.redirect("/moved", "/plain", 302);
    capturedLog log;
    httpSession session;
    EXPECT_FALSE(get(server.url("/plain"), 5s, &session).err);
    EXPECT_FALSE(get(server.url("/missing"), 5s, &session).err);
    EXPECT_FALSE(get(server.url("/moved"), 5s, &session).err);
    int port;
    {
        httpTestServer gone;
        port = gone.port();
    }
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(port) + "/x";
    answer refused = get(nowhere, 3s);
    ASSERT_TRUE(refused.err);
    EXPECT_EQ(refused.err->systemCode(), 7L) << "libcurl's CURLE_COULDNT_CONNECT";

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 5u) << log.text();
    // "GET <address>: <status n | no answer>, <n> bytes, <n> ms, <connection>[, <more>]"
    const std::regex shape(R"(^GET \S+: (status \d+|no answer), \d+ bytes, \d+ ms, )"
                           R"((new connection|connection reused|no connection)(, |$))");
    for (const auto& l : lines)
        EXPECT_TRUE(std::regex_search(l, shape)) << l;
    EXPECT_EQ(lines[0].rfind("GET " + server.url("/plain") + ": status 200, 3000 bytes, ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("new connection"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("GET " + server.url("/missing") + ": status 404, ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("connection reused"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(": status 302, "), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find(", redirect to /plain"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3].rfind("GET " + server.url("/plain") + ": status 200, 3000 bytes", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("GET " + nowhere + ": no answer, 0 bytes, ", 0), 0u) << lines[4];
    EXPECT_NE(lines[4].find(" ms, no connection, "), std::string::npos) << lines[4];
    EXPECT_NE(lines[4].find(", curl error 7: "), std::string::npos) << lines[4];
}

// A decoder stops as soon as its document is whole, often before a chunked body's end has been
// read (nginx sends gzip-coded JSON chunked): through a session the rest is taken and the
// connection kept; a body held open after the document, or an endless one, still ends the call
// at once.
TEST(HttpSession, ACallerThatStopsAtItsDocumentsEndKeepsTheConnection)
{
    const std::string doc = "{\"files\": [" + bigText(30000) + "]}";
    httpTestServer server;
    server.keepAlive(100);
    testResponse chunkedGzip;
    chunkedGzip.gzip = true;
    chunkedGzip.stream = [doc](std::size_t i, std::string& piece) {
        piece = doc.substr(i * 10000, 10000);
        return (i + 1) * 10000 < doc.size();
    };
    server.serve("/chunked", chunkedGzip);
    server.serve("/length", testResponse{200, doc});
    auto untilDocument = [](std::string& got) {
        httpHandlers h;
        h.onBody = [&got](std::string_view piece) {
            got.append(piece);
            return got.size() < 2 || got.compare(got.size() - 2, 2, "]}") != 0;
        };
        return h;
    };
    httpSession session;
    for (int i = 0; i < 3; ++i)
        for (const char* target : {"/chunked", "/length"}) {
            SCOPED_TRACE(target);
            std::string got;
            status st = httpGet(server.url(target), 5s, untilDocument(got), &session);
            ASSERT_FALSE(st) << st->text();
            EXPECT_EQ(got, doc);
        }
    EXPECT_EQ(server.connections(), 1u);

    const std::string head = rawTestServer::head(200, {{"Transfer-Encoding", "chunked"}}, -1);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", doc.size());
    rawTestServer held(rawTestServer::sendThenHold(head + size + doc + "\r\n"));
    httpTestServer endless;
    testResponse forever;
    forever.stream = [](std::size_t, std::string& piece) {
        piece.assign(4096, ' ');
        return true;
    };
    endless.serve("/endless", forever);
    for (const std::string& url : {held.url("/x"), endless.url("/endless")}) {
        SCOPED_TRACE(url);
        std::string got;
        auto start = std::chrono::steady_clock::now();
        httpHandlers h = untilDocument(got);
        if (url == endless.url("/endless"))
            h.onBody = [&got](std::string_view piece) {
                got.append(piece);
                return false;
            };
        status st = httpGet(url, 10s, h, &session);
        ASSERT_FALSE(st) << st->text();
        EXPECT_FALSE(got.empty());
        // libcurl looks at a quiet transfer once a second: the held body's drain ends by then.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }
}

// A connection that the server closes is opened again, whether the server said so or not.
TEST(HttpSession, AServerThatClosesAfterEachAnswerStillServesEveryCall)
{
    // Closes after the answer without a word: an HTTP/1.1 answer with a length, so the client
    // keeps the connection and finds it gone on the next call.
    rawTestServer rude(rawTestServer::sendThenClose(rawTestServer::head(200, {}, 5) + "hello"));
    // Says "Connection: close" with every answer.
    httpTestServer polite;
    polite.keepAlive(1);
    polite.serve("/x", testResponse{200, "hello"});

    httpSession session;
    for (int i = 0; i < 6; ++i) {
        for (const std::string& url : {rude.url("/x"), polite.url("/x")}) {
            SCOPED_TRACE(url + " call " + std::to_string(i));
            answer a = get(url, 5s, &session);
            ASSERT_FALSE(a.err) << a.err->text();
            EXPECT_EQ(a.body, "hello");
        }
        // Time for the close to reach the client before the next call, and none: both ways.
        if (i % 2)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(rude.connections(), 6u);
    EXPECT_EQ(polite.connections(), 6u);
}

TEST(HttpSession, EachCallKeepsItsOwnTimeLimit)
{
    // About 0.5 s per answer: three calls take longer than one call's limit, each stays within it.
    httpTestServer server;
    server.keepAlive(100);
    testResponse slow;
    slow.stream = [](std::size_t i, std::string& piece) {
        std::this_thread::sleep_for(100ms);
        piece = "piece";
        return i < 4;
    };
    server.serve("/slow", slow);
    server.serve("/quick", testResponse{200, "quick"});

    httpSession session;
    for (int i = 0; i < 3; ++i) {
        answer a = get(server.url("/slow"), 1500ms, &session);
        ASSERT_FALSE(a.err) << a.err->text();
        EXPECT_EQ(a.body, "piecepiecepiecepiecepiece");
    }
    EXPECT_EQ(server.connections(), 1u);

    // A call over its own limit fails; the next call through the session starts afresh.
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(get(server.url("/slow"), 200ms, &session).err);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    answer a = get(server.url("/quick"), 5s, &session);
    ASSERT_FALSE(a.err) << a.err->text();
    EXPECT_EQ(a.body, "quick");
}

// A server that sends bytes after a body of the right length spoils the kept connection: libcurl
// finds it open and reads those bytes as the next answer. That request is sent again, once, on a
// new connection.
TEST(HttpSession, BytesAfterABodySpoilTheConnectionAndTheNextCallStillArrives)
{
    // The stray bytes come a moment after the body, when libcurl has taken the answer as whole
    // (sent with it, libcurl notices them and closes the connection itself): before the next
    // request (libcurl's check before reuse notices them on some systems, not on Linux), or once
    // the next request is on its way (no check can see them).
    struct spoilCase {
        const char* name;
        std::chrono::milliseconds strayAfter, nextCallAfter;
        bool mustSendAgain;
    };
    const spoilCase table[] = {
        {"stray bytes there before the next request", 30ms, 100ms, false},
        {"stray bytes once the next request was sent", 300ms, 20ms, true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        rawTestServer spoiling([&c](test::rawConnection& conn) {
            if (conn.send(rawTestServer::head(200, {}, 5) + "hello") && conn.pause(c.strayAfter) &&
                conn.send("0123456789abcdef"))
                conn.hold();
        });
        capturedLog log;
        httpSession session;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("call " + std::to_string(i));
            answer a = get(spoiling.url("/x"), 5s, &session);
            ASSERT_FALSE(a.err) << a.err->text();
            EXPECT_EQ(a.body, "hello");
            std::this_thread::sleep_for(c.nextCallAfter);
        }
        EXPECT_EQ(spoiling.connections(), 3u);
        if (c.mustSendAgain) {
            EXPECT_NE(log.text().find(": sent again on a new connection"), std::string::npos) << log.text();
        }
    }

    // A connection the server spoils again at once fails the one retry: the call fails, once.
    rawTestServer garbage(rawTestServer::sendThenHold("0123456789abcdef"));
    httpSession other;
    EXPECT_TRUE(get(garbage.url("/x"), 5s, &other).err);
    EXPECT_EQ(garbage.connections(), 1u) << "a new connection is not retried";
}

TEST(HttpRequest, TheAnswersHeadIsHandedOver)
{
    struct headCase {
        const char* name;
        test::headerList headers;
        std::int64_t first, last, total, retryAfter;
        std::string etag, lastModified;
    };
    const headCase table[] = {
        {"a range of a known total", {{"Content-Range", "bytes 5-9/10"}}, 5, 9, 10, -1, "", ""},
        {"a range of an unknown total", {{"Content-Range", "bytes 5-9/*"}}, 5, 9, -1, -1, "", ""},
        {"an unsatisfied range", {{"Content-Range", "bytes */10"}}, -1, -1, -1, -1, "", ""},
        {"another unit", {{"Content-Range", "items 1-2/3"}}, -1, -1, -1, -1, "", ""},
        {"a range that ends before it starts", {{"Content-Range", "bytes 9-5/10"}}, -1, -1, -1, -1, "", ""},
        {"a wait in seconds", {{"Retry-After", "120"}}, -1, -1, -1, 120, "", ""},
        {"a date past", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, -1, -1, -1, 0, "", ""},
        {"no wait", {{"Retry-After", "soon"}}, -1, -1, -1, -1, "", ""},
        {"validators",
         {{"ETag", "W/\"x\""}, {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}},
         -1,
         -1,
         -1,
         -1,
         "W/\"x\"",
         "Tue, 15 Dec 2026 10:00:00 GMT"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        rawTestServer server(rawTestServer::sendThenClose(rawTestServer::head(200, c.headers, 2) + "ok"));
        httpHead seen;
        int heads = 0;
        httpHandlers h;
        h.onHead = [&](const httpHead& head) {
            seen = head;
            ++heads;
            return true;
        };
        ASSERT_FALSE(httpRequest(server.url("/x"), {}, h));
        EXPECT_EQ(heads, 1);
        EXPECT_EQ(seen.status, 200);
        EXPECT_EQ(seen.rangeFirst, c.first);
        EXPECT_EQ(seen.rangeLast, c.last);
        EXPECT_EQ(seen.rangeTotal, c.total);
        EXPECT_EQ(seen.retryAfterSeconds, c.retryAfter);
        EXPECT_EQ(seen.etag, c.etag);
        EXPECT_EQ(seen.lastModified, c.lastModified);
    }
}

TEST(HttpRequest, AsksWithTheGivenHeadersAndWithoutGzipWhenToldSo)
{
    httpTestServer server;
    server.serve("/x", testResponse{206, "rest"});
    httpOptions options;
    options.acceptGzip = false;
    options.headers = {"Range: bytes=10-", "If-Range: \"v1\""};
    ASSERT_FALSE(httpRequest(server.url("/x"), options, {}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=10-");
    EXPECT_EQ(requests[0].header("If-Range"), "\"v1\"");
    EXPECT_FALSE(requests[0].hasHeader("Accept-Encoding"));
}

// Without a time limit over the whole exchange a transfer ends when it goes quiet, or when its
// caller stops it; both are a transfer cut short.
TEST(HttpRequest, AQuietTransferOrAStoppedOneEnds)
{
    rawTestServer quiet(rawTestServer::sendThenHold(rawTestServer::head(200, {}, 100) + "some"));
    rawTestServer answerless(rawTestServer::silent());
    for (const std::string& url : {quiet.url("/x"), answerless.url("/x")}) {
        SCOPED_TRACE(url);
        httpOptions options;
        options.stallLimit = 300ms;
        const auto start = std::chrono::steady_clock::now();
        status st = httpRequest(url, options, {});
        ASSERT_TRUE(st);
        EXPECT_EQ(st->kind(), errorKind::unreachable);
        EXPECT_EQ(st->text(), "Get \"" + url + "\": nothing received for 300 ms");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }

    std::atomic<bool> stop{false};
    httpOptions options;
    options.stop = &stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    status st = httpRequest(quiet.url("/x"), options, {});
    stopper.join();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), "Get \"" + quiet.url("/x") + "\": stopped");
    EXPECT_EQ(st->kind(), errorKind::unreachable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

} // namespace
} // namespace sorvan
