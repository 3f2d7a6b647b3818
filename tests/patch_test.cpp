// Verified downloads and the update pass against a local HTTP server: what is on disk after
// every kind of outcome, and what the pass reports, asks for and changes.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "manifest/manifest.h"
#include "base/paths.h"
#include "platform/native_paths.h"
#include "update/patch.h"
#include "platform/platform.h"
#include "update/progress.h"
#include "update/sha256.h"
#include "testserver.h"
#include "updatefixture.h"

namespace sorvan {
namespace {

using namespace std::chrono_literals;
using test::contentOf;
using test::entryFor;
using test::httpTestServer;
using test::rawTestServer;
using test::testResponse;
using test::writeFile;

// These texts are compared byte for byte with what the pass hands to its report callback, as parts
// of whole ordered lists, so a change of wording, ellipsis or dash in the pass has to be made here
// as well.
const std::string checking = "업데이트 확인 중…";
const std::string upToDate = "최신 버전입니다.";
const std::string mismatch = "해시 불일치";

// The expected report before one download. Both numbers count the stale files, not the manifest's
// entries: with five entries listed and three of them stale, the texts run from 1/3 to 3/3.
std::string downloading(int i, int n)
{
    return "업데이트 다운로드 " + std::to_string(i) + "/" + std::to_string(n) + "…";
}
// The expected last report of a pass that fetched something. n counts downloads, so one path
// listed twice and stale both times adds two; a pass with nothing to fetch ends with upToDate
// instead.
std::string done(int n) { return "업데이트 완료 (" + std::to_string(n) + "개) — 실행합니다."; }

// Deterministic filler: the same size and seed give the same bytes on every run. The seed is added
// before the shift by 13 bits, so two small seeds change only those bytes where the sum crosses a
// multiple of 8192, and byte 0 is zero for seeds below 8192. Bodies that must differ within one
// test therefore also differ in length.
std::string pattern(std::size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    return s;
}

// A failed stat of whatever sort counts as "not there", so a false result alone doesn't tell a
// missing file from one that can't be examined.
bool exists(const std::string& path) { return platform::statPath(path).ok(); }

// ---- downloadFile --------------------------------------------------------------------------

class DownloadFile : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the server goes first and the folder after it.
    // GoogleTest builds a new fixture for each test, which keeps files and request logs from
    // leaking between tests.
    test::scratchFolder dir_{"download"};
    httpTestServer server_;
};

// Runs one table of successful downloads through the same checks: right content, no ".part" left,
// and a target that isn't read-only. Rows without a setup step have no folder at the target's
// place, so their success also shows that downloadFile creates the missing parents.
TEST_F(DownloadFile, SuccessPutsTheVerifiedFileInPlace)
{
    struct successCase {
        const char* name;
        std::string body;
        // Left at its default for plain rows, where the loop fills in the body. Only rows with a
        // stream or gzip coding bring a finished response of their own.
        testResponse response;
        std::string expected;                          // the digest passed in
        std::function<void(const std::string&)> setup; // prepares the target's place
    };
    const std::string big = pattern(5 * 1024 * 1024 + 123, 7);
    testResponse chunked;
    // A copy of the body: the stream can still be running on a server thread when this test's
    // locals are destroyed (the server is the fixture's).
    chunked.stream = [big](std::size_t i, std::string& piece) {
        const std::size_t step = 64 * 1024 + 7;
        // The odd step keeps the pieces off round buffer sizes. The body has 5243003 bytes and a
        // step is 65543, so pieces 0 to 78 are full, piece 79 starts at 5177897 and holds the last
        // 65106 bytes, and index 80 would start at 5243440, past the end, which ends the stream.
        if (i * step >= big.size())
            return false;
        piece = big.substr(i * step, step);
        return true;
    };
    testResponse gz;
    // Both the expected file and the expected digest are taken from this plain text, so a digest
    // computed over the compressed bytes would fail the row.
    gz.body = "compressed on the wire, plain on disk";
    gz.gzip = true;

    std::vector<successCase> table;
    table.push_back({"new file in missing folders", "fresh", {}, sha256Hex("fresh"), nullptr});
    // The old file loses its write permission, so replacing it has to cope with that. The readOnly
    // check at the end of the loop then makes sure the new file didn't inherit the state.
    table.push_back({"read-only target", "new", {}, sha256Hex("new"), [](const std::string& t) {
                         writeFile(t, "old");
                         test::fs::permissions(test::u8path(t),
                                               test::fs::perms::owner_read | test::fs::perms::group_read);
                     }});
    table.push_back({"empty folder at the target", "file now", {}, sha256Hex("file now"), [](const std::string& t) {
                         test::fs::create_directories(test::u8path(t));
                     }});
    // 10000 old bytes against 5 new ones: if the part file were opened without being emptied
    // first, 9995 old bytes would follow "short" and both digest and content would be wrong.
    table.push_back(
        {"longer part file left by an earlier attempt", "short", {}, sha256Hex("short"), [](const std::string& t) {
             writeFile(t + ".part", std::string(10000, 'z'));
         }});
    table.push_back({"empty body", "", {}, sha256Hex(""), [](const std::string& t) { writeFile(t, "was here"); }});
    // With an empty digest nothing is compared and the body is taken as it comes. Tests further
    // down use this to make sure that a failure has a cause other than the digest.
    table.push_back({"empty expected digest accepts any body", "anything", {}, "", nullptr});
    table.push_back({"gzip coding undone before file and digest", gz.body, gz, sha256Hex(gz.body), nullptr});
    table.push_back({"chunked body across many pieces", big, chunked, sha256Hex(big), nullptr});

    int n = 0;
    for (auto& c : table) {
        SCOPED_TRACE(c.name);
        // The folder and the address must carry the same number, so n is advanced only in the
        // address line after this one. A folder per row keeps what one row leaves on disk out of
        // the next row's way.
        const std::string target = dir_ / ("case" + std::to_string(n) + "/sub/dir/file.pak");
        const std::string address = "/f" + std::to_string(n++);
        // A copy, because the row's response is completed here. Overwriting the body of a gzip or
        // stream response isn't needed: those were built with their content.
        testResponse r = c.response;
        if (!r.stream && !r.gzip)
            r.body = c.body;
        server_.serve(address, r);
        if (c.setup)
            c.setup(target);

        status st = downloadFile(server_.url(address), target, c.expected);
        // A status converts to true when it holds an error, so ASSERT_FALSE means success here and
        // in the rest of the tests, and the text may be read only on the failing side.
        ASSERT_FALSE(st) << st->text();
        // contentOf yields an optional, so a missing file compares unequal even in the row whose
        // body is empty.
        EXPECT_EQ(contentOf(target), c.body);
        EXPECT_FALSE(exists(target + ".part"));
        EXPECT_FALSE(platform::statPath(target)->readOnly);
    }
}

// Two hops in one download: a 301 to a path relative to the server, then a 307 to a full address.
// The digest belongs to the last body, so stopping at either hop would fail the call.
TEST_F(DownloadFile, RedirectsAreFollowed)
{
    server_.redirect("/old", "/moved", 301);
    server_.redirect("/moved", server_.url("/new"), 307);
    server_.serve("/new", testResponse{200, "at last"});
    const std::string target = dir_ / "r.pak";
    ASSERT_FALSE(downloadFile(server_.url("/old"), target, sha256Hex("at last")));
    EXPECT_EQ(contentOf(target), "at last");
}

// The status has to be judged before anything on disk is changed: the target, the part file left
// from before and the missing folders must all be as they were. Other codes of the 2xx class are
// refused like errors, 206 included, since only 200 stands for the whole file.
TEST_F(DownloadFile, StatusOtherThan200TouchesNothing)
{
    const std::string folder = dir_ / "inst";
    writeFile(folder + "/t.pak", "old");
    writeFile(folder + "/t.pak.part", "earlier part");
    for (int code : {404, 204, 206, 304, 500, 201, 302}) {
        SCOPED_TRACE(code);
        testResponse r;
        r.status = code;
        r.body = "error page";
        server_.serve("/s", r);
        // Two places per code: one with a target and an earlier part file that could be lost, one
        // in folders that could be created needlessly.
        for (const std::string& target : {folder + "/t.pak", folder + "/new/deeper/t.pak"}) {
            auto before = test::snapshot(dir_.path());
            // The digest is that of the served error page, so a download that ignored the status
            // would have its body accepted and change the folder; the digest can't be what stops
            // it.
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
        // The server exists just long enough to be given a port. It is destroyed at the end of the
        // block, after which connecting to that port should be refused.
        rawTestServer gone(rawTestServer::silent());
        closedPort = gone.port();
    }
    rawTestServer silent(rawTestServer::silent());
    writeFile(dir_ / "t.pak", "old");
    auto before = test::snapshot(dir_.path());
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort) + "/f";
    for (const std::string& url : {refused, silent.url("/f")}) {
        SCOPED_TRACE(url);
        auto start = std::chrono::steady_clock::now();
        // The limit of 400 ms is what ends the wait for the server that stays silent. The bound of
        // 5 s below is loose on purpose: it tells a working limit from a default one without
        // depending on the machine's speed.
        status st = downloadFile(url, dir_ / "new/t.pak", "", 400ms);
        EXPECT_TRUE(st);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(test::snapshot(dir_.path()), before);
    }
}

// "blocker" is a file, so "blocker/sub" can't be made. The download must report that and leave the
// file in the way untouched instead of clearing it.
TEST_F(DownloadFile, FolderThatCannotBeCreated)
{
    server_.serve("/f", testResponse{200, "data"});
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
    // Writing a file below the ".part" name turns that name into a folder with content, which can
    // be neither opened as a file nor removed as an empty folder. The old target must survive, so
    // it may not be removed before the part is complete.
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
    EXPECT_EQ(test::snapshot(dir_.path()), (std::map<std::string, std::string>{{"t.pak", "data"}}));
}

TEST_F(DownloadFile, CopyFailureRemovesThePart)
{
    const std::string body = pattern(3000, 1);
    // The head announces 3000 bytes but 1200 follow before the connection closes. Both rows are
    // called with an empty digest, so a shortened body can be refused only because the copy itself
    // failed.
    rawTestServer cut(rawTestServer::sendThenClose(rawTestServer::head(200, {}, 3000) + body.substr(0, 1200)));
    rawTestServer slow(rawTestServer::trickle(rawTestServer::head(200, {}, 400), body.substr(0, 400), 10ms));
    writeFile(dir_ / "t.pak", "old");
    auto before = test::snapshot(dir_.path());
    struct copyCase {
        const char* name;
        std::string url;
        std::chrono::milliseconds limit;
    };
    // The slow body progresses steadily and still fails: the limit covers the whole exchange.
    const copyCase table[] = {
        {"connection closed before the announced length", cut.url("/f"), 10s},
        {"time limit reached while the body arrives", slow.url("/f"), 700ms},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        auto start = std::chrono::steady_clock::now();
        status st = downloadFile(c.url, dir_ / "t.pak", "", c.limit);
        EXPECT_TRUE(st);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        // One snapshot serves both rows: the first failure has to leave the folder exactly as it
        // was, or the second row would report the difference too.
        EXPECT_EQ(test::snapshot(dir_.path()), before);
    }
}

// With a size cap (the signed manifest's `Size`), a body that grows past it stops there as a failed
// copy: plain, endless, or a gzip bomb that expands on our side.
TEST_F(DownloadFile, ABodyPastTheCapStopsAsAFailedCopy)
{
    const std::string body = pattern(100000, 3);
    testResponse endless;
    // A copy of the body: the stream runs on a server thread until the client has gone, which can
    // be after this test's locals are destroyed (the server is the fixture's).
    endless.stream = [body](std::size_t, std::string& piece) {
        // The function returns true for good, so the server has no end of body to announce. Pieces
        // are 100000 bytes, and the cap of 250000 in the table is passed within the third one.
        piece = body;
        return true;
    };
    testResponse bomb;
    // 16 MiB of zeros, which gzip shrinks to a small fraction. The last check of the test
    // downloads the same body without a cap and expects the full 16777216 bytes on disk.
    bomb.body = std::string(16 << 20, '\0');
    bomb.gzip = true;
    server_.serve("/exact", testResponse{200, body});
    server_.serve("/endless", endless);
    server_.serve("/bomb", bomb);
    writeFile(dir_ / "t.pak", "old");

    // Exactly the size: accepted.
    ASSERT_FALSE(downloadFile(server_.url("/exact"), dir_ / "t.pak", sha256Hex(body), 10s, 100000));
    EXPECT_EQ(contentOf(dir_ / "t.pak"), body);

    // The accepted download above has replaced the file, so the old content is put back before the
    // snapshot that the failing rows are compared with.
    writeFile(dir_ / "t.pak", "old");
    auto before = test::snapshot(dir_.path());
    struct capCase {
        const char* name;
        std::string target;
        std::string digest;
        // A plain number, so every row has a cap. Zero is a real cap, which refuses the first byte
        // of a body, and is not the same as passing none.
        std::int64_t cap;
    };
    const capCase table[] = {
        {"a byte short of the body", "/exact", sha256Hex(body), 99999},
        {"an endless body", "/endless", "", 250000},
        {"a gzip bomb", "/bomb", sha256Hex(bomb.body), 1000},
        {"a listed size of zero", "/exact", sha256Hex(body), 0},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        // The time limit is 60 s while the row must end within 10 s, so the quick end is due to
        // the cap and not to the limit. The exact text is checked as well, since a digest failure
        // would also leave the folder unchanged.
        status st = downloadFile(server_.url(c.target), dir_ / "t.pak", c.digest, 60s, c.cap);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->text(), "body larger than its listed size of " + std::to_string(c.cap) + " bytes");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_EQ(test::snapshot(dir_.path()), before);
    }
    // Without a cap the size is nobody's business: the whole body arrives and its digest decides.
    ASSERT_FALSE(downloadFile(server_.url("/bomb"), dir_ / "t.pak", sha256Hex(bomb.body), 60s));
    EXPECT_EQ(platform::statPath(dir_ / "t.pak")->size, bomb.body.size());
}

