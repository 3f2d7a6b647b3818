// The installation folder's update lock: one holder at a time, in one process and across
// processes, and update passes of two launchers on one folder that never both write it.

#include "update/updatelock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "childprocess.h"
#include "update/patch.h"
#include "platform/platform.h"
#include "updatefixture.h"

namespace sorvan {
namespace {

using namespace std::chrono_literals;
using test::contentOf;
using test::entryFor;
using test::httpTestServer;
using test::testResponse;

bool exists(const std::string& path) { return platform::statPath(path).ok(); }

std::string parentPathOf(const std::string& path) { return path.substr(0, path.find_last_of("/\\")); }

// A file of `pieces` distinct 64 KiB pieces, served piece by piece (chunked), so that a download
// takes a while and two of them overlap.
struct slowFile {
    explicit slowFile(std::size_t pieces) : count(pieces)
    {
        for (std::size_t i = 0; i < count; ++i)
            body += piece(i);
    }
    static std::string piece(std::size_t i)
    {
        std::string p(64 * 1024, static_cast<char>('a' + i % 26));
        p.replace(0, 16, std::to_string(i * 7919 + 1).append(16, '.').substr(0, 16));
        return p;
    }
    std::size_t count;
    std::string body;
};

// Waits up to `limit` for `done`.
template <class F>
bool waitFor(F done, std::chrono::milliseconds limit = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class UpdateLock : public testing::Test {
protected:
    std::string probe = test::besideTestProgram(SORVAN_UPDATE_PROBE);
    test::scratchFolder dir_{"updatelock"};
    std::string inst = dir_ / "inst";
    std::string lockFile = dir_ / "inst/sorvan-update.lock";
    void SetUp() override { test::fs::create_directories(test::u8path(inst)); }
};

TEST_F(UpdateLock, OneHolderAtATimeInOneProcess)
{
    auto first = lockInstallation(inst);
    ASSERT_TRUE(first) << first.err().text();
    ASSERT_TRUE(first->held());
    EXPECT_TRUE(exists(lockFile));

    auto second = lockInstallation(inst);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.err().kind(), errorKind::busy);
    EXPECT_EQ(second.err().text().rfind("update lock: lock ", 0), 0u) << second.err().text();

    first->release();
    EXPECT_FALSE(exists(lockFile)) << "the lock file goes with its holder";
    auto third = lockInstallation(inst);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->held());
}

TEST_F(UpdateLock, AFolderWhereNoLockFileCanBeMadeGoesOnUnlocked)
{
    auto lock = lockInstallation(dir_ / "missing/folder");
    ASSERT_TRUE(lock) << lock.err().text();
    EXPECT_FALSE(lock->held());
}

// Whatever stands at the lock's name, two launchers never both go on: each takes the lock or is
// refused. A holder in another process took it first; this one must find the folder busy, and
// once the other lets go, hold it itself. Nothing the name led to is touched.
TEST_F(UpdateLock, WhateverStandsAtTheNameTheLockIsTakenForSure)
{
    namespace fs = test::fs;
    struct obstacle {
        const char* name = "";
        // Puts it at the lock's name; false where the system cannot make it (links on Windows).
        bool (*make)(const std::string& lock, const std::string& outside) = nullptr;
    };
    const obstacle table[] = {
        {"an empty folder",
         [](const std::string& lock, const std::string&) { return fs::create_directory(test::u8path(lock)); }},
        {"a read-only file",
         [](const std::string& lock, const std::string&) {
             test::writeFile(lock, "stale");
             fs::permissions(test::u8path(lock), fs::perms::owner_read | fs::perms::group_read);
             return true;
         }},
        {"a link to a file outside",
         [](const std::string& lock, const std::string& outside) {
             std::error_code ec;
             fs::create_symlink(test::u8path(outside), test::u8path(lock), ec);
             return !ec;
         }},
        {"a dangling link",
         [](const std::string& lock, const std::string& outside) {
             std::error_code ec;
             fs::create_symlink(test::u8path(outside + ".none"), test::u8path(lock), ec);
             return !ec;
         }},
        {"a link to a folder",
         [](const std::string& lock, const std::string& outside) {
             std::error_code ec;
             fs::create_directory_symlink(test::u8path(parentPathOf(outside)), test::u8path(lock), ec);
             return !ec;
         }},
    };
    const std::string outside = dir_ / "outside.txt";
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        test::writeFile(outside, "not the lock's");
        if (!row.make(lockFile, outside)) {
            std::printf("skipped: %s cannot be made here\n", row.name);
            continue;
        }
        const std::string ready = dir_ / "ready", release = dir_ / "release";
        platform::removeEntry(ready);
        platform::removeEntry(release);
        test::childProcess holder(probe, {"hold", inst, ready, release});
        const bool took = waitFor([&] { return exists(ready); });
        auto here = took ? lockInstallation(inst) : result<platform::fileLock>(error("none"));
        test::writeFile(release, "");
        EXPECT_EQ(holder.wait(), 0) << "the other launcher took no lock";
        ASSERT_TRUE(took);
        ASSERT_FALSE(here) << "both launchers went on";
        EXPECT_EQ(here.err().kind(), errorKind::busy) << here.err().text();

        auto after = lockInstallation(inst);
        ASSERT_TRUE(after) << after.err().text();
        EXPECT_TRUE(after->held());
        after->release();
        EXPECT_FALSE(platform::entryExists(lockFile));
        EXPECT_EQ(contentOf(outside), "not the lock's");
    }
}

