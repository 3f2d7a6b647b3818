// The update pass against a local HTTP server: what is on disk after every kind of outcome, and
// what the pass reports, asks for and changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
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

#include "base/log.h"
#include "manifest/manifest.h"
#include "base/paths.h"
#include "platform/native_paths.h"
#include "update/blockmap.h"
#include "base/install_layout.h"
#include "update/fileindex.h"
#include "update/keptmanifest.h"
#include "update/partrecord.h"
#include "update/patch.h"
#include "platform/platform.h"
#include "update/progress.h"
#include "update/sha256.h"
#include "signatures.h"
#include "testserver.h"
#include "updatefixture.h"

namespace sorvan {
namespace {

using namespace std::chrono_literals;
using test::contentOf;
using test::entryFor;
using test::exists;
using test::httpTestServer;
using test::pattern;
using test::rangedFile;
using test::rawTestServer;
using test::testRequest;
using test::testResponse;
using test::writeFile;

const std::string checking = "업데이트 확인 중…";
const std::string upToDate = "최신 버전입니다.";
const std::string mismatch = "해시 불일치";

std::string downloading(int i, int n)
{
    return "업데이트 다운로드 " + std::to_string(i) + "/" + std::to_string(n) + "…";
}
std::string done(int n) { return "업데이트 완료 (" + std::to_string(n) + "개) — 실행합니다."; }

// ---- applyPatches --------------------------------------------------------------------------

class ApplyPatches : public ::testing::Test {
protected:
    std::string patch() const { return server_.url("/patch"); }
    std::string local(const std::string& rel) const { return dir_ / ("inst/" + rel); }
    std::string folder() const { return dir_ / "inst"; }

    // File requests (the manifest aside) in order of arrival.
    std::vector<std::string> fileRequests() const
    {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            if (r.target != "/patch/manifest.json")
                out.push_back(r.target);
        return out;
    }

    status pass(test::reportLog& log) { return applyPatches(patch(), folder(), log.reporter()); }
    // A pass over `downloads` connections (one: each file after the one before).
    status pass(test::reportLog& log, std::size_t downloads)
    {
        passContext context;
        context.downloads = downloads;
        return applyPatches(patch(), folder(), log.reporter(), context);
    }

    test::scratchFolder dir_{"apply"};
    httpTestServer server_;
};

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
        EXPECT_TRUE(fileRequests().empty());
    }
}

TEST_F(ApplyPatches, ManifestFailureReportsOnlyTheStart)
{
    writeFile(local("a.pak"), "old");
    auto before = test::snapshot(dir_.path());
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
        const std::string& file = order[0].size() < order[1].size() ? order[0] : order[1];
        EXPECT_EQ(st->text(), file + ": its temporary file \"" + file + ".part\" is listed too");
        EXPECT_EQ(log.texts, std::vector<std::string>{checking});
        EXPECT_EQ(test::snapshot(dir_.path()), before);
        EXPECT_TRUE(fileRequests().empty());
    }

    // Once the temporary name's file is current and the other is not listed, all is as usual.
    const std::map<std::string, std::string> alone = {{"a.part", "body of a.part"}};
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
        test::publish(server_, {entryFor("a.bin", "new a"), entryFor(c.path, "theirs")},
                      {{"a.bin", "new a"}, {c.path, "theirs"}});
        writeFile(local("a.bin"), "old a");
        auto before = test::snapshot(dir_.path());
        test::reportLog log;
        status st = pass(log);
        if (c.onlyOnWindows && !windows) {
            ASSERT_FALSE(st) << st->text();
            EXPECT_EQ(contentOf(local(c.path)), "theirs");
            platform::removeEntry(local(c.path));
            platform::removeEntry(parentPath(local(c.path)));
            continue;
        }
        ASSERT_TRUE(st);
        EXPECT_EQ(st->kind(), errorKind::malformed);
        EXPECT_EQ(st->text(), std::string(c.path) + ": a name the launcher keeps for itself");
        EXPECT_EQ(log.texts, std::vector<std::string>{checking});
        EXPECT_TRUE(fileRequests().empty());
        EXPECT_EQ(test::snapshot(dir_.path()), before);
    }
}

