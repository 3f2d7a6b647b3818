// Server documents fetched from a local server, with and without a signing key: which requests go
// out and in what order, the caps on the signature and the document, the shared time limit, and
// that nothing is decoded before the bytes have matched the signature.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/document.h"
#include "formats/json.h"
#include "formats/serverinfo.h"
#include "signatures.h"
#include "testserver.h"

namespace sorvan {
namespace {

using namespace std::chrono_literals;
using test::httpTestServer;
using test::signedFixture;
using test::testResponse;

testResponse answer(int status, std::string body, bool gzip = false)
{
    testResponse r;
    r.status = status;
    r.body = std::move(body);
    r.gzip = gzip;
    r.contentType = "application/json";
    return r;
}

std::vector<std::string> targets(const httpTestServer& server)
{
    std::vector<std::string> out;
    for (const auto& r : server.requests())
        out.push_back(r.target);
    return out;
}

class FetchDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        doc_ = signedFixture("server.json");
        sig_ = signedFixture("server.json.minisig");
    }

    // Fetches "/server.json" into `info_`.
    status fetch(const documentTrust& trust, std::chrono::milliseconds limit = 5s,
                 json::limits lim = json::serverInfoLimits)
    {
        info_ = serverInfo{};
        return fetchDocument(server_.url("/server.json"), limit, trust, json::serverInfoSchema, &info_, lim);
    }

    httpTestServer server_;
    std::string doc_, sig_;
    serverInfo info_;
};

TEST_F(FetchDocument, WithoutAKeyOneRequestAndNoSignatureAskedFor)
{
    server_.serve("/server.json", answer(200, doc_));
    server_.serve("/server.json.minisig", answer(200, sig_));
    ASSERT_FALSE(fetch(documentTrust()));
    EXPECT_EQ(info_.Announcement, "서명된 공지\n오늘 밤");
    EXPECT_EQ(targets(server_), (std::vector<std::string>{"/server.json"}));
}

TEST_F(FetchDocument, WithAKeyTheSignatureFirstThenTheDocument)
{
    server_.serve("/server.json", answer(200, doc_));
    server_.serve("/server.json.minisig", answer(200, sig_));
    status st = fetch(test::fixtureTrust());
    ASSERT_FALSE(st) << st->text();
    EXPECT_EQ(info_.IP, "10.0.0.7");
    EXPECT_EQ(info_.Announcement, "서명된 공지\n오늘 밤");
    EXPECT_EQ(targets(server_), (std::vector<std::string>{"/server.json.minisig", "/server.json"}));
}

// The bytes checked are those that the body decodes to, whatever the coding on the wire.
TEST_F(FetchDocument, GzipCodedDocumentAndSignature)
{
    server_.serve("/server.json", answer(200, doc_, true));
    server_.serve("/server.json.minisig", answer(200, sig_, true));
    status st = fetch(test::fixtureTrust());
    ASSERT_FALSE(st) << st->text();
    EXPECT_EQ(info_.IP, "10.0.0.7");
}

TEST_F(FetchDocument, NoUsableSignatureAndTheDocumentIsNeverAskedFor)
{
    struct sigCase {
        const char* name;
        testResponse response;
        std::string error; // after the signature address and ": "
    };
    testResponse endless;
    endless.stream = [](std::size_t, std::string& piece) {
        piece.assign(1024, 'x');
        return true;
    };
    const std::vector<sigCase> table{
        {"missing", answer(404, ""), "HTTP 404"},
        {"a server error with a signature as its body", answer(500, sig_), "HTTP 500"},
        {"larger than the cap", answer(200, sig_ + std::string(4096, ' ')), "larger than 4096 bytes"},
        {"endless", endless, "larger than 4096 bytes"},
        {"a gzip bomb", answer(200, std::string(1 << 20, ' '), true), "larger than 4096 bytes"},
    };
    server_.serve("/server.json", answer(200, doc_));
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        server_.serve("/server.json.minisig", c.response);
        const auto start = std::chrono::steady_clock::now();
        status st = fetch(test::fixtureTrust());
        ASSERT_TRUE(st);
        EXPECT_EQ(st->text(), server_.url("/server.json.minisig") + ": " + c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_EQ(server_.hits("/server.json"), 0u);
        EXPECT_TRUE(info_.IP.empty());
    }
}

// A document that does not match is not decoded at all: the record stays empty even where the
// document itself would decode.
TEST_F(FetchDocument, ADocumentThatDoesNotMatchIsNotDecoded)
{
    std::string forged = doc_;
    forged.replace(forged.find("10.0.0.7"), 8, "10.6.6.6");
    server_.serve("/server.json", answer(200, forged));
    server_.serve("/server.json.minisig", answer(200, sig_));
    status st = fetch(test::fixtureTrust());
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), server_.url("/server.json") + ": signature: does not match the document");
    EXPECT_TRUE(info_.IP.empty());
}

