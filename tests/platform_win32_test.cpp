// Tests of the Windows platform layer: UTF-16 file names, read-only marks, long paths, process
// start (arguments through a child program, a client image named "lin.bin", working folder,
// standard streams), the executable's path, the system's Hangul font and CNG SHA-256.

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include <stb/stb_truetype.h>

#include "platform.h"
#include "sha256.h"
#include "win32_running.h"

namespace sorvan::platform {
namespace {

// Checks the Windows platform layer against the system: tests act through the layer and look at
// the result with direct Win32 calls, which take the UTF-16 text made by wide, or prepare a state
// that way and let the layer meet it. win32Platform supplies a scratch folder; win32Process adds a
// child program that is copied, started with startProcess and heard through a report file.
// Functions that return a status give something that tests true on failure, so ASSERT_FALSE around
// them means success, while readWholeFile and statPath test true when they have a result.
std::wstring wide(const std::string& s)
{
    // MultiByteToWideChar treats a length of zero as an error, so the empty string is answered
    // here.
    if (s.empty())
        return {};
    // The first call measures and the second fills. The length is passed explicitly, so no
    // terminator is counted in the result.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Cuts before the last separator of either kind: "C:\a\b.exe" gives "C:\a". A file at a drive root
// gives "C:" without its backslash, and a name with no separator comes back whole.
std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of("\\/")); }

// A fresh scratch folder under the temporary folder, removed afterwards; its name holds Hangul
// and a blank so that every test also crosses the UTF-16 boundary.
class win32Platform : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t tmp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, tmp);
        std::string base = narrowed(tmp);
        // GetTempPathW ends its answer with a backslash; dropping it keeps the joined path from
        // having two.
        if (!base.empty() && base.back() == '\\')
            base.pop_back();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name and the process id keep tests and simultaneous runs apart. Ids are
        // reused, so a folder left by an earlier run is removed before the new one is made.
        dir = base + "\\sorvan 설치 " + info->name() + "-" + std::to_string(GetCurrentProcessId());
        removeTree(wide(dir));
        ASSERT_FALSE(makeDirs(dir));
    }
    void TearDown() override { removeTree(wide(dir)); }

    // The reverse of wide. Empty input needs no early return: the measured size is 0 and the
    // result stays empty.
    static std::string narrowed(const std::wstring& w)
    {
        int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
        std::string s(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
        return s;
    }

    // Deletes depth first with direct system calls, so that cleaning up does not depend on the
    // layer under test. A path that does not exist is passed over.
    static void removeTree(const std::wstring& path)
    {
        // From 248 characters on (MAX_PATH is 260, less 12) the path needs the long-path prefix.
        // The recursion below passes on the plain path, so the prefix is not added twice.
        std::wstring p = path.size() >= MAX_PATH - 12 ? L"\\\\?\\" + path : path;
        DWORD attrs = GetFileAttributesW(p.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES)
            return;
        // The read-only mark has to go first, because DeleteFileW refuses a file that carries it.
        SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL | (attrs & FILE_ATTRIBUTE_DIRECTORY));
        if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            DeleteFileW(p.c_str());
            return;
        }
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((p + L"\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = fd.cFileName;
                // The listing includes the folder itself and its parent; following them would loop
                // or climb out of the scratch folder.
                if (name != L"." && name != L"..")
                    removeTree(path + L"\\" + name);
            } while (FindNextFileW(h, &fd));
            // The search handle is closed before the folder is removed, since an open one keeps it
            // in use.
            FindClose(h);
        }
        RemoveDirectoryW(p.c_str());
    }

    std::string at(const std::string& name) const { return dir + "\\" + name; }

    // The mark is set after writing, as a read-only file could not be written. A failed ASSERT in
    // here leaves this helper, not the test that called it.
    static void makeFile(const std::string& path, const std::string& content, bool readOnly = false)
    {
        ASSERT_FALSE(writeWholeFile(path, content));
        if (readOnly)
            ASSERT_TRUE(SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    }

    static bool isReadOnly(const std::string& path)
    {
        DWORD a = GetFileAttributesW(wide(path).c_str());
        // INVALID_FILE_ATTRIBUTES has all its bits set, so without the first check a missing file
        // would pass for a read-only one.
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
    }

    // UTF-8 path without a trailing separator; at() adds the separator.
    std::string dir;
};

