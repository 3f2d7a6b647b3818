// Tests of the Windows files and the launcher's own executable: UTF-16 file names, read-only
// marks, long paths, the executable's path and its replacement while it runs.

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>

#include "platform/platform.h"
#include "win32_running.h"
#include "win32_scratch.h"

namespace sorvan::platform {
namespace {

using test::folderOf;
using test::widen;
using test::Win32Platform;

// The calls that change something (writeWholeFile, makeDirs, removeEntry, renameReplace) return an
// error, which is false on success, so ASSERT_FALSE on them means "it worked". Reads and statPath
// are the other way round: true means a result is there.
TEST_F(Win32Platform, NamesReachTheSystemAsUtf16)
{
    const std::string name = "패치 파일 😀.txt";
    ASSERT_FALSE(writeWholeFile(at(name), "내용"));

    // The system sees exactly these UTF-16 units, not a code-page rendering of the bytes.
    WIN32_FIND_DATAW fd;
    // Found by wildcard, so that the name compared below is the one the system stored, not the one
    // the test passed in.
    HANDLE h = FindFirstFileW(widen(at("*.txt")).c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    // The emoji U+1F600 does not fit in 16 bits: less 0x10000 it is 0xF600, which splits into the
    // surrogates D83D and DE00.
    EXPECT_EQ(std::wstring(fd.cFileName), L"\xD328\xCE58 \xD30C\xC77C \xD83D\xDE00.txt");

    auto read = readWholeFile(at(name));
    ASSERT_TRUE(read) << read.err().text();
    EXPECT_EQ(*read, "내용");
    auto st = statPath(at(name));
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->isDir);
    // Sizes count bytes: the two syllables take three bytes each in UTF-8, so this is 6, not 2.
    EXPECT_EQ(st->size, std::string("내용").size());
}

TEST_F(Win32Platform, StatusOfFoldersMissingEntriesAndReadOnlyFiles)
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

TEST_F(Win32Platform, WriteWholeFileReplacesContentAndMakesWritableFiles)
{
    // Longer than its replacement on purpose: a write that did not cut the file would leave the
    // old tail after "short".
    makeFile(at("ddraw.ini"), "a much longer first content\r\n");
    ASSERT_FALSE(writeWholeFile(at("ddraw.ini"), "short"));
    EXPECT_EQ(*readWholeFile(at("ddraw.ini")), "short");
    ASSERT_FALSE(writeWholeFile(at("new.ini"), ""));
    EXPECT_FALSE(isReadOnly(at("new.ini")));
    EXPECT_EQ(statPath(at("new.ini"))->size, 0u);
}

TEST_F(Win32Platform, WriteToReadOnlyFileFailsAndLeavesIt)
{
    makeFile(at("ddraw.ini"), "windowed=false", true);
    // An error is expected here. The mark and the content are both checked after it, so a write
    // that clears the mark or empties the file before it fails is caught too.
    EXPECT_TRUE(writeWholeFile(at("ddraw.ini"), "windowed=true"));
    EXPECT_TRUE(isReadOnly(at("ddraw.ini")));
    EXPECT_EQ(*readWholeFile(at("ddraw.ini")), "windowed=false");
}

TEST_F(Win32Platform, CreateFreshReplacesAnEarlierFile)
{
    // Both read-only and longer than the new content, so createFresh has to get past the mark and
    // drop the old bytes as well.
    makeFile(at("data.pak.part"), "left over from an earlier attempt", true);
    auto f = file::createFresh(at("data.pak.part"));
    ASSERT_TRUE(f) << f.err().text();
    ASSERT_FALSE(f->writeAll("new", 3));
    // Closed before the file is read back, and close can report an error of its own.
    ASSERT_FALSE(f->close());
    EXPECT_EQ(*readWholeFile(at("data.pak.part")), "new");
    EXPECT_FALSE(isReadOnly(at("data.pak.part")));
}

// A reserved device name opens the device in any folder: a manifest entry "nul" must count as
// unreadable, not as an empty file (and "con" must not wait for console input).
TEST_F(Win32Platform, ReadingTakesRegularFilesOnly)
{
    EXPECT_FALSE(file::openRead(at("nul")));
    EXPECT_FALSE(readWholeFile(at("nul")));
    makeFile(at("plain.pak"), "x");
    // An ordinary file in the same folder still opens, so the refusals above are about what "nul"
    // is, not about the folder.
    EXPECT_TRUE(file::openRead(at("plain.pak")));
}

// Wine's DeleteFileW refuses a read-only file as Windows does, so this catches a removal that
// forgets to clear the mark first. (Wine's MoveFileExW replaces a read-only target, unlike
// Windows, so the rename test below cannot.)
TEST_F(Win32Platform, RemoveClearsTheReadOnlyMarkFirst)
{
    makeFile(at("old.exe"), "old", true);
    ASSERT_FALSE(DeleteFileW(widen(at("old.exe")).c_str())) << "the system itself refuses a read-only file";
    EXPECT_FALSE(removeEntry(at("old.exe")));
    EXPECT_FALSE(statPath(at("old.exe")));
}

TEST_F(Win32Platform, RemoveTakesEmptyFoldersOnly)
{
    ASSERT_FALSE(makeDirs(at("empty")));
    ASSERT_FALSE(makeDirs(at("full")));
    makeFile(at("full\\f"), "x");
    EXPECT_FALSE(removeEntry(at("empty")));
    EXPECT_FALSE(statPath(at("empty")));
    // The error alone is not enough: the file inside must also survive, so removal may not work
    // its way down into a folder.
    EXPECT_TRUE(removeEntry(at("full")));
    EXPECT_TRUE(statPath(at("full\\f")));
    // Removing what is not there is an error, not a silent success; a caller that does not mind
    // has to check for it.
    EXPECT_TRUE(removeEntry(at("missing")));
}

TEST_F(Win32Platform, FailedRemovalKeepsTheReadOnlyMark)
{
    makeFile(at("busy.exe"), "running", true);
    // Held open without delete sharing, as a running program holds its image.
    HANDLE h =
        CreateFileW(widen(at("busy.exe")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Removal clears the mark before it deletes, and here the delete is what fails, so the mark
    // has to be put back on the way out.
    EXPECT_TRUE(removeEntry(at("busy.exe")));
    CloseHandle(h);
    EXPECT_TRUE(isReadOnly(at("busy.exe")));
    EXPECT_EQ(*readWholeFile(at("busy.exe")), "running");
}

TEST_F(Win32Platform, RenameReplacesAReadOnlyTarget)
{
    makeFile(at("target.dat"), "old", true);
    makeFile(at("target.dat.part"), "new");
    ASSERT_FALSE(renameReplace(at("target.dat.part"), at("target.dat")));
    EXPECT_EQ(*readWholeFile(at("target.dat")), "new");
    // The mark belonged to the replaced file; the name now leads to the new file, which had none.
    EXPECT_FALSE(isReadOnly(at("target.dat")));
    EXPECT_FALSE(statPath(at("target.dat.part")));
}

TEST_F(Win32Platform, RenameOntoABusyTargetFailsAndKeepsBoth)
{
    makeFile(at("linbin.exe"), "old", true);
    makeFile(at("linbin.exe.part"), "new");
    HANDLE h =
        CreateFileW(widen(at("linbin.exe")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto st = renameReplace(at("linbin.exe.part"), at("linbin.exe"));
    // Closed before the assertions, because a failing ASSERT leaves the test at once and would
    // leave the handle open on the scratch file.
    CloseHandle(h);
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->text().empty());
    EXPECT_EQ(*readWholeFile(at("linbin.exe")), "old");
    EXPECT_TRUE(isReadOnly(at("linbin.exe"))) << "the mark is put back when the move fails";
    EXPECT_EQ(*readWholeFile(at("linbin.exe.part")), "new");
}

TEST_F(Win32Platform, MakeDirsCreatesAncestorsAndAcceptsExistingFolders)
{
    // None of the three levels exists yet, and the middle one has a name outside ASCII.
    const std::string deep = at("data\\맵\\sub");
    ASSERT_FALSE(makeDirs(deep));
    EXPECT_TRUE(statPath(deep)->isDir);
    EXPECT_FALSE(makeDirs(deep));
    EXPECT_FALSE(makeDirs(deep + "\\")) << "a trailing separator names the same folder";
    makeFile(at("data\\file"), "x");
    EXPECT_TRUE(makeDirs(at("data\\file\\below"))) << "a file stands in the way";
}

TEST_F(Win32Platform, PathsBeyondTheClassicLengthLimit)
{
    std::string deep = dir;
    // Each step adds 26 characters, or 27 once the number has two digits. The path ends up well
    // beyond MAX_PATH (260), while each single name stays far below the 255 a file system allows.
    for (int i = 0; deep.size() < 400; ++i)
        deep += "\\folder-with-a-long-name-" + std::to_string(i);
    ASSERT_FALSE(makeDirs(deep));
    const std::string path = deep + "\\patch.dat";
    ASSERT_FALSE(writeWholeFile(path, "far away"));
    EXPECT_EQ(*readWholeFile(path), "far away");
    ASSERT_FALSE(writeWholeFile(path + ".part", "replaced"));
    // Both texts are 8 bytes long, so it is this removal that lets the size at the end show that
    // the rename took place.
    ASSERT_FALSE(removeEntry(path));
    ASSERT_FALSE(renameReplace(path + ".part", path));
    EXPECT_EQ(statPath(path)->size, 8u);
}

TEST_F(Win32Platform, ExecutableAndCurrentFolder)
{
    std::string exe = executablePath();
    ASSERT_GT(exe.size(), 3u);
    EXPECT_EQ(exe[1], ':') << exe;
    // Tied to the name of the test program: renaming its build target means changing this text.
    EXPECT_NE(exe.find("platform_win32_test"), std::string::npos) << exe;
    EXPECT_TRUE(statPath(exe));

    wchar_t cwd[MAX_PATH + 1];
    // On success the count leaves out the closing null, so the string built from it holds the path
    // alone.
    DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, cwd);
    EXPECT_EQ(currentDir(), narrowed(std::wstring(cwd, n)));
}

// ---- The launcher's own executable ---------------------------------------------------------

TEST_F(Win32Platform, OwnExecutableIsKnownByItsFileNotItsSpelling)
{
    const std::string exe = executablePath();
    EXPECT_TRUE(isOwnExecutable(exe));
    std::string shouted = exe;
    // The cast matters for names outside ASCII: their UTF-8 bytes may be negative as char, and
    // toupper is undefined for such values.
    for (auto& c : shouted)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(isOwnExecutable(shouted)) << shouted;
    EXPECT_TRUE(isOwnExecutable(folderOf(exe) + "\\.\\" + exe.substr(exe.find_last_of('\\') + 1)));

    // The copy has the same bytes, so comparing content would wrongly accept it; what counts is
    // which file the path leads to.
    ASSERT_TRUE(CopyFileW(widen(exe).c_str(), widen(at("copy.exe")).c_str(), FALSE));
    EXPECT_FALSE(isOwnExecutable(at("copy.exe"))) << "a copy is another file";
    EXPECT_FALSE(isOwnExecutable(at("missing.exe")));
    EXPECT_FALSE(isOwnExecutable(dir)) << "a folder";
}

TEST_F(Win32Platform, RunningImageMovesAsideForItsNewBuild)
{
    const std::string exe = at("sorvan-launcher.exe"), old = asideExecutablePath(exe);
    EXPECT_EQ(old, exe + ".old");
    // A copy of this test program serves as the launcher, since the image has to be a real
    // executable that can be started.
    ASSERT_TRUE(CopyFileW(widen(executablePath()).c_str(), widen(exe).c_str(), FALSE));
    // Kept to show later that the file at the old name is the moved image and not the text left
    // there beforehand.
    const std::string build = *readWholeFile(exe);
    makeFile(exe + ".part", "the next build");
    makeFile(old, "left aside by an earlier update");
    test::runningImage running(exe);
    ASSERT_TRUE(running.started());

    // What Windows does with a running image, and the ordinary replacement therefore cannot.
    EXPECT_TRUE(removeEntry(exe));
    // These two refusals must also leave both files where they are, as the replacement below
    // starts from them.
    EXPECT_TRUE(renameReplace(exe + ".part", exe));

    auto st = replaceOwnExecutable(exe + ".part", exe);
    ASSERT_FALSE(st) << st->text();
    EXPECT_EQ(*readWholeFile(exe), "the next build");
    EXPECT_FALSE(statPath(exe + ".part"));
    EXPECT_EQ(*readWholeFile(old), build);
    EXPECT_TRUE(removeEntry(old)) << "in use while its program runs";

    // Once the program has ended, the same removal that failed above succeeds, which is how a
    // later start can clear the old build away.
    running.end();
    EXPECT_FALSE(removeEntry(old));
}

// Whatever a player or an earlier update left at "<launcher>.old", self-update goes on: what can
// be cleared goes (an empty folder, a read-only file), what cannot is passed over for the next
// free name ("<launcher>.1.old"), and a later start removes only files at those names.
TEST_F(Win32Platform, RunningImageMovesAsideWhateverStandsAtTheOldName)
{
    // One row per obstacle. The name also serves as the case's folder, so it must be unique and
    // valid as a file name. An ASSERT inside make returns from the lambda only: the test is marked
    // as failed, but the case goes on.
    struct obstacleCase {
        const char* name = "";
        void (*make)(const std::string& old) = nullptr;
        int asideAt = 0; // the n of asideExecutablePath(exe, n) that the build moves to
    };
    const obstacleCase table[] = {
        {"an empty folder", [](const std::string& old) { ASSERT_TRUE(CreateDirectoryW(widen(old).c_str(), nullptr)); },
         0},
        {"a read-only file",
         [](const std::string& old) {
             makeFile(old, "read-only");
             ASSERT_TRUE(SetFileAttributesW(widen(old).c_str(), FILE_ATTRIBUTE_READONLY));
         },
         0},
        {"a folder with a file",
         [](const std::string& old) {
             ASSERT_FALSE(makeDirs(old));
             makeFile(old + "\\kept.txt", "the player's");
         },
         1},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const std::string folder = at(c.name);
        ASSERT_FALSE(makeDirs(folder));
        const std::string exe = folder + "\\sorvan-launcher.exe", old = asideExecutablePath(exe);
        ASSERT_TRUE(CopyFileW(widen(executablePath()).c_str(), widen(exe).c_str(), FALSE));
        const std::string build = *readWholeFile(exe);
        makeFile(exe + ".part", "the next build");
        c.make(old);
        {
            test::runningImage running(exe);
            ASSERT_TRUE(running.started());
            auto st = replaceOwnExecutable(exe + ".part", exe);
            ASSERT_FALSE(st) << st->text();
            EXPECT_EQ(*readWholeFile(exe), "the next build");
            EXPECT_FALSE(statPath(exe + ".part"));
            // A running image can be read though not deleted, so its content is checked while the
            // program is still up.
            auto aside = readWholeFile(asideExecutablePath(exe, c.asideAt));
            ASSERT_TRUE(aside) << aside.err().text();
            EXPECT_EQ(*aside, build);
            running.end();
        }
        // A case with a number above 0 passed over the old name, so what stood there must be
        // untouched. With 0 the obstacle was cleared and the build took its place.
        if (c.asideAt > 0) {
            auto kept = readWholeFile(old + "\\kept.txt");
            ASSERT_TRUE(kept) << kept.err().text();
            EXPECT_EQ(*kept, "the player's");
        }
    }
    // The number goes in before ".old"; without one the name is plain "<exe>.old", as the previous
    // test checks.
    EXPECT_EQ(asideExecutablePath("C:\\g\\l.exe", 1), "C:\\g\\l.exe.1.old");
}

TEST_F(Win32Platform, OwnExecutableThatCannotMoveAsideKeepsBoth)
{
    const std::string exe = at("sorvan-launcher.exe");
    makeFile(exe, "this build");
    makeFile(exe + ".part", "the next build");
    // Held without delete sharing: it can be neither renamed nor removed.
    HANDLE h = CreateFileW(widen(exe).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto st = replaceOwnExecutable(exe + ".part", exe);
    CloseHandle(h);
    ASSERT_TRUE(st);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the error must name the rename as the step that failed.
    EXPECT_EQ(st->text().rfind("rename ", 0), 0u) << st->text();
    EXPECT_EQ(*readWholeFile(exe), "this build");
    EXPECT_EQ(*readWholeFile(exe + ".part"), "the next build");
    // Nothing may be left at the old name, or the failed attempt would have been half carried out.
    EXPECT_FALSE(statPath(asideExecutablePath(exe)));
}

} // namespace
} // namespace sorvan::platform