// The digest is compared as exact lower-case hex of full length. The right digest in capitals, its
// first 63 characters and the text "x" are refused just like the digest of other bytes, and the
// part file goes while the old target stays.
TEST_F(DownloadFile, DigestMismatchRemovesThePart)
{
    const std::string body = "served bytes";
    server_.serve("/f", testResponse{200, body});
    writeFile(dir_ / "t.pak", "old");
    auto before = test::snapshot(dir_.path());
    std::string upper = sha256Hex(body);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& expected :
         {sha256Hex("other bytes"), upper, sha256Hex(body).substr(0, 63), std::string("x")}) {
        SCOPED_TRACE(expected);
        status st = downloadFile(server_.url("/f"), dir_ / "t.pak", expected);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->text(), mismatch);
        EXPECT_EQ(test::snapshot(dir_.path()), before);
    }
}

// The order of steps shows in what is left: the digest is checked first and the target replaced
// afterwards, so a target that won't give way costs only the last step and the complete part stays
// beside it. After a digest mismatch the part is removed instead.
TEST_F(DownloadFile, TargetThatCannotBeRemovedKeepsTheVerifiedPart)
{
    // A folder that is not empty can be neither removed nor renamed over, like a file in use.
    const std::string body = "complete and verified";
    server_.serve("/f", testResponse{200, body});
    writeFile(dir_ / "t.pak/keep", "kept");
    status st = downloadFile(server_.url("/f"), dir_ / "t.pak", sha256Hex(body));
    ASSERT_TRUE(st);
    // The wording of a file system error depends on the platform, so the test only rules out the
    // one text that would mean the failure came before the replacement.
    EXPECT_NE(st->text(), mismatch);
    EXPECT_EQ(contentOf(dir_ / "t.pak/keep"), "kept");
    EXPECT_EQ(contentOf(dir_ / "t.pak.part"), body);
}

