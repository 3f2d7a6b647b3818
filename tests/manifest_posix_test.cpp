// The manifest tool on POSIX file systems: unreadable files and folders (checked as an
// unprivileged user, since root reads everything), names that are not UTF-8, and special files.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "manifest/manifest.h"
#include "platform/platform.h"

namespace sorvan {
namespace {

namespace fs = std::filesystem;

// Builds a small patch folder under /tmp for each test, spoils it in one way (mode 0, a bad name,
// a pipe, a link) and checks what the manifest code does with it. Tests about permissions go
// through runUnprivileged, which forks and hands back the exit code and messages. The others call
// manifestMain or scanPatchFolder in the test process. SetUp must have filled folder_ first, and
// TearDown undoes the modes before it deletes the tree.
class ManifestPosix : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = "/tmp/sorvan-manifest-posix-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root_);
        folder_ = root_ + "/patch";
        // Creates root_ on the way. The chmod after it overrides a strict umask, so that uid 65534
        // can pass through root_.
        fs::create_directories(folder_);
        ::chmod(root_.c_str(), 0755);
        ASSERT_FALSE(platform::writeWholeFile(folder_ + "/ok.txt", "ok"));
    }
    void TearDown() override
    {
        std::error_code ec;
        // The iterator enters a folder only when it advances, so a folder with mode 0 is opened up
        // just before the walk goes into it. Without this, a test run as an ordinary user could
        // not empty "locked".
        for (auto& e : fs::recursive_directory_iterator(root_, ec))
            ::chmod(e.path().c_str(), 0755);
        fs::remove_all(root_);
    }

    // Runs the tool in a child process as user "nobody" when we are root; returns the exit code
    // and the messages.
    std::pair<int, std::string> runUnprivileged(const std::vector<std::string>& args)
    {
        int pipeFd[2];
        EXPECT_EQ(::pipe(pipeFd), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFd[0]);
            // The group goes first, because setgid is refused once root has been given up. Exit
            // code 99 differs from the expected 1, so a failed switch fails the test.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(99);
            std::ostringstream out, err;
            int code = manifestMain(args, out, err);
            // The child's streams are copies in its own memory, so the messages must travel
            // through the pipe. Leaving with _exit keeps the child from running the test program's
            // exit handlers.
            std::string text = err.str();
            (void)!::write(pipeFd[1], text.data(), text.size());
            ::_exit(code);
        }
        ::close(pipeFd[1]);
        std::string text;
        char buf[4096];
        // Reads to end of file before waiting: a child blocked on a full pipe would never exit.
        for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        ::close(pipeFd[0]);
        int st = 0;
        ::waitpid(pid, &st, 0);
        return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text};
    }

    std::string root_;
    std::string folder_;
};

TEST_F(ManifestPosix, UnreadableFileFailsClearly)
{
    ASSERT_FALSE(platform::writeWholeFile(folder_ + "/secret.pak", "x"));
    ::chmod((folder_ + "/secret.pak").c_str(), 0);
    ::chmod(folder_.c_str(), 0777); // the unprivileged child writes its manifest here
    auto [code, text] = runUnprivileged({folder_});
    EXPECT_EQ(code, 1);
    EXPECT_NE(text.find("cannot read " + folder_ + "/secret.pak"), std::string::npos) << text;
    // The folder is writable by all, so a missing manifest comes from the failed run and not from
    // its permissions.
    EXPECT_FALSE(fs::exists(folder_ + "/manifest.json"));
}

TEST_F(ManifestPosix, UnreadableFolderFailsClearly)
{
    fs::create_directories(folder_ + "/locked");
    ASSERT_FALSE(platform::writeWholeFile(folder_ + "/locked/a", "x"));
    ::chmod((folder_ + "/locked").c_str(), 0);
    auto [code, text] = runUnprivileged({folder_, "--output", "-"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(text.find("cannot read folder"), std::string::npos) << text;
    EXPECT_NE(text.find("locked"), std::string::npos) << text;
}

TEST_F(ManifestPosix, NameThatIsNotUtf8FailsClearly)
{
    // The byte 0xff occurs in no valid UTF-8 text.
    ASSERT_FALSE(platform::writeWholeFile(folder_ + "/bad\xff.pak", "x"));
    std::ostringstream out, err;
    EXPECT_EQ(manifestMain({folder_, "--output", "-"}, out, err), 1);
    EXPECT_NE(err.str().find("not UTF-8"), std::string::npos) << err.str();
}

TEST_F(ManifestPosix, SpecialFilesAreSkippedAndLinksToFilesFollowed)
{
    ASSERT_EQ(::mkfifo((folder_ + "/pipe").c_str(), 0644), 0); // opening it would hang
    fs::create_symlink("ok.txt", folder_ + "/link.txt");
    fs::create_directories(root_ + "/elsewhere");
    fs::create_directory_symlink(root_ + "/elsewhere", folder_ + "/dirlink"); // not walked into
    ASSERT_FALSE(platform::writeWholeFile(root_ + "/elsewhere/outside", "x"));
    auto files = scanPatchFolder(folder_, {});
    ASSERT_TRUE(files.ok()) << files.err().text();
    // Four entries are in the folder; the pipe and dirlink drop out. Walking into dirlink would
    // add "outside" as a third file.
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].path, "link.txt");
    EXPECT_EQ((*files)[1].path, "ok.txt");
    // Equal hashes show that the link was read through to the content of ok.txt.
    EXPECT_EQ((*files)[0].sha256, (*files)[1].sha256);
}

TEST_F(ManifestPosix, BrokenLinkFailsClearly)
{
    fs::create_symlink("nowhere", folder_ + "/dangling");
    std::ostringstream out, err;
    EXPECT_EQ(manifestMain({folder_, "--output", "-"}, out, err), 1);
    EXPECT_NE(err.str().find("dangling"), std::string::npos) << err.str();
}

} // namespace
} // namespace sorvan
