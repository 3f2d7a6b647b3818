// The updater under hostile conditions on POSIX: the process killed at random moments, a full
// disk, file-system calls that fail on cue, and a manifest written to escape the folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/native_paths.h"
#include "update/blockmap.h"
#include "update/patch.h"
#include "platform/platform.h"
#include "update/sha256.h"
#include "quiet_fork.h"
#include "testserver.h"
#include "updatefixture.h"
#include "update/updatelock.h"

// ---- File-system calls that fail on cue ----------------------------------------------------
// Defined in the test program, these take the place of the C library's for the launcher code
// linked into it.

namespace {
std::atomic<bool> failRename{false};
std::atomic<bool> failMkdirOfDeny{false};

template <class F>
F realFunction(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" int rename(const char* from, const char* to) noexcept
{
    if (failRename.load()) {
        errno = EACCES;
        return -1;
    }
    static auto real = realFunction<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

extern "C" int mkdir(const char* path, mode_t mode) noexcept
{
    std::size_t n = std::strlen(path);
    if (failMkdirOfDeny.load() && n >= 5 && std::strcmp(path + n - 5, "/deny") == 0) {
        errno = EACCES;
        return -1;
    }
    static auto real = realFunction<int (*)(const char*, mode_t)>("mkdir");
    return real(path, mode);
}

namespace sorvan {
namespace {

using namespace std::chrono_literals;
using test::contentOf;
using test::entryFor;
using test::httpTestServer;
using test::testResponse;
using test::writeFile;

bool exists(const std::string& path) { return platform::statPath(path).ok(); }

std::string pattern(std::size_t size, unsigned seed)
{
    std::string s(size, '\0');
    std::mt19937 rng(seed);
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Runs `body` in a child process; its exit code, or -signal when it was killed.
template <class F>
int inChild(F body)
{
    pid_t pid = test::quietFork();
    if (pid == 0)
        ::_exit(body());
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

// ---- Outcomes that need a failure on cue ---------------------------------------------------

class DownloadPosix : public ::testing::Test {
protected:
    void TearDown() override
    {
        failRename = false;
        failMkdirOfDeny = false;
    }
    test::scratchFolder dir_{"download-posix"};
    httpTestServer server_;
};

TEST_F(DownloadPosix, TargetRemovedThenRenameFailsKeepsTheVerifiedPart)
{
    const std::string body = pattern(300000, 1);
    server_.serve("/f", testResponse{200, body});
    writeFile(dir_ / "t.pak", "old");
    failRename = true;
    status st = downloadFile(server_.url("/f"), dir_ / "t.pak", sha256Hex(body));
    failRename = false;
    ASSERT_TRUE(st);
    EXPECT_NE(st->text().find("rename"), std::string::npos) << st->text();
    EXPECT_FALSE(exists(dir_ / "t.pak"));
    EXPECT_EQ(contentOf(dir_ / "t.pak.part"), body);

    // The next attempt empties the leftover and completes.
    ASSERT_FALSE(downloadFile(server_.url("/f"), dir_ / "t.pak", sha256Hex(body)));
    EXPECT_EQ(contentOf(dir_ / "t.pak"), body);
    EXPECT_FALSE(exists(dir_ / "t.pak.part"));
}

TEST_F(DownloadPosix, FoldersCreatedBeforeAFailureStay)
{
    server_.serve("/f", testResponse{200, "data"});
    failMkdirOfDeny = true;
    status st = downloadFile(server_.url("/f"), dir_ / "a/b/deny/c/t.pak", sha256Hex("data"));
    ASSERT_TRUE(st);
    EXPECT_TRUE(platform::statPath(dir_ / "a/b")->isDir);
    EXPECT_FALSE(exists(dir_ / "a/b/deny"));
    auto tree = test::snapshot(dir_.path());
    EXPECT_EQ(tree, (std::map<std::string, std::string>{{"a", "<dir>"}, {"a/b", "<dir>"}}));
}

TEST_F(DownloadPosix, WorksWithoutSpareThreads)
{
    // With no thread to start, pieces are written and hashed on the calling thread and the
    // check phase hashes alone.
    const std::string body = pattern(3 * 1024 * 1024 + 9, 4);
    test::publish(server_, {entryFor("a.pak", body), entryFor("b.pak", "b")}, {{"a.pak", body}, {"b.pak", "b"}});
    const std::string inst = dir_ / "inst";
    writeFile(inst + "/b.pak", "old");
    test::fs::permissions(test::u8path(dir_.path()), test::fs::perms::all);
    test::fs::permissions(test::u8path(inst), test::fs::perms::all);
    test::fs::permissions(test::u8path(inst + "/b.pak"), test::fs::perms::all);
    int code = inChild([&] {
        // The limit binds only a user without privileges.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 3;
        rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0)
            return 4;
        try {
            std::thread([] {}).join();
            return 5; // threads could still be made: the test would prove nothing
        } catch (const std::system_error&) {
        }
        return applyPatches(server_.url("/patch"), inst, {}) ? 1 : 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(contentOf(inst + "/a.pak") == body);
    EXPECT_EQ(contentOf(inst + "/b.pak"), "b");
}

// ---- What stands at the target and at its ".part" name -------------------------------------

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A replaced file keeps the permission bits of the file it replaces, so that a patched client
// stays executable; the write bit is added (the read-only mark is cleared, as on Windows), and
// set-id bits are not carried over to downloaded content. A new file gets the default.
TEST_F(DownloadPosix, ReplacementKeepsThePermissionBitsOfTheFileItReplaces)
{
    struct modeCase {
        const char* name;
        mode_t before; // 0: no file there
        mode_t after;
    };
    const modeCase cases[] = {
        {"linbin.exe", 0755, 0755},   {"lin.bin", 0555, 0755},     {"private.dat", 0640, 0640},
        {"readonly.dat", 0444, 0644}, {"setuid.bin", 04755, 0755}, {"new.dat", 0, 0644},
    };
    const mode_t oldMask = ::umask(022);
    server_.serve("/f", testResponse{200, "new content"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir_ / c.name;
        if (c.before) {
            writeFile(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
        }
        ASSERT_FALSE(downloadFile(server_.url("/f"), target, sha256Hex("new content")));
        EXPECT_EQ(contentOf(target), "new content");
        EXPECT_EQ(modeOf(target), c.after) << std::oct << modeOf(target);
    }
    ::umask(oldMask);
}

// A leftover ".part" that is a link must not lead the download outside the folder: whatever
// stands at that name is removed and the file is created afresh.
TEST_F(DownloadPosix, APartNameThatIsALinkIsReplacedNotFollowed)
{
    const std::string outside = dir_ / "outside";
    writeFile(outside + "/victim", "precious");
    const std::string inst = dir_ / "inst";
    writeFile(inst + "/t.pak", "old");
    server_.serve("/f", testResponse{200, "new content"});

    struct linkCase {
        const char* name;
        std::string pointsTo;
    };
    const linkCase cases[] = {
        {"to a file outside", outside + "/victim"},
        {"to nothing yet", outside + "/planted"},
        {"relative", "../outside/victim"},
        {"to a folder", outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::symlink(c.pointsTo.c_str(), (inst + "/t.pak.part").c_str()), 0);
        EXPECT_FALSE(downloadFile(server_.url("/f"), inst + "/t.pak", sha256Hex("new content")));
        EXPECT_EQ(contentOf(inst + "/t.pak"), "new content");
        EXPECT_FALSE(exists(inst + "/t.pak.part"));
        EXPECT_EQ(test::snapshot(outside), (std::map<std::string, std::string>{{"victim", "precious"}}));
        writeFile(inst + "/t.pak", "old");
    }
}

// Hashing opens nothing that could block or never end: a FIFO, a link to a device, a folder.
// Each counts as unreadable. Run in a child with an alarm, so that a hang fails the test.
TEST_F(DownloadPosix, EntriesThatAreNotRegularFilesAreUnreadableAndNeverBlock)
{
    const std::string inst = dir_ / "inst";
    test::fs::create_directories(inst + "/folder.pak");
    ASSERT_EQ(::mkfifo((inst + "/pipe.pak").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", (inst + "/zero.pak").c_str()), 0);
    writeFile(inst + "/real.pak", "content");
    ASSERT_EQ(::symlink("real.pak", (inst + "/link.pak").c_str()), 0);

    int code = inChild([&] {
        ::alarm(10);
        for (const char* name : {"pipe.pak", "zero.pak", "folder.pak"}) {
            auto [digest, err] = sha256File(inst + "/" + name);
            if (!err || !digest.empty())
                return 1;
        }
        // A link to a regular file is read through.
        if (sha256File(inst + "/link.pak").first != sha256Hex("content"))
            return 2;
        return 0;
    });
    EXPECT_EQ(code, 0) << (code == -SIGALRM ? "hashing blocked" : "");

    // In a pass: listed with an empty digest they count as current; with a digest, as stale.
    test::publish(server_,
                  {patchFile{"pipe.pak", "", 0}, patchFile{"zero.pak", "", 0}, entryFor("real.pak", "content"),
                   entryFor("more.pak", "more")},
                  {{"more.pak", "more"}});
    code = inChild([&] {
        ::alarm(10);
        std::vector<std::string> reports;
        status st = applyPatches(server_.url("/patch"), inst, [&](const std::string& t) { reports.push_back(t); });
        return !st && reports.back() == "업데이트 완료 (1개) — 실행합니다." ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << (code == -SIGALRM ? "the check phase blocked" : "");
    EXPECT_EQ(contentOf(inst + "/more.pak"), "more");
}

// ---- Full disk -----------------------------------------------------------------------------

TEST_F(DownloadPosix, FileSizeLimitFailsTheCopyAndLeavesTheTarget)
{
    const std::string body = pattern(4 * 1024 * 1024 + 5, 2);
    server_.serve("/big", testResponse{200, body});
    writeFile(dir_ / "t.pak", "old content");
    int code = inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN); // writes past the limit fail with EFBIG instead of killing
        rlimit lim{1024 * 1024, 1024 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0)
            return 3;
        status st = downloadFile(server_.url("/big"), dir_ / "t.pak", sha256Hex(body));
        return st ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(contentOf(dir_ / "t.pak"), "old content");
    EXPECT_FALSE(exists(dir_ / "t.pak.part"));
}

// The same limit in a launcher that set nothing up itself: the write fails, the launcher lives.
TEST_F(DownloadPosix, FileSizeLimitDoesNotEndTheLauncher)
{
    const std::string body = pattern(4 * 1024 * 1024 + 5, 3);
    server_.serve("/big", testResponse{200, body});
    writeFile(dir_ / "t.pak", "old content");
    int code = inChild([&] {
        rlimit lim{1024 * 1024, 1024 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0)
            return 3;
        status st = downloadFile(server_.url("/big"), dir_ / "t.pak", sha256Hex(body));
        return st ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << (code == -SIGXFSZ ? "killed by SIGXFSZ" : "");
    EXPECT_EQ(contentOf(dir_ / "t.pak"), "old content");
    EXPECT_FALSE(exists(dir_ / "t.pak.part"));
}

TEST_F(DownloadPosix, FullTmpfsFailsThePassAndLeavesTheTarget)
{
    // A 2 MiB tmpfs in a mount namespace of the child's own, so that no mount outlives the test.
    const std::string body = pattern(4 * 1024 * 1024, 3);
    test::publish(server_, {entryFor("small.pak", "s"), entryFor("big.pak", body)},
                  {{"small.pak", "s"}, {"big.pak", body}});
    const std::string mountPoint = dir_ / "disk";
    test::fs::create_directories(mountPoint);
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    int code = inChild([&] {
        ::close(pipeFd[0]);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m") != 0)
            return 77;
        const std::string inst = mountPoint + "/inst";
        if (platform::makeDirs(inst) || platform::writeWholeFile(inst + "/big.pak", "old big"))
            return 4;
        status st = applyPatches(server_.url("/patch"), inst, {});
        std::string report = st ? st->text() : std::string("no error");
        report += "|" + contentOf(inst + "/small.pak").value_or("<none>");
        report += "|" + contentOf(inst + "/big.pak").value_or("<none>");
        report += "|" + std::string(exists(inst + "/big.pak.part") ? "part" : "no part");
        (void)!::write(pipeFd[1], report.data(), report.size());
        return 0;
    });
    ::close(pipeFd[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFd[0]);
    if (code == 77)
        GTEST_SKIP() << "no mount namespace here";
    ASSERT_EQ(code, 0);
    // The pass failed: nothing took its place, not even the small file that did arrive.
    EXPECT_EQ(report, "big.pak: write: No space left on device|<none>|old big|no part");
}

// ---- Killed at random moments --------------------------------------------------------------

// Whatever a kill leaves is old, wholly new, or a ".part" that holds the first bytes of its file
// with the record beside it; the next pass continues every such part from where it stopped.
TEST(UpdatePassKilled, EveryFileIsOldOrCompletelyNewAndPartsAreContinued)
{
    test::scratchFolder dir{"killed"};
    httpTestServer server;
    // Old state: some files present with old content, some missing, one already current.
    std::vector<patchFile> files;
    std::map<std::string, std::string> bodies, old;
    // Two files span several download pieces; the rest are small, so that a trial is short.
    const std::size_t sizes[] = {150000, 1300000, 4000, 2200000, 90000, 120000, 30000};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        std::string p = (i % 2 ? "data/f" : "f") + std::to_string(i) + ".pak";
        bodies[p] = pattern(sizes[i], static_cast<unsigned>(i + 10));
        files.push_back(entryFor(p, bodies[p]));
        if (i % 3 == 0)
            old[p] = pattern(sizes[i] / 2 + 1, static_cast<unsigned>(i + 100));
        else if (i == 5)
            old[p] = bodies[p];
    }
    test::publish(server, files, bodies);
    // Ranges answered by the book; the big files arrive a piece every two milliseconds, so that most kills
    // land in a transfer.
    for (const auto& [p, body] : bodies) {
        test::rangedFile file{body};
        if (body.size() > 1000000)
            file.pace = 2ms;
        server.serve("/patch/" + p, [file](const test::testRequest& r) { return file.answer(r); });
    }
    const std::string inst = dir / "inst";

    auto reset = [&] {
        test::fs::remove_all(inst);
        test::fs::create_directories(inst);
        for (const auto& [p, content] : old)
            writeFile(inst + "/" + p, content);
    };
    auto runPass = [&] { return applyPatches(server.url("/patch"), inst, {}) ? 1 : 0; };

    // How long an undisturbed pass takes, so that the kills spread over all of it. The machine's
    // load changes while the test runs: the window shrinks after a kill that came too late and
    // grows after one that came in time.
    auto full = std::chrono::microseconds::max();
    for (int i = 0; i < 3; ++i) {
        reset();
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(inChild(runPass), 0);
        full = std::min(full,
                        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0));
    }
    const auto measured = full;

    std::mt19937 rng(20240611);
    int trials = 0, interrupted = 0, resumedParts = 0;
    // A trial (a killed pass, then one that completes) takes milliseconds in a plain build but up to
    // four seconds under the sanitizers on a loaded machine: sixty trials where time allows, and
    // never fewer than twenty-five.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (trials < 60 && std::chrono::steady_clock::now() < deadline) {
        ++trials;
        reset();
        auto delay = std::chrono::microseconds(rng() % static_cast<unsigned>(full.count() * 11 / 10 + 1));
        pid_t pid = test::quietFork();
        if (pid == 0)
            ::_exit(runPass());
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        int st = 0;
        ::waitpid(pid, &st, 0);

        SCOPED_TRACE("trial " + std::to_string(trials) + ", killed after " + std::to_string(delay.count()) + " us");
        bool allNew = true;
        const auto left = test::snapshot(inst);
        std::map<std::string, std::size_t> continuable; // target -> bytes its part holds
        for (const auto& [rel, content] : left) {
            if (content == "<dir>" || rel == updateLockName) // a killed pass leaves its lock file
                continue;
            auto endsWith = [&](const std::string& suffix) {
                return rel.size() > suffix.size() &&
                       rel.compare(rel.size() - suffix.size(), suffix.size(), suffix) == 0;
            };
            if (endsWith(".part.resume")) {
                ASSERT_TRUE(bodies.count(rel.substr(0, rel.size() - 12))) << rel; // only ever beside a listed file
                continue;
            }
            if (endsWith(".part")) {
                const std::string target = rel.substr(0, rel.size() - 5);
                ASSERT_TRUE(bodies.count(target)) << rel;
                ASSERT_TRUE(left.count(rel + ".resume")) << rel << " stands without its record";
                ASSERT_EQ(content, bodies[target].substr(0, content.size())) << rel << " holds other bytes";
                if (!content.empty() && content.size() < bodies[target].size())
                    continuable[target] = content.size();
                continue;
            }
            ASSERT_TRUE(bodies.count(rel)) << "unexpected file " << rel;
            bool isOld = old.count(rel) && content == old[rel];
            bool isNew = content == bodies[rel];
            ASSERT_TRUE(isOld || isNew) << rel << " holds a mixture (" << content.size() << " bytes)";
            allNew = allNew && isNew;
        }
        for (const auto& [rel, body] : bodies)
            allNew = allNew && contentOf(inst + "/" + rel) == body;
        interrupted += allNew ? 0 : 1;
        full = allNew ? full * 4 / 5 : full * 21 / 20;

        // The next pass completes whatever the kill left, continuing each part it left.
        const std::size_t requestsBefore = server.requests().size();
        ASSERT_EQ(inChild(runPass), 0);
        for (const auto& [rel, body] : bodies) {
            auto now = contentOf(inst + "/" + rel);
            ASSERT_TRUE(now == body) << rel << ": " << (now ? std::to_string(now->size()) + " bytes" : "missing");
            ASSERT_FALSE(exists(inst + "/" + rel + ".part")) << rel;
            ASSERT_FALSE(exists(inst + "/" + rel + ".part.resume")) << rel;
        }
        const auto requests = server.requests();
        for (const auto& [target, had] : continuable) {
            bool continued = false;
            for (std::size_t r = requestsBefore; r < requests.size(); ++r)
                continued = continued || (requests[r].target == "/patch/" + target &&
                                          requests[r].header("Range") == "bytes=" + std::to_string(had) + "-");
            EXPECT_TRUE(continued) << target << " was fetched again from its start";
            resumedParts += continued ? 1 : 0;
        }
        ASSERT_FALSE(exists(inst + "/" + updateLockName)) << "the next pass took the lock over and let it go";
    }
    EXPECT_GE(trials, 25);
    // Most kills must land inside the pass, or the test proves little.
    EXPECT_GE(interrupted, trials / 2) << "full pass " << measured.count() << " us";
    EXPECT_GT(resumedParts, 0) << "no kill left a part to continue";
    std::printf("%d trials, %d interrupted mid-pass, %d parts continued, full pass %lld us\n", trials, interrupted,
                resumedParts, static_cast<long long>(measured.count()));
}

// A pass killed while it builds a big file from its old copy leaves the old file whole; the next
// pass builds it (or fetches it) and nothing of the killed one remains.
TEST(UpdatePassKilled, ABigFileBuiltFromItsOldCopyIsOldOrNew)
{
    test::scratchFolder dir{"killed-delta"};
    httpTestServer server;
    const std::uint32_t b = 4096;
    const std::string old = pattern(512 * b, 31);
    std::string fresh = old;
    for (std::size_t at = 7 * b; at + 3 * b < fresh.size(); at += 50 * b)
        fresh.replace(at, 3 * b, pattern(3 * b, static_cast<unsigned>(at)));
    const std::string mapBytes = encodeBlockMap(mapOf(fresh, b));
    patchFile entry = entryFor("big.pak", fresh);
    entry.BlockMap = sha256Hex(mapBytes);
    test::publish(server, {entry}, {});
    server.serve("/patch/blockmaps/" + entry.Sha256, test::testResponse{200, mapBytes});
    test::rangedFile file{fresh};
    file.pace = 30ms; // the ranges' pieces come slowly: many kills land in the assembly
    server.serve("/patch/big.pak", [file](const test::testRequest& r) { return file.answer(r); });
    const std::string inst = dir / "inst";
    auto runPass = [&] { return applyPatches(server.url("/patch"), inst, {}) ? 1 : 0; };

    std::mt19937 rng(7);
    int oldKept = 0;
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        test::fs::remove_all(inst);
        test::fs::create_directories(inst);
        writeFile(inst + "/big.pak", old);
        pid_t pid = test::quietFork();
        if (pid == 0)
            ::_exit(runPass());
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 200));
        ::kill(pid, SIGKILL);
        int st = 0;
        ::waitpid(pid, &st, 0);
        const auto now = contentOf(inst + "/big.pak");
        ASSERT_TRUE(now == old || now == fresh) << "big.pak holds a mixture";
        oldKept += now == old ? 1 : 0;
        ASSERT_EQ(inChild(runPass), 0);
        ASSERT_TRUE(contentOf(inst + "/big.pak") == fresh);
        ASSERT_FALSE(exists(inst + "/big.pak.part"));
        ASSERT_FALSE(exists(inst + "/big.pak.part.resume"));
    }
    EXPECT_GT(oldKept, 0) << "no kill landed before the file was in place";
}

// ---- A manifest written to escape the folder -----------------------------------------------

// Every event inotify reports for the watched folders.
class watcher {
public:
    watcher() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~watcher() { ::close(fd_); }
    bool ok() const { return fd_ >= 0; }
    void watch(const std::string& folder)
    {
        int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_ALL_EVENTS | IN_DONT_FOLLOW);
        ASSERT_GE(wd, 0) << folder;
        names_[wd] = folder;
    }
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        alignas(inotify_event) char buf[65536];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                out.push_back(names_[e->wd] + "/" + (e->len ? e->name : "") + " mask " + std::to_string(e->mask));
                p += sizeof(inotify_event) + e->len;
            }
        }
        return out;
    }

private:
    int fd_;
    std::map<int, std::string> names_;
};

TEST(HostileManifest, NothingOutsideTheFolderIsReadOrWritten)
{
    test::scratchFolder sandbox{"hostile"};
    // The installation sits three levels down, so that short climbs land in watched folders.
    const std::string top = sandbox.path();
    const std::string home = top + "/a/b/c";
    const std::string inst = home + "/Lin";
    for (const std::string& f : {top + "/secret", top + "/a/secret", top + "/a/b/secret", home + "/secret",
                                 home + "/lin/x", home + "/LIN/x", home + "/Lin2/secret", home + "/outside/secret"})
        writeFile(f, "precious " + f);
    writeFile(inst + "/ok.pak", "old");

    std::string ascii; // every byte but NUL and "/"
    for (int b = 1; b < 128; ++b)
        if (b != '/')
            ascii += static_cast<char>(b);
    std::string deep;
    for (int i = 0; i < 2100; ++i)
        deep += "d/";
    std::string climb;
    for (int i = 0; i < 60; ++i)
        climb += "../";
    // Grouped by kind, many to a line: the literal split after "\xe2\x80\xae" would make clang-format
    // put every name on a line of its own.
    // clang-format off
    const std::vector<std::string> hostile = {
        "../secret", "../../secret", "../../../secret", "../../../../secret", "../lin/x", "../LIN/x", "../Lin2/secret",
        "../outside/secret", "a/../../outside/secret", "./../outside/secret", "..", "../", "../Lin", "../Lin/",
        climb + "etc/passwd", climb + top.substr(1) + "/secret",
        // Absolute paths and prefixes of both systems.
        top + "/secret", "/etc/passwd", "C:/secret", "C:../secret", "c:\\..\\secret", "..\\secret", "..\\..\\secret",
        "\\\\?\\C:\\secret", "\\\\?\\UNC\\server\\share\\secret", "\\\\server\\share\\secret", "//server/share/secret",
        "\\\\.\\pipe\\x", "\\..\\secret",
        // Empty and dot forms.
        "", ".", "./", "/", "//", "a/..", "./.", "/..", "/../secret",
        // Long names and paths.
        std::string(300, 'n'), std::string(251, 'm'), deep + "x", deep + climb + "secret",
        // Every special byte, and text that only looks like separators or dots.
        ascii, "sp/" + ascii + "/x", std::string("nul\0/../../secret", 17), "\xef\xbc\x8e\xef\xbc\x8e\xef\xbc\x8fsecret",
        "\xe2\x80\xae" "terces", "\xef\xbb\xbf../secret", "\xed\x95\x9c\xea\xb8\x80/../../secret", "%2e%2e/secret",
        "..%2fsecret", ".../secret", ". ./secret", "../ /secret",
    };
    // clang-format on

    // Taken before the watch starts: reading the tree is itself an event.
    std::map<std::string, std::string> outsideBefore;
    for (const auto& [rel, content] : test::snapshot(top))
        if (rel.rfind("a/b/c/Lin/", 0) != 0)
            outsideBefore[rel] = content;

    httpTestServer server;
    watcher w;
    ASSERT_TRUE(w.ok());
    for (const std::string& d :
         {top, top + "/a", top + "/a/b", home, home + "/lin", home + "/LIN", home + "/Lin2", home + "/outside"})
        w.watch(d);

    // One pass per entry, each with a good file after it: an entry inside the folder that
    // cannot be written (a name too long) ends its own pass only.
    std::set<std::string> asked;
    for (const std::string& h : hostile) {
        SCOPED_TRACE(h);
        test::publish(server, {entryFor(h, "EVIL"), entryFor("ok.pak", "good")}, {{h, "EVIL"}, {"ok.pak", "good"}});
        std::size_t before = server.requests().size();
        applyPatches(server.url("/patch"), inst, {});
        auto requests = server.requests();
        for (std::size_t i = before; i < requests.size(); ++i)
            asked.insert(requests[i].target);
        // Whatever the pass did, it did it inside; an entry it accepts is inside by the rule.
        auto local = localPath(inst, h);
        if (local) {
            EXPECT_EQ(local->rfind(inst + "/", 0), 0u);
        } else {
            EXPECT_EQ(server.hits(patchURL("/patch", h)), 0u) << "a skipped entry was downloaded";
        }
    }
    // A manifest whose texts are not even UTF-8.
    {
        testResponse raw{200, "{\"files\": [{\"path\": \"../\xff\xfe/../secret\", \"sha256\": \"\", \"size\": 0}]}"};
        server.serve("/patch/manifest.json", raw);
        applyPatches(server.url("/patch"), inst, {});
    }

    EXPECT_EQ(w.events(), std::vector<std::string>{});
    std::map<std::string, std::string> outsideAfter;
    for (const auto& [rel, content] : test::snapshot(top))
        if (rel.rfind("a/b/c/Lin/", 0) != 0)
            outsideAfter[rel] = content;
    EXPECT_EQ(outsideAfter, outsideBefore);
    EXPECT_EQ(contentOf(inst + "/ok.pak"), "good");
}

// A Linux update replaces the running launcher by a rename and leaves nothing aside: a
// "<launcher>.old" beside it is the player's own, and a start leaves it alone.
TEST(OwnExecutablePosix, APlayersOldFileBesideTheLauncherIsKept)
{
    const std::string old = platform::asideExecutablePath(platform::executablePath());
    test::writeFile(old, "the player's");
    platform::removeAsideExecutable();
    EXPECT_EQ(test::contentOf(old), "the player's");
    platform::removeEntry(old);
}

} // namespace
} // namespace sorvan