// The running launcher's "<launcher>.old" (where Windows moves it aside) is one of them.
TEST(OwnNames, TheLaunchersAsideNameIsRefused)
{
    const std::string exe = platform::executablePath();
    const std::size_t cut = exe.find_last_of("/\\");
    const std::string folder = exe.substr(0, cut), name = exe.substr(cut + 1);
    for (const std::string& listed : {name + ".old", name + ".3.old"}) {
        SCOPED_TRACE(listed);
        httpTestServer server;
        test::publish(server, {entryFor(listed, "theirs")}, {{listed, "theirs"}});
        test::reportLog log;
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
    const bool windows = nativeFlavour() == pathFlavour::windows;
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        test::scratchFolder inst{"names"};
        std::vector<patchFile> files;
        std::map<std::string, std::string> bodies;
        for (const auto& p : c.paths) {
            bodies[p] = "body of " + p;
            files.push_back(entryFor(p, bodies[p]));
        }
        test::publish(server_, files, bodies);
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
        bodies[paths[i]] = pattern(1000 + 70000 * i, i);
        files.push_back(entryFor(paths[i], bodies[paths[i]]));
    }
    writeFile(local("one.pak"), "old one");
    writeFile(local("two.pak"), bodies["two.pak"]);
    writeFile(local("four.pak"), bodies["four.pak"]);
    test::publish(server_, files, bodies);

    // Over one connection, each report must be posted before its own download starts and after
    // the previous ended.
    std::vector<std::size_t> requestsAtReport;
    std::vector<std::string> texts;
    passContext oneAtATime;
    oneAtATime.downloads = 1;
    status st = applyPatches(
        patch(), folder(),
        [&](const std::string& t) {
            texts.push_back(t);
            requestsAtReport.push_back(fileRequests().size());
        },
        oneAtATime);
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

    test::reportLog again;
    ASSERT_FALSE(pass(again));
    EXPECT_EQ(again.texts, (std::vector<std::string>{checking, upToDate}));
}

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
    status st = pass(log, 1);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), "f3.pak: HTTP 404");
    ASSERT_NE(st->cause(), nullptr);
    EXPECT_EQ(st->cause()->text(), "HTTP 404");
    EXPECT_EQ(log.texts, (std::vector<std::string>{checking, downloading(1, 4), downloading(2, 4), downloading(3, 4)}));
    // A failed pass leaves the installation as it was: the files that arrived wait as verified
    // parts for the next pass, which puts them in place without asking for them again.
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(contentOf(local("f" + std::to_string(i) + ".pak")), "old " + std::to_string(i));
    EXPECT_EQ(contentOf(local("f1.pak.part")), "new 1");
    EXPECT_EQ(contentOf(local("f2.pak.part")), "new 2");
    EXPECT_EQ(server_.hits("/patch/f4.pak"), 0u);
    test::publish(server_, files, {{"f1.pak", "new 1"}, {"f2.pak", "new 2"}, {"f3.pak", "new 3"}, {"f4.pak", "new 4"}});
    ASSERT_FALSE(pass(log, 1));
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(contentOf(local("f" + std::to_string(i) + ".pak")), "new " + std::to_string(i));
    EXPECT_EQ(server_.hits("/patch/f1.pak"), 1u);
    EXPECT_EQ(server_.hits("/patch/f2.pak"), 1u);
}

// Several files at once: no more transfers than asked for and all of them busy, the status line's
// count only moving forward, each file in place.
TEST_F(ApplyPatches, SeveralFilesDownloadAtOnce)
{
    std::vector<patchFile> files;
    std::map<std::string, std::string> bodies;
    for (int i = 0; i < 8; ++i) {
        const std::string p = "f" + std::to_string(i) + ".pak";
        bodies[p] = pattern(20000 + static_cast<std::size_t>(i), static_cast<unsigned>(i));
        files.push_back(entryFor(p, bodies[p]));
    }
    test::publish(server_, files, bodies);
    auto running = std::make_shared<std::atomic<int>>(0);
    auto most = std::make_shared<std::atomic<int>>(0);
    for (const auto& [p, body] : bodies)
        server_.serve("/patch/" + p, [running, most, body = body](const testRequest&) {
            const int now = ++*running;
            for (int seen = most->load(); now > seen && !most->compare_exchange_weak(seen, now);)
                ;
            std::this_thread::sleep_for(150ms);
            --*running;
            return testResponse{200, body};
        });
    test::reportLog log;
    ASSERT_FALSE(pass(log, 4));
    EXPECT_EQ(most->load(), 4);
    std::vector<std::string> expected{checking};
    for (int i = 1; i <= 8; ++i)
        expected.push_back(downloading(i, 8));
    expected.push_back(done(8));
    EXPECT_EQ(log.texts, expected);
    EXPECT_LE(server_.connections(), 5u) << "the manifest's, and one kept by each of four transfers";
    for (const auto& [p, body] : bodies)
        EXPECT_EQ(contentOf(local(p)), body) << p;
}

