// Verified downloads against a local HTTP server: what is on disk after every kind of outcome,
// and what each download asks for.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/install_layout.h"
#include "platform/platform.h"
#include "update/download.h"
#include "update/sha256.h"
#include "testserver.h"
#include "updatefixture.h"

namespace sorvan {
namespace {

using namespace std::chrono_literals;
using test::contentOf;
using test::exists;
using test::httpTestServer;
using test::pattern;
using test::rangedFile;
using test::rawTestServer;
using test::testRequest;
using test::testResponse;
using test::writeFile;

// The exact text downloadFile must give for a wrong digest. One test requires it, and another
// requires that a failed replacement does not carry it, so a change of the message has to be made
// here as well.
const std::string mismatch = "해시 불일치";

// An empty optional leaves the download without a cap, while 0 is a real cap that refuses the
// first byte. The two must not be merged: the table of failure kinds passes its optional straight
// through.
downloadOptions capped(std::optional<std::int64_t> cap)
{
    downloadOptions o;
    o.maxBytes = cap;
    return o;
}

// Limits scaled down for a test: connecting, and a transfer that receives nothing, end after `d`.
downloadOptions stallAfter(std::chrono::milliseconds d)
{
    downloadOptions o;
    // One value bounds both phases, so a test needs no knowledge of whether the connection or the
    // silence after it ends the attempt. The other limits keep their defaults.
    o.limits.connect = o.limits.stall = d;
    return o;
}

// ---- downloadFile --------------------------------------------------------------------------

class DownloadFile : public ::testing::Test {
protected:
    // Declared before the server, so it is destroyed after it: the folder is still there while the
    // server shuts down.
    test::scratchFolder dir_{"download"};
    httpTestServer server_;
};

TEST_F(DownloadFile, SuccessPutsTheVerifiedFileInPlace)
{
    struct successCase {
        const char* name;
        std::string body;
        // For plain cases this stays empty and the loop below fills in the body. A streamed or
        // gzip response comes with its own content, and `body` then says what has to be on disk.
        testResponse response;
        std::string expected;                          // the digest passed in
        std::function<void(const std::string&)> setup; // prepares the target's place
    };
    // 5243003 bytes, deliberately no multiple of the 65543-byte step: pieces 0 to 78 are full,
    // piece 79 holds the last 65106 bytes, and at index 80 the offset 5243440 is past the end,
    // which ends the stream.
    const std::string big = pattern(5 * 1024 * 1024 + 123, 7);
    testResponse chunked;
    // A copy of the body: the stream can still be running on a server thread when this test's
    // locals are destroyed (the server is the fixture's).
    chunked.stream = [big](std::size_t i, std::string& piece) {
        const std::size_t step = 64 * 1024 + 7;
        if (i * step >= big.size())
            return false;
        // substr shortens the last piece by itself. The check above keeps the offset inside the
        // string, where substr would otherwise throw.
        piece = big.substr(i * step, step);
        return true;
    };
    testResponse gz;
    gz.body = "compressed on the wire, plain on disk";
    gz.gzip = true;

    std::vector<successCase> table;
    table.push_back({"new file in missing folders", "fresh", {}, sha256Hex("fresh"), nullptr});
    // The old copy has to be written before its write permission is taken away. The loop then also
    // requires that the new file has not inherited the read-only state.
    table.push_back({"read-only target", "new", {}, sha256Hex("new"), [](const std::string& t) {
                         writeFile(t, "old");
                         test::fs::permissions(test::u8path(t),
                                               test::fs::perms::owner_read | test::fs::perms::group_read);
                     }});
    table.push_back({"empty folder at the target", "file now", {}, sha256Hex("file now"), [](const std::string& t) {
                         test::fs::create_directories(test::u8path(t));
                     }});
    table.push_back(
        {"longer part file left by an earlier attempt", "short", {}, sha256Hex("short"), [](const std::string& t) {
             writeFile(t + ".part", std::string(10000, 'z'));
         }});
    // The old content makes the result meaningful: an empty file can then only come from a
    // replacement, not from a target that was left alone.
    table.push_back({"empty body", "", {}, sha256Hex(""), [](const std::string& t) { writeFile(t, "was here"); }});
    table.push_back({"empty expected digest accepts any body", "anything", {}, "", nullptr});
    table.push_back({"gzip coding undone before file and digest", gz.body, gz, sha256Hex(gz.body), nullptr});
    table.push_back({"chunked body across many pieces", big, chunked, sha256Hex(big), nullptr});

    int n = 0;
    for (auto& c : table) {
        SCOPED_TRACE(c.name);
        // Uses n before the next line increments it, so folder and address of a case carry the
        // same number. Each case has its own folder, and what one leaves behind cannot help or
        // disturb the next.
        const std::string target = dir_ / ("case" + std::to_string(n) + "/sub/dir/file.pak");
        const std::string address = "/f" + std::to_string(n++);
        testResponse r = c.response;
        // Streamed and gzip responses already define what is sent; overwriting their body here
        // would undo the case's setup.
        if (!r.stream && !r.gzip)
            r.body = c.body;
        server_.serve(address, r);
        if (c.setup)
            c.setup(target);

        // A status converts to true when it holds an error, so ASSERT_FALSE means success here and
        // in the tests below.
        status st = downloadFile(server_.url(address), target, c.expected);
        ASSERT_FALSE(st) << st->text();
        EXPECT_EQ(contentOf(target), c.body);
        EXPECT_FALSE(exists(target + ".part"));
        EXPECT_FALSE(platform::statPath(target)->readOnly);
    }
}

TEST_F(DownloadFile, RedirectsAreFollowed)
{
    // Two hops in the two forms a redirect can take: first a bare path, then a complete URL. The
    // digest is that of the final body.
    server_.redirect("/old", "/moved", 301);
    server_.redirect("/moved", server_.url("/new"), 307);
    server_.serve("/new", testResponse{200, "at last"});
    const std::string target = dir_ / "r.pak";
    ASSERT_FALSE(downloadFile(server_.url("/old"), target, sha256Hex("at last")));
    EXPECT_EQ(contentOf(target), "at last");
}

TEST_F(DownloadFile, StatusOtherThan200TouchesNothing)
{
    const std::string folder = dir_ / "inst";
    writeFile(folder + "/t.pak", "old");
    writeFile(folder + "/t.pak.part", "earlier part");
    // 201, 204 and 206 are successes in HTTP terms and are still refused. 206 matters most: no
    // continuation was asked for, so a partial body must not pass for the file.
    for (int code : {404, 204, 206, 304, 500, 201, 302}) {
        SCOPED_TRACE(code);
        testResponse r;
        r.status = code;
        r.body = "error page";
        server_.serve("/s", r);
        // The first target has an old file and an old part that must both survive; the second lies
        // in folders that do not exist yet.
        for (const std::string& target : {folder + "/t.pak", folder + "/new/deeper/t.pak"}) {
            // A snapshot maps relative paths to contents, so one comparison catches a file that
            // was added, removed or altered.
            auto before = test::snapshot(dir_.path());
            // The digest is that of the error page itself. The bytes would verify, which leaves
            // the status as the sole reason to refuse them.
            status st = downloadFile(server_.url("/s"), target, sha256Hex("error page"));
            ASSERT_TRUE(st);
            EXPECT_EQ(st->text(), "HTTP " + std::to_string(code));
            EXPECT_EQ(test::snapshot(dir_.path()), before);
        }
    }
}

TEST_F(DownloadFile, NoAnswerTouchesNothing)
{
    int closedPort;
    {
        // Borrows a port from a server that ends with this block. Afterwards nothing listens on
        // that port and a connection to it is refused.
        rawTestServer gone(rawTestServer::silent());
        closedPort = gone.port();
    }
    // This one accepts the connection and never answers, so it is the stall limit that has to end
    // the wait, not the connection attempt.
    rawTestServer silent(rawTestServer::silent());
    writeFile(dir_ / "t.pak", "old");
    auto before = test::snapshot(dir_.path());
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort) + "/f";
    for (const std::string& url : {refused, silent.url("/f")}) {
        SCOPED_TRACE(url);
        auto start = std::chrono::steady_clock::now();
        status st = downloadFile(url, dir_ / "new/t.pak", "", stallAfter(400ms));
        EXPECT_TRUE(st);
        // Far above the 400 ms limit to allow for a slow machine, yet short enough to show that
        // the limits passed in were the ones applied.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(test::snapshot(dir_.path()), before);
    }
}

TEST_F(DownloadFile, FolderThatCannotBeCreated)
{
    server_.serve("/f", testResponse{200, "data"});
    // A plain file used as a path component makes creating the folders below it fail whatever
    // rights the test runs with.
    writeFile(dir_ / "blocker", "a file where a folder should be");
    auto before = test::snapshot(dir_.path());
    status st = downloadFile(server_.url("/f"), dir_ / "blocker/sub/t.pak", sha256Hex("data"));
    ASSERT_TRUE(st);
    EXPECT_EQ(test::snapshot(dir_.path()), before);
}

TEST_F(DownloadFile, PartFileThatCannotBeOpened)
{
    server_.serve("/f", testResponse{200, "data"});
    writeFile(dir_ / "t.pak", "old");
    // Writing a file inside creates a folder under the part's own name. Because it is not empty it
    // cannot be cleared away, and the download has to stop before the target is touched.
    writeFile(dir_ / "t.pak.part/inside", "a folder in the way");
    auto before = test::snapshot(dir_.path());
    status st = downloadFile(server_.url("/f"), dir_ / "t.pak", sha256Hex("data"));
    ASSERT_TRUE(st);
    EXPECT_EQ(test::snapshot(dir_.path()), before);
}

// An empty folder at the ".part" name is removed like anything else standing there (the target's
// own empty folder is treated the same way); only a folder that holds something stops the download.
TEST_F(DownloadFile, AnEmptyFolderAtThePartNameIsReplaced)
{
    server_.serve("/f", testResponse{200, "data"});
    writeFile(dir_ / "t.pak", "old");
    test::fs::create_directories(test::u8path(dir_ / "t.pak.part"));
    ASSERT_FALSE(downloadFile(server_.url("/f"), dir_ / "t.pak", sha256Hex("data")));
    // Comparing the whole folder, not just the target, also proves that neither a part nor a
    // resume record is left.
    EXPECT_EQ(test::snapshot(dir_.path()), (std::map<std::string, std::string>{{"t.pak", "data"}}));
}

TEST_F(DownloadFile, CopyFailureRemovesThePart)
{
    const std::string body = pattern(3000, 1);
    // Both raw servers announce 3000 bytes and send fewer: this one closes after 1200, the next
    // sends 400 and keeps the connection open. The first break shows at once, the second only
    // through the stall limit.
    rawTestServer cut(rawTestServer::sendThenClose(rawTestServer::head(200, {}, 3000) + body.substr(0, 1200)));
    rawTestServer stalled(rawTestServer::sendThenHold(rawTestServer::head(200, {}, 3000) + body.substr(0, 400)));
    writeFile(dir_ / "t.pak", "old");
    auto before = test::snapshot(dir_.path());
    struct copyCase {
        const char* name;
        std::string url;
        std::chrono::milliseconds limit;
    };
    // Without a digest to hold a later copy to, nothing of a cut-off copy is worth keeping.
    const copyCase table[] = {
        {"connection closed before the announced length", cut.url("/f"), 10s},
        {"nothing more arrives for the stall limit", stalled.url("/f"), 700ms},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        auto start = std::chrono::steady_clock::now();
        // The closing server gets a stall limit of 10 s, the same as the time bound below. If the
        // close went unnoticed and the stall limit ended the copy instead, the bound would be
        // missed.
        status st = downloadFile(c.url, dir_ / "t.pak", "", stallAfter(c.limit));
        EXPECT_TRUE(st);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_EQ(test::snapshot(dir_.path()), before);
    }
}

// With a size cap (the signed manifest's `Size`), a body that grows past it stops there as a failed
// copy: plain, endless, or a gzip bomb that expands on our side.
TEST_F(DownloadFile, ABodyPastTheCapStopsAsAFailedCopy)
{
    // Exactly 100000 bytes, the number the caps below are measured against: 100000 is accepted,
    // 99999 is not.
    const std::string body = pattern(100000, 3);
    testResponse endless;
    // A copy of the body: the stream runs on a server thread until the client has gone, which can
    // be after this test's locals are destroyed (the server is the fixture's).
    endless.stream = [body](std::size_t, std::string& piece) {
        // The index is ignored and the stream never ends by itself. With a cap of 250000, two
        // pieces make 200000 and the third would reach 300000, so the client has to break off
        // within it.
        piece = body;
        return true;
    };
    testResponse bomb;
    // 16 MiB of zeros shrink to very little on the wire, so the size sent says nothing about the
    // size that would be written.
    bomb.body = std::string(16 << 20, '\0');
    bomb.gzip = true;
    server_.serve("/exact", testResponse{200, body});
    server_.serve("/endless", endless);
    server_.serve("/bomb", bomb);
    writeFile(dir_ / "t.pak", "old");

    // Exactly the size: accepted.
    ASSERT_FALSE(downloadFile(server_.url("/exact"), dir_ / "t.pak", sha256Hex(body), capped(100000)));
    EXPECT_EQ(contentOf(dir_ / "t.pak"), body);

    // The accepted download above replaced the old copy. It has to be put back before the
    // snapshot, or the failing cases would be compared with the new file.
    writeFile(dir_ / "t.pak", "old");
    auto before = test::snapshot(dir_.path());
    struct capCase {
        const char* name;
        std::string target;
        std::string digest;
        std::int64_t cap;
    };
    // Where a digest is given it is the right one for the full body, so only the size can refuse
    // it. The endless body has no digest, since it has no final content.
    const capCase table[] = {
        {"a byte short of the body", "/exact", sha256Hex(body), 99999},
        {"an endless body", "/endless", "", 250000},
        {"a gzip bomb", "/bomb", sha256Hex(bomb.body), 1000},
        {"a listed size of zero", "/exact", sha256Hex(body), 0},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        status st = downloadFile(server_.url(c.target), dir_ / "t.pak", c.digest, capped(c.cap));
        ASSERT_TRUE(st);
        EXPECT_EQ(st->text(), "body larger than its listed size of " + std::to_string(c.cap) + " bytes");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_EQ(test::snapshot(dir_.path()), before);
    }
    // Without a cap the size is nobody's business: the whole body arrives and its digest decides.
    ASSERT_FALSE(downloadFile(server_.url("/bomb"), dir_ / "t.pak", sha256Hex(bomb.body)));
    // The digest has already vouched for the content; comparing the size is enough to show that
    // the decoded 16 MiB were written, not the compressed form.
    EXPECT_EQ(platform::statPath(dir_ / "t.pak")->size, bomb.body.size());
}

TEST_F(DownloadFile, DigestMismatchRemovesThePart)
{
    const std::string body = "served bytes";
    server_.serve("/f", testResponse{200, body});
    writeFile(dir_ / "t.pak", "old");
    auto before = test::snapshot(dir_.path());
    // The right digest in capitals. It has to be refused: digests are compared character by
    // character, and a caller must pass them in the form sha256Hex produces.
    std::string upper = sha256Hex(body);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A foreign digest, the right one in capitals, the right one missing its last character, and a
    // single letter. None is empty, because an empty digest switches the check off; a malformed
    // one must not have that effect.
    for (const std::string& expected :
         {sha256Hex("other bytes"), upper, sha256Hex(body).substr(0, 63), std::string("x")}) {
        SCOPED_TRACE(expected);
        status st = downloadFile(server_.url("/f"), dir_ / "t.pak", expected);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->text(), mismatch);
        EXPECT_EQ(test::snapshot(dir_.path()), before);
    }
}