// ---- Files ---------------------------------------------------------------------------------

TEST_F(win32Platform, NamesReachTheSystemAsUtf16)
{
    const std::string name = "패치 파일 😀.txt";
    ASSERT_FALSE(writeWholeFile(at(name), "내용"));

    // The system sees exactly these UTF-16 units, not a code-page rendering of the bytes.
    WIN32_FIND_DATAW fd;
    // Searching by pattern makes the system report the name it stored, rather than confirm the
    // name it was asked for.
    HANDLE h = FindFirstFileW(wide(at("*.txt")).c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    // The emoji lies beyond the 16-bit range, so it appears as the surrogate pair D83D DE00.
    EXPECT_EQ(std::wstring(fd.cFileName), L"\xD328\xCE58 \xD30C\xC77C \xD83D\xDE00.txt");

    auto read = readWholeFile(at(name));
    ASSERT_TRUE(read) << read.err().text();
    EXPECT_EQ(*read, "내용");
    auto st = statPath(at(name));
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->isDir);
    // The size counts bytes, not characters: two Hangul syllables of three UTF-8 bytes make 6.
    EXPECT_EQ(st->size, std::string("내용").size());
}

TEST_F(win32Platform, StatusOfFoldersMissingEntriesAndReadOnlyFiles)
{
    makeFile(at("ro.bin"), "x", true);
    auto folder = statPath(dir);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->isDir);
    auto ro = statPath(at("ro.bin"));
    ASSERT_TRUE(ro);
    EXPECT_TRUE(ro->readOnly);
    EXPECT_FALSE(statPath(at("missing")));
    EXPECT_FALSE(readWholeFile(dir)) << "a folder is not a readable file";
}

TEST_F(win32Platform, WriteWholeFileReplacesContentAndMakesWritableFiles)
{
    // The first content is longer than the second, so a write that did not truncate would leave a
    // tail behind "short".
    makeFile(at("ddraw.ini"), "a much longer first content\r\n");
    ASSERT_FALSE(writeWholeFile(at("ddraw.ini"), "short"));
    EXPECT_EQ(*readWholeFile(at("ddraw.ini")), "short");
    ASSERT_FALSE(writeWholeFile(at("new.ini"), ""));
    EXPECT_FALSE(isReadOnly(at("new.ini")));
    EXPECT_EQ(statPath(at("new.ini"))->size, 0u);
}

TEST_F(win32Platform, WriteToReadOnlyFileFailsAndLeavesIt)
{
    makeFile(at("ddraw.ini"), "windowed=false", true);
    EXPECT_TRUE(writeWholeFile(at("ddraw.ini"), "windowed=true"));
    EXPECT_TRUE(isReadOnly(at("ddraw.ini")));
    EXPECT_EQ(*readWholeFile(at("ddraw.ini")), "windowed=false");
}

TEST_F(win32Platform, CreateFreshReplacesAnEarlierFile)
{
    // The leftover is both read-only and longer than "new", so the mark and the old tail must both
    // be gone afterwards.
    makeFile(at("data.pak.part"), "left over from an earlier attempt", true);
    auto f = file::createFresh(at("data.pak.part"));
    ASSERT_TRUE(f) << f.err().text();
    ASSERT_FALSE(f->writeAll("new", 3));
    ASSERT_FALSE(f->close());
    EXPECT_EQ(*readWholeFile(at("data.pak.part")), "new");
    EXPECT_FALSE(isReadOnly(at("data.pak.part")));
}

// A reserved device name opens the device in any folder: a manifest entry "nul" must count as
// unreadable, not as an empty file (and "con" must not wait for console input).
TEST_F(win32Platform, ReadingTakesRegularFilesOnly)
{
    EXPECT_FALSE(file::openRead(at("nul")));
    EXPECT_FALSE(readWholeFile(at("nul")));
    makeFile(at("plain.pak"), "x");
    // An ordinary file in the same folder opens, which shows that the refusals above are due to
    // the device name.
    EXPECT_TRUE(file::openRead(at("plain.pak")));
}