// Two transfers fail at the same moment while two others run: one failure is the pass's, the
// running ones stop, nothing further starts, and nothing is left half-written: every file is old
// or new, every part stands beside its record.
TEST_F(ApplyPatches, TwoFailuresAtOnceReportOneAndLeaveNothingHalfWritten)
{
    std::vector<patchFile> files;
    std::map<std::string, std::string> bodies;
    const std::string names[] = {"a.pak", "b.pak", "c.pak", "d.pak", "e.pak", "f.pak"};
    for (const auto& p : names) {
        bodies[p] = pattern(p < std::string("c") ? 1000 : 3000000, static_cast<unsigned>(p[0]));
        files.push_back(entryFor(p, bodies[p]));
        writeFile(local(p), "old " + p);
    }
    test::publish(server_, files, bodies);
    struct meeting {
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0;
        void wait()
        {
            std::unique_lock lock(m);
            ++arrived;
            cv.notify_all();
            cv.wait_for(lock, 5s, [&] { return arrived >= 2; });
        }
    };
    auto both = std::make_shared<meeting>();
    server_.serve("/patch/a.pak", [both](const testRequest&) {
        both->wait();
        return testResponse{404, ""};
    });
    server_.serve("/patch/b.pak", [both](const testRequest&) {
        both->wait();
        return testResponse{200, "not the listed bytes"};
    });
    for (const std::string p : {"c.pak", "d.pak"}) {
        testResponse slow;
        slow.stream = [body = bodies[p]](std::size_t i, std::string& piece) {
            const std::size_t step = 64 * 1024;
            if (i * step >= body.size())
                return false;
            std::this_thread::sleep_for(20ms);
            piece = body.substr(i * step, step);
            return true;
        };
        server_.serve("/patch/" + p, slow);
    }
    test::reportLog log;
    status st = pass(log, 4);
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->text() == "a.pak: HTTP 404" || st->text() == "b.pak: " + mismatch) << st->text();
    // A part holds the first bytes of what the server sent: b's may be kept, stopped before its
    // digest could be checked, and is then held to it by the next pass.
    std::map<std::string, std::string> sent = bodies;
    sent["b.pak"] = "not the listed bytes";
    EXPECT_EQ(server_.hits("/patch/e.pak"), 0u);
    EXPECT_EQ(server_.hits("/patch/f.pak"), 0u);
    const auto left = test::snapshot(folder());
    for (const auto& [rel, content] : left) {
        if (bodies.count(rel)) {
            EXPECT_TRUE(content == "old " + rel) << rel << " was replaced (" << content.size() << " bytes)";
        } else if (rel.size() > 5 && rel.compare(rel.size() - 5, 5, ".part") == 0) {
            const std::string target = rel.substr(0, rel.size() - 5);
            EXPECT_TRUE(left.count(rel + ".resume")) << rel << " stands without its record";
            EXPECT_EQ(content, sent[target].substr(0, content.size())) << rel;
        } else {
            EXPECT_EQ(rel.substr(rel.size() - 12), ".part.resume") << rel;
        }
    }
}

// A busy server (429, 503) is asked again after the wait it names, with fewer transfers at once;
// one that stays busy fails the pass with its status.
TEST_F(ApplyPatches, ABusyServerIsAskedAgainAfterItsWait)
{
    test::publish(server_, {entryFor("f.pak", "content")}, {{"f.pak", "content"}});
    auto asked = std::make_shared<std::atomic<int>>(0);
    server_.serve("/patch/f.pak", [asked](const testRequest&) {
        if (++*asked == 1) {
            testResponse busy{503, ""};
            busy.headers = {{"Retry-After", "1"}};
            return busy;
        }
        return testResponse{200, "content"};
    });
    capturedLog captured;
    test::reportLog log;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_FALSE(pass(log, 4));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(asked->load(), 2);
    EXPECT_EQ(contentOf(local("f.pak")), "content");
    EXPECT_NE(captured.text().find("download f.pak: server busy (503), waiting 1 s; 1 connection(s) from now on"),
              std::string::npos)
        << captured.text();

    server_.serve("/patch/f.pak", [](const testRequest&) {
        testResponse busy{429, ""};
        busy.headers = {{"Retry-After", "0"}};
        return busy;
    });
    writeFile(local("f.pak"), "old");
    status st = pass(log, 4);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), "f.pak: HTTP 429");
    EXPECT_EQ(server_.hits("/patch/f.pak"), 2u + 5u);
}