TEST_F(DownloadFile, TargetThatCannotBeRemovedKeepsTheVerifiedPart)
{
    // A folder that is not empty can be neither removed nor renamed over, like a file in use.
    const std::string body = "complete and verified";
    server_.serve("/f", testResponse{200, body});
    writeFile(dir_ / "t.pak/keep", "kept");
    status st = downloadFile(server_.url("/f"), dir_ / "t.pak", sha256Hex(body));
    ASSERT_TRUE(st);
    // The bytes were right and only the replacement failed. Reporting a mismatch would blame the
    // server for a local problem.
    EXPECT_NE(st->text(), mismatch);
    EXPECT_EQ(contentOf(dir_ / "t.pak/keep"), "kept");
    // The verified part stays so that a later attempt can use it. In the failures of the copy or
    // digest above it is removed.
    EXPECT_EQ(contentOf(dir_ / "t.pak.part"), body);
}

// A failed copy tells by its kind whether the server, the bytes or the local disk was at fault.
TEST_F(DownloadFile, EachFailureCarriesItsKind)
{
    int closedPort;
    {
        rawTestServer gone(rawTestServer::silent());
        closedPort = gone.port();
    }
    rawTestServer cut(rawTestServer::sendThenClose(rawTestServer::head(200, {}, 3000) + "only a part"));
    server_.serve("/f", testResponse{200, "data"});
    server_.serve("/missing", testResponse{404, "error page"});
    writeFile(dir_ / "blocker", "a file where a folder should be");
    writeFile(dir_ / "busy.pak.part/inside", "a folder in the way");
    writeFile(dir_ / "kept.pak/inside", "a folder that cannot be replaced");
    struct kindCase {
        const char* name;
        std::string url;
        std::string target;
        std::string digest;
        // Empty means no cap. It reaches the download unchanged through capped().
        std::optional<std::int64_t> cap;
        errorKind kind;
    };
    const std::string good = sha256Hex("data");
    // A body past its listed size counts as a digest mismatch even with the right digest: "data"
    // is 4 bytes against a cap of 3, so what the server sends is not the listed file. The local
    // obstacles get a server that answers correctly, which leaves the disk as the cause.
    const kindCase table[] = {
        {"a status other than 200", server_.url("/missing"), dir_ / "t.pak", "", {}, errorKind::httpStatus},
        {"nothing listens",
         "http://127.0.0.1:" + std::to_string(closedPort) + "/f",
         dir_ / "t.pak",
         "",
         {},
         errorKind::unreachable},
        {"a cut-off body", cut.url("/f"), dir_ / "t.pak", "", {}, errorKind::unreachable},
        {"another digest", server_.url("/f"), dir_ / "t.pak", sha256Hex("other"), {}, errorKind::digestMismatch},
        {"past the listed size", server_.url("/f"), dir_ / "t.pak", good, 3, errorKind::digestMismatch},
        {"a folder that cannot be made",
         server_.url("/f"),
         dir_ / "blocker/sub/t.pak",
         good,
         {},
         errorKind::fileSystem},
        {"a part file that cannot be opened", server_.url("/f"), dir_ / "busy.pak", good, {}, errorKind::fileSystem},
        {"a target that cannot be replaced", server_.url("/f"), dir_ / "kept.pak", good, {}, errorKind::fileSystem},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        status st = downloadFile(c.url, c.target, c.digest, capped(c.cap));
        ASSERT_TRUE(st);
        EXPECT_EQ(st->kind(), c.kind) << st->text();
    }
}