// Wine's DeleteFileW refuses a read-only file as Windows does, so this catches a removal that
// forgets to clear the mark first. (Wine's MoveFileExW replaces a read-only target, unlike
// Windows, so the rename test below cannot.)
TEST_F(win32Platform, RemoveClearsTheReadOnlyMarkFirst)
{
    makeFile(at("old.exe"), "old", true);
    // Establishes the premise: had the system deleted the file here, the next check would prove
    // nothing about clearing the mark.
    ASSERT_FALSE(DeleteFileW(wide(at("old.exe")).c_str())) << "the system itself refuses a read-only file";
    EXPECT_FALSE(removeEntry(at("old.exe")));
    EXPECT_FALSE(statPath(at("old.exe")));
}

TEST_F(win32Platform, RemoveTakesEmptyFoldersOnly)
{
    ASSERT_FALSE(makeDirs(at("empty")));
    ASSERT_FALSE(makeDirs(at("full")));
    makeFile(at("full\\f"), "x");
    EXPECT_FALSE(removeEntry(at("empty")));
    EXPECT_FALSE(statPath(at("empty")));
    EXPECT_TRUE(removeEntry(at("full")));
    EXPECT_TRUE(statPath(at("full\\f")));
    // A missing entry is reported as an error, not counted as already removed.
    EXPECT_TRUE(removeEntry(at("missing")));
}

