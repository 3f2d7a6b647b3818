// Tests of the game launch: the installation folder, client discovery, the "ddraw.ini" rewrite,
// and whole start sequences against a local launcher server with a stand-in client.

#include "game/start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "game/diagnostics.h"
#include "platform/native_paths.h"
#include "update/sha256.h"
#include "update/signedhistory.h"
#include "signatures.h"
#include "testserver.h"
#include "ui/task_queue.h"
#include "update/updatelock.h"
#include "ui/widgets.h"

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

void writeFile(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A fresh folder under the system's temporary folder; its name holds blanks on purpose.
class scratchFolder {
public:
    scratchFolder()
    {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("sorvan game " + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~scratchFolder()
    {
        std::error_code ec;
        fs::permissions(path_ / "ddraw.ini", fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    fs::path path_;
};

// Runs the body in `folder` and comes back to the previous working directory.
template <class F>
void inFolder(const fs::path& folder, F body)
{
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    body();
    fs::current_path(before);
}

// ---- appDir ------------------------------------------------------------------------------------

TEST(AppDir, IsTheFolderOfTheRunningExecutableWhereverWeRun)
{
    const fs::path expected = fs::path(SORVAN_BINARY_DIR) / "tests";
    const std::string dir = appDir();
    EXPECT_TRUE(fs::equivalent(dir, expected)) << dir;
    EXPECT_NE(dir.back(), '/');
    EXPECT_NE(dir.back(), '\\');

    // Started from elsewhere (a shortcut with another working directory): the same folder.
    scratchFolder other;
    inFolder(other.path(), [&] { EXPECT_EQ(appDir(), dir); });
}

// ---- findLineageExe ----------------------------------------------------------------------------

struct findCase {
    const char* name;
    std::vector<std::string> files;   // created as small files
    std::vector<std::string> folders; // created as folders
    std::string expected;             // a name in the folder, or "" for none
};

void PrintTo(const findCase& c, std::ostream* os) { *os << c.name; }

class FindLineageExeCandidates : public testing::TestWithParam<findCase> {};

TEST_P(FindLineageExeCandidates, PicksTheFirstCandidatePresent)
{
    scratchFolder dir;
    for (const auto& f : GetParam().files)
        writeFile(dir.path() / f, "x");
    for (const auto& d : GetParam().folders)
        fs::create_directory(dir.path() / d);
    const std::string expected = GetParam().expected.empty() ? "" : joinPath(dir.str(), GetParam().expected);
    EXPECT_EQ(findLineageExe(dir.str()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Installations, FindLineageExeCandidates,
    testing::Values(findCase{"Both", {"linbin.exe", "lin.bin"}, {}, "linbin.exe"},
                    findCase{"OnlyLinbinExe", {"linbin.exe"}, {}, "linbin.exe"},
                    findCase{"OnlyLinBin", {"lin.bin"}, {}, "lin.bin"},
                    findCase{"AFolderNamedLikeTheClientCounts", {"lin.bin"}, {"linbin.exe"}, "linbin.exe"},
                    findCase{"Neither", {"Lineage.exe", "linbin.ex", "lin.bin.bak"}, {"bin"}, ""}),
    [](const testing::TestParamInfo<findCase>& info) { return std::string(info.param.name); });

TEST(FindLineageExe, AnEmptyFolderMeansTheBareNameInTheCurrentFolder)
{
    scratchFolder dir;
    writeFile(dir.path() / "lin.bin", "x");
    inFolder(dir.path(), [] { EXPECT_EQ(findLineageExe(""), "lin.bin"); });
}

// ---- setDdrawMode ------------------------------------------------------------------------------

struct ddrawCase {
    const char* name;
    std::string before;
    bool windowed;
    std::string after;
};

void PrintTo(const ddrawCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ddrawCase> ddrawCases = {
    {"CrLfWindow", "[ddraw]\r\nwindowed=false\r\nfullscreen=true\r\nwidth=800\r\n", true,
     "[ddraw]\r\nwindowed=true\r\nfullscreen=false\r\nwidth=800\r\n"},
    {"LfFullScreen", "[ddraw]\nwindowed=true\nfullscreen=false\nwidth=800\n", false,
     "[ddraw]\nwindowed=false\nfullscreen=true\nwidth=800\n"},
    {"NoFinalLineFeed", "a=1\nfullscreen=0", false, "a=1\nfullscreen=true"},
    {"OnlyOneKeyLine", "windowed=1", true, "windowed=true"},
    {"EmptyFile", "", true, ""},
    {"NoKeyIsKeptByteForByte", "[ddraw]\r\n; windowed mode\r\nwidth=800\n\n\xff\xfe\x01 junk\r\n  \t\n", false,
     "[ddraw]\r\n; windowed mode\r\nwidth=800\n\n\xff\xfe\x01 junk\r\n  \t\n"},
    {"CapitalsBlanksAndComment", "[ddraw]\r\n  WINDOWED=1 ; keep it\r\nx=y\r\n", false,
     "[ddraw]\r\nwindowed=false\r\nx=y\r\n"},
    {"OnlyTheKeyInCapitals", "WINDOWED=\n", true, "windowed=true\n"},
    {"MixedCaseFullscreen", "\tFullScreen=yes # no\n", true, "fullscreen=false\n"},
    {"BlankBeforeEquals", "windowed =1\nfullscreen =1\n", false, "windowed =1\nfullscreen =1\n"},
    {"CommentedOut", ";windowed=1\n#fullscreen=1\n; windowed=1\n", false, ";windowed=1\n#fullscreen=1\n; windowed=1\n"},
    {"LongerKeys", "windowedx=1\nfullscreenmode=1\nwindowed_=1\n", false,
     "windowedx=1\nfullscreenmode=1\nwindowed_=1\n"},
    {"TwoSections", "[a]\r\nwindowed=0\r\n[b]\r\nwindowed=0\r\nfullscreen=1\r\n", true,
     "[a]\r\nwindowed=true\r\n[b]\r\nwindowed=true\r\nfullscreen=false\r\n"},
    {"ByteOrderMarkIsNotWhiteSpace", "\xEF\xBB\xBFwindowed=0\r\nfullscreen=1\r\n", true,
     "\xEF\xBB\xBFwindowed=0\r\nfullscreen=false\r\n"},
    {"UnicodeWhiteSpaceIsTrimmed", "\xC2\xA0\xE3\x80\x80\v\f\xC2\x85windowed=0 \xE2\x80\x83\n", true,
     "windowed=true\n"},
    {"ZeroWidthSpaceIsNotWhiteSpace", "\xE2\x80\x8Bwindowed=0\n", true, "\xE2\x80\x8Bwindowed=0\n"},
    {"OverlongBlankIsNotWhiteSpace", "\xC0\xA0windowed=0\n", true, "\xC0\xA0windowed=0\n"},
    {"CapitalIWithDotLowersToI", "W\xC4\xB0NDOWED=0\n", true, "windowed=true\n"},
    {"OtherNonAsciiLettersDoNotMatch", "w\xC3\x8DNDOWED=0\n", true, "w\xC3\x8DNDOWED=0\n"},
    {"WindowedWinsOverFullscreenOnOneLine", "windowed=fullscreen=1\n", false, "windowed=false\n"},
    {"BareCrLinesAreJudgedOneByOne", "[ddraw]\rwindowed=1\rfullscreen=0\rwidth=640\r", false,
     "[ddraw]\rwindowed=false\rfullscreen=true\rwidth=640\r"},
    {"BareCrFileStartingWithAKey", "windowed=0\rwidth=640\rheight=480", true, "windowed=true\rwidth=640\rheight=480"},
    {"LoneCrInsideACrLfFile", "x=1\rwindowed=0\r\ny=2\r\n", true, "x=1\rwindowed=true\r\ny=2\r\n"},
    {"CrCrLf", "windowed=0\r\r\n", true, "windowed=true\r\r\n"},
};

class SetDdrawModeFiles : public testing::TestWithParam<ddrawCase> {};

TEST_P(SetDdrawModeFiles, RewritesOnlyTheKeyLines)
{
    scratchFolder dir;
    const fs::path ini = dir.path() / "ddraw.ini";
    writeFile(ini, GetParam().before);
    setDdrawMode(ini.string(), GetParam().windowed);
    EXPECT_EQ(readFile(ini), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Files, SetDdrawModeFiles, testing::ValuesIn(ddrawCases),
                         [](const testing::TestParamInfo<ddrawCase>& info) { return std::string(info.param.name); });

TEST(SetDdrawMode, AMissingFileStaysMissing)
{
    scratchFolder dir;
    setDdrawMode((dir.path() / "ddraw.ini").string(), true);
    EXPECT_FALSE(fs::exists(dir.path() / "ddraw.ini"));
}

TEST(SetDdrawMode, AFolderOfThatNameIsLeftAlone)
{
    scratchFolder dir;
    fs::create_directory(dir.path() / "ddraw.ini");
    setDdrawMode((dir.path() / "ddraw.ini").string(), false);
    EXPECT_TRUE(fs::is_directory(dir.path() / "ddraw.ini"));
}

// Holds for root as well: the launcher honours the read-only mark itself instead of relying on
// the system to refuse the write.
TEST(SetDdrawMode, AReadOnlyFileStaysUnchanged)
{
    scratchFolder dir;
    const fs::path ini = dir.path() / "ddraw.ini";
    const std::string before = "[ddraw]\r\nwindowed=false\r\n";
    writeFile(ini, before);
    fs::permissions(ini, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    setDdrawMode(ini.string(), true);
    EXPECT_EQ(readFile(ini), before);
    EXPECT_EQ(fs::status(ini).permissions() & fs::perms::owner_write, fs::perms::none);
}

// ---- The start sequence ------------------------------------------------------------------------

const std::string connecting = "서버에 접속 중입니다…";
const std::string checking = "업데이트 확인 중…";
const std::string upToDate = "최신 버전입니다.";
const std::string updateWarning = "⚠ 업데이트 확인 실패 — 현재 버전으로 실행합니다.";
const std::string started = "게임을 실행합니다.";
const std::string noConnection = "⚠ 서버에 연결할 수 없습니다.\n잠시 후 다시 시도해주세요.";
const std::string noClient = "⚠ 리니지 실행파일(linbin.exe / lin.bin)을 찾을 수 없습니다";
const std::string otherLauncherUpdating = "⚠ 다른 런처가 업데이트 중입니다.\n끝난 뒤 다시 시도해주세요.";

// What the stand-in client saw.
struct clientRun {
    std::string workDir;
    std::vector<std::string> args;
};

std::optional<clientRun> parseRun(const std::string& record)
{
    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (pos < record.size()) {
        const std::size_t blank = record.find(' ', pos);
        if (blank == std::string::npos)
            return std::nullopt;
        const std::size_t len = std::stoul(record.substr(pos, blank - pos));
        if (blank + 1 + len >= record.size() || record[blank + 1 + len] != '\n')
            return std::nullopt;
        fields.push_back(record.substr(blank + 1, len));
        pos = blank + 2 + len;
    }
    if (fields.empty())
        return std::nullopt;
    return clientRun{fields[0], std::vector<std::string>(fields.begin() + 1, fields.end())};
}

class StartSequence : public testing::Test {
protected:
    void SetUp() override
    {
        install = inst.path() / "Lineage Client";
        fs::create_directories(install);
        startSettings().serverBase = server.url();
        startSettings().installFolder = install.string();
        windowedMode.store(true);
        statusLabel.store(&label);
    }

    void TearDown() override
    {
        statusLabel.store(nullptr);
        startSettings() = launchSettings{};
        windowedMode.store(true);
    }

    // Copied aside and renamed into place: the client of an earlier start in the same test may
    // still be exiting, and a running program's file cannot be written over (ETXTBSY).
    void installClient(const std::string& name)
    {
        const fs::path aside = install / (name + ".new");
        fs::copy_file(SORVAN_FAKE_CLIENT, aside, fs::copy_options::overwrite_existing);
        fs::permissions(aside, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        fs::perm_options::add);
        fs::rename(aside, install / name);
    }

    void serveInfo(const std::string& json)
    {
        test::testResponse r;
        r.body = json;
        r.contentType = "application/json";
        server.serve("/server.json", r);
    }

    void serveManifest(const std::string& json)
    {
        test::testResponse r;
        r.body = json;
        r.contentType = "application/json";
        server.serve("/patch/manifest.json", r);
    }

    // Drains the UI queue, recording the status line after every task, until the start task has
    // ended and everything it posted has run.
    std::vector<std::string> collectTexts()
    {
        std::vector<std::string> texts;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            const bool ended = !launching.load();
            while (uiThreadQueue().runOne())
                texts.push_back(label.text());
            if (ended)
                return texts;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the start task did not end";
                return texts;
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    std::vector<std::string> press()
    {
        onStart(statusLineReporter());
        return collectTexts();
    }

    // The run recorded by the client `name`, waiting for a whole record. Under Wine a record
    // renamed into place was once read as incomplete: it is read again until it parses.
    std::optional<clientRun> waitForRun(const std::string& name)
    {
        const fs::path log = install / (name + ".log");
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(log))
                if (auto run = parseRun(readFile(log)))
                    return run;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    // Nothing was started: no record appears within a grace period.
    bool noRun(const std::string& name)
    {
        std::this_thread::sleep_for(300ms);
        return !fs::exists(install / (name + ".log"));
    }

    scratchFolder inst;
    fs::path install;
    test::httpTestServer server;
    textLabel label{"서버 정보를 불러오는 중…"};
};

TEST_F(StartSequence, ServerDownShowsTheConnectionMessageAndTouchesNothing)
{
    int closedPort = 0;
    {
        test::httpTestServer gone;
        closedPort = gone.port();
    }
    startSettings().serverBase = "http://127.0.0.1:" + std::to_string(closedPort);
    installClient("linbin.exe");
    writeFile(install / "ddraw.ini", "windowed=false\r\n");

    EXPECT_EQ(press(), (std::vector<std::string>{connecting, noConnection}));
    EXPECT_EQ(readFile(install / "ddraw.ini"), "windowed=false\r\n");
    EXPECT_TRUE(noRun("linbin.exe"));
    EXPECT_FALSE(launching.load());
}

TEST_F(StartSequence, ABadServerDocumentShowsTheConnectionMessage)
{
    serveInfo(R"({"announcement":"hi"})");
    installClient("linbin.exe");
    EXPECT_EQ(press(), (std::vector<std::string>{connecting, noConnection}));
    EXPECT_EQ(server.hits("/patch/manifest.json"), 0u);
    EXPECT_TRUE(noRun("linbin.exe"));
}

TEST_F(StartSequence, ManifestDownWarnsAndStartsTheClient)
{
    serveInfo(R"({"ip":"10.1.2.3","port":2000})");
    installClient("linbin.exe");
    writeFile(install / "ddraw.ini", "[ddraw]\r\nwindowed=false\r\n");

    EXPECT_EQ(press(), (std::vector<std::string>{connecting, checking, updateWarning, started}));
    auto run = waitForRun("linbin.exe");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->args, (std::vector<std::string>{"10.1.2.3", "2000"}));
    EXPECT_TRUE(fs::equivalent(run->workDir, install)) << run->workDir;
    EXPECT_EQ(readFile(install / "ddraw.ini"), "[ddraw]\r\nwindowed=true\r\n");
    EXPECT_FALSE(launching.load());
}

// What a player sees is only the update warning; the run's log tells support which file, at
// which address, answered what, and that the client started and ended.
TEST_F(StartSequence, AFileThatAnswers404IsNamedInTheRunsLogWithItsAddress)
{
    serveInfo(R"({"ip":"10.1.2.3","port":2000})");
    serveManifest(R"({"files":[{"path":"data/gone.pak","sha256":")" + std::string(64, 'a') + R"(","size":4}]})");
    installClient("linbin.exe");
    auto log = openRunLog(install.string(), std::chrono::system_clock::now(), "");
    ASSERT_TRUE(log);
    logSink* before = setLogSink(log.get());

    EXPECT_EQ(press(),
              (std::vector<std::string>{connecting, checking, "업데이트 다운로드 1/1…", updateWarning, started}));
    ASSERT_TRUE(waitForRun("linbin.exe"));
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (readFile(log->path()).find("ended with exit code 0") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    setLogSink(before);

    const std::string text = readFile(log->path());
    const std::string address = server.url("/patch/data/gone.pak");
    const std::vector<std::string> expectedLines = {
        "GET " + server.url("/server.json") + ": status 200",
        "GET " + server.url("/patch/manifest.json") + ": status 200",
        "check: 1 files listed, 0 hashed (0 bytes), 1 missing or unreadable, 1 to download",
        "GET " + address + ": status 404",
        "download data/gone.pak: failed after",
        "error httpStatus: HTTP 404",
        "update pass: error httpStatus: data/gone.pak: HTTP 404",
        "client: starting ",
        "client: started, process id ",
        "ended with exit code 0"};
    for (const auto& expected : expectedLines)
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    EXPECT_LT(text.find("GET " + address), text.find("client: starting"));
}

TEST_F(StartSequence, AddressWithBlanksAndQuotesAndThePortReachTheClientAsWritten)
{
    serveInfo(R"({"ip":" my \"game\" server\t1 ","port":2.0e3})");
    serveManifest(R"({"version":"1","files":[]})");
    installClient("linbin.exe");

    EXPECT_EQ(press(), (std::vector<std::string>{connecting, checking, upToDate, started}));
    auto run = waitForRun("linbin.exe");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->args, (std::vector<std::string>{" my \"game\" server\t1 ", "2.0e3"}));
    EXPECT_TRUE(fs::equivalent(run->workDir, install)) << run->workDir;
}

TEST_F(StartSequence, OnlyLinBinIsStartedDirectly)
{
    serveInfo(R"({"ip":"10.1.2.3","port":"7777"})");
    serveManifest(R"({"files":[]})");
    installClient("lin.bin");

    EXPECT_EQ(press().back(), started);
    auto run = waitForRun("lin.bin");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->args, (std::vector<std::string>{"10.1.2.3", "7777"}));
}

// The client's path is resolved against our own folder, not against its new working directory.
TEST_F(StartSequence, ARelativeInstallationFolderStillFindsAndStartsTheClient)
{
    serveInfo(R"({"ip":"10.1.2.3","port":2000})");
    serveManifest(R"({"files":[]})");
    installClient("linbin.exe");
    startSettings().installFolder = install.filename().string();

    inFolder(inst.path(), [&] { EXPECT_EQ(press().back(), started); });
    auto run = waitForRun("linbin.exe");
    ASSERT_TRUE(run);
    EXPECT_TRUE(fs::equivalent(run->workDir, install)) << run->workDir;
}

TEST_F(StartSequence, NoClientShowsTheNoClientTextAndKeepsDdrawIni)
{
    serveInfo(R"({"ip":"10.1.2.3","port":2000})");
    serveManifest(R"({"files":[]})");
    writeFile(install / "ddraw.ini", "windowed=false\n");
    windowedMode.store(true);

    EXPECT_EQ(press(), (std::vector<std::string>{connecting, checking, upToDate, noClient}));
    EXPECT_EQ(readFile(install / "ddraw.ini"), "windowed=false\n");
}

TEST_F(StartSequence, AClientThatCannotStartShowsTheFailureAfterDdrawIniWasRewritten)
{
    serveInfo(R"({"ip":"10.1.2.3","port":2000})");
    serveManifest(R"({"files":[]})");
    fs::create_directory(install / "linbin.exe");
    installClient("lin.bin");
    writeFile(install / "ddraw.ini", "windowed=true\n");
    windowedMode.store(false);

    const auto texts = press();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[3].rfind("⚠ 리니지 실행 실패: ", 0), 0u) << texts[3];
    EXPECT_GT(texts[3].size(), std::string("⚠ 리니지 실행 실패: ").size());
    EXPECT_EQ(readFile(install / "ddraw.ini"), "windowed=false\n");
    EXPECT_TRUE(noRun("lin.bin"));
    EXPECT_FALSE(launching.load());
}

TEST_F(StartSequence, ADisplayModeSwitchDuringTheUpdateCounts)
{
    serveInfo(R"({"ip":"10.1.2.3","port":2000})");
    server.serve("/patch/manifest.json", [](const test::testRequest&) {
        windowedMode.store(false); // the settings dialog, while the update pass runs
        test::testResponse r;
        r.body = R"({"files":[]})";
        return r;
    });
    installClient("linbin.exe");
    writeFile(install / "ddraw.ini", "windowed=true\nfullscreen=false\n");

    EXPECT_EQ(press().back(), started);
    EXPECT_EQ(readFile(install / "ddraw.ini"), "windowed=false\nfullscreen=true\n");
}

TEST_F(StartSequence, APatchedDdrawIniIsRewrittenAfterTheDownload)
{
    const std::string serverCopy = "[ddraw]\r\nwindowed=true\r\nrenderer=gdi\r\n";
    serveInfo(R"({"ip":"10.1.2.3","port":2000})");
    serveManifest(R"({"files":[{"path":"ddraw.ini","sha256":")" + sha256Hex(serverCopy) + R"(","size":)" +
                  std::to_string(serverCopy.size()) + "}]}");
    test::testResponse file;
    file.body = serverCopy;
    server.serve("/patch/ddraw.ini", file);
    installClient("linbin.exe");
    writeFile(install / "ddraw.ini", "old\n");
    windowedMode.store(false);

    EXPECT_EQ(press(), (std::vector<std::string>{connecting, checking, "업데이트 다운로드 1/1…",
                                                 "업데이트 완료 (1개) — 실행합니다.", started}));
    EXPECT_EQ(readFile(install / "ddraw.ini"), "[ddraw]\r\nwindowed=false\r\nrenderer=gdi\r\n");
    ASSERT_TRUE(waitForRun("linbin.exe"));
}

// Another launcher started from the same folder is in its update pass: this start says so and
// ends, touching nothing and starting nothing, since the files may be half replaced. Once the
// other pass is over, a press starts as usual.
TEST_F(StartSequence, AnotherLauncherUpdatingTheFolderEndsTheStartWithItsText)
{
    serveInfo(R"({"ip":"10.1.2.3","port":2000})");
    serveManifest(R"({"files":[]})");
    installClient("linbin.exe");
    writeFile(install / "ddraw.ini", "windowed=false\r\n");

    auto other = lockInstallation(install.string());
    ASSERT_TRUE(other && other->held());
    EXPECT_EQ(press(), (std::vector<std::string>{connecting, otherLauncherUpdating}));
    EXPECT_EQ(server.hits("/patch/manifest.json"), 0u);
    EXPECT_EQ(readFile(install / "ddraw.ini"), "windowed=false\r\n");
    EXPECT_TRUE(noRun("linbin.exe"));
    EXPECT_FALSE(launching.load());

    other->release();
    EXPECT_EQ(press(), (std::vector<std::string>{connecting, checking, upToDate, started}));
    ASSERT_TRUE(waitForRun("linbin.exe"));

    // The busy error's text holds the folder's path: a folder named with the words that choose the
    // connection message changes nothing.
    const fs::path named = install / fs::path(u8"서버 정보");
    fs::create_directories(named);
    const std::u8string folder = named.u8string();
    startSettings().installFolder = std::string(folder.begin(), folder.end());
    auto again = lockInstallation(*startSettings().installFolder);
    ASSERT_TRUE(again && again->held());
    EXPECT_EQ(press(), (std::vector<std::string>{connecting, otherLauncherUpdating}));
}

// The final text follows the error's kind, never its words. The connection message was once
// chosen by the words "서버 정보" in the text; a folder of that name puts them into the texts of
// errors that have nothing to do with the server, which keep their own text.
TEST_F(StartSequence, TheFinalTextFollowsTheKindOfTheErrorNotItsWords)
{
    enum class client { installed, cannotStart, missing };
    struct textCase {
        const char* name;
        std::optional<std::string> info; // the server information document; none: nothing listens
        const char* folder;              // the installation folder's name
        client exe;
        bool otherPassRuns;
        std::string finalText; // with `prefixOnly`, what the final text starts with
        bool prefixOnly;
        errorKind kind;                   // of doStart's error
        std::optional<errorKind> cause{}; // of the error it wraps
    };
    const std::string info = R"({"ip":"10.1.2.3","port":2000})";
    const std::string named = reinterpret_cast<const char*>(u8"서버 정보");
    const std::vector<textCase> table{
        {"the server is down", std::nullopt, "plain", client::installed, false, noConnection, false,
         errorKind::noServerInfo, errorKind::unreachable},
        {"a server document without an address", R"({"announcement":"hi"})", "plain", client::installed, false,
         noConnection, false, errorKind::noServerInfo, errorKind::malformed},
        {"the server is down, in a folder named with the words", std::nullopt, named.c_str(), client::installed, false,
         noConnection, false, errorKind::noServerInfo, errorKind::unreachable},
        {"a client that cannot start, in a folder named with the words", info, named.c_str(), client::cannotStart,
         false, "⚠ 리니지 실행 실패: ", true, errorKind::failure},
        {"no client, in a folder named with the words", info, named.c_str(), client::missing, false, noClient, false,
         errorKind::failure},
        {"another launcher updating a folder named with the words", info, named.c_str(), client::installed, true,
         otherLauncherUpdating, false, errorKind::busy},
    };
    int closedPort = 0;
    {
        test::httpTestServer gone;
        closedPort = gone.port();
    }
    serveManifest(R"({"files":[]})");
    for (std::size_t i = 0; i < table.size(); ++i) {
        const textCase& c = table[i];
        SCOPED_TRACE(c.name);
        install = inst.path() / std::to_string(i) / fs::path(reinterpret_cast<const char8_t*>(c.folder));
        fs::create_directories(install);
        const std::u8string folder = install.u8string();
        startSettings().installFolder = std::string(folder.begin(), folder.end());
        startSettings().serverBase = c.info ? server.url() : "http://127.0.0.1:" + std::to_string(closedPort);
        if (c.info)
            serveInfo(*c.info);
        if (c.exe == client::cannotStart)
            fs::create_directory(install / "linbin.exe"); // found first, and no program
        if (c.exe != client::missing)
            installClient(c.exe == client::cannotStart ? "lin.bin" : "linbin.exe");
        std::optional<result<platform::fileLock>> other;
        if (c.otherPassRuns) {
            other.emplace(lockInstallation(*startSettings().installFolder));
            ASSERT_TRUE(other->ok() && (*other)->held());
        }

        const auto texts = press();
        ASSERT_GE(texts.size(), 2u);
        if (c.prefixOnly) {
            EXPECT_EQ(texts.back().rfind(c.finalText, 0), 0u) << texts.back();
            EXPECT_NE(texts.back().find(named), std::string::npos) << texts.back();
        } else {
            EXPECT_EQ(texts.back(), c.finalText);
        }

        status st = doStart(statusLineReporter());
        while (uiThreadQueue().runOne()) {
        }
        ASSERT_TRUE(st);
        EXPECT_EQ(st->kind(), c.kind) << st->text();
        if (c.cause) {
            ASSERT_NE(st->cause(), nullptr);
            EXPECT_EQ(st->cause()->kind(), *c.cause) << st->text();
        }
    }
}

TEST_F(StartSequence, ASecondPressDuringAStartIsIgnored)
{
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    server.serve("/server.json", [opened](const test::testRequest&) {
        opened.wait_for(30s);
        test::testResponse r;
        r.body = R"({"ip":"10.1.2.3","port":2000})";
        return r;
    });
    serveManifest(R"({"files":[]})");
    installClient("linbin.exe");

    onStart(statusLineReporter());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (server.hits("/server.json") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.hits("/server.json"), 1u);
    while (uiThreadQueue().runOne()) {
    }
    ASSERT_EQ(label.text(), connecting);
    label.setText("unchanged");

    onStart(statusLineReporter());
    EXPECT_TRUE(uiThreadQueue().empty());
    EXPECT_EQ(label.text(), "unchanged");
    EXPECT_TRUE(launching.load());

    gate.set_value();
    EXPECT_EQ(collectTexts(), (std::vector<std::string>{checking, upToDate, started}));
    EXPECT_EQ(server.hits("/server.json"), 1u);
    ASSERT_TRUE(waitForRun("linbin.exe"));

    // Once the start has ended, a press runs the whole sequence again.
    fs::remove(install / "linbin.exe.log");
    EXPECT_EQ(press(), (std::vector<std::string>{connecting, checking, upToDate, started}));
    EXPECT_EQ(server.hits("/server.json"), 2u);
    ASSERT_TRUE(waitForRun("linbin.exe"));
}

// ---- The start sequence with a key built in ---------------------------------------------------

// A launcher server whose documents are signed with a throw-away key, and a launcher built with it.
class SignedStart : public StartSequence {
protected:
    void SetUp() override
    {
        StartSequence::SetUp();
        startSettings().trust = test::fixtureTrust();
        serveSigned("/server.json", "server.json");
        serveSigned("/patch/manifest.json", "patch/manifest.json");
        test::testResponse file;
        file.body = patchBody;
        server.serve("/patch/data/signed.bin", file);
        installClient("linbin.exe");
        client = readFile(install / "linbin.exe");
    }

    void serveSigned(const std::string& target, const std::string& fixture)
    {
        test::testResponse doc, sig;
        doc.body = test::signedFixture(fixture);
        sig.body = test::signedFixture(fixture + ".minisig");
        server.serve(target, doc);
        server.serve(target + ".minisig", sig);
    }

    // What a man in the middle serves in place of the signed manifest: the same files and a
    // "linbin.exe" of his own, each with its correct digest, under the genuine signature.
    void relayForgedManifest()
    {
        forged = client + "forged";
        test::testResponse doc, exe;
        doc.body = R"({"version":"signed","files":[{"path":"data/signed.bin","sha256":")" + sha256Hex(patchBody) +
                   R"(","size":3000},{"path":"linbin.exe","sha256":")" + sha256Hex(forged) + R"(","size":)" +
                   std::to_string(forged.size()) + "}]}";
        exe.body = forged;
        server.serve("/patch/manifest.json", doc);
        server.serve("/patch/linbin.exe", exe);
    }

    const std::string patchBody = test::signedFixture("patch/data/signed.bin");
    std::string client, forged;
};

TEST_F(SignedStart, ASignedServerPatchesAndStarts)
{
    EXPECT_EQ(press(), (std::vector<std::string>{connecting, checking, "업데이트 다운로드 1/1…",
                                                 "업데이트 완료 (1개) — 실행합니다.", started}));
    EXPECT_EQ(readFile(install / "data" / "signed.bin"), patchBody);
    auto run = waitForRun("linbin.exe");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->args, (std::vector<std::string>{"10.0.0.7", "2000"}));
    EXPECT_EQ(server.hits("/server.json.minisig"), 1u);
    EXPECT_EQ(server.hits("/patch/manifest.json.minisig"), 1u);
}

TEST_F(SignedStart, AForgedServerDocumentShowsTheConnectionMessage)
{
    std::string doc = test::signedFixture("server.json");
    doc.replace(doc.find("10.0.0.7"), 8, "10.6.6.6");
    test::testResponse r;
    r.body = doc;
    server.serve("/server.json", r);

    EXPECT_EQ(press(), (std::vector<std::string>{connecting, noConnection}));
    EXPECT_EQ(server.hits("/patch/manifest.json"), 0u);
    EXPECT_TRUE(noRun("linbin.exe"));
}

TEST_F(SignedStart, AManInTheMiddleManifestReplacesNothing)
{
    relayForgedManifest();
    EXPECT_EQ(press(), (std::vector<std::string>{connecting, checking, updateWarning, started}));
    EXPECT_EQ(readFile(install / "linbin.exe"), client);
    EXPECT_FALSE(fs::exists(install / "data"));
    EXPECT_EQ(server.hits("/patch/linbin.exe"), 0u);
    EXPECT_EQ(server.hits("/patch/data/signed.bin"), 0u);
    ASSERT_TRUE(waitForRun("linbin.exe"));
}

// What the key protects: built without one, the same relay replaces the client.
TEST_F(SignedStart, WithoutAKeyTheSameRelayReplacesTheClient)
{
    startSettings().trust = documentTrust();
    relayForgedManifest();
    auto texts = press();
    // (Whether the forged file then starts is the system's affair: downloads are not executable
    // files on Linux.)
    ASSERT_EQ(texts.size(), 6u);
    texts.pop_back();
    EXPECT_EQ(texts, (std::vector<std::string>{connecting, checking, "업데이트 다운로드 1/2…", "업데이트 다운로드 2/2…",
                                               "업데이트 완료 (2개) — 실행합니다."}));
    EXPECT_EQ(readFile(install / "linbin.exe"), forged);
    EXPECT_EQ(server.hits("/server.json.minisig") + server.hits("/patch/manifest.json.minisig"), 0u);
}

// ---- Signed documents that cannot be replayed ---------------------------------------------------

// The stamped documents: signed by minisign at fixed times, each manifest listing a file of its own.
class StampedStart : public SignedStart {
protected:
    void SetUp() override
    {
        SignedStart::SetUp();
        for (const char* when : {"old", "new", "same-time", "custom"}) {
            test::testResponse file;
            file.body = test::signedFixture(std::string("stamped/patch/data/") + when + ".bin");
            server.serve(std::string("/patch/data/") + when + ".bin", file);
        }
    }
    void serveStamped(const std::string& info, const std::string& manifest)
    {
        serveSigned("/server.json", "stamped/" + info + "/server.json");
        serveSigned("/patch/manifest.json", "stamped/" + manifest + "/manifest.json");
    }
    bool installed(const std::string& when) { return fs::exists(install / "data" / (when + ".bin")); }
    // The new documents taken: the client started once, the record removed again.
    void takeTheNewOnes()
    {
        serveStamped("new", "new");
        EXPECT_EQ(press(), (std::vector<std::string>{connecting, checking, "업데이트 다운로드 1/1…",
                                                     "업데이트 완료 (1개) — 실행합니다.", started}));
        ASSERT_TRUE(installed("new"));
        ASSERT_TRUE(waitForRun("linbin.exe"));
        fs::remove(install / "linbin.exe.log");
    }
};

TEST_F(StampedStart, AnOlderManifestInstallsNothingAndTheClientStartsWithTheWarning)
{
    takeTheNewOnes();
    for (const char* replayed : {"old", "same-time"}) {
        SCOPED_TRACE(replayed);
        serveStamped("new", replayed);
        EXPECT_EQ(press(), (std::vector<std::string>{connecting, checking, updateWarning, started}));
        EXPECT_FALSE(installed(replayed));
        EXPECT_EQ(server.hits(std::string("/patch/data/") + replayed + ".bin"), 0u);
        EXPECT_EQ(readFile(install / "linbin.exe"), client);
        ASSERT_TRUE(waitForRun("linbin.exe"));
        fs::remove(install / "linbin.exe.log");
    }
    // Both documents of the first start were recorded, under the pass's lock.
    auto kept = parseSignatureHistory(readFile(fs::path(signatureHistoryPath(install.string()))));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->at("manifest.json").timestamp, 1700086400);
    EXPECT_EQ(kept->at("server.json").timestamp, 1700086400);
}

TEST_F(StampedStart, AnOlderServerInformationShowsTheConnectionMessage)
{
    takeTheNewOnes();
    serveStamped("old", "new");
    EXPECT_EQ(press(), (std::vector<std::string>{connecting, noConnection}));
    EXPECT_EQ(server.hits("/patch/manifest.json"), 1u);
    EXPECT_TRUE(noRun("linbin.exe"));
}

// The operator's signed server information at the manifest's address would decode as an empty
// manifest: "up to date" over an installation that nothing checked.
TEST_F(StampedStart, TheSignedServerInformationServedAsTheManifestIsRefused)
{
    serveSigned("/server.json", "stamped/new/server.json");
    serveSigned("/patch/manifest.json", "stamped/new/server.json");
    EXPECT_EQ(press(), (std::vector<std::string>{connecting, checking, updateWarning, started}));
    ASSERT_TRUE(waitForRun("linbin.exe"));
}

// A read-only installation, or anything else that keeps the state from being written, costs only
// the protection: the start goes on as it would.
TEST_F(StampedStart, AStateThatCannotBeWrittenDoesNotStopTheStart)
{
    writeFile(install / ".sorvan", "not a folder");
    serveStamped("new", "new");
    EXPECT_EQ(press(), (std::vector<std::string>{connecting, checking, "업데이트 다운로드 1/1…",
                                                 "업데이트 완료 (1개) — 실행합니다.", started}));
    EXPECT_TRUE(installed("new"));
    ASSERT_TRUE(waitForRun("linbin.exe"));
    EXPECT_EQ(readFile(install / ".sorvan"), "not a folder");
}

// The signed size bounds each download: an endless body stops as a failed copy, not when the disk
// is full or the 600 s have passed.
TEST_F(SignedStart, ADownloadPastItsSignedSizeStops)
{
    test::testResponse endless;
    // A copy of the body: the stream runs on a server thread until the client has gone, which can
    // be after this fixture's own members are destroyed (the server is the base class's).
    endless.stream = [body = patchBody](std::size_t, std::string& piece) {
        piece = body;
        return true;
    };
    server.serve("/patch/data/signed.bin", endless);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(press(),
              (std::vector<std::string>{connecting, checking, "업데이트 다운로드 1/1…", updateWarning, started}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_FALSE(fs::exists(install / "data" / "signed.bin"));
    EXPECT_FALSE(fs::exists(install / "data" / "signed.bin.part"));
    ASSERT_TRUE(waitForRun("linbin.exe"));
}

// Every request of a start (server information, manifest, each file) rides one connection while
// the server keeps it; a server that closes after every answer costs a connection per request
// and nothing else.
// The server information, the manifest and the first file share one connection; files fetched
// at the same time come on a connection per transfer: three at most for three files.
TEST_F(StartSequence, TheWholeStartReusesItsConnectionsWhileTheServerDoes)
{
    struct row {
        const char* what;
        std::size_t keepAlive;
        std::size_t fewest, most;
    };
    const row table[] = {{"keeps connections", 100, 1, 3}, {"closes after every answer", 1, 5, 5}};
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        test::httpTestServer own;
        own.keepAlive(r.keepAlive);
        startSettings().serverBase = own.url();
        std::string manifest = R"({"files":[)";
        for (int i = 0; i < 3; ++i) {
            const std::string name = "file" + std::to_string(i) + ".pak";
            test::testResponse file;
            file.body = std::string(100000 + i, char('a' + i));
            own.serve("/patch/" + name, file);
            manifest += std::string(i ? "," : "") + R"({"path":")" + name + R"(","sha256":")" + sha256Hex(file.body) +
                        R"(","size":)" + std::to_string(file.body.size()) + "}";
            fs::remove(install / name);
        }
        test::testResponse doc{200, manifest + "]}"};
        doc.contentType = "application/json";
        own.serve("/patch/manifest.json", doc);
        test::testResponse info{200, R"({"ip":"10.1.2.3","port":2000})"};
        own.serve("/server.json", info);
        installClient("linbin.exe");
        fs::remove(install / "linbin.exe.log");

        EXPECT_EQ(press(),
                  (std::vector<std::string>{connecting, checking, "업데이트 다운로드 1/3…", "업데이트 다운로드 2/3…",
                                            "업데이트 다운로드 3/3…", "업데이트 완료 (3개) — 실행합니다.", started}));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(readFile(install / ("file" + std::to_string(i) + ".pak")),
                      std::string(100000 + i, char('a' + i)));
        EXPECT_EQ(own.requests().size(), 5u);
        EXPECT_GE(own.connections(), r.fewest);
        EXPECT_LE(own.connections(), r.most);
        ASSERT_TRUE(waitForRun("linbin.exe"));
    }
}

} // namespace
} // namespace sorvan