TEST_F(DownloadFile, AsksForTheWholeFileEveryTime)
{
    server_.serve("/f", testResponse{200, "whole"});
    // These are the true first bytes of "whole", but no resume record lies beside them and no
    // listed size is passed. Matching bytes alone must not lead to a range request.
    writeFile(dir_ / "t.pak.part", "wh");
    ASSERT_FALSE(downloadFile(server_.url("/f"), dir_ / "t.pak", sha256Hex("whole")));
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_FALSE(requests[0].hasHeader("Range"));
    EXPECT_EQ(contentOf(dir_ / "t.pak"), "whole");
}

// ---- Continued downloads -------------------------------------------------------------------

std::string recordText(const std::string& url, const std::string& sha, std::size_t size, const std::string& validator)
{
    // Tests use this text both as input for a continuation and as the exact expected content after
    // a cut, so field order, spaces and the final newline all count. A validator goes in as the
    // server sent it, an ETag with its quotes.
    return "sorvan-resume 1\nurl " + url + "\nsha256 " + sha + "\nsize " + std::to_string(size) + "\nvalidator " +
           validator + "\n";
}

TEST_F(DownloadFile, AnUnfinishedDownloadIsContinuedOnlyWhenEverythingAgrees)
{
    const std::string body = pattern(300000, 11);
    const std::string sha = sha256Hex(body);
    using way = rangedFile::way;
    struct resumeCase {
        const char* name;
        std::size_t had;       // bytes of the body in the ".part"
        std::string partBytes; // instead of the body's first bytes, when not empty
        std::string record;    // "" for none; "@" for the right one
        way how;
        std::string etagNow;             // the server's ETag now
        // Listed in order of sending. {"bytes=200000-", ""} is a continuation that was given up
        // and followed by a request for the whole file; an empty list means that the part on disk
        // was enough and the server was not asked.
        std::vector<std::string> ranges; // the Range header of each request ("" for none)
        // The offset the finished file was continued from, or -1 when its bytes were fetched from
        // the start, even if a continuation was tried first.
        std::int64_t resumedFrom;
    };
    const std::string other = sha256Hex("another file");
    // All cases end with the right file; they differ in the way there. Where the server answers
    // the range with the plain whole file, as for a changed ETag, that answer is used and one
    // request suffices. An unusable answer, such as a 416 or a wrong offset, costs a second
    // request without a range.
    const resumeCase table[] = {
        {"continued from where it stopped", 200000, "", "@", way::byTheBook, "\"v1\"", {"bytes=200000-"}, 200000},
        {"a server that ignores ranges sends the whole file",
         200000,
         "",
         "@",
         way::ignoresRanges,
         "\"v1\"",
         {"bytes=200000-"},
         -1},
        {"a file changed on the server since", 200000, "", "@", way::byTheBook, "\"v2\"", {"bytes=200000-"}, -1},
        {"a range that starts elsewhere", 200000, "", "@", way::startsElsewhere, "\"v1\"", {"bytes=200000-", ""}, -1},
        {"a 416", 200000, "", "@", way::refuses, "\"v1\"", {"bytes=200000-", ""}, -1},
        {"a continued file that comes out wrong",
         200000,
         "",
         "@",
         way::sendsOtherBytes,
         "\"v1\"",
         {"bytes=200000-", ""},
         -1},
        {"gzip in the path: the whole file coded, not asked for",
         200000,
         "",
         "@",
         way::codesEverything,
         "\"v1\"",
         {"bytes=200000-", ""},
         -1},
        {"no record beside the part", 200000, "", "", way::byTheBook, "\"v1\"", {""}, -1},
        {"a record of another digest",
         200000,
         "",
         recordText("@url", other, 300000, "\"v1\""),
         way::byTheBook,
         "\"v1\"",
         {""},
         -1},
        {"a record of another size",
         200000,
         "",
         recordText("@url", sha, 300001, "\"v1\""),
         way::byTheBook,
         "\"v1\"",
         {""},
         -1},
        {"a record cut short", 200000, "", "sorvan-resume 1\nurl ", way::byTheBook, "\"v1\"", {""}, -1},
        {"a part longer than the file", 0, body + "tail", "@", way::byTheBook, "\"v1\"", {""}, -1},
        {"a whole part left before its rename", 300000, "", "@", way::byTheBook, "\"v1\"", {}, 300000},
    };
    int n = 0;
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const std::string target = dir_ / ("r" + std::to_string(n) + "/t.pak");
        const std::string address = "/r" + std::to_string(n++);
        const std::string url = server_.url(address);
        rangedFile file{body, c.etagNow, c.how};
        // Captured by value because the handler stays with the fixture's server after this
        // iteration's `file` is gone.
        server_.serve(address, [file](const testRequest& r) { return file.answer(r); });
        writeFile(target, "old");
        // An explicit partBytes wins over `had`. The overlong part is the body plus "tail", 300004
        // bytes against a listed 300000.
        writeFile(target + ".part", c.partBytes.empty() ? body.substr(0, c.had) : c.partBytes);
        // The right record always names "v1", whatever ETag the server has now. That difference is
        // what makes the changed-file case.
        std::string record = c.record == "@" ? recordText(url, sha, body.size(), "\"v1\"") : c.record;
        // The table is built before a case has its address, so its records hold the four
        // characters "@url" as a placeholder. The record cut short has none and is written as it
        // stands.
        if (auto at = record.find("@url"); at != std::string::npos)
            record.replace(at, 4, url);
        if (!record.empty())
            writeFile(target + ".part.resume", record);

        downloadOptions options;
        // A continuation needs the listed size besides the digest: it is compared with the record
        // and tells whether a part is already whole or too long.
        options.listedSize = static_cast<std::int64_t>(body.size());
        downloadOutcome outcome;
        options.outcome = &outcome;
        status st = downloadFile(url, target, sha, options);
        ASSERT_FALSE(st) << st->text();
        EXPECT_EQ(contentOf(target), body);
        EXPECT_FALSE(exists(target + ".part"));
        EXPECT_FALSE(exists(target + ".part.resume"));
        EXPECT_EQ(outcome.resumedFrom, c.resumedFrom);
        std::vector<std::string> ranges;
        // The server's list also holds the requests of earlier cases, so they are told apart by
        // address.
        for (const auto& r : server_.requests())
            if (r.path() == address) {
                ranges.push_back(r.header("Range"));
                if (r.hasHeader("Range")) {
                    // If-Range carries the validator from the record, not the server's present
                    // one. This lets the server send the whole file when its copy has changed,
                    // instead of a rest that does not fit the part.
                    EXPECT_EQ(r.header("If-Range"), "\"v1\"");
                    EXPECT_FALSE(r.hasHeader("Accept-Encoding")) << "a range is asked for as it lies on the server";
                }
            }
        EXPECT_EQ(ranges, c.ranges);
    }
}