// A failed copy tells by its kind whether the server, the bytes or the local disk was at fault.
TEST_F(DownloadFile, EachFailureCarriesItsKind)
{
    int closedPort;
    {
        // Constructed only to obtain a port and destroyed at the end of the block, so that nothing
        // listens there when the table uses the number.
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
        // Empty means no cap. The row with 3 downloads "data", which has 4 bytes: the right digest
        // doesn't help, and the failure counts as digestMismatch because the bytes aren't those
        // the manifest described.
        std::optional<std::int64_t> cap;
        errorKind kind;
    };
    const std::string good = sha256Hex("data");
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
    // Several rows share "t.pak", which works because each of them must fail before that file is
    // created. The rows with an obstacle on disk have targets of their own.
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        status st = downloadFile(c.url, c.target, c.digest, 5s, c.cap);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->kind(), c.kind) << st->text();
    }
}

TEST_F(DownloadFile, AsksForTheWholeFileEveryTime)
{
    server_.serve("/f", testResponse{200, "whole"});
    // "wh" is a true beginning of "whole", so a client that resumed downloads could use it and ask
    // for the rest with a Range header. One plain GET is expected, and the leftover must not end
    // up in the file.
    writeFile(dir_ / "t.pak.part", "wh");
    ASSERT_FALSE(downloadFile(server_.url("/f"), dir_ / "t.pak", sha256Hex("whole")));
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_FALSE(requests[0].hasHeader("Range"));
    EXPECT_EQ(contentOf(dir_ / "t.pak"), "whole");
}

// ---- applyPatches --------------------------------------------------------------------------

class ApplyPatches : public ::testing::Test {
protected:
    // No slash at the end: the pass appends "/manifest.json" or "/" and the listed path. That is
    // why a path listed as "/lead.pak" is asked for as "/patch//lead.pak".
    std::string patch() const { return server_.url("/patch"); }
    // The installation is a subfolder of the scratch folder, so a snapshot of the scratch folder
    // also shows changes beside the installation, where the pass has no business.
    std::string local(const std::string& rel) const { return dir_ / ("inst/" + rel); }
    std::string folder() const { return dir_ / "inst"; }

    // File requests (the manifest aside) in order of arrival.
    std::vector<std::string> fileRequests() const
    {
        // Targets are returned as they stood in the request line, neither decoded nor normalised,
        // and requests that were answered with 404 are included. The server keeps its log over
        // several passes, so a second pass in one test adds to the list.
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            if (r.target != "/patch/manifest.json")
                out.push_back(r.target);
        return out;
    }

    // Give each pass a log of its own: the reporter appends to it, and the tests compare the
    // complete list of texts.
    status pass(test::reportLog& log) { return applyPatches(patch(), folder(), log.reporter()); }

    test::scratchFolder dir_{"apply"};
    httpTestServer server_;
};

// Four manifests that leave nothing to fetch: no list, a null list, an empty one, and one whose
// file already has the listed digest. The last also carries keys the pass doesn't know, which must
// not make it fail.
TEST_F(ApplyPatches, NothingToDoReportsUpToDate)
{
    writeFile(local("a.pak"), "current");
    writeFile(dir_ / "outside.txt", "untouched");
    const std::string sameDigest = "{\"files\": [{\"path\": \"a.pak\", \"sha256\": \"" + sha256Hex("current") +
                                   "\", \"size\": 7, \"extra\": true}], \"other\": 1}";
    for (const std::string& doc : {std::string("{}"), std::string("{\"files\": null}"),
                                   std::string("{\"version\": \"9\", \"files\": []}"), sameDigest}) {
        SCOPED_TRACE(doc);
        testResponse r{200, doc};
        r.contentType = "application/json";
        server_.serve("/patch/manifest.json", r);
        auto before = test::snapshot(dir_.path());
        test::reportLog log;
        status st = pass(log);
        ASSERT_FALSE(st) << st->text();
        EXPECT_EQ(log.texts, (std::vector<std::string>{checking, upToDate}));
        EXPECT_EQ(test::snapshot(dir_.path()), before);
        // A current file is recognised by hashing it locally, so the manifest is the only thing
        // asked for.
        EXPECT_TRUE(fileRequests().empty());
    }
}

TEST_F(ApplyPatches, ManifestFailureReportsOnlyTheStart)
{
    writeFile(local("a.pak"), "old");
    auto before = test::snapshot(dir_.path());
    // The body is a valid manifest with no files. Were it read in spite of the 404, the pass would
    // end as up to date, so the status must decide before the body counts.
    server_.serve("/patch/manifest.json", testResponse{404, "{\"files\": []}"});
    test::reportLog log;
    status st = pass(log);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), "manifest 404");
    EXPECT_EQ(log.texts, std::vector<std::string>{checking});
    EXPECT_EQ(test::snapshot(dir_.path()), before);
}

// "a" downloads through "a.part": a manifest that also lists "a.part" would lose that file to
// the download while the pass reported success. Whatever the order, nothing is touched.
TEST_F(ApplyPatches, AListedFileAtAnotherFilesTemporaryNameFailsThePass)
{
    // Both orders are tried, and once inside a folder, because the clash has to be found over the
    // whole list and not only against entries seen earlier.
    const std::vector<std::vector<std::string>> orders = {
        {"a", "a.part"}, {"a.part", "a"}, {"d/x.pak.part", "d/x.pak"}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order[0] + " then " + order[1]);
        std::vector<patchFile> files;
        std::map<std::string, std::string> bodies;
        for (const auto& p : order) {
            bodies[p] = "body of " + p;
            files.push_back(entryFor(p, bodies[p]));
        }
        test::publish(server_, files, bodies);
        auto before = test::snapshot(dir_.path());
        test::reportLog log;
        status st = pass(log);
        ASSERT_TRUE(st);
        // The temporary name is the file's name plus five characters, so the shorter of the two is
        // the file being blamed. For "d/x.pak.part" and "d/x.pak" (12 and 7 characters) that is
        // the second entry.
        const std::string& file = order[0].size() < order[1].size() ? order[0] : order[1];
        EXPECT_EQ(st->text(), file + ": its temporary file \"" + file + ".part\" is listed too");
        EXPECT_EQ(log.texts, std::vector<std::string>{checking});
        EXPECT_EQ(test::snapshot(dir_.path()), before);
        EXPECT_TRUE(fileRequests().empty());
    }

    // Once the temporary name's file is current and the other is not listed, all is as usual.
    const std::map<std::string, std::string> alone = {{"a.part", "body of a.part"}};
    // Publishing again replaces the manifest on the same server. A ".part" name isn't forbidden as
    // such; it clashes only when the file it would belong to is listed too.
    test::publish(server_, {entryFor("a.part", alone.at("a.part"))}, alone);
    test::reportLog log;
    ASSERT_FALSE(pass(log));
    EXPECT_EQ(contentOf(local("a.part")), "body of a.part");
}