// A cache in front of the server that still holds last week's bytes at a path: the pass asks once
// more past it and ends right at once. Caches differ in what gets past them: some go to the
// server when the request says "Cache-Control: no-cache" (Squid, Apache), others only for an
// address they never stored (Varnish, nginx's proxy_cache).
TEST_F(ApplyPatches, AStaleCacheIsAskedPastOnceAndThePassEndsRight)
{
    const std::string fresh = pattern(70000, 1), stale = pattern(70000, 2);
    struct cacheCase {
        const char* name;
        bool honoursNoCache; // else: only a new address gets past it
    };
    for (const cacheCase c :
         {cacheCase{"a cache that honours no-cache", true}, cacheCase{"a cache keyed by address", false}}) {
        SCOPED_TRACE(c.name);
        httpTestServer server;
        test::publish(server, {entryFor("data/a.pak", fresh)}, {});
        server.serve("/patch/data/a.pak", [&, c](const testRequest& r) {
            const bool past = c.honoursNoCache ? r.header("Cache-Control") == "no-cache" : r.target != r.path();
            return testResponse{200, past ? fresh : stale};
        });
        platform::removeEntry(local("data/a.pak"));
        test::reportLog log;
        status st = applyPatches(server.url("/patch"), folder(), log.reporter());
        ASSERT_FALSE(st) << st->text();
        EXPECT_EQ(contentOf(local("data/a.pak")), fresh);
        std::vector<std::string> asked;
        for (const auto& r : server.requests())
            if (r.path() == "/patch/data/a.pak")
                asked.push_back(r.target + (r.hasHeader("Cache-Control") ? " no-cache" : ""));
        EXPECT_EQ(asked, (std::vector<std::string>{"/patch/data/a.pak",
                                                   "/patch/data/a.pak?sha256=" + sha256Hex(fresh) + " no-cache"}));
    }
}

// A manifest that names a folder of objects: every file, range and continuation comes from the
// object's address (its digest), and a part cut short is continued from there by the next pass,
// with no validator (an object's bytes never change).
TEST_F(ApplyPatches, ObjectsAreFetchedByTheirDigestAndContinuedAcrossPasses)
{
    const std::string body = pattern(300000, 3);
    const patchFile entry = entryFor("data/big.pak", body);
    const std::string object = "/patch/objects/" + entry.Sha256.substr(0, 2) + "/" + entry.Sha256;
    std::string manifest = test::manifestOf({entry});
    manifest.insert(1, "\"objects\": \"objects\", ");
    server_.serve("/patch/manifest.json", testResponse{200, manifest});
    rangedFile cut{body};
    cut.cutAfter = 120000;
    server_.serve(object, [cut](const testRequest& r) { return cut.answer(r); });
    test::reportLog log;
    status st = pass(log);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind(), errorKind::unreachable) << st->text();
    auto record = readPartRecord(local("data/big.pak") + installLayout::resumeSuffix);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->url, "object " + entry.Sha256);
    EXPECT_EQ(record->validator, "");

    rangedFile whole{body};
    server_.serve(object, [whole](const testRequest& r) { return whole.answer(r); });
    ASSERT_FALSE(pass(log));
    EXPECT_EQ(contentOf(local("data/big.pak")), body);
    std::vector<std::string> asked;
    for (const auto& r : server_.requests()) {
        if (r.target == "/patch/manifest.json")
            continue;
        asked.push_back(r.target + " " + r.header("Range"));
        EXPECT_FALSE(r.hasHeader("If-Range"));
    }
    EXPECT_EQ(asked, (std::vector<std::string>{object + " ", object + " bytes=" + std::to_string(120000) + "-"}));
}

