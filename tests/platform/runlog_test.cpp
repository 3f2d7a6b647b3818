// Tests of the run's log file: its name and time stamps, the files kept, the cap, the fallback
// place, the first lines, and a client started while it is open.

#include "platform/runlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "childprocess.h"
#include "game/diagnostics.h"
#include "platform/platform.h"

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

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The run logs in `folder`, by name.
std::vector<std::string> logNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".log")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class RunLog : public testing::Test {
protected:
    RunLog()
    {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("sorvan-runlog-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(root_);
    }
    ~RunLog() override
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path at(const std::string& name) const { return root_ / name; }

    fs::path root_;
};

const std::regex timestamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [+-]\d{2}:\d{2})");

TEST(RunLogText, TimeStampsAndNamesAreLocalTimeThatSortsByTime)
{
    const auto now = std::chrono::system_clock::now();
    EXPECT_TRUE(std::regex_match(platform::localTimestamp(now), timestamp)) << platform::localTimestamp(now);
    const std::string name = platform::runLogName(now);
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(sorvan-\d{8}-\d{6}-\d{3}\.log)"))) << name;
    // Names of later runs sort after earlier ones, to the millisecond.
    for (auto step : {1ms, 999ms, std::chrono::milliseconds(1h)})
        EXPECT_LT(name, platform::runLogName(now + step));
}

TEST_F(RunLog, EachEventIsOneTimeStampedLineOnDiskAtOnce)
{
    auto log = platform::runLog::open({at("logs").string()}, std::chrono::system_clock::now());
    ASSERT_TRUE(log);
    EXPECT_EQ(fs::path(log->path()).parent_path(), at("logs"));
    log->line("first event");
    log->line("a server's words\nwith a line feed\r\nstay on one line");
    // Read while the log is still open: nothing waits in a buffer.
    const auto lines = linesOf(readFile(log->path()));
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines)
        EXPECT_TRUE(std::regex_match(l.substr(0, 30), timestamp)) << l;
    EXPECT_EQ(lines[0].substr(30), " first event");
    EXPECT_EQ(lines[1].substr(30), " a server's words\\x0awith a line feed\\x0d\\x0astay on one line");
}

// Server texts reach the log as they came (a redirect's address, a manifest path): whatever
// would act on the terminal or viewer that shows the log, or start a line of its own, is written
// as an escape, and the rest of the text as it is.
TEST_F(RunLog, ControlCharactersInATextAreWrittenAsEscapes)
{
    struct textCase {
        const char* name;
        std::string text, written;
    };
    const textCase table[] = {
        {"an escape sequence", "Location: http://x/\x1b[2J\x1b]0;title\x07",
         "Location: http://x/\\x1b[2J\\x1b]0;title\\x07"},
        {"vertical tab and form feed",
         "a\x0b"
         "b\x0c"
         "c",
         "a\\x0bb\\x0cc"},
        {"a nul byte and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"next line U+0085 and a C1 CSI",
         "a\xc2\x85"
         "b\xc2\x9b"
         "c",
         "a\\u0085b\\u009bc"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c",
         "a\\u2028b\\u2029c"},
        {"bytes that are not UTF-8",
         "a\x9b"
         "b\xff",
         "a\\x9bb\\xff"},
        {"a tab stays", "timestamp:1\tfile:x", "timestamp:1\tfile:x"},
        {"Hangul, a backslash and a no-break space stay", "\xed\x8c\xa8 C:\\g\xc2\xa0x", "\xed\x8c\xa8 C:\\g\xc2\xa0x"},
    };
    auto log = platform::runLog::open({at("logs").string()}, std::chrono::system_clock::now());
    ASSERT_TRUE(log);
    for (const auto& c : table)
        log->line(c.text);
    const auto lines = linesOf(readFile(log->path()));
    ASSERT_EQ(lines.size(), std::size(table));
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(30), " " + table[i].written) << table[i].name;
}

TEST_F(RunLog, TwelveRunsKeepTheNewestTenAndNothingElseGoes)
{
    const fs::path folder = at("logs");
    fs::create_directories(folder);
    std::ofstream(folder / "notes.txt") << "the player's";
    const auto start = std::chrono::system_clock::now() - 1h;
    std::vector<std::string> names;
    for (int run = 0; run < 12; ++run) {
        auto log = platform::runLog::open({folder.string()}, start + run * 1s);
        ASSERT_TRUE(log);
        log->line("run " + std::to_string(run));
        names.push_back(fs::path(log->path()).filename().string());
        if (run == 0) // the first run crashed on Windows and left a minidump beside its log
            std::ofstream(log->path() + ".dmp") << "MDMP";
    }
    EXPECT_EQ(logNames(folder), std::vector<std::string>(names.begin() + 2, names.end()));
    EXPECT_FALSE(fs::exists(folder / (names[0] + ".dmp")));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}