// The names the launcher keeps in an installation are never a manifest's: the lock's file would be
// replaced under the pass that holds it (and fetched again at every other start), the state folder
// or the run's log overwritten. Such a manifest is refused before anything is fetched; on Windows in any letter case.
TEST_F(ApplyPatches, AManifestListingTheLaunchersOwnNamesIsRefused)
{
    struct ownNameCase {
        const char* path = "";
        bool onlyOnWindows = false; // elsewhere another file, taken as usual
    };
    // The rows taken elsewhere come last: their files' requests would count against the rows after them.
    const ownNameCase table[] = {
        {"sorvan-update.lock"},
        {"/sorvan-update.lock"},
        {"sub/../sorvan-update.lock"},
        {".sorvan"},
        {".sorvan/state.json"},
        {".sorvan/deep/x"},
        {"logs"},
        {"logs/sorvan-20261216-200102-123.log"},
        {"SORVAN-Update.Lock", true},
        {".Sorvan/state.json", true},
        {"Logs/x.log", true},
    };
    const bool windows = nativeFlavour() == pathFlavour::windows;
    for (const auto& c : table) {
        SCOPED_TRACE(c.path);
        // A stale, harmless file is listed before the refused name. If the pass judged entries
        // only when it reached them, "a.bin" would have been requested by then, and the check for
        // no file requests would catch it.
        test::publish(server_, {entryFor("a.bin", "new a"), entryFor(c.path, "theirs")},
                      {{"a.bin", "new a"}, {c.path, "theirs"}});
        // Set back for each row, because a row accepted on another platform has just updated this
        // file, and the next one should again start with something stale.
        writeFile(local("a.bin"), "old a");
        auto before = test::snapshot(dir_.path());
        test::reportLog log;
        status st = pass(log);
        if (c.onlyOnWindows && !windows) {
            ASSERT_FALSE(st) << st->text();
            EXPECT_EQ(contentOf(local(c.path)), "theirs");
            // Removes what the accepted row installed, then tries its folder, so that the next row
            // finds no leftover file of this one.
            platform::removeEntry(local(c.path));
            platform::removeEntry(parentPath(local(c.path)));
            continue;
        }
        ASSERT_TRUE(st);
        EXPECT_EQ(st->kind(), errorKind::malformed);
        // The message quotes the path as the manifest wrote it, while the comparison is made on
        // the resolved one: "sub/../sorvan-update.lock" is refused for the lock's name but
        // reported with its "sub/.." in place.
        EXPECT_EQ(st->text(), std::string(c.path) + ": a name the launcher keeps for itself");
        EXPECT_EQ(log.texts, std::vector<std::string>{checking});
        EXPECT_TRUE(fileRequests().empty());
        EXPECT_EQ(test::snapshot(dir_.path()), before);
    }
}

// The running launcher's "<launcher>.old" (where Windows moves it aside) is one of them.
TEST(OwnNames, TheLaunchersAsideNameIsRefused)
{
    // The reserved name depends on the program that runs, here the test program itself. A path
    // like "/x/tests" is cut into the folder "/x" and the name "tests", and the refused entries
    // are then "tests.old" and "tests.3.old".
    const std::string exe = platform::executablePath();
    const std::size_t cut = exe.find_last_of("/\\");
    const std::string folder = exe.substr(0, cut), name = exe.substr(cut + 1);
    for (const std::string& listed : {name + ".old", name + ".3.old"}) {
        SCOPED_TRACE(listed);
        httpTestServer server;
        test::publish(server, {entryFor(listed, "theirs")}, {{listed, "theirs"}});
        test::reportLog log;
        // The installation is the folder the test program stands in, not a scratch folder. Keep
        // the manifest down to the refused name: an entry the pass accepted would be written among
        // the built files.
        status st = applyPatches(server.url("/patch"), folder, log.reporter());
        ASSERT_TRUE(st);
        EXPECT_EQ(st->text(), listed + ": a name the launcher keeps for itself");
        EXPECT_EQ(server.hits("/patch/" + listed), 0u);
        EXPECT_FALSE(platform::entryExists(folder + "/" + listed));
    }
}

// Names are compared as the file system compares them: on Windows, letter case aside. There two
// entries for one file would overwrite each other on every pass, and a ".part" in other letters
// would take the listed file away while the pass reported success; elsewhere they are two files.
TEST_F(ApplyPatches, NamesAreComparedAsTheFileSystemComparesThem)
{
    struct caseRow {
        const char* name = "";
        std::vector<std::string> paths;
        std::string windowsError; // on Windows; elsewhere every file is put in place
    };
    const caseRow table[] = {
        {"one file in two letter cases", {"Data/x", "data/x"}, "data/x: names the same file as Data/x"},
        {"non-ASCII letters", {"\xc3\x84.pak", "\xc3\xa4.pak"}, "\xc3\xa4.pak: names the same file as \xc3\x84.pak"},
        {"a temporary name in other letters",
         {"a.bin", "A.BIN.PART"},
         "a.bin: its temporary file \"a.bin.part\" is listed too"},
    };
    // The flavour is asked for at run time, so one table holds the expectations of both kinds of
    // platform.
    const bool windows = nativeFlavour() == pathFlavour::windows;
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // A new folder per row, because outside Windows the files of a row are really installed.
        test::scratchFolder inst{"names"};
        std::vector<patchFile> files;
        std::map<std::string, std::string> bodies;
        for (const auto& p : c.paths) {
            bodies[p] = "body of " + p;
            files.push_back(entryFor(p, bodies[p]));
        }
        test::publish(server_, files, bodies);
        // The second round matters where both files are accepted: if one had overwritten the
        // other, one digest would be wrong and the pass would fetch again instead of reporting
        // that nothing is to do. On Windows it repeats the refusal.
        for (int round = 0; round < 2; ++round) {
            test::reportLog log;
            status st = applyPatches(patch(), inst.path(), log.reporter());
            if (windows) {
                ASSERT_TRUE(st);
                EXPECT_EQ(st->kind(), errorKind::malformed);
                EXPECT_EQ(st->text(), c.windowsError);
                EXPECT_EQ(test::snapshot(inst.path()).size(), 0u);
            } else {
                ASSERT_FALSE(st) << st->text();
                EXPECT_EQ(log.texts.back(), round == 0 ? done(2) : upToDate);
                for (const auto& p : c.paths)
                    EXPECT_EQ(contentOf(inst / p), bodies[p]);
            }
        }
    }
}

