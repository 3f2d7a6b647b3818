// Tests of the run's log on Windows: an unhandled exception leaves a last line and a minidump
// beside the log, and the per-user folder is under %LOCALAPPDATA%.

#include "platform/runlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "childprocess.h"
#include "win32_text.h"

namespace sorvan {
namespace {

namespace fs = std::filesystem;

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
    EXPECT_LT(all.find("about to crash"), crash);
    EXPECT_NE(all.find("minidump written beside this log", crash), std::string::npos) << all;
    ASSERT_EQ(dump, fs::path(log.string() + ".dmp"));
    EXPECT_EQ(readFile(dump).substr(0, 4), "MDMP");
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST(RunLogWin32, TheUserFolderIsUnderLocalAppData)
{
    wchar_t saved[32768];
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
