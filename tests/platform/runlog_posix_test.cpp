// Tests of the run's log on POSIX: a run killed by a signal keeps every line written before, a
// fatal signal leaves a last line, a started client holds no descriptor of the log, and the
// per-user folder follows XDG.

#include "platform/runlog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "childprocess.h"
#include "game/diagnostics.h"
#include "platform/platform.h"

extern char** environ;

namespace sorvan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class RunLogPosix : public testing::Test {
protected:
    RunLogPosix()
    {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("sorvan-runlog-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(root_ / "install");
    }
    ~RunLogPosix() override
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Starts the helper in a role; its process id.
    pid_t spawnChild(const std::vector<std::string>& args)
    {
        const std::string program = test::besideTestProgram(SORVAN_LOG_CHILD);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        return pid;
    }

    // The one log of the installation, once it holds `text` (waiting up to 20 s).
    std::optional<std::string> waitForLog(const std::string& text)
    {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(root_ / "install" / "logs"))
                for (const auto& e : fs::directory_iterator(root_ / "install" / "logs"))
                    if (e.path().extension() == ".log") {
                        std::string all = readFile(e.path());
                        if (all.find(text) != std::string::npos)
                            return all;
                    }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    std::string install() const { return (root_ / "install").string(); }
    std::string fallback() const { return (root_ / "fallback").string(); }

    fs::path root_;
};

TEST_F(RunLogPosix, ARunKilledBySignalKeepsEveryLineBeforeIt)
{
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        fs::remove_all(root_ / "install" / "logs");
        const pid_t pid = spawnChild({"write", install(), fallback(), "500"});
        // The last line reaches the file while the run still lives: nothing waits in a buffer
        // for an exit that a killed process never makes.
        auto seen = waitForLog("event 500 of 500\n");
        kill(pid, sig);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFSIGNALED(st));
        EXPECT_EQ(WTERMSIG(st), sig);
        ASSERT_TRUE(seen);
        const std::string all = readFile(fs::directory_iterator(root_ / "install" / "logs")->path());
        EXPECT_NE(all.find(versionLine()), std::string::npos);
        std::size_t at = 0;
        for (int i = 1; i <= 500; ++i) {
            at = all.find(" event " + std::to_string(i) + " of 500\n", at);
            ASSERT_NE(at, std::string::npos) << "event " << i;
        }
    }
}

TEST_F(RunLogPosix, AFatalSignalLeavesALastLine)
{
    const pid_t pid = spawnChild({"crash", install(), fallback()});
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGSEGV); // the process still ends as it would have
    auto all = waitForLog("crash: fatal signal SIGSEGV");
    ASSERT_TRUE(all);
    EXPECT_LT(all->find("about to crash"), all->find("crash: fatal signal SIGSEGV"));
    EXPECT_EQ(all->back(), '\n');
}

TEST_F(RunLogPosix, AStartedClientHoldsNoDescriptorOfTheLog)
{
    auto log = platform::runLog::open({(root_ / "logs").string()}, std::chrono::system_clock::now());
    ASSERT_TRUE(log);
    const std::string release = (root_ / "release").string();
    auto started = std::make_shared<std::promise<long long>>();
    auto ended = std::make_shared<std::promise<int>>();
    platform::processWatch watch;
    watch.started = [started](long long pid) { started->set_value(pid); };
    watch.ended = [ended](long long, int code) { ended->set_value(code); };
    ASSERT_FALSE(
        platform::startProcess(test::besideTestProgram(SORVAN_LOG_CHILD), {"hold", release}, root_.string(), watch));
    const long long pid = started->get_future().get();

    // The client's descriptors, once its program runs (before exec it is still our copy).
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    const fs::path exe = "/proc/" + std::to_string(pid) + "/exe";
    const auto end = std::chrono::steady_clock::now() + 10s;
    std::error_code ec;
    while (fs::read_symlink(exe, ec).filename() != fs::path(SORVAN_LOG_CHILD).filename() &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    std::vector<std::string> targets;
    for (const auto& e : fs::directory_iterator(fds))
        targets.push_back(fs::read_symlink(e.path(), ec).string());
    EXPECT_FALSE(targets.empty());
    for (const auto& t : targets)
        EXPECT_NE(t, log->path());

    std::ofstream(release) << "go";
    auto code = ended->get_future();
    ASSERT_EQ(code.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(code.get(), 0);
}

// A "logs" that is a link out of the installation leads to someone else's folder: the run logs
// in the per-user place, and prunes nothing there. Links inside "logs" are never pruned either.
TEST_F(RunLogPosix, ALogsLinkOutOfTheInstallationIsNotUsedAndLinksAreNeverPruned)
{
    const fs::path install = root_ / "install", elsewhere = root_ / "elsewhere", fallback = root_ / "user";
    fs::create_directories(elsewhere);
    const auto start = std::chrono::system_clock::now();
    std::vector<std::string> theirs;
    for (int i = 1; i <= 12; ++i) {
        theirs.push_back(platform::runLogName(start - i * 1h));
        std::ofstream(elsewhere / theirs.back()) << "not the launcher's";
        std::ofstream(elsewhere / (theirs.back() + ".dmp")) << "MDMP";
    }
    struct linkCase {
        const char* name;
        fs::path target;
        bool used;
    };
    const linkCase table[] = {
        {"a link out of the installation", elsewhere, false},
        {"a link to the installation itself", install, false},
        {"a link to a folder inside the installation", install / "kept" / "logs", true},
    };
    fs::create_directories(install / "kept" / "logs");
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        fs::remove(install / "logs");
        fs::create_directory_symlink(c.target, install / "logs");
        auto log = openRunLog(install.string(), start, fallback.string());
        ASSERT_TRUE(log);
        EXPECT_EQ(fs::path(log->path()).parent_path(), c.used ? install / "logs" : fallback);
        for (const auto& name : theirs) {
            EXPECT_TRUE(fs::exists(elsewhere / name)) << name;
            EXPECT_TRUE(fs::exists(elsewhere / (name + ".dmp"))) << name;
        }
    }

    // Links named as old logs, inside a real "logs": neither they nor what they lead to go.
    fs::remove(install / "logs");
    fs::create_directories(install / "logs");
    for (const auto& name : theirs)
        fs::create_symlink(elsewhere / name, install / "logs" / name);
    auto log = openRunLog(install.string(), start, fallback.string());
    ASSERT_TRUE(log);
    for (const auto& name : theirs) {
        EXPECT_TRUE(fs::is_symlink(install / "logs" / name)) << name;
        EXPECT_TRUE(fs::exists(elsewhere / name)) << name;
    }
}

TEST(UserLogFolder, FollowsXdgStateHomeElseHome)
{
    const char* savedState = std::getenv("XDG_STATE_HOME");
    const std::string keepState = savedState ? savedState : "";
    setenv("XDG_STATE_HOME", "/srv/state", 1);
    EXPECT_EQ(platform::userLogFolder(), "/srv/state/sorvan/logs");
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ASSERT_TRUE(!home.empty() && home[0] == '/') << home;
    setenv("XDG_STATE_HOME", "relative/state", 1); // not absolute: ignored, as XDG says
    EXPECT_EQ(platform::userLogFolder(), home + "/.local/state/sorvan/logs");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(platform::userLogFolder(), home + "/.local/state/sorvan/logs");
    if (savedState)
        setenv("XDG_STATE_HOME", keepState.c_str(), 1);
}

} // namespace
} // namespace sorvan