// The pass hands on the kind of what stopped it, a file's failure wrapped in its path included.
TEST_F(ApplyPatches, AFailedPassKeepsTheKindOfItsCause)
{
    struct kindCase {
        const char* name;
        testResponse manifest;
        std::map<std::string, std::string> bodies; // served below /patch/
        errorKind kind;
    };
    // Shared by the last two rows, which differ only in what the server holds: no body gives a 404
    // for the file, a body with other bytes gives a digest mismatch. Both errors come wrapped with
    // the path, and the kind has to survive that.
    const std::string listed = test::manifestOf({entryFor("a.pak", "new a")});
    const kindCase table[] = {
        {"no manifest", testResponse{404, "{}"}, {}, errorKind::httpStatus},
        {"a manifest that is not JSON", testResponse{200, "<html></html>"}, {}, errorKind::malformed},
        {"a manifest listing a temporary name",
         testResponse{200, test::manifestOf({entryFor("a.pak", "new a"), entryFor("a.pak.part", "x")})},
         {},
         errorKind::malformed},
        {"a listed file the server lacks", testResponse{200, listed}, {}, errorKind::httpStatus},
        {"a listed file with other bytes", testResponse{200, listed}, {{"a.pak", "forged"}}, errorKind::digestMismatch},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // A server per row, so that a body served for one row can't answer the request of another.
        httpTestServer server;
        server.serve("/patch/manifest.json", c.manifest);
        for (const auto& [path, body] : c.bodies)
            server.serve("/patch/" + path, testResponse{200, body});
        test::reportLog log;
        status st = applyPatches(server.url("/patch"), folder(), log.reporter());
        ASSERT_TRUE(st);
        EXPECT_EQ(st->kind(), c.kind) << st->text();
    }
}

TEST_F(ApplyPatches, StaleFilesAreDownloadedInOrderWithProgress)
{
    // Five entries: the second and fourth are current; the others are stale (old, missing,
    // missing in a missing folder).
    std::vector<patchFile> files;
    std::map<std::string, std::string> bodies;
    const char* paths[] = {"one.pak", "two.pak", "data/three.pak", "four.pak", "new/deep/five.pak"};
    for (int i = 0; i < 5; ++i) {
        // Lengths of 1000, 71000, 141000, 211000 and 281000 bytes, so a mix-up of two files shows
        // at once.
        bodies[paths[i]] = pattern(1000 + 70000 * i, i);
        files.push_back(entryFor(paths[i], bodies[paths[i]]));
    }
    writeFile(local("one.pak"), "old one");
    writeFile(local("two.pak"), bodies["two.pak"]);
    writeFile(local("four.pak"), bodies["four.pak"]);
    test::publish(server_, files, bodies);

    // Each report must be posted before its own download starts and after the previous ended.
    std::vector<std::size_t> requestsAtReport;
    std::vector<std::string> texts;
    status st = applyPatches(patch(), folder(), [&](const std::string& t) {
        texts.push_back(t);
        requestsAtReport.push_back(fileRequests().size());
    });
    ASSERT_FALSE(st) << st->text();
    EXPECT_EQ(texts,
              (std::vector<std::string>{checking, downloading(1, 3), downloading(2, 3), downloading(3, 3), done(3)}));
    EXPECT_EQ(requestsAtReport, (std::vector<std::size_t>{0, 0, 1, 2, 3}));
    EXPECT_EQ(fileRequests(),
              (std::vector<std::string>{"/patch/one.pak", "/patch/data/three.pak", "/patch/new/deep/five.pak"}));
    for (const char* p : paths) {
        EXPECT_EQ(contentOf(local(p)), bodies[p]) << p;
        EXPECT_FALSE(exists(local(p) + ".part")) << p;
    }

    // A second pass over the same folder has to find every file current, which ties the digest
    // used for the download to the one used for the check.
    test::reportLog again;
    ASSERT_FALSE(pass(again));
    EXPECT_EQ(again.texts, (std::vector<std::string>{checking, upToDate}));
}

// A pass isn't undone when it fails: files put in place before the failure stay new, the failing
// one keeps its old content and later ones aren't asked for. The next pass can go on from there,
// since it judges each file by its digest.
TEST_F(ApplyPatches, FailureAtTheKthFileStopsThePass)
{
    std::vector<patchFile> files;
    std::map<std::string, std::string> bodies;
    for (int i = 1; i <= 4; ++i) {
        std::string p = "f" + std::to_string(i) + ".pak";
        bodies[p] = "new " + std::to_string(i);
        files.push_back(entryFor(p, bodies[p]));
        writeFile(local(p), "old " + std::to_string(i));
    }
    bodies.erase("f3.pak"); // the server answers 404 for the third
    test::publish(server_, files, bodies);

    test::reportLog log;
    status st = pass(log);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), "f3.pak: HTTP 404");
    // The outer text adds the path; the cause keeps the download's own error unchanged for callers
    // that need it.
    ASSERT_NE(st->cause(), nullptr);
    EXPECT_EQ(st->cause()->text(), "HTTP 404");
    EXPECT_EQ(log.texts, (std::vector<std::string>{checking, downloading(1, 4), downloading(2, 4), downloading(3, 4)}));
    EXPECT_EQ(contentOf(local("f1.pak")), "new 1");
    EXPECT_EQ(contentOf(local("f2.pak")), "new 2");
    EXPECT_EQ(contentOf(local("f3.pak")), "old 3");
    EXPECT_EQ(contentOf(local("f4.pak")), "old 4");
    EXPECT_EQ(server_.hits("/patch/f4.pak"), 0u);
}

// A missing file counts as having an empty digest, so an entry with an empty digest matches it and
// nothing is fetched. A present file has a real digest, which can't equal the empty one, so it's
// fetched on each pass, and the download then accepts any body.
TEST_F(ApplyPatches, EmptyDigestMeansCurrentWhenMissingAndStaleWhenPresent)
{
    // The listed size is 0, yet the longer body must be accepted: in this pass the manifest's size
    // doesn't act as a cap.
    test::publish(server_, {{"absent.pak", "", 0}, {"present.pak", "", 0}},
                  {{"absent.pak", "never asked"}, {"present.pak", "fresh every time"}});
    writeFile(local("present.pak"), "anything");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        test::reportLog log;
        ASSERT_FALSE(pass(log));
        EXPECT_EQ(log.texts, (std::vector<std::string>{checking, downloading(1, 1), done(1)}));
    }
    EXPECT_EQ(server_.hits("/patch/present.pak"), 2u);
    EXPECT_EQ(server_.hits("/patch/absent.pak"), 0u);
    EXPECT_FALSE(exists(local("absent.pak")));
    EXPECT_EQ(contentOf(local("present.pak")), "fresh every time");
}

// The pass compares digests as text, twice: the local file doesn't match the capitals and is taken
// as stale, then the downloaded body fails the same way. The error comes back on every pass, while
// the local content stays as it was.
TEST_F(ApplyPatches, UpperCaseDigestFailsEveryPass)
{
    const std::string body = "content";
    std::string upper = sha256Hex(body);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    test::publish(server_, {{"Data/UP.pak", upper, 7}}, {{"Data/UP.pak", body}});
    writeFile(local("Data/UP.pak"), body); // even the right content is stale
    for (int round = 0; round < 2; ++round) {
        test::reportLog log;
        status st = pass(log);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->text(), "Data/UP.pak: " + mismatch);
        EXPECT_EQ(contentOf(local("Data/UP.pak")), body);
        EXPECT_FALSE(exists(local("Data/UP.pak.part")));
    }
}