// The manifest is asked for again only conditionally: a 304 reuses the kept copy (checked as a
// fresh one would be); a kept copy that no longer holds is never taken, and the server's own is
// asked for anew.
TEST(KeptManifest, ReusedOnAnUnchangedAnswerAndRefusedWhenItNoLongerHolds)
{
    test::scratchFolder dir("kept");
    const std::string folder = dir / "inst";
    ASSERT_FALSE(platform::makeDirs(folder));
    httpTestServer server;
    const std::string doc = test::signedFixture("patch/manifest.json");
    const std::string sig = test::signedFixture("patch/manifest.json.minisig");
    auto conditional = [](std::string body, std::string etag) {
        return [body, etag](const testRequest& r) {
            testResponse a{200, body};
            a.headers = {{"ETag", etag}};
            if (r.header("If-None-Match") == etag)
                a = testResponse{304, ""};
            return a;
        };
    };
    server.serve("/patch/manifest.json", conditional(doc, "\"m1\""));
    server.serve("/patch/manifest.json.minisig", conditional(sig, "\"s1\""));
    server.serve("/patch/data/signed.bin", testResponse{200, test::signedFixture("patch/data/signed.bin")});
    const documentTrust trust = test::fixtureTrust();
    passContext context;
    context.trust = &trust;
    auto askedFor = [&](std::size_t from) {
        std::vector<std::string> out;
        const auto requests = server.requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            const auto& r = requests[i];
            if (r.path().find("manifest.json") != std::string::npos)
                out.push_back(r.target + " " + r.header("If-None-Match") + " " + r.header("Cache-Control"));
        }
        return out;
    };

    ASSERT_FALSE(applyPatches(server.url("/patch"), folder, nullptr, context));
    EXPECT_EQ(askedFor(0),
              (std::vector<std::string>{"/patch/manifest.json.minisig  no-cache", "/patch/manifest.json  no-cache"}));
    std::size_t mark = server.requests().size();
    capturedLog log;
    ASSERT_FALSE(applyPatches(server.url("/patch"), folder, nullptr, context));
    EXPECT_EQ(askedFor(mark), (std::vector<std::string>{"/patch/manifest.json.minisig \"s1\" no-cache",
                                                        "/patch/manifest.json \"m1\" no-cache"}));
    EXPECT_NE(log.text().find("manifest.json: unchanged (304), the kept copy taken"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("manifest.json: signature good"), std::string::npos) << log.text();

    // A kept copy changed on the disk: its signature no longer holds; the server's is taken.
    auto kept = platform::readWholeFile(keptManifestPath(folder));
    ASSERT_TRUE(kept.ok());
    std::string damaged = *kept;
    damaged[damaged.find("data/signed.bin")] = 'D';
    ASSERT_FALSE(platform::writeWholeFile(keptManifestPath(folder), damaged));
    mark = server.requests().size();
    status st = applyPatches(server.url("/patch"), folder, nullptr, context);
    ASSERT_FALSE(st) << st->text();
    EXPECT_EQ(askedFor(mark),
              (std::vector<std::string>{"/patch/manifest.json.minisig \"s1\" no-cache",
                                        "/patch/manifest.json \"m1\" no-cache",
                                        "/patch/manifest.json.minisig  no-cache", "/patch/manifest.json  no-cache"}));
    EXPECT_NE(log.text().find("manifest.json: the kept copy is not taken"), std::string::npos) << log.text();
    EXPECT_EQ(contentOf(keptManifestPath(folder)), *kept) << "kept anew, whole";
}

// A power cut cannot be staged here; the order of what reaches the disk can be watched: every
// downloaded file is flushed before the index that vouches for it is written.
TEST_F(ApplyPatches, DownloadedFilesReachTheDiskBeforeTheIndexThatVouchesForThem)
{
    std::vector<patchFile> files;
    std::map<std::string, std::string> bodies;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "d/f" + std::to_string(i) + ".pak";
        bodies[name] = pattern(1000 + i, static_cast<unsigned>(i));
        files.push_back(entryFor(name, bodies[name]));
    }
    test::publish(server_, files, bodies);
    ASSERT_FALSE(platform::makeDirs(folder()));
    std::vector<std::pair<std::string, std::string>> events;
    std::mutex eventsMutex; // files are flushed several at once, from the pass's workers
    platform::watchDiskOrder([&](std::string_view what, const std::string& path) {
        std::lock_guard lock(eventsMutex);
        events.emplace_back(std::string(what), path);
    });
    test::reportLog log;
    status st = pass(log);
    platform::watchDiskOrder({});
    ASSERT_FALSE(st) << st->text();
    const std::string index = verifiedIndexPath(folder());
    auto written = std::find(events.rbegin(), events.rend(), std::pair<std::string, std::string>{"written", index});
    ASSERT_NE(written, events.rend()) << "the index was written";
    // What happened before the last writing of the index.
    const std::vector<std::pair<std::string, std::string>> before(events.begin(), std::prev(written.base()));
    for (const auto& f : files) {
        const auto flushed = std::pair<std::string, std::string>{"flushed", *localPath(folder(), f.Path)};
        EXPECT_NE(std::find(before.begin(), before.end(), flushed), before.end()) << f.Path;
    }
}

// Busy answers on every file: the pass waits as asked, but no more than its budget in all, then
// fails as any failed update does (the installed client starts) instead of waiting file after file.
TEST_F(ApplyPatches, BusyWaitsEndAtThePassesBudget)
{
    std::vector<patchFile> files;
    std::map<std::string, std::string> bodies;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "f" + std::to_string(i) + ".pak";
        files.push_back(entryFor(name, "content " + name));
        bodies[name] = "content " + name;
    }
    test::publish(server_, files, bodies);
    for (const auto& f : files)
        server_.serve("/patch/" + f.Path, [](const testRequest&) {
            testResponse busy{503, ""};
            busy.headers = {{"Retry-After", "1"}};
            return busy;
        });
    passContext context;
    context.downloads = 1;
    context.limits.busyBudget = 2500ms;
    test::reportLog log;
    const auto start = std::chrono::steady_clock::now();
    status st = applyPatches(patch(), folder(), log.reporter(), context);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind(), errorKind::httpStatus);
    EXPECT_EQ(st->text(), "f0.pak: server busy (503) after the pass waited 2 s for busy answers, its most");
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 4s) << "two waits of a second, not four waits for each file";
}