TEST_F(win32Platform, FailedRemovalKeepsTheReadOnlyMark)
{
    makeFile(at("busy.exe"), "running", true);
    // Held open without delete sharing, as a running program holds its image.
    HANDLE h = CreateFileW(wide(at("busy.exe")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(removeEntry(at("busy.exe")));
    CloseHandle(h);
    // Removal has to clear the mark before it tries to delete, so a mark still present here means
    // that it was restored after the failure.
    EXPECT_TRUE(isReadOnly(at("busy.exe")));
    EXPECT_EQ(*readWholeFile(at("busy.exe")), "running");
}

TEST_F(win32Platform, RenameReplacesAReadOnlyTarget)
{
    makeFile(at("target.dat"), "old", true);
    makeFile(at("target.dat.part"), "new");
    ASSERT_FALSE(renameReplace(at("target.dat.part"), at("target.dat")));
    EXPECT_EQ(*readWholeFile(at("target.dat")), "new");
    EXPECT_FALSE(isReadOnly(at("target.dat")));
    EXPECT_FALSE(statPath(at("target.dat.part")));
}

TEST_F(win32Platform, RenameOntoABusyTargetFailsAndKeepsBoth)
{
    makeFile(at("linbin.exe"), "old", true);
    makeFile(at("linbin.exe.part"), "new");
    HANDLE h = CreateFileW(wide(at("linbin.exe")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto st = renameReplace(at("linbin.exe.part"), at("linbin.exe"));
    // Closed before the assertions, so that a failing one cannot leave the file open and block the
    // clean-up in TearDown.
    CloseHandle(h);
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->text().empty());
    EXPECT_EQ(*readWholeFile(at("linbin.exe")), "old");
    EXPECT_TRUE(isReadOnly(at("linbin.exe"))) << "the mark is put back when the move fails";
    EXPECT_EQ(*readWholeFile(at("linbin.exe.part")), "new");
}

TEST_F(win32Platform, MakeDirsCreatesAncestorsAndAcceptsExistingFolders)
{
    const std::string deep = at("data\\맵\\sub");
    ASSERT_FALSE(makeDirs(deep));
    EXPECT_TRUE(statPath(deep)->isDir);
    EXPECT_FALSE(makeDirs(deep));
    EXPECT_FALSE(makeDirs(deep + "\\")) << "a trailing separator names the same folder";
    makeFile(at("data\\file"), "x");
    EXPECT_TRUE(makeDirs(at("data\\file\\below"))) << "a file stands in the way";
}

TEST_F(win32Platform, PathsBeyondTheClassicLengthLimit)
{
    std::string deep = dir;
    // Each step adds 26 characters while the number has one digit. The whole passes 400, well
    // beyond MAX_PATH, while the single names stay short enough for the file system.
    for (int i = 0; deep.size() < 400; ++i)
        deep += "\\folder-with-a-long-name-" + std::to_string(i);
    ASSERT_FALSE(makeDirs(deep));
    const std::string path = deep + "\\patch.dat";
    ASSERT_FALSE(writeWholeFile(path, "far away"));
    EXPECT_EQ(*readWholeFile(path), "far away");
    ASSERT_FALSE(writeWholeFile(path + ".part", "replaced"));
    ASSERT_FALSE(removeEntry(path));
    ASSERT_FALSE(renameReplace(path + ".part", path));
    EXPECT_EQ(statPath(path)->size, 8u);
}

TEST_F(win32Platform, ExecutableAndCurrentFolder)
{
    std::string exe = executablePath();
    ASSERT_GT(exe.size(), 3u);
    // A colon in second place means a plain drive path such as "C:\...", without a long-path
    // prefix.
    EXPECT_EQ(exe[1], ':') << exe;
    EXPECT_NE(exe.find("platform_win32_test"), std::string::npos) << exe;
    EXPECT_TRUE(statPath(exe));

    wchar_t cwd[MAX_PATH + 1];
    DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, cwd);
    EXPECT_EQ(currentDir(), narrowed(std::wstring(cwd, n)));
}

// ---- The launcher's own executable ---------------------------------------------------------

TEST_F(win32Platform, OwnExecutableIsKnownByItsFileNotItsSpelling)
{
    const std::string exe = executablePath();
    EXPECT_TRUE(isOwnExecutable(exe));
    std::string shouted = exe;
    // The cast matters because toupper is undefined for negative values, which the bytes of a
    // non-ASCII path may be where char is signed.
    for (auto& c : shouted)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(isOwnExecutable(shouted)) << shouted;
    // Puts a "." step into the path: the text differs but the file is the same, so comparing
    // strings would not be enough.
    EXPECT_TRUE(isOwnExecutable(folderOf(exe) + "\\.\\" + exe.substr(exe.find_last_of('\\') + 1)));

    ASSERT_TRUE(CopyFileW(wide(exe).c_str(), wide(at("copy.exe")).c_str(), FALSE));
    EXPECT_FALSE(isOwnExecutable(at("copy.exe"))) << "a copy is another file";
    EXPECT_FALSE(isOwnExecutable(at("missing.exe")));
    EXPECT_FALSE(isOwnExecutable(dir)) << "a folder";
}

TEST_F(win32Platform, RunningImageMovesAsideForItsNewBuild)
{
    const std::string exe = at("sorvan-launcher.exe"), old = asideExecutablePath(exe);
    EXPECT_EQ(old, exe + ".old");
    ASSERT_TRUE(CopyFileW(wide(executablePath()).c_str(), wide(exe).c_str(), FALSE));
    // Kept to show later that the file set aside is the running build and not the leftover text
    // written to the same name below.
    const std::string build = *readWholeFile(exe);
    makeFile(exe + ".part", "the next build");
    makeFile(old, "left aside by an earlier update");
    test::runningImage running(exe);
    ASSERT_TRUE(running.started());

    // What Windows does with a running image, and the ordinary replacement therefore cannot.
    EXPECT_TRUE(removeEntry(exe));
    // This attempt must also leave the ".part" file in place, because the replacement that follows
    // uses it.
    EXPECT_TRUE(renameReplace(exe + ".part", exe));

    // Windows lets a running image be renamed though not overwritten, so the old build ends up
    // under the ".old" name and the new one takes its place.
    auto st = replaceOwnExecutable(exe + ".part", exe);
    ASSERT_FALSE(st) << st->text();
    EXPECT_EQ(*readWholeFile(exe), "the next build");
    EXPECT_FALSE(statPath(exe + ".part"));
    EXPECT_EQ(*readWholeFile(old), build);
    EXPECT_TRUE(removeEntry(old)) << "in use while its program runs";

    running.end();
    // Once the program has ended nothing holds the old image, and an ordinary removal succeeds.
    EXPECT_FALSE(removeEntry(old));
}

TEST_F(win32Platform, OwnExecutableThatCannotMoveAsideKeepsBoth)
{
    const std::string exe = at("sorvan-launcher.exe");
    makeFile(exe, "this build");
    makeFile(exe + ".part", "the next build");
    // Held without delete sharing: it can be neither renamed nor removed.
    HANDLE h = CreateFileW(wide(exe).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto st = replaceOwnExecutable(exe + ".part", exe);
    CloseHandle(h);
    ASSERT_TRUE(st);
    // rfind with position 0 can match at the very start alone, so this tests for a prefix: the
    // message names the step that failed.
    EXPECT_EQ(st->text().rfind("rename ", 0), 0u) << st->text();
    EXPECT_EQ(*readWholeFile(exe), "this build");
    EXPECT_EQ(*readWholeFile(exe + ".part"), "the next build");
    // The failed attempt must not leave a file under the aside name.
    EXPECT_FALSE(statPath(asideExecutablePath(exe)));
}

// ---- Processes -----------------------------------------------------------------------------

// What the child program wrote down about its start.
struct childReport {
    std::string cmdline;
    // What each splitter made of the command line, with the program's own name at index 0.
    std::vector<std::string> crt, shell;
    // The remaining values by key, such as "cwd" or "stdin". A key that is absent reads as an
    // empty string through operator[].
    std::map<std::string, std::string> fields;
};

// Goes by the stated lengths, so a value may itself contain blanks, colons or line ends. Expects a
// well-formed report, as a length that is not a number makes stoul throw. For "arg 9:two words"
// the blank is at 3 and the colon at 5, the value runs from 6 to 14, and the next entry starts at
// 16, after the line end.
childReport parseReport(const std::string& text)
{
    childReport r;
    std::size_t pos = 0;
    std::vector<std::string>* list = nullptr;
    while (pos < text.size()) {
        std::size_t blank = text.find(' ', pos);
        std::string key = text.substr(pos, blank - pos);
        // These two lines carry a count instead of a length and have no value. They act as
        // headings: the "arg" entries that follow go to the list chosen here.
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

class win32Process : public win32Platform {
protected:
    void SetUp() override
    {
        // The base comes first, because the report's path lies in the scratch folder it creates.
        win32Platform::SetUp();
        child = folderOf(executablePath()) + "\\" + SORVAN_WIN32_CHILD;
        ASSERT_TRUE(statPath(child)) << child;
        report = at("report.txt");
        // Set in this process, since a started child inherits the environment and finds the
        // report's path there.
        SetEnvironmentVariableW(L"SORVAN_CHILD_REPORT", wide(report).c_str());
    }
    void TearDown() override
    {
        // Cleared before the folder goes, so that programs started by later tests are not pointed
        // at a path that no longer exists.
        SetEnvironmentVariableW(L"SORVAN_CHILD_REPORT", nullptr);
        win32Platform::TearDown();
    }

    // Copies the child program to `path` (any name, any extension).
    void installChild(const std::string& path)
    {
        ASSERT_TRUE(CopyFileW(wide(child).c_str(), wide(path).c_str(), FALSE));
    }

    // Starts nothing itself: waits for the report of a child that was started.
    childReport awaitReport()
    {
        // startProcess gives back a status and nothing to wait on, so the report's appearance is
        // the signal. The limit keeps a child that fails to write from hanging the run.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            // The child renames its finished report into place, so a file that can be read is
            // complete. It is deleted at once, so that a second start in the same test cannot be
            // answered by the first report.
            if (auto text = readWholeFile(report)) {
                DeleteFileW(wide(report).c_str());
                return parseReport(*text);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // ADD_FAILURE works in a function that returns a value, where ASSERT macros do not
        // compile. The empty report then fails the caller's comparisons as well.
        ADD_FAILURE() << "the child wrote no report";
        return {};
    }

    // Path of the child program that lies beside the test's own executable; tests start copies of
    // it.
    std::string child;
    std::string report;
};

// The label is for failure messages, since texts made of quotes and blanks are hard to tell apart
// there; text is what gets passed.
struct hardArgument {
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

TEST_F(win32Process, HardArgumentsRoundTripThroughBothSplitters)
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
        // One more than was passed, for the program itself. An empty argument that got lost would
        // show here, and the check also guards the indexing below.
        ASSERT_EQ(list->size(), args.size() + 1) << who << "\n" << r.cmdline;
        EXPECT_EQ((*list)[0], program) << who;
        for (std::size_t i = 0; i < args.size(); ++i)
            EXPECT_EQ((*list)[i + 1], args[i]) << who << ": " << hardArguments[i].label << "\n" << r.cmdline;
    }
}

TEST_F(win32Process, ClientImageNamedLinBinStartsDirectly)
{
    installChild(at("lin.bin"));
    ASSERT_FALSE(startProcess(at("lin.bin"), {"10.0.0.5", "2000"}, dir));
    childReport r = awaitReport();
    ASSERT_EQ(r.crt.size(), 3u);
    EXPECT_EQ(r.crt[1], "10.0.0.5");
    EXPECT_EQ(r.crt[2], "2000");
    // The report names the image that really ran, so a start through a renamed copy or another
    // program would be noticed.
    EXPECT_EQ(r.fields["exe"], at("lin.bin"));
}

TEST_F(win32Process, WorkingFolderEnvironmentAndNullStreams)
{
    const std::string work = at("작업 폴더");
    ASSERT_FALSE(makeDirs(work));
    installChild(at("linbin.exe"));
    // The child's environment is fixed when it is created, so the marker need exist just around
    // the start. The escapes spell the same word as the UTF-8 text expected below.
    SetEnvironmentVariableW(L"SORVAN_CHILD_MARKER", L"\xC18C\xB974\xBC18");
    auto st = startProcess(at("linbin.exe"), {}, work);
    SetEnvironmentVariableW(L"SORVAN_CHILD_MARKER", nullptr);
    ASSERT_FALSE(st) << st->text();
    childReport r = awaitReport();
    EXPECT_EQ(r.fields["cwd"], work);
    EXPECT_EQ(r.fields["marker"], "소르반") << "the environment is inherited";
    // The null device is a character device, hence "char"; a missing handle would read "none".
    for (const char* s : {"stdin", "stdout", "stderr"})
        EXPECT_EQ(r.fields[s], "char") << s << " is the null device";
}

// The installation folder is the executable's own folder, not the folder it was started in (as
// from a shortcut whose working folder is elsewhere).
TEST_F(win32Process, InstallationFolderDoesNotDependOnTheWorkingFolder)
{
    ASSERT_FALSE(makeDirs(at("install")));
    ASSERT_FALSE(makeDirs(at("elsewhere")));
    installChild(at("install\\sorvan-launcher.exe"));
    ASSERT_FALSE(startProcess(at("install\\sorvan-launcher.exe"), {}, at("elsewhere")));
    childReport r = awaitReport();
    EXPECT_EQ(r.fields["exe"], at("install\\sorvan-launcher.exe"));
    EXPECT_EQ(r.fields["cwd"], at("elsewhere"));
    // The working folder was "elsewhere", so the right answer here can come from the executable's
    // path alone.
    EXPECT_EQ(r.fields["appdir"], at("install"));
}

TEST_F(win32Process, InstallationFolderAtADriveRootKeepsItsSeparator)
{
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::string root = narrowed(std::wstring(windows, 3)); // "C:\"
    // The process id keeps the name apart from that of a simultaneous run, since this file lies
    // outside the scratch folder.
    const std::string program = root + "sorvan-root-" + std::to_string(GetCurrentProcessId()) + ".exe";
    if (!CopyFileW(wide(child).c_str(), wide(program).c_str(), FALSE))
        GTEST_SKIP() << "the drive root is not writable here";
    auto st = startProcess(program, {}, dir);
    // The report is awaited just when the start succeeded, as otherwise the full time limit would
    // pass for nothing. The copy is deleted before the assertion, so that a failed start does not
    // leave it at the drive root.
    childReport r = st ? childReport{} : awaitReport();
    DeleteFileW(wide(program).c_str());
    ASSERT_FALSE(st) << st->text();
    // The backslash has to stay: "C:" alone means the current folder of that drive, not its root.
    EXPECT_EQ(r.fields["appdir"], root);
}

TEST_F(win32Process, StartFailureCarriesTheSystemsDescription)
{
    auto missing = startProcess(at("linbin.exe"), {"127.0.0.1", "2000"}, dir);
    ASSERT_TRUE(missing);
    // Longer than the path by more than two characters, so the message must say something besides
    // the file name.
    EXPECT_GT(missing->text().size(), at("linbin.exe").size() + 2) << missing->text();

    makeFile(at("lin.bin"), "not a program image");
    EXPECT_TRUE(startProcess(at("lin.bin"), {}, dir));
}

// ---- Fonts and SHA-256 ---------------------------------------------------------------------

int CALLBACK countOutlineFamily(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM count)
{
    // Bitmap fonts are left out because the glyph parser reads outlines, and a leading "@" marks
    // the vertical variant of a family. The counter arrives as a pointer inside the LPARAM.
    if (!(type & RASTER_FONTTYPE) && lf->lfFaceName[0] != L'@')
        ++*reinterpret_cast<int*>(count);
    // A nonzero result keeps the enumeration going.
    return 1;
}

// A file may hold several faces, so the face index is first turned into an offset, which is
// negative if there is no such face. The order of the conditions matters: info is usable only
// after stbtt_InitFont succeeds. Glyph 0 stands for a missing character.
bool hasGlyph(const fontData& f, int codepoint)
{
    stbtt_fontinfo info;
    int offset = stbtt_GetFontOffsetForIndex(f.bytes, f.faceIndex);
    return offset >= 0 && stbtt_InitFont(&info, f.bytes, offset) && stbtt_FindGlyphIndex(&info, codepoint) != 0;
}

// The faces are handed to the glyph rasteriser as bytes: they must parse, the first must draw
// Hangul whenever the system has a Hangul font, and the marks must come from one of them.
TEST(win32Fonts, SystemFacesParseAndCoverHangulAndTheMarks)
{
    int hangulFamilies = 0;
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTW lf{};
    // With the face name left empty, the enumeration covers all families that offer this character
    // set. That gives a count independent of the layer under test.
    lf.lfCharSet = HANGUL_CHARSET;
    EnumFontFamiliesExW(dc, &lf, countOutlineFamily, reinterpret_cast<LPARAM>(&hangulFamilies), 0);
    DeleteDC(dc);

    for (bool bold : {false, true}) {
        SCOPED_TRACE(bold ? "bold" : "regular");
        auto fonts = systemTextFonts(bold);
        for (const auto& f : fonts) {
            ASSERT_NE(f.bytes, nullptr);
            ASSERT_GT(f.size, 1000u);
            stbtt_fontinfo info;
            int offset = stbtt_GetFontOffsetForIndex(f.bytes, f.faceIndex);
            ASSERT_GE(offset, 0) << f.name;
            EXPECT_TRUE(stbtt_InitFont(&info, f.bytes, offset)) << f.name;
        }
        if (hangulFamilies > 0) {
            // Guards fonts[0] in the next check.
            ASSERT_FALSE(fonts.empty());
            // The first and last code points of the Hangul syllables block.
            EXPECT_TRUE(hasGlyph(fonts[0], 0xAC00) && hasGlyph(fonts[0], 0xD7A3)) << fonts[0].name;
        } else {
            // No Hangul font at all: the launcher falls back on its own, and nothing here claims one.
            for (const auto& f : fonts)
                EXPECT_FALSE(hasGlyph(f, 0xAC00)) << f.name;
        }
        // The ellipsis and the warning sign. They may come from different faces, and an empty list
        // passes, since there is then nothing to draw them from.
        for (int mark : {0x2026, 0x26A0}) {
            bool found = false;
            for (const auto& f : fonts)
                found = found || hasGlyph(f, mark);
            EXPECT_TRUE(found || fonts.empty()) << std::hex << mark;
        }
    }
}

TEST(win32Sha256, CngDigestsMatchKnownValuesAcrossPieces)
{
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    sha256State s;
    const std::string piece(1000, 'a');
    // One million letters in pieces of 1000. SHA-256 works on blocks of 64 bytes and 1000 leaves
    // 40 over, so the state has to carry partial blocks from one update to the next.
    for (int i = 0; i < 1000; ++i)
        s.update(piece.data(), piece.size());
    EXPECT_EQ(hexDigest(s.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

} // namespace
} // namespace sorvan::platform