TEST_F(ApplyPatches, DuplicatePathsAreJudgedBeforeAnyDownload)
{
    // "dup.pak" and "/dup.pak" name one local file but two file addresses.
    const std::string a = "version A", b = "version B";
    // The server address is the listed text behind "/patch/", so the two spellings can serve
    // different bodies although they end in the same local file.
    test::publish(
        server_,
        {entryFor("dup.pak", a), entryFor("/dup.pak", b), entryFor("same.pak", "S"), entryFor("same.pak", "S")},
        {{"dup.pak", a}, {"/dup.pak", b}, {"same.pak", "S"}});
    writeFile(local("dup.pak"), "old");
    writeFile(local("same.pak"), "old");

    test::reportLog first;
    ASSERT_FALSE(pass(first));
    // Both "same.pak" entries were stale when judged, so both are fetched.
    EXPECT_EQ(first.texts.back(), done(4));
    EXPECT_EQ(fileRequests(),
              (std::vector<std::string>{"/patch/dup.pak", "/patch//dup.pak", "/patch/same.pak", "/patch/same.pak"}));
    EXPECT_EQ(contentOf(local("dup.pak")), b);

    // Two digests for one path: one of them is stale on every pass.
    test::reportLog second;
    // After the first pass the file holds version B. The entry for A is stale, the entry for B is
    // current, so one download puts A in place; a further pass would find it the other way round.
    ASSERT_FALSE(pass(second));
    EXPECT_EQ(second.texts, (std::vector<std::string>{checking, downloading(1, 1), done(1)}));
    EXPECT_EQ(contentOf(local("dup.pak")), a);
}

TEST_F(ApplyPatches, LeadingSlashAndDotDotInsideNameLocalFilesDirectly)
{
    test::publish(server_, {entryFor("/lead.pak", "L"), entryFor("sub/../direct.pak", "D")},
                  {{"/lead.pak", "L"}, {"sub/../direct.pak", "D"}});
    test::reportLog log;
    status st = pass(log);
    ASSERT_FALSE(st) << st->text();
    EXPECT_EQ(contentOf(local("lead.pak")), "L");
    EXPECT_EQ(contentOf(local("direct.pak")), "D");
    // The ".." is resolved before folders are made. Creating the parents of the text as written
    // would leave an empty "sub" behind.
    EXPECT_FALSE(exists(local("sub")));
    // The file addresses keep the text as the manifest wrote it.
    EXPECT_EQ(fileRequests(), (std::vector<std::string>{"/patch//lead.pak", "/patch/sub/../direct.pak"}));
}

// An entry is judged by where its resolved path ends: "a/../../sibling/x.pak" leaves the
// installation and is skipped, while "../inst/in2.pak" leaves it, comes back and is installed. The
// empty path and "." name the folder itself and are skipped too. Skipped entries don't count in
// the progress figures, hence 1/2 and 2/2 from six entries.
TEST_F(ApplyPatches, EntriesOutsideTheFolderAreSkippedSilently)
{
    writeFile(dir_ / "sibling/x.pak", "outside");
    writeFile(dir_ / "x.pak", "outside");
    auto outsideBefore = test::snapshot(dir_.path());
    test::publish(server_,
                  {entryFor("../x.pak", "evil"), entryFor("", "evil"), entryFor(".", "evil"),
                   entryFor("a/../../sibling/x.pak", "evil"), entryFor("in.pak", "good"),
                   entryFor("../inst/in2.pak", "good2")},
                  {{"../x.pak", "evil"},
                   {"", "evil"},
                   {".", "evil"},
                   {"a/../../sibling/x.pak", "evil"},
                   {"in.pak", "good"},
                   {"../inst/in2.pak", "good2"}});
    test::reportLog log;
    status st = pass(log);
    ASSERT_FALSE(st) << st->text();
    EXPECT_EQ(log.texts, (std::vector<std::string>{checking, downloading(1, 2), downloading(2, 2), done(2)}));
    EXPECT_EQ(fileRequests(), (std::vector<std::string>{"/patch/in.pak", "/patch/../inst/in2.pak"}));
    auto after = test::snapshot(dir_.path());
    EXPECT_EQ(after["x.pak"], "outside");
    EXPECT_EQ(after["sibling/x.pak"], "outside");
    EXPECT_EQ(contentOf(local("in.pak")), "good");
    EXPECT_EQ(contentOf(local("in2.pak")), "good2");
}

TEST_F(ApplyPatches, ReadOnlyStaleFileIsReplaced)
{
    test::publish(server_, {entryFor("ro.pak", "new")}, {{"ro.pak", "new"}});
    writeFile(local("ro.pak"), "old");
    // Only the owner's read permission remains, so the replacement can't depend on writing into
    // the old file.
    test::fs::permissions(test::u8path(local("ro.pak")), test::fs::perms::owner_read);
    test::reportLog log;
    ASSERT_FALSE(pass(log));
    EXPECT_EQ(contentOf(local("ro.pak")), "new");
    EXPECT_FALSE(platform::statPath(local("ro.pak"))->readOnly);
}

TEST_F(ApplyPatches, ManyFilesKeepManifestOrder)
{
    // Enough files that the check phase runs on several threads.
    std::vector<patchFile> files;
    std::map<std::string, std::string> bodies;
    std::vector<std::string> expected;
    for (int i = 0; i < 90; ++i) {
        // The numbers run downwards and the folders alternate (d0/f89, d1/f88, d2/f87 and so on),
        // so manifest order differs from sorted order. A pass that sorted the files, or took them
        // as the checking threads finished, would give another list.
        std::string p = "d" + std::to_string(i % 4) + "/f" + std::to_string(89 - i) + ".pak";
        bodies[p] = pattern(static_cast<std::size_t>(i) * 3001, i);
        files.push_back(entryFor(p, bodies[p]));
        // A third of the files has other content, a third is current and a third is missing. The
        // first and last groups are stale, which makes the 60 downloads expected below.
        if (i % 3 == 0) {
            writeFile(local(p), "stale");
            expected.push_back("/patch/" + p);
        } else if (i % 3 == 1) {
            writeFile(local(p), bodies[p]);
        } else {
            expected.push_back("/patch/" + p);
        }
    }
    test::publish(server_, files, bodies);
    test::reportLog log;
    ASSERT_FALSE(pass(log));
    EXPECT_EQ(log.texts.back(), done(60));
    EXPECT_EQ(fileRequests(), expected);
}

// Joins the two ends of the format: the manifest tool writes what the pass then reads. The paths
// with a space, a percent sign and bytes outside ASCII test that both sides treat them alike, and
// the empty file tests that a body of no bytes can be published and installed.
TEST_F(ApplyPatches, PublishedWithTheManifestToolAndAppliedToAnInstallation)
{
    const std::string patchDir = dir_ / "published";
    std::map<std::string, std::string> bodies = {
        {"lin.bin", pattern(200000, 1)},
        {"data/sprite 1.pak", pattern(1234567, 2)},
        {"\xed\x95\x9c\xea\xb8\x80/\xed\x8c\xa8\xec\xb9\x98.pak", "hangul"},
        {"text/50%.txt", "percent"},
        {"empty", ""},
    };
    for (const auto& [p, b] : bodies)
        writeFile(patchDir + "/" + p, b);
    std::ostringstream out, err;
    // The tool runs inside the test with its output caught in streams. It writes manifest.json
    // into the folder it describes, and the count of 5 downloads below shows that it doesn't list
    // that file itself.
    ASSERT_EQ(manifestMain({patchDir, "--version", "7"}, out, err), 0) << err.str();
    testResponse doc{200, *contentOf(patchDir + "/manifest.json")};
    doc.contentType = "application/json";
    server_.serve("/patch/manifest.json", doc);
    // The address comes from the same function that builds file addresses for a patch folder, so
    // special characters need no second encoding rule in the test.
    for (const auto& [p, b] : bodies)
        server_.serve(patchURL("/patch", p), testResponse{200, b});

    writeFile(local("lin.bin"), "old client");
    // A file the manifest doesn't mention belongs to the player: the pass may neither remove nor
    // change it.
    writeFile(local("ddraw.ini"), "not listed, kept");
    test::reportLog log;
    status st = pass(log);
    ASSERT_FALSE(st) << st->text();
    EXPECT_EQ(log.texts.back(), done(5));
    auto installed = test::snapshot(folder());
    for (const auto& [p, b] : bodies)
        EXPECT_EQ(installed[p], b) << p;
    EXPECT_EQ(installed["ddraw.ini"], "not listed, kept");

    test::reportLog again;
    ASSERT_FALSE(pass(again));
    EXPECT_EQ(again.texts, (std::vector<std::string>{checking, upToDate}));
}