// Small files that each arrive within the slow-line window but at a trickle: the rule's window
// runs on across the connection's files, so the pass fails as one big trickle would.
TEST_F(ApplyPatches, ATrickleOfSmallFilesFailsTheSlowLineRule)
{
    std::vector<patchFile> files;
    std::map<std::string, std::string> bodies;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "s" + std::to_string(i) + ".pak";
        bodies[name] = pattern(300, static_cast<unsigned>(i));
        files.push_back(entryFor(name, bodies[name]));
    }
    test::publish(server_, files, bodies);
    for (const auto& [name, body] : bodies)
        server_.serve("/patch/" + name, [body = body](const testRequest&) {
            testResponse slow{200, {}};
            slow.stream = [body](std::size_t i, std::string& piece) {
                if (i * 10 >= body.size())
                    return false;
                std::this_thread::sleep_for(20ms);
                piece = body.substr(i * 10, 10);
                return true;
            };
            return slow;
        });
    passContext context;
    context.downloads = 1;
    context.limits.slowBytes = 1000;
    context.limits.slowWindow = 1s;
    test::reportLog log;
    const auto start = std::chrono::steady_clock::now();
    status st = applyPatches(patch(), folder(), log.reporter(), context);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind(), errorKind::unreachable);
    EXPECT_NE(st->text().find("fewer than 1000 bytes received in 1 s"), std::string::npos) << st->text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "each file alone would pass: 0.6 s a file, 6 s in all";
}

// A big file that changed in places: its block map lets the pass take what the old copy holds and
// fetch the rest as ranges; a server or a map that does not play along costs a whole download,
// never a wrong byte.
TEST_F(ApplyPatches, ABigFileThatChangedInPlacesIsBuiltFromItsOldCopy)
{
    const std::uint32_t b = 4096;
    const std::string old = pattern(600 * b + 123, 21);
    std::string fresh = old;
    for (std::size_t at : {std::size_t(10 * b + 5), std::size_t(200 * b), std::size_t(450 * b + 999)})
        fresh.replace(at, 3000, pattern(3000, static_cast<unsigned>(at)));
    fresh.insert(300 * b + 17, pattern(5000, 99));
    const std::string mapBytes = encodeBlockMap(mapOf(fresh, b));
    const std::string other = encodeBlockMap(mapOf(old, b));
    using way = rangedFile::way;
    // Built from the old copy (the changed stretches fetched as ranges), taken whole from the
    // answer to the ranges, or fetched whole after the delta gave up.
    enum class end { built, takenWhole, fetchedWhole };
    struct deltaCase {
        const char* name;
        way how;
        std::string served; // the map's bytes as the server has them
        end ends;
    };
    const deltaCase table[] = {
        {"ranges by the book", way::byTheBook, mapBytes, end::built},
        {"a server without ranges", way::ignoresRanges, mapBytes, end::takenWhole},
        {"a 206 for other ranges than asked", way::startsElsewhere, mapBytes, end::fetchedWhole},
        {"a single range where several were asked", way::oneRangeForSeveral, mapBytes, end::built},
        {"wrong bytes in the parts", way::sendsOtherBytes, mapBytes, end::fetchedWhole},
        {"a map of another file", way::byTheBook, other, end::fetchedWhole},
        {"a map cut short", way::byTheBook, mapBytes.substr(0, mapBytes.size() / 2), end::fetchedWhole},
    };
    patchFile entry = entryFor("big.pak", fresh);
    entry.BlockMap = sha256Hex(mapBytes);
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        httpTestServer server;
        test::publish(server, {entry}, {});
        rangedFile file{fresh};
        file.how = c.how;
        server.serve("/patch/big.pak", [file](const testRequest& r) { return file.answer(r); });
        server.serve("/patch/blockmaps/" + entry.Sha256, testResponse{200, c.served});
        writeFile(local("big.pak"), old);
        capturedLog log;
        test::reportLog reports;
        status st = applyPatches(server.url("/patch"), folder(), reports.reporter());
        ASSERT_FALSE(st) << st->text();
        EXPECT_EQ(contentOf(local("big.pak")), fresh);
        EXPECT_FALSE(exists(local("big.pak.part")));
        std::size_t ranged = 0, whole = 0;
        for (const auto& r : server.requests())
            if (r.path() == "/patch/big.pak")
                ++(r.hasHeader("Range") ? ranged : whole);
        switch (c.ends) {
        case end::built:
            EXPECT_EQ(whole, 0u);
            if (c.how == way::byTheBook) {
                EXPECT_EQ(ranged, 1u)
                    << "three changed stretches, the insertion and the short last block, in one request";
            } else {
                EXPECT_GT(ranged, 2u) << "the refused request, then one request per stretch";
            }
            EXPECT_NE(log.text().find("download big.pak: "), std::string::npos);
            EXPECT_NE(log.text().find(" bytes taken from the old copy, "), std::string::npos) << log.text();
            break;
        case end::takenWhole:
            EXPECT_EQ(whole, 0u);
            EXPECT_EQ(ranged, 1u) << "the whole file that answered the ranges is never asked for again";
            EXPECT_NE(log.text().find("download big.pak: the server sent the whole file for its ranges"),
                      std::string::npos)
                << log.text();
            break;
        case end::fetchedWhole:
            EXPECT_EQ(whole, 1u);
            EXPECT_NE(log.text().find("download big.pak: no delta, fetched whole"), std::string::npos) << log.text();
            break;
        }
    }
}