// Cut short with a digest and a size to hold the rest to, a download leaves its part and the
// record of what it is a part of; without them, or once its bytes are known wrong, nothing.
TEST_F(DownloadFile, ACopyCutShortKeepsItsPartWithItsRecord)
{
    const std::string body = pattern(3000, 5);
    rawTestServer cut(
        rawTestServer::sendThenClose(rawTestServer::head(200, {{"ETag", "\"abc\""}}, 3000) + body.substr(0, 1200)));
    rawTestServer stalled(rawTestServer::sendThenHold(
        rawTestServer::head(200, {{"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}}, 3000) + body.substr(0, 1000)));
    struct cutCase {
        const char* name;
        std::string url;
        std::size_t kept;
        std::string validator;
    };
    // The first server identifies its file by an ETag, the second only by Last-Modified. Whichever
    // was sent has to end up in the record, as a later If-Range depends on it.
    const cutCase table[] = {
        {"connection closed", cut.url("/f"), 1200, "\"abc\""},
        {"nothing more arrives", stalled.url("/f"), 1000, "Tue, 15 Dec 2026 10:00:00 GMT"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / "t.pak", "old");
        downloadOptions options = stallAfter(700ms);
        // Together with the digest below, this is what makes the part worth keeping. The same kind
        // of cut without them leaves nothing behind.
        options.listedSize = 3000;
        status st = downloadFile(c.url, dir_ / "t.pak", sha256Hex(body), options);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->kind(), errorKind::unreachable);
        EXPECT_EQ(contentOf(dir_ / "t.pak"), "old");
        // The second case starts with the first one's 1200-byte part and its record still in
        // place. That record names another URL, and exactly 1000 bytes are expected here, so
        // nothing of the old part may remain.
        EXPECT_EQ(contentOf(dir_ / "t.pak.part"), body.substr(0, c.kept));
        EXPECT_EQ(contentOf(dir_ / "t.pak.part.resume"), recordText(c.url, sha256Hex(body), 3000, c.validator));
    }
}

// No limit on a download's whole time: a steady slow line finishes, a line that goes quiet fails
// on the stall limit. Scaled down: a stall limit of half a second against four seconds of transfer.
TEST_F(DownloadFile, ASlowSteadyLineFinishesAndAQuietOneFails)
{
    const std::string body = pattern(40, 9);
    // Forty bytes with 100 ms between sends take about 4 s. Each gap is a fifth of the 500 ms
    // stall limit, so the limit must start anew whenever something arrives.
    rawTestServer slow(rawTestServer::trickle(rawTestServer::head(200, {}, 40), body, 100ms));
    rawTestServer quiet(rawTestServer::sendThenHold(rawTestServer::head(200, {}, 40) + body.substr(0, 20)));
    auto start = std::chrono::steady_clock::now();
    status st = downloadFile(slow.url("/f"), dir_ / "slow.pak", sha256Hex(body), stallAfter(500ms));
    ASSERT_FALSE(st) << st->text();
    // Guards the test itself: had the transfer been quick, finishing would say nothing about a
    // total that exceeds the stall limit.
    EXPECT_GT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(contentOf(dir_ / "slow.pak"), body);

    // Restarted so that the seconds spent on the slow transfer do not count against the quiet one.
    start = std::chrono::steady_clock::now();
    st = downloadFile(quiet.url("/f"), dir_ / "quiet.pak", sha256Hex(body), stallAfter(500ms));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind(), errorKind::unreachable);
    EXPECT_NE(st->text().find("nothing received for 500 ms"), std::string::npos) << st->text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // A trickle that never stalls still fails when it brings less than the slowest rate allowed.
    downloadOptions crawl;
    // The rate is judged over a window: at least 100 bytes have to arrive within 1 s. The server
    // below sends a byte about every 300 ms, three or four per window, so the rate fails although
    // the line never goes quiet for long.
    crawl.limits.slowBytes = 100;
    crawl.limits.slowWindow = 1s;
    rawTestServer slower(rawTestServer::trickle(rawTestServer::head(200, {}, 40), body, 300ms));
    st = downloadFile(slower.url("/f"), dir_ / "crawl.pak", sha256Hex(body), crawl);
    ASSERT_TRUE(st);
    EXPECT_NE(st->text().find("fewer than 100 bytes received in 1 s"), std::string::npos) << st->text();
}

} // namespace
} // namespace sorvan