// ---- The launcher's own executable -----------------------------------------------------------

// A copy of the self-update child stands in for the launcher in a scratch installation: the
// manifest lists a new build of its own executable, and of one more file after it.
class OwnExecutable : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string built = SORVAN_SELFUPDATE_CHILD;
        // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole text
        // is taken as the name.
        name_ = built.substr(built.find_last_of("/\\") + 1);
        oldBuild_ = contentOf(built).value_or("");
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests
        // needn't handle a build that can't be read.
        ASSERT_FALSE(oldBuild_.empty()) << built;
        // Bytes after the image change the file, not what it does.
        newBuild_ = oldBuild_ + "\n-- the next build --\n";
        test::fs::create_directories(test::u8path(folder()));
        test::fs::copy_file(test::u8path(built), test::u8path(exe()));
        // The executable comes first on purpose: "zz/after.bin" can arrive only if the pass goes
        // on after the running file has been replaced.
        test::publish(server_, {entryFor(name_, newBuild_), entryFor("zz/after.bin", "after")},
                      {{name_, newBuild_}, {"zz/after.bin", "after"}});
    }

    std::string folder() const { return dir_ / "inst"; }
    std::string exe() const { return folder() + "/" + name_; }
    std::string aside() const { return platform::asideExecutablePath(exe()); }

    // Starts the installed program (a new start, as a player would) and returns what it logged.
    std::string run()
    {
        const std::string log = folder() + "/pass.log";
        // The log of an earlier start has to go first, or the loop below would return it at once
        // as this start's result.
        platform::removeEntry(log);
        if (auto st = platform::startProcess(exe(), {server_.url("/patch")}, folder())) {
            ADD_FAILURE() << st->text();
            return {};
        }
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            // The first content that can be read is returned as the whole log, so the child must
            // put the file in place complete, not write it line by line under this name.
            if (auto text = contentOf(log))
                return *text;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "no pass.log from " << exe();
        return {};
    }

    test::scratchFolder dir_{"self"};
    httpTestServer server_;
    std::string name_, oldBuild_, newBuild_;
};

// The first start runs the old build, which replaces its own file while it runs. The second runs
// the file now in place, which must find itself current by its digest.
TEST_F(OwnExecutable, ANewBuildTakesThePlaceOfTheRunningFile)
{
    EXPECT_EQ(run(), checking + "\n" + downloading(1, 2) + "\n" + downloading(2, 2) + "\n" + done(2) + "\nok\n");
    EXPECT_EQ(contentOf(exe()), newBuild_);
    EXPECT_EQ(contentOf(folder() + "/zz/after.bin"), "after");
    EXPECT_FALSE(exists(exe() + ".part"));
    // Where the running file had to move aside (Windows), it is the previous build.
    if (auto old = contentOf(aside())) {
        EXPECT_EQ(*old, oldBuild_);
    }

    // The next start runs the new build; once the previous program has ended, a start removes
    // what it left aside.
    std::string again;
    // One start may not be enough: while the previous program is still ending, its file can't be
    // removed yet. Starts are repeated until the aside file is gone, for at most 30 s, and the log
    // compared afterwards is that of the last one.
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        again = run();
        if (!exists(aside()))
            break;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(again, checking + "\n" + upToDate + "\nok\n");
    EXPECT_FALSE(exists(aside()));
    EXPECT_EQ(contentOf(exe()), newBuild_);
}

// ---- Progress inside the pass -----------------------------------------------------------------