TEST_F(ApplyPatches, EmptyDigestMeansCurrentWhenMissingAndStaleWhenPresent)
{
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
    test::publish(
        server_,
        {entryFor("dup.pak", a), entryFor("/dup.pak", b), entryFor("same.pak", "S"), entryFor("same.pak", "S")},
        {{"dup.pak", a}, {"/dup.pak", b}, {"same.pak", "S"}});
    writeFile(local("dup.pak"), "old");
    writeFile(local("same.pak"), "old");

    test::reportLog first;
    ASSERT_FALSE(pass(first, 1)); // one connection: the requests in the manifest's order
    // Both "same.pak" entries were stale when judged, so both are fetched: the second from the
    // verified part the first left, waiting for its place.
    EXPECT_EQ(first.texts.back(), done(4));
    EXPECT_EQ(fileRequests(), (std::vector<std::string>{"/patch/dup.pak", "/patch//dup.pak", "/patch/same.pak"}));
    EXPECT_EQ(contentOf(local("dup.pak")), b);

    // Two digests for one path: one of them is stale on every pass.
    test::reportLog second;
    ASSERT_FALSE(pass(second));
    EXPECT_EQ(second.texts, (std::vector<std::string>{checking, downloading(1, 1), done(1)}));
    EXPECT_EQ(contentOf(local("dup.pak")), a);
}

