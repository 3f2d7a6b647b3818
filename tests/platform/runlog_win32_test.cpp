// Tests of the run's log on Windows: an unhandled exception leaves a last line and a minidump
// beside the log, and the per-user folder is under %LOCALAPPDATA%.

#include "platform/runlog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "childprocess.h"
#include "game/diagnostics.h"
#include "win32_text.h"

namespace sorvan {
namespace {

namespace fs = std::filesystem;

// Checks where the run's log goes on Windows, once through a child program that crashes on purpose
// and otherwise by direct calls in this process. The two tests that use the disk build a scratch
// tree under a random name in the temporary folder and remove it at the end, unless an ASSERT
// stops them first. readFile returns raw bytes, so it serves the text log and the binary dump
// alike; a file that cannot be opened reads as empty and fails the comparison after it.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RunLogWin32, AnUnhandledExceptionLeavesALineAndAMinidump)
{
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() / ("sorvan-runlog-" + std::to_string(rd()));
    fs::create_directories(root / "install");
    {
        test::childProcess child(test::besideTestProgram(SORVAN_LOG_CHILD),
                                 {"crash", (root / "install").string(), (root / "fallback").string()});
        EXPECT_NE(child.wait(), 0);
    }
    fs::path log, dump;
    // extension() gives the last suffix alone, so "x.log.dmp" counts as ".dmp" and is not taken
    // for the log.
    for (const auto& e : fs::directory_iterator(root / "install" / "logs")) {
        if (e.path().extension() == ".log")
            log = e.path();
        if (e.path().extension() == ".dmp")
            dump = e.path();
    }
    ASSERT_FALSE(log.empty());
    const std::string all = readFile(log);
    const auto crash = all.find("crash: unhandled exception, exception code 0xC0000005");
    ASSERT_NE(crash, std::string::npos) << all;
    // A missing "about to crash" fails here too, since find then gives npos, the largest value.
    EXPECT_LT(all.find("about to crash"), crash);
    EXPECT_NE(all.find("minidump written beside this log", crash), std::string::npos) << all;
    ASSERT_EQ(dump, fs::path(log.string() + ".dmp"));
    EXPECT_EQ(readFile(dump).substr(0, 4), "MDMP");
    std::error_code ec;
    fs::remove_all(root, ec);
}

// A "logs" that is a junction out of the installation leads to someone else's folder: the run
// logs in the per-user place and prunes nothing there. Skipped where the system makes no junction.
TEST(RunLogWin32, ALogsJunctionOutOfTheInstallationIsNotUsed)
{
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() / ("sorvan-runlog-" + std::to_string(rd()));
    const fs::path install = root / "install", elsewhere = root / "elsewhere", fallback = root / "user";
    fs::create_directories(install);
    fs::create_directories(elsewhere);
    const auto start = std::chrono::system_clock::now();
    std::vector<std::string> theirs;
    // The names lie 1 to 12 hours before this run and come from runLogName, so they look like logs
    // of earlier runs.
    for (int i = 1; i <= 12; ++i) {
        theirs.push_back(platform::runLogName(start - i * std::chrono::hours(1)));
        std::ofstream(elsewhere / theirs.back()) << "not the launcher's";
    }
    const std::wstring link = (install / "logs").wstring(), target = elsewhere.wstring();
    // Wine 8 answers that it made the link and makes nothing: look for it.
    const BOOL made = CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // This reads the attributes of the link itself, not of its target, so the reparse bit tells a
    // real link from a plain folder.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::error_code ec;
        fs::remove_all(root, ec);
        GTEST_SKIP() << "no directory link made here (error " << GetLastError() << ")";
    }
    auto log = openRunLog(install.string(), start, fallback.string());
    ASSERT_TRUE(log);
    EXPECT_EQ(fs::path(log->path()).parent_path(), fallback);
    for (const auto& name : theirs)
        EXPECT_TRUE(fs::exists(elsewhere / name)) << name;
    log.reset();
    // RemoveDirectoryW takes away the link and leaves the target's files alone.
    RemoveDirectoryW(link.c_str());
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST(RunLogWin32, TheUserFolderIsUnderLocalAppData)
{
    wchar_t saved[32768];
    // The result is 0 when nothing was read and the needed size when the buffer is too small, so 1
    // to 32767 means that saved holds the value.
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, 32768);
    SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\\uD50C\uB808\uC774\uC5B4\\AppData\\Local");
    EXPECT_EQ(platform::userLogFolder(), "C:\\Users\\플레이어\\AppData\\Local\\Sorvan\\logs");
    SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
    EXPECT_EQ(platform::userLogFolder(), "");
    if (n > 0 && n < 32768)
        SetEnvironmentVariableW(L"LOCALAPPDATA", saved);
}

} // namespace
} // namespace sorvan