// A throttled server: each answer goes out in pieces with pauses, with a Content-Length or chunked.
// The manifest's sizes are wrong in every way; the figures stay sane and end at what arrived.
TEST(PassProgress, FiguresOnAThrottledServerAreMonotoneAndEndAtTheTotal)
{
    test::scratchFolder dir("progress");
    std::map<std::string, std::string> bodies = {{"right.pak", pattern(60000, 1)},
                                                 {"small.pak", pattern(90000, 2)},
                                                 {"large.pak", pattern(30000, 3)},
                                                 {"negative.pak", pattern(50000, 4)},
                                                 {"chunked.pak", pattern(70000, 5)}};
    std::vector<patchFile> files;
    for (const auto& [path, body] : bodies)
        files.push_back(entryFor(path, body));
    // The listed sizes become far too small (10 for 90000 bytes), far too large and negative;
    // "right.pak" and "chunked.pak" keep the true ones. The pass must succeed all the same, so the
    // sizes guide only the figures.
    for (auto& f : files) {
        if (f.Path == "small.pak")
            f.Size = 10;
        else if (f.Path == "large.pak")
            f.Size = 5'000'000'000'000;
        else if (f.Path == "negative.pak")
            f.Size = -7;
    }
    writeFile(dir / "inst/current.pak", "current");
    // Already current, so the file count stays at five of six entries and its 7 bytes must not
    // show in the download's total.
    files.push_back(entryFor("current.pak", "current"));
    const std::string manifest = test::manifestOf(files);

    // The handler reads the manifest and the bodies by reference. They are declared before the
    // server and so outlive it, and they aren't changed once it runs.
    rawTestServer server([&](test::rawConnection& c) {
        const std::string& head = c.requestHead();
        // Takes the target from between the first two spaces of the request line: "GET
        // /patch/right.pak HTTP/1.1" gives "/patch/right.pak", and the part after the last slash
        // is the key in the table.
        const std::size_t from = head.find(' ') + 1;
        const std::string target = head.substr(from, head.find(' ', from) - from);
        const std::string name = target.substr(target.rfind('/') + 1);
        const std::string body = name == "manifest.json" ? manifest : bodies.at(name);
        const bool chunked = name == "chunked.pak";
        if (!c.send(chunked ? rawTestServer::head(200, {{"Transfer-Encoding", "chunked"}}, -1)
                            : rawTestServer::head(200, {}, static_cast<long long>(body.size()))))
            return;
        for (std::size_t at = 0; at < body.size(); at += 8192) {
            const std::string piece = body.substr(at, 8192);
            char size[16];
            // In chunked coding each piece is preceded by its length in hex: 8192 bytes go out as
            // "2000", a line end, the data and another line end. A chunk of length 0 closes the
            // body.
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            // A failed pause or send means the client has gone, so the answer is dropped rather
            // than continued.
            if (!c.pause(3ms) || !c.send(chunked ? size + piece + "\r\n" : piece))
                return;
        }
        if (chunked)
            c.send("0\r\n\r\n");
    });

    progressMeter meter;
    std::vector<progressSnapshot> seen, atEnd;
    std::atomic<bool> running{true};
    // Watches the meter from a second thread while the pass runs. Only this thread touches the
    // list of snapshots until it has been joined, so the list needs no lock.
    std::thread sampler([&] {
        while (running.load()) {
            seen.push_back(meter.snapshot());
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::string> texts;
    status st = applyPatches(
        server.url("/patch"), dir / "inst",
        [&](const std::string& t) {
            texts.push_back(t);
            // The meter falls back to idle when the pass ends, so the final figures have to be
            // taken inside the last report, while they still stand.
            atEnd.push_back(meter.snapshot());
        },
        passContext{nullptr, &meter});
    // The sampler is stopped and joined before the first ASSERT. A failing ASSERT returns from the
    // function, and destroying a thread that hasn't been joined would end the whole program.
    running.store(false);
    sampler.join();
    ASSERT_FALSE(st) << st->text();
    ASSERT_EQ(texts.back(), done(5));

    // 60000 + 90000 + 30000 + 50000 + 70000 = 300000 bytes: the sum of what was sent, whatever the
    // manifest claimed.
    std::uint64_t all = 0;
    for (const auto& [path, body] : bodies)
        all += body.size();
    const progressSnapshot& last = atEnd.back();
    EXPECT_EQ(last.phase, passPhase::download);
    EXPECT_EQ(last.done, all) << "every byte counted once";
    EXPECT_EQ(last.total, all) << "the figures end at the total";
    EXPECT_EQ(last.fileIndex, 5u);
    EXPECT_EQ(last.fileCount, 5u);
    EXPECT_EQ(meter.snapshot().phase, passPhase::idle) << "nothing shows once the pass is over";

    std::size_t downloads = 0, withLength = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const progressSnapshot& s = seen[i];
        EXPECT_LE(s.done, s.total) << "snapshot " << i;
        // A negative total stands for an unknown length, as with a chunked body, and must be ruled
        // out before the cast to an unsigned type.
        if (s.fileTotal >= 0) {
            EXPECT_LE(s.fileDone, std::uint64_t(s.fileTotal)) << "snapshot " << i;
            ++withLength;
        }
        // Figures may only be compared within one phase, since the count starts again when the
        // check gives way to the download.
        if (i > 0 && s.phase == seen[i - 1].phase) {
            EXPECT_GE(s.done, seen[i - 1].done) << "snapshot " << i;
        }
        downloads += s.phase == passPhase::download;
    }
    // The bodies make 39 pieces with 3 ms before each, at least 117 ms in total, against a sample
    // about every millisecond, so 20 leaves room for a busy machine.
    EXPECT_GT(downloads, 20u) << "the throttled downloads were watched while they ran";
    EXPECT_GT(withLength, 0u) << "Content-Length reached the figures";
}

// A size of 2^62 in the manifest, and a Content-Length of as much beside a chunked body (which
// libcurl ignores): neither is believed, the total stays unknown instead of promising petabytes.
TEST(PassProgress, SizesThePassHasReasonToDoubtCountAsUnknown)
{
    test::scratchFolder dir("progress-doubt");
    const std::string body = pattern(60000, 7);
    patchFile entry = entryFor("big.pak", body);
    // 2^62 is 4611686018427387904, the same number the server puts into Content-Length below. It
    // still fits a signed 64-bit value, so it can't be dismissed as an overflow; the pass has to
    // doubt it for its size.
    entry.Size = std::int64_t(1) << 62;
    const std::string manifest = test::manifestOf({entry});
    rawTestServer server([&](test::rawConnection& c) {
        const bool isManifest = c.requestHead().find("manifest.json") != std::string::npos;
        if (isManifest) {
            c.send(rawTestServer::head(200, {}, static_cast<long long>(manifest.size())) + manifest);
            return;
        }
        if (!c.send(rawTestServer::head(
                200, {{"Transfer-Encoding", "chunked"}, {"Content-Length", "4611686018427387904"}}, -1)))
            return;
        for (std::size_t at = 0; at < body.size(); at += 8192) {
            const std::string piece = body.substr(at, 8192);
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            if (!c.pause(3ms) || !c.send(size + piece + "\r\n"))
                return;
        }
        c.send("0\r\n\r\n");
    });
    progressMeter meter;
    std::vector<progressSnapshot> seen;
    std::atomic<bool> running{true};
    std::thread sampler([&] {
        while (running.load()) {
            seen.push_back(meter.snapshot());
            std::this_thread::sleep_for(1ms);
        }
    });
    status st = applyPatches(server.url("/patch"), dir / "inst", nullptr, passContext{nullptr, &meter});
    running.store(false);
    sampler.join();
    ASSERT_FALSE(st) << st->text();
    EXPECT_EQ(contentOf(dir / "inst/big.pak"), body);
    std::size_t downloading = 0;
    for (const auto& s : seen) {
        // Once the one file has finished, its true length is known and the total may be shown as
        // such. Only snapshots taken before that must call it unknown.
        if (s.phase != passPhase::download || s.filesDone == 1)
            continue;
        ++downloading;
        EXPECT_FALSE(s.totalKnown) << s.total;
        // With no size to believe, the total may grow only with the bytes that have arrived, so it
        // can't exceed the 60000 of the body.
        EXPECT_LE(s.total, body.size());
        EXPECT_EQ(s.fileTotal, -1);
        // A time left can't be worked out without a known total, so the caption must not contain
        // the word for it.
        EXPECT_EQ(progressCaption(s, 1000.0).find("남음"), std::string::npos);
    }
    // 60000 bytes make eight pieces with 3 ms before each, about 24 ms of download to sample. The
    // bound also makes sure the checks inside the loop have run.
    EXPECT_GT(downloading, 5u);
}

TEST(PassProgress, CheckPhaseCountsTheBytesOfTheListedLocalFiles)
{
    test::scratchFolder dir("progress-check");
    httpTestServer server;
    // Large enough that hashing them is watched on its way.
    const std::string a = pattern(24 << 20, 1), b = pattern(16 << 20, 2);
    writeFile(dir / "inst/a.pak", a);
    writeFile(dir / "inst/b.pak", b);
    writeFile(dir / "inst/unlisted.pak", pattern(999999, 3));
    // No bodies are published. If either of the big files were wrongly judged stale, the pass
    // would stop there with a 404 naming that file, and the text expected below would not match.
    test::publish(server, {entryFor("a.pak", a), entryFor("b.pak", b), entryFor("missing.pak", "x")}, {});

    progressMeter meter;
    std::vector<progressSnapshot> seen;
    std::atomic<bool> running{true};
    std::thread sampler([&] {
        while (running.load()) {
            seen.push_back(meter.snapshot());
            std::this_thread::sleep_for(1ms);
        }
    });
    // The missing file is not on the server: the pass ends at its download, after the check.
    status st = applyPatches(server.url("/patch"), dir / "inst", nullptr, passContext{nullptr, &meter});
    running.store(false);
    sampler.join();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), "missing.pak: HTTP 404");
    EXPECT_EQ(meter.snapshot().phase, passPhase::idle);

    std::vector<progressSnapshot> check;
    for (const auto& s : seen)
        if (s.phase == passPhase::check)
            check.push_back(s);
    ASSERT_GE(check.size(), 2u) << "the check phase was watched while it ran";
    for (std::size_t i = 0; i < check.size(); ++i) {
        // The total is 24 MiB + 16 MiB = 41943040 bytes from the first snapshot of the phase on,
        // so the sizes have to be summed before hashing starts. The unlisted file's 999999 bytes
        // and the missing file add nothing.
        EXPECT_EQ(check[i].total, a.size() + b.size()) << "listed local files only";
        EXPECT_LE(check[i].done, check[i].total);
        if (i > 0) {
            EXPECT_GE(check[i].done, check[i - 1].done);
        }
    }
}

} // namespace
} // namespace sorvan