TEST_F(ApplyPatches, LeadingSlashAndDotDotInsideNameLocalFilesDirectly)
{
    test::publish(server_, {entryFor("/lead.pak", "L"), entryFor("sub/../direct.pak", "D")},
                  {{"/lead.pak", "L"}, {"sub/../direct.pak", "D"}});
    test::reportLog log;
    status st = pass(log, 1); // one connection: the requests in the manifest's order
    ASSERT_FALSE(st) << st->text();
    EXPECT_EQ(contentOf(local("lead.pak")), "L");
    EXPECT_EQ(contentOf(local("direct.pak")), "D");
    EXPECT_FALSE(exists(local("sub")));
    // The file addresses keep the text as the manifest wrote it.
    EXPECT_EQ(fileRequests(), (std::vector<std::string>{"/patch//lead.pak", "/patch/sub/../direct.pak"}));
}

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
    status st = pass(log, 1); // one connection: the requests in the manifest's order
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
        std::string p = "d" + std::to_string(i % 4) + "/f" + std::to_string(89 - i) + ".pak";
        bodies[p] = pattern(static_cast<std::size_t>(i) * 3001, i);
        files.push_back(entryFor(p, bodies[p]));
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
    ASSERT_FALSE(pass(log, 1));
    EXPECT_EQ(log.texts.back(), done(60));
    EXPECT_EQ(fileRequests(), expected);
    // Over several connections: each stale file once, whichever transfer ends first.
    for (const auto& p : expected)
        writeFile(local(p.substr(7)), "stale");
    const std::size_t before = fileRequests().size();
    test::reportLog parallel;
    ASSERT_FALSE(pass(parallel, 4));
    EXPECT_EQ(parallel.texts.back(), done(60));
    auto again = fileRequests();
    again.erase(again.begin(), again.begin() + static_cast<std::ptrdiff_t>(before));
    std::sort(again.begin(), again.end());
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(again, sorted);
}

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
    ASSERT_EQ(manifestMain({patchDir, "--version", "7"}, out, err), 0) << err.str();
    testResponse doc{200, *contentOf(patchDir + "/manifest.json")};
    doc.contentType = "application/json";
    server_.serve("/patch/manifest.json", doc);
    // The folder as a static server serves it: every file at its path, the objects too.
    for (const auto& e : test::fs::recursive_directory_iterator(test::u8path(patchDir))) {
        if (!e.is_regular_file() || e.path().filename() == "manifest.json")
            continue;
        const std::u8string rel = e.path().lexically_relative(test::u8path(patchDir)).generic_u8string();
        server_.serve(patchURL("/patch", std::string(rel.begin(), rel.end())),
                      testResponse{200, *contentOf(e.path().string())});
    }

    writeFile(local("lin.bin"), "old client");
    writeFile(local("ddraw.ini"), "not listed, kept");
    test::reportLog log;
    status st = pass(log);
    ASSERT_FALSE(st) << st->text();
    EXPECT_EQ(log.texts.back(), done(5));
    auto installed = test::snapshot(folder());
    for (const auto& [p, b] : bodies)
        EXPECT_EQ(installed[p], b) << p;
    EXPECT_EQ(installed["ddraw.ini"], "not listed, kept");
    // Every file came from its object's address, none by path.
    for (const auto& target : fileRequests())
        EXPECT_EQ(target.rfind("/patch/objects/", 0), 0u) << target;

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
        name_ = built.substr(built.find_last_of("/\\") + 1);
        oldBuild_ = contentOf(built).value_or("");
        ASSERT_FALSE(oldBuild_.empty()) << built;
        // Bytes after the image change the file, not what it does.
        newBuild_ = oldBuild_ + "\n-- the next build --\n";
        test::fs::create_directories(test::u8path(folder()));
        test::fs::copy_file(test::u8path(built), test::u8path(exe()));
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
        platform::removeEntry(log);
        if (auto st = platform::startProcess(exe(), {server_.url("/patch")}, folder())) {
            ADD_FAILURE() << st->text();
            return {};
        }
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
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
    for (auto& f : files) {
        if (f.Path == "small.pak")
            f.Size = 10;
        else if (f.Path == "large.pak")
            f.Size = 500'000'000'000;
        else if (f.Path == "negative.pak")
            f.Size = -7;
    }
    writeFile(dir / "inst/current.pak", "current");
    files.push_back(entryFor("current.pak", "current"));
    const std::string manifest = test::manifestOf(files);

    rawTestServer server([&](test::rawConnection& c) {
        const std::string& head = c.requestHead();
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
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            if (!c.pause(3ms) || !c.send(chunked ? size + piece + "\r\n" : piece))
                return;
        }
        if (chunked)
            c.send("0\r\n\r\n");
    });

    progressMeter meter;
    std::vector<progressSnapshot> seen, atEnd;
    std::atomic<bool> running{true};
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
            atEnd.push_back(meter.snapshot());
        },
        passContext{nullptr, &meter});
    running.store(false);
    sampler.join();
    ASSERT_FALSE(st) << st->text();
    ASSERT_EQ(texts.back(), done(5));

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
        if (s.fileTotal >= 0) {
            EXPECT_LE(s.fileDone, std::uint64_t(s.fileTotal)) << "snapshot " << i;
            ++withLength;
        }
        if (i > 0 && s.phase == seen[i - 1].phase) {
            EXPECT_GE(s.done, seen[i - 1].done) << "snapshot " << i;
        }
        downloads += s.phase == passPhase::download;
    }
    EXPECT_GT(downloads, 20u) << "the throttled downloads were watched while they ran";
    EXPECT_GT(withLength, 0u) << "Content-Length reached the figures";
}

// A size of 2^62 in the manifest is past any file a pass takes: refused before anything is fetched.
// A Content-Length of as much beside a chunked body (which libcurl ignores) is not believed: the
// figures stay within what the manifest lists instead of promising petabytes.
TEST(PassProgress, SizesThePassHasReasonToDoubtCountAsUnknown)
{
    test::scratchFolder dir("progress-doubt");
    const std::string body = pattern(60000, 7);
    patchFile entry = entryFor("big.pak", body);
    std::string manifest;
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

    patchFile huge = entry;
    huge.Size = std::int64_t(1) << 62;
    manifest = test::manifestOf({huge});
    status refused = applyPatches(server.url("/patch"), dir / "inst", nullptr);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), errorKind::malformed);
    EXPECT_EQ(refused->text(),
              "big.pak: a listed size of 4611686018427387904 bytes, past the largest file a pass "
              "takes (1099511627776 bytes)");
    EXPECT_EQ(server.connections(), 1u) << "only the manifest was asked for";
    EXPECT_FALSE(exists(dir / "inst/big.pak"));

    manifest = test::manifestOf({entry});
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
        if (s.phase != passPhase::download || s.filesDone == 1)
            continue;
        ++downloading;
        EXPECT_LE(s.total, body.size());
        EXPECT_LE(s.fileTotal, static_cast<std::int64_t>(body.size()));
    }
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
        EXPECT_EQ(check[i].total, a.size() + b.size()) << "listed local files only";
        EXPECT_LE(check[i].done, check[i].total);
        if (i > 0) {
            EXPECT_GE(check[i].done, check[i - 1].done);
        }
    }
}

} // namespace
} // namespace sorvan
