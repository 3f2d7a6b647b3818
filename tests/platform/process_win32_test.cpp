// Tests of the Windows process start: arguments through a child program that reports how it was
// started, a client image named "lin.bin", working folder, environment and standard streams.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <map>
#include <thread>

#include "platform/platform.h"
#include "win32_scratch.h"

namespace sorvan::platform {
namespace {

using test::folderOf;
using test::widen;
using test::Win32Platform;

// What the child program wrote down about its start.
struct childReport {
    std::string cmdline;
    // The same command line as split twice, by the C runtime and by CommandLineToArgvW; index 0 of
    // each list is the program, so the passed arguments start at 1.
    std::vector<std::string> crt, shell;
    // Holds each record that is neither the command line nor a listed argument. Reading an absent
    // key through [] yields an empty string, so a field the child left out shows up as a failed
    // comparison.
    std::map<std::string, std::string> fields;
};

// Records have the form "key length:value" plus one closing character. For "arg 9:two words\n" the
// blank is at 3 and the colon at 5, so the value is the 9 bytes from 6 and the next record starts
// at 16. The length lets a value hold blanks, colons or line feeds.
childReport parseReport(const std::string& text)
{
    childReport r;
    std::size_t pos = 0;
    std::vector<std::string>* list = nullptr;
    while (pos < text.size()) {
        std::size_t blank = text.find(' ', pos);
        std::string key = text.substr(pos, blank - pos);
        // A "crt" or "shell" line carries no value of its own: it selects the list that the "arg"
        // records after it go to.
        if (key == "crt" || key == "shell") {
            list = key == "crt" ? &r.crt : &r.shell;
            pos = text.find('\n', blank) + 1;
            continue;
        }
        std::size_t colon = text.find(':', blank);
        std::size_t len = std::stoul(text.substr(blank + 1, colon - blank - 1));
        std::string value = text.substr(colon + 1, len);
        pos = colon + 1 + len + 1;
        if (key == "arg" && list)
            list->push_back(value);
        else if (key == "cmdline")
            r.cmdline = value;
        else
            r.fields[key] = value;
    }
    return r;
}

// Each test copies the child under the name it needs, starts it and reads its report. The report's
// path travels in an environment variable, so the child finds it only by inheriting this process's
// environment.
class Win32Process : public Win32Platform {
protected:
    void SetUp() override
    {
        Win32Platform::SetUp();
        child = folderOf(executablePath()) + "\\" + SORVAN_WIN32_CHILD;
        // A fatal failure here makes GoogleTest skip the test body, so a missing child program is
        // reported at once instead of after a long wait.
        ASSERT_TRUE(statPath(child)) << child;
        report = at("report.txt");
        SetEnvironmentVariableW(L"SORVAN_CHILD_REPORT", widen(report).c_str());
    }
    void TearDown() override
    {
        // A null value deletes the variable, so children started later from this process do not
        // inherit a stale path.
        SetEnvironmentVariableW(L"SORVAN_CHILD_REPORT", nullptr);
        Win32Platform::TearDown();
    }

    // Copies the child program to `path` (any name, any extension).
    void installChild(const std::string& path)
    {
        ASSERT_TRUE(CopyFileW(widen(child).c_str(), widen(path).c_str(), FALSE));
    }

    // Starts nothing itself: waits for the report of a child that was started.
    childReport awaitReport()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (auto text = readWholeFile(report)) {
                // Removed once read, so that a second wait in the same test cannot take the old
                // report for a new one.
                DeleteFileW(widen(report).c_str());
                return parseReport(*text);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The ASSERT macros need a function that returns void, so this records the failure and
        // returns an empty report.
        ADD_FAILURE() << "the child wrote no report";
        return {};
    }