// Only regular files named by a run's start are run logs, and they go by that start. Logs dated
// ahead of this run (a clock that once ran into 2099) go first: kept by their names, they would
// outlast every real log, and each later run would remove the one before it.
TEST_F(RunLog, LogsDatedAheadGoFirstAndOtherNamesStay)
{
    const fs::path folder = at("logs");
    fs::create_directories(folder / "sorvan-20200101-000000-000.log"); // a folder, not a log
    const std::vector<std::string> ahead = {"sorvan-20991231-235959-001.log", "sorvan-20991231-235959-002.log",
                                            "sorvan-20991231-235959-002-2.log"};
    const std::vector<std::string> others = {"sorvan-notes.log",
                                             "sorvan-20201301-000000-000.log", // no thirteenth month
                                             "sorvan-20200101-000000-00.log", "sorvan-20200101-000000-000-1.log",
                                             "sorvan-20200101-000000-000.log.bak"};
    for (const auto& name : ahead)
        std::ofstream(folder / name) << "from a clock that ran ahead";
    std::ofstream(folder / (ahead[0] + ".dmp")) << "MDMP";
    for (const auto& name : others)
        std::ofstream(folder / name) << "the player's";

    const auto start = std::chrono::system_clock::now() - 1h;
    std::vector<std::string> names;
    for (int run = 0; run < 12; ++run) {
        auto log = platform::runLog::open({folder.string()}, start + run * 1s);
        ASSERT_TRUE(log);
        names.push_back(fs::path(log->path()).filename().string());
        // Each run keeps the one before it.
        if (run > 0) {
            EXPECT_TRUE(fs::exists(folder / names[run - 1])) << "run " << run;
        }
    }
    std::vector<std::string> expected(names.begin() + 2, names.end());
    expected.insert(expected.end(), others.begin(), others.end());
    expected.push_back("sorvan-20200101-000000-000.log");
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected);
}

TEST_F(RunLog, TwoRunsStartedInOneMillisecondKeepTwoFiles)
{
    const auto start = std::chrono::system_clock::now();
    auto first = platform::runLog::open({at("logs").string()}, start);
    auto second = platform::runLog::open({at("logs").string()}, start);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path(), second->path());
    first->line("one");
    second->line("two");
    EXPECT_NE(readFile(first->path()), readFile(second->path()));
}

TEST_F(RunLog, PastItsCapALastLineSaysSoAndNothingFollows)
{
    platform::runLogOptions small;
    small.capBytes = 4000;
    auto log = platform::runLog::open({at("logs").string()}, std::chrono::system_clock::now(), small);
    ASSERT_TRUE(log);
    for (int i = 1; i <= 200; ++i)
        log->line("event " + std::to_string(i) + std::string(40, '.'));
    const std::string text = readFile(log->path());
    EXPECT_LE(text.size(), small.capBytes);
    const auto lines = linesOf(text);
    ASSERT_GT(lines.size(), 10u);
    EXPECT_NE(lines.back().find("log cut: it reached its cap of 4000 bytes"), std::string::npos) << lines.back();
    // Every line before the last is an event, in order, none missing.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_NE(lines[i].find(" event " + std::to_string(i + 1) + "."), std::string::npos) << lines[i];
}

TEST_F(RunLog, AnInstallationWhoseLogsFolderTakesNoFileLogsInTheFallback)
{
    const fs::path install = at("install"), fallback = at("user state") / "sorvan" / "logs";
    fs::create_directories(install);
    // Something that is no folder stands at "logs" (the effect of a read-only folder, also for an
    // administrator, whom no permission stops).
    std::ofstream(install / "logs") << "not a folder";
    auto log = openRunLog(install.string(), std::chrono::system_clock::now(), fallback.string());
    ASSERT_TRUE(log);
    EXPECT_EQ(fs::path(log->path()).parent_path(), fallback);
    writeRunFacts(*log, install.string());
    const auto lines = linesOf(readFile(log->path()));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(31), versionLine());
    EXPECT_NE(lines[1].find("build settings: server http://"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("system: "), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("installation folder: " + install.string()), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("takes no file; this log is " + log->path()), std::string::npos) << lines[4];

    // No place at all: no log, and no error.
    std::ofstream(at("user file")) << "x";
    EXPECT_FALSE(openRunLog(install.string(), std::chrono::system_clock::now(), (at("user file") / "logs").string()));
}

TEST_F(RunLog, AWritableInstallationKeepsItsLogsAndTheFallbackIsNotMade)
{
    const fs::path install = at("install"), fallback = at("user state");
    fs::create_directories(install);
    auto log = openRunLog(install.string(), std::chrono::system_clock::now(), fallback.string());
    ASSERT_TRUE(log);
    EXPECT_EQ(fs::path(log->path()).parent_path(), install / "logs");
    EXPECT_FALSE(fs::exists(fallback));
}

// On Windows a client that inherited the log's handle would keep the file after the launcher
// has gone, and its rename (or removal by a later run) would fail until the client ends.
TEST_F(RunLog, AClientStartedWhileTheLogIsOpenDoesNotHoldIt)
{
    auto log = platform::runLog::open({at("logs").string()}, std::chrono::system_clock::now());
    ASSERT_TRUE(log);
    const std::string path = log->path(), release = at("release").string();
    auto ended = std::make_shared<std::promise<int>>();
    platform::processWatch watch;
    watch.ended = [ended](long long, int code) { ended->set_value(code); };
    ASSERT_FALSE(
        platform::startProcess(test::besideTestProgram(SORVAN_LOG_CHILD), {"hold", release}, root_.string(), watch));
    log->line("client started");
    log.reset(); // the launcher ends; the client runs on

    std::error_code ec;
    fs::rename(path, path + ".sent", ec);
    EXPECT_FALSE(ec) << ec.message();
    fs::remove(path + ".sent", ec);
    EXPECT_FALSE(ec) << ec.message();

    std::ofstream(release) << "go";
    auto code = ended->get_future();
    ASSERT_EQ(code.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(code.get(), 0);
}

} // namespace
} // namespace sorvan