// Without a key only the first JSON value counts; with one the whole body is what was signed.
TEST_F(FetchDocument, TrailingTextBreaksTheSignature)
{
    server_.serve("/server.json", answer(200, doc_ + "<!-- cached -->"));
    server_.serve("/server.json.minisig", answer(200, sig_));
    EXPECT_FALSE(fetch(documentTrust()));
    status st = fetch(test::fixtureTrust());
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), server_.url("/server.json") + ": signature: does not match the document");
}

TEST_F(FetchDocument, TheDocumentIsKeptOnlyUpToItsCap)
{
    server_.serve("/server.json", answer(200, doc_));
    server_.serve("/server.json.minisig", answer(200, sig_));
    status st = fetch(test::fixtureTrust(), 5s, json::limits{doc_.size() - 1});
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), server_.url("/server.json") + ": larger than " + std::to_string(doc_.size() - 1) + " bytes");
    EXPECT_FALSE(fetch(test::fixtureTrust(), 5s, json::limits{doc_.size()}));
}

// A status that the caller declines: the body is not read, nothing is decoded, and the caller
// judges the status (the manifest's "manifest %d").
TEST_F(FetchDocument, ADeclinedStatusLeavesTheRecordAlone)
{
    server_.serve("/server.json", answer(404, doc_));
    server_.serve("/server.json.minisig", answer(200, sig_));
    for (const documentTrust& trust : {documentTrust(), test::fixtureTrust()}) {
        info_ = serverInfo{};
        int seen = 0;
        status st = fetchDocument(server_.url("/server.json"), 5s, trust, json::serverInfoSchema, &info_,
                                  json::serverInfoLimits, [&](int code) {
                                      seen = code;
                                      return code == 200;
                                  });
        EXPECT_FALSE(st);
        EXPECT_EQ(seen, 404);
        EXPECT_TRUE(info_.IP.empty());
    }
}

// Why a document was not taken, told by the kind: the caller of a refused document never reads
// the text to learn whether the server, the document or its signature was at fault.
TEST_F(FetchDocument, EachRefusalCarriesItsKind)
{
    std::string forged = doc_;
    forged.replace(forged.find("10.0.0.7"), 8, "10.6.6.6");
    test::signatureLines lines = test::signatureLines::of(sig_);
    lines.signature = "not base64!";
    struct kindCase {
        const char* name;
        testResponse document;
        testResponse signature;
        documentTrust trust;
        json::limits lim;
        errorKind kind;
    };
    const kindCase table[] = {
        {"no signature", answer(200, doc_), answer(404, ""), test::fixtureTrust(), json::serverInfoLimits,
         errorKind::httpStatus},
        {"a signature file past its cap", answer(200, doc_), answer(200, sig_ + std::string(4096, ' ')),
         test::fixtureTrust(), json::serverInfoLimits, errorKind::badSignature},
        {"a signature file that does not parse", answer(200, doc_), answer(200, lines.text()), test::fixtureTrust(),
         json::serverInfoLimits, errorKind::badSignature},
        {"signed with another key", answer(200, doc_), answer(200, sig_), test::fixtureTrust("b"),
         json::serverInfoLimits, errorKind::badSignature},
        {"a forged document", answer(200, forged), answer(200, sig_), test::fixtureTrust(), json::serverInfoLimits,
         errorKind::badSignature},
        {"a key that does not parse", answer(200, doc_), answer(200, sig_), documentTrust("RWQ"),
         json::serverInfoLimits, errorKind::badSignature},
        {"a signed document past its cap", answer(200, doc_), answer(200, sig_), test::fixtureTrust(),
         json::limits{doc_.size() - 1}, errorKind::malformed},
        {"not JSON, no key", answer(200, "<html></html>"), answer(404, ""), documentTrust(), json::serverInfoLimits,
         errorKind::malformed},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        server_.serve("/server.json", c.document);
        server_.serve("/server.json.minisig", c.signature);
        status st = fetch(c.trust, 5s, c.lim);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->kind(), c.kind) << st->text();
    }

    int closedPort;
    {
        httpTestServer gone;
        closedPort = gone.port();
    }
    for (const documentTrust& trust : {documentTrust(), test::fixtureTrust()}) {
        status st = fetchDocument("http://127.0.0.1:" + std::to_string(closedPort) + "/server.json", 5s, trust,
                                  json::serverInfoSchema, &info_, json::serverInfoLimits);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->kind(), errorKind::unreachable) << st->text();
    }
}

// One time limit over the signature and the document together.
TEST_F(FetchDocument, OneTimeLimitForBothRequests)
{
    auto slow = [](testResponse r) {
        return [r](const test::testRequest&) {
            std::this_thread::sleep_for(600ms);
            return r;
        };
    };
    server_.serve("/server.json", slow(answer(200, doc_)));
    server_.serve("/server.json.minisig", slow(answer(200, sig_)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(fetch(test::fixtureTrust(), 1000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_FALSE(fetch(test::fixtureTrust(), 3000ms));
}

} // namespace
} // namespace sorvan