    std::string child;
    std::string report;
};

struct hardArgument {
    // Used only in failure messages.
    const char* label;
    std::string text;
};

// Each must come back unchanged through both of the system's splitters.
const hardArgument hardArguments[] = {
    {"plain", "127.0.0.1"},
    {"port", "2000"},
    {"empty", ""},
    {"blank", "two words"},
    {"tab", "tab\there"},
    {"leading and trailing blanks", "  padded  "},
    {"quote inside", "say \"hi\""},
    {"quote alone", "\""},
    {"quotes only", "\"\""},
    {"quote without blanks", "a\"b"},
    {"backslash run before quote", "a\\\\\\\"b"},
    {"backslashes in the middle", "C:\\Program Files\\Lineage"},
    {"trailing backslash with blank", "C:\\Program Files\\"},
    {"trailing backslashes without blank", "share\\\\"},
    {"single backslash", "\\"},
    {"unc", "\\\\server\\share\\game"},
    {"shell characters", "a&b|c<d>e^f %PATH% !x!"},
    {"hangul", "소르반 서버"},
    {"emoji", "😀 ⚠"},
};

TEST_F(Win32Process, HardArgumentsRoundTripThroughBothSplitters)
{
    // The program itself sits in a folder with a blank and Hangul in its name.
    const std::string program = at("클라이언트 dir\\linbin.exe");
    ASSERT_FALSE(makeDirs(folderOf(program)));
    installChild(program);

    std::vector<std::string> args;
    for (const auto& a : hardArguments)
        args.push_back(a.text);
    ASSERT_FALSE(startProcess(program, args, dir));
    childReport r = awaitReport();

    for (const auto* list : {&r.crt, &r.shell}) {
        const char* who = list == &r.crt ? "C runtime" : "CommandLineToArgvW";
        // One more than the arguments, for the program itself. It must be fatal, as the loop below
        // indexes up to args.size().
        ASSERT_EQ(list->size(), args.size() + 1) << who << "\n" << r.cmdline;
        // The path contains a blank, so it comes back whole only if the command line quotes it.
        EXPECT_EQ((*list)[0], program) << who;
        for (std::size_t i = 0; i < args.size(); ++i)
            EXPECT_EQ((*list)[i + 1], args[i]) << who << ": " << hardArguments[i].label << "\n" << r.cmdline;
    }
}

TEST_F(Win32Process, ClientImageNamedLinBinStartsDirectly)
{
    installChild(at("lin.bin"));
    ASSERT_FALSE(startProcess(at("lin.bin"), {"10.0.0.5", "2000"}, dir));
    childReport r = awaitReport();
    ASSERT_EQ(r.crt.size(), 3u);
    EXPECT_EQ(r.crt[1], "10.0.0.5");
    EXPECT_EQ(r.crt[2], "2000");
    // Shows that the running image is the .bin file itself.
    EXPECT_EQ(r.fields["exe"], at("lin.bin"));
}

TEST_F(Win32Process, WorkingFolderEnvironmentAndNullStreams)
{
    const std::string work = at("작업 폴더");
    ASSERT_FALSE(makeDirs(work));
    installChild(at("linbin.exe"));
    // The UTF-16 code units of the Hangul word that is expected back as UTF-8 below.
    SetEnvironmentVariableW(L"SORVAN_CHILD_MARKER", L"\xC18C\xB974\xBC18");
    auto st = startProcess(at("linbin.exe"), {}, work);
    // Cleared before the ASSERT, which may leave the test early. The child received its own copy
    // of the environment when it was created.
    SetEnvironmentVariableW(L"SORVAN_CHILD_MARKER", nullptr);
    ASSERT_FALSE(st) << st->text();
    childReport r = awaitReport();
    EXPECT_EQ(r.fields["cwd"], work);
    EXPECT_EQ(r.fields["marker"], "소르반") << "the environment is inherited";
    for (const char* s : {"stdin", "stdout", "stderr"})
        EXPECT_EQ(r.fields[s], "char") << s << " is the null device";
}

// The installation folder is the executable's own folder, not the folder it was started in (as
// from a shortcut whose working folder is elsewhere).
TEST_F(Win32Process, InstallationFolderDoesNotDependOnTheWorkingFolder)
{
    ASSERT_FALSE(makeDirs(at("install")));
    ASSERT_FALSE(makeDirs(at("elsewhere")));
    installChild(at("install\\sorvan-launcher.exe"));
    ASSERT_FALSE(startProcess(at("install\\sorvan-launcher.exe"), {}, at("elsewhere")));
    childReport r = awaitReport();
    EXPECT_EQ(r.fields["exe"], at("install\\sorvan-launcher.exe"));
    EXPECT_EQ(r.fields["cwd"], at("elsewhere"));
    // Differs from the working folder above, so an answer taken from the current folder would
    // fail.
    EXPECT_EQ(r.fields["appdir"], at("install"));
}

TEST_F(Win32Process, InstallationFolderAtADriveRootKeepsItsSeparator)
{
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::string root = narrowed(std::wstring(windows, 3)); // "C:\"
    // The process id keeps test runs going on at the same time from sharing one file in the root.
    const std::string program = root + "sorvan-root-" + std::to_string(GetCurrentProcessId()) + ".exe";
    if (!CopyFileW(widen(child).c_str(), widen(program).c_str(), FALSE))
        GTEST_SKIP() << "the drive root is not writable here";
    auto st = startProcess(program, {}, dir);
    // Waits only if the start succeeded; otherwise no report would come and the full timeout would
    // pass.
    childReport r = st ? childReport{} : awaitReport();
    DeleteFileW(widen(program).c_str());
    ASSERT_FALSE(st) << st->text();
    // Without its backslash, "C:" would mean the current folder on that drive, not the root.
    EXPECT_EQ(r.fields["appdir"], root);
}

TEST_F(Win32Process, StartFailureCarriesTheSystemsDescription)
{
    auto missing = startProcess(at("linbin.exe"), {"127.0.0.1", "2000"}, dir);
    ASSERT_TRUE(missing);
    // The message must be longer than the path plus two characters, so one that merely repeats the
    // path fails.
    EXPECT_GT(missing->text().size(), at("linbin.exe").size() + 2) << missing->text();

    makeFile(at("lin.bin"), "not a program image");
    // Here the file exists but is no executable image, and that must be reported as an error too.
    EXPECT_TRUE(startProcess(at("lin.bin"), {}, dir));
}

} // namespace
} // namespace sorvan::platform