// A folder with files at the lock's name cannot be cleared: the pass ends there, touching nothing.
TEST_F(UpdateLock, ANameThatCannotBeClearedEndsThePassUntouched)
{
    httpTestServer server;
    test::publish(server, {entryFor("a.bin", "new")}, {{"a.bin", "new"}});
    test::writeFile(inst + "/a.bin", "old");
    test::writeFile(lockFile + "/inside", "kept");

    auto lock = lockInstallation(inst);
    ASSERT_FALSE(lock) << "a pass would run unlocked";
    EXPECT_EQ(lock.err().kind(), errorKind::fileSystem);

    test::reportLog log;
    status st = applyPatches(server.url("/patch"), inst, log.reporter());
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind(), errorKind::fileSystem);
    EXPECT_EQ(st->text().rfind("update lock: lock ", 0), 0u) << st->text();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(contentOf(inst + "/a.bin"), "old");
    EXPECT_EQ(contentOf(lockFile + "/inside"), "kept");
}

TEST_F(UpdateLock, AHolderInAnotherProcessExcludesThisOneAndItsPass)
{
    httpTestServer server;
    test::publish(server, {entryFor("a.pak", "new")}, {{"a.pak", "new"}});
    test::writeFile(inst + "/a.pak", "old");
    const std::string ready = dir_ / "ready", release = dir_ / "release";

    test::childProcess holder(probe, {"hold", inst, ready, release});
    struct letGo {
        std::string file;
        ~letGo() { (void)platform::writeWholeFile(file, ""); }
    } atEnd{release};
    ASSERT_TRUE(waitFor([&] { return exists(ready); })) << "the other process took no lock";

    auto lock = lockInstallation(inst);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.err().kind(), errorKind::busy);

    // The pass reports nothing, asks for nothing and touches nothing.
    test::reportLog log;
    status st = applyPatches(server.url("/patch"), inst, log.reporter());
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind(), errorKind::busy);
    EXPECT_EQ(log.texts, std::vector<std::string>{});
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(contentOf(inst + "/a.pak"), "old");

    test::writeFile(release, "");
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_FALSE(exists(lockFile));
    ASSERT_FALSE(applyPatches(server.url("/patch"), inst, log.reporter()));
    EXPECT_EQ(contentOf(inst + "/a.pak"), "new");
    EXPECT_FALSE(exists(lockFile));
}

// A pass of another launcher is downloading (held at its first piece until we let it go): a pass
// here is refused at once and the other pass's file ends up whole.
TEST_F(UpdateLock, APassInAnotherProcessExcludesAPassHere)
{
    const slowFile big(32);
    std::atomic<bool> go{false};
    std::atomic<int> downloads{0};
    httpTestServer server;
    test::publish(server, {entryFor("big.pak", big.body)}, {});
    testResponse held;
    held.stream = [&](std::size_t i, std::string& piece) {
        if (i == 0) {
            ++downloads;
            // A second download means a second pass ran: no use waiting for the test then.
            if (!waitFor([&] { return go.load() || downloads.load() > 1; }, 60s))
                return false;
        }
        if (i >= big.count)
            return false;
        piece = slowFile::piece(i);
        return true;
    };
    server.serve("/patch/big.pak", held);
    test::writeFile(inst + "/big.pak", "old");

    test::childProcess other(probe, {"pass", server.url("/patch"), inst});
    ASSERT_TRUE(waitFor([&] { return downloads.load() == 1; })) << "the other pass never asked for the file";

    test::reportLog log;
    status st = applyPatches(server.url("/patch"), inst, log.reporter());
    go = true;
    ASSERT_TRUE(st) << "a second pass ran on the folder";
    EXPECT_EQ(st->kind(), errorKind::busy);
    EXPECT_EQ(log.texts, std::vector<std::string>{});
    EXPECT_EQ(other.wait(), 0);
    EXPECT_EQ(downloads.load(), 1);
    EXPECT_TRUE(contentOf(inst + "/big.pak") == big.body);
    EXPECT_FALSE(exists(inst + "/big.pak.part"));
    EXPECT_FALSE(exists(lockFile));
}

// Two launchers pressed at once (a double start from one folder): whichever order the passes take,
// every file ends up whole, and no ".part" or lock file stays. Run it many times (--gtest_repeat).
TEST_F(UpdateLock, TwoPassesStartedTogetherNeverLoseOrMixAFile)
{
    const slowFile big(128), other(48);
    httpTestServer server;
    test::publish(server, {entryFor("big.pak", big.body), entryFor("data/other.pak", other.body)}, {});
    for (const auto* f : {&big, &other}) {
        testResponse r;
        r.stream = [f](std::size_t i, std::string& piece) {
            if (i >= f->count)
                return false;
            if (i % 8 == 0)
                std::this_thread::sleep_for(1ms);
            piece = slowFile::piece(i);
            return true;
        };
        server.serve(f == &big ? "/patch/big.pak" : "/patch/data/other.pak", r);
    }
    test::writeFile(inst + "/big.pak", "old");

    test::childProcess a(probe, {"pass", server.url("/patch"), inst});
    test::childProcess b(probe, {"pass", server.url("/patch"), inst});
    const int codeA = a.wait(), codeB = b.wait();
    // Both succeed only one after the other (the later one then finds nothing to do); otherwise
    // one finds the folder busy.
    EXPECT_TRUE((codeA == 0 && codeB == 0) || (codeA == 0 && codeB == 3) || (codeA == 3 && codeB == 0))
        << codeA << " " << codeB;
    EXPECT_LE(server.hits("/patch/big.pak"), 1u);
    auto now = contentOf(inst + "/big.pak");
    ASSERT_TRUE(now) << "big.pak is missing";
    EXPECT_TRUE(*now == big.body) << "big.pak holds " << now->size() << " bytes of something else";
    EXPECT_TRUE(contentOf(inst + "/data/other.pak") == other.body);
    EXPECT_EQ(test::snapshot(inst).size(), 3u) << "a .part or the lock file stayed";
}

} // namespace
} // namespace sorvan
