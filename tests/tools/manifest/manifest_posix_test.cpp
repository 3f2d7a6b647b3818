// The manifest tool on POSIX file systems: unreadable files and folders (checked as an
// unprivileged user, since root reads everything), names that are not UTF-8, and special files.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "manifest/manifest.h"
#include "platform/platform.h"

namespace sorvan {
namespace {

namespace fs = std::filesystem;

class ManifestPosix : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = "/tmp/sorvan-manifest-posix-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root_);
        folder_ = root_ + "/patch";
        fs::create_directories(folder_);
        ::chmod(root_.c_str(), 0755);
        ASSERT_FALSE(platform::writeWholeFile(folder_ + "/ok.txt", "ok"));
    }
    void TearDown() override
    {
        std::error_code ec;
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
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(99);
            std::ostringstream out, err;
            int code = manifestMain(args, out, err);
            std::string text = err.str();
            (void)!::write(pipeFd[1], text.data(), text.size());
            ::_exit(code);
        }
        ::close(pipeFd[1]);
        std::string text;
        char buf[4096];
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
    ASSERT_FALSE(platform::writeWholeFile(folder_ + "/bad\xff.pak", "x"));
    std::ostringstream out, err;
    EXPECT_EQ(manifestMain({folder_, "--output", "-"}, out, err), 1);
    EXPECT_NE(err.str().find("not UTF-8"), std::string::npos) << err.str();
}

TEST_F(ManifestPosix, SpecialFilesAreSkippedAndLinksToFilesFollowed)
{
    ASSERT_EQ(::mkfifo((folder_ + "/pipe").c_str(), 0644), 0); // opening it would hang
    fs::create_symlink("ok.txt", folder_ + "/link.txt");
    auto files = scanPatchFolder(folder_, {});
    ASSERT_TRUE(files.ok()) << files.err().text();
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].path, "link.txt");
    EXPECT_EQ((*files)[1].path, "ok.txt");
    EXPECT_EQ((*files)[0].sha256, (*files)[1].sha256);
}

TEST_F(ManifestPosix, BrokenLinkFailsClearly)
{
    fs::create_symlink("nowhere", folder_ + "/dangling");
    std::ostringstream out, err;
    EXPECT_EQ(manifestMain({folder_, "--output", "-"}, out, err), 1);
    EXPECT_NE(err.str().find("dangling"), std::string::npos) << err.str();
}

// Links to folders are followed as links to files are: the files below them reach the players.
TEST_F(ManifestPosix, LinksInsideTheFolderAreFollowedToFilesAndFolders)
{
    fs::create_directories(folder_ + "/real");
    ASSERT_FALSE(platform::writeWholeFile(folder_ + "/real/a.pak", "a"));
    fs::create_directory_symlink("real", folder_ + "/alias");
    fs::create_symlink("real/a.pak", folder_ + "/f.pak");
    fs::create_directories(folder_ + "/deep/er");
    fs::create_directory_symlink("../../real", folder_ + "/deep/er/back");
    auto files = scanPatchFolder(folder_, {});
    ASSERT_TRUE(files.ok()) << files.err().text();
    std::vector<std::string> paths;
    for (const auto& f : *files)
        paths.push_back(f.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"alias/a.pak", "deep/er/back/a.pak", "f.pak", "ok.txt", "real/a.pak"}));
}

// A link that leads outside the patch folder, or back into a folder the walk is in, stops the
// tool with a message: nothing is written, and the exit code says so.
TEST_F(ManifestPosix, LinksOutsideTheFolderOrInALoopAreRefused)
{
    struct linkCase {
        const char* name = "";
        const char* at = "";     // below the patch folder
        const char* target = ""; // as the link holds it
        const char* message = "";
    };
    const linkCase table[] = {
        {"a folder outside", "dirlink", "../elsewhere", "link leads outside the patch folder: "},
        {"a file outside", "file.pak", "../elsewhere/outside", "link leads outside the patch folder: "},
        {"an absolute path outside", "abs", "/etc", "link leads outside the patch folder: "},
        {"the patch folder itself", "self", ".", "link loop: "},
        {"a folder it is in", "sub/up", "..", "link loop: "},
    };
    fs::create_directories(root_ + "/elsewhere");
    ASSERT_FALSE(platform::writeWholeFile(root_ + "/elsewhere/outside", "x"));
    fs::create_directories(folder_ + "/sub");
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const std::string link = folder_ + "/" + c.at;
        fs::create_symlink(c.target, link);
        std::ostringstream out, err;
        EXPECT_EQ(manifestMain({folder_}, out, err), 1);
        EXPECT_NE(err.str().find(std::string("sorvan-manifest: ") + c.message + link), std::string::npos) << err.str();
        EXPECT_FALSE(fs::exists(folder_ + "/manifest.json"));
        fs::remove(link);
    }
}

// The temporary file is made afresh: a link left at its name is replaced, never written through.
TEST_F(ManifestPosix, TheTemporaryFileIsNeverWrittenThroughALink)
{
    ASSERT_FALSE(platform::writeWholeFile(root_ + "/victim", "not the tool's"));
    fs::create_symlink(root_ + "/victim", folder_ + "/manifest.json.tmp");
    std::ostringstream out, err;
    ASSERT_EQ(manifestMain({folder_}, out, err), 0) << err.str();
    EXPECT_EQ(*platform::readWholeFile(root_ + "/victim"), "not the tool's");
    EXPECT_FALSE(fs::is_symlink(folder_ + "/manifest.json"));
    EXPECT_NE(platform::readWholeFile(folder_ + "/manifest.json")->find("\"ok.txt\""), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ + "/manifest.json.tmp")));
}

// Names that Windows cannot hold, and paths that are one file there: warned about on standard
// error, written all the same, and with --strict not written at all.
TEST_F(ManifestPosix, NamesWindowsCannotHoldAreWarnedAbout)
{
    struct warnCase {
        const char* file = "";
        const char* warning = ""; // "" for none
    };
    const warnCase table[] = {
        {"aux.txt", "aux.txt: \"aux.txt\" is a device name on Windows"},
        {"sub/con", "sub/con: \"con\" is a device name on Windows"},
        {"dot.", "dot.: \"dot.\" ends in a dot or a blank, which Windows drops"},
        {"blank ", "blank : \"blank \" ends in a dot or a blank, which Windows drops"},
        {"a:b", "a:b: \"a:b\" holds a character Windows refuses in names"},
        {"OK.txt", "ok.txt: differs from OK.txt only in letter case, one file on Windows"},
        {"plain.pak", ""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.file);
        fs::remove_all(folder_);
        fs::create_directories(folder_ + "/sub");
        ASSERT_FALSE(platform::writeWholeFile(folder_ + "/ok.txt", "ok"));
        ASSERT_FALSE(platform::writeWholeFile(folder_ + "/" + c.file, "x"));
        std::ostringstream out, err;
        EXPECT_EQ(manifestMain({folder_}, out, err), 0) << err.str();
        const std::string expected = *c.warning ? std::string("sorvan-manifest: warning: ") + c.warning + "\n" : "";
        if (*c.warning) {
            EXPECT_NE(err.str().find(expected), std::string::npos) << err.str();
        } else {
            EXPECT_EQ(err.str().find("warning"), std::string::npos) << err.str();
        }
        EXPECT_TRUE(fs::exists(folder_ + "/manifest.json"));

        fs::remove(folder_ + "/manifest.json");
        std::ostringstream out2, err2;
        EXPECT_EQ(manifestMain({folder_, "--strict"}, out2, err2), *c.warning ? 1 : 0) << err2.str();
        EXPECT_EQ(fs::exists(folder_ + "/manifest.json"), !*c.warning);
    }
}

// --check fails on any warning, and writes nothing either way.
TEST_F(ManifestPosix, CheckFailsOnAnyWarning)
{
    ASSERT_FALSE(platform::writeWholeFile(folder_ + "/manifest.json", "the one being served"));
    struct checkCase {
        const char* file;
        int code;
        const char* says;
    };
    const checkCase table[] = {
        {"aux.txt", 1, "sorvan-manifest: warning: aux.txt: "},
        {"OK.txt", 1, "sorvan-manifest: warning: ok.txt: differs from OK.txt only in letter case"},
        {"plain.pak", 0, "2 files, 0.0 MiB, 0 warning(s); nothing written"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.file);
        ASSERT_FALSE(platform::writeWholeFile(folder_ + "/" + c.file, "x"));
        std::ostringstream out, err;
        EXPECT_EQ(manifestMain({folder_, "--check"}, out, err), c.code);
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
        EXPECT_EQ(*platform::readWholeFile(folder_ + "/manifest.json"), "the one being served");
        fs::remove(folder_ + "/" + c.file);
    }
}

// "blockmaps" as a link, to anywhere, is refused before anything is written or removed: pruning
// would follow it. So is a link inside it.
TEST_F(ManifestPosix, TheToolsOwnFolderIsNeverALink)
{
    fs::create_directories(root_ + "/elsewhere");
    const std::string mapName(64, 'c');
    ASSERT_FALSE(platform::writeWholeFile(root_ + "/elsewhere/" + mapName, "someone else's"));
    ASSERT_FALSE(platform::writeWholeFile(root_ + "/elsewhere/notes.txt", "someone else's"));
    fs::create_directories(folder_ + "/real");
    struct linkCase {
        const char* name;
        std::string target;
    };
    const linkCase table[] = {
        {"a link out of the patch folder", root_ + "/elsewhere"},
        {"a link to a folder inside it", "real"},
        {"a dangling link", root_ + "/nowhere"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        fs::create_directory_symlink(c.target, folder_ + "/blockmaps");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{folder_, "--maps-from", "0"}, std::vector<std::string>{folder_}}) {
            std::ostringstream out, err;
            EXPECT_EQ(manifestMain(args, out, err), 1);
            EXPECT_NE(err.str().find("sorvan-manifest: " + folder_ + "/blockmaps: the tool keeps its block maps in"),
                      std::string::npos)
                << err.str();
            EXPECT_FALSE(fs::exists(folder_ + "/manifest.json"));
            EXPECT_TRUE(fs::exists(root_ + "/elsewhere/" + mapName));
            EXPECT_TRUE(fs::exists(root_ + "/elsewhere/notes.txt"));
        }
        fs::remove(folder_ + "/blockmaps");
    }

    fs::create_directories(folder_ + "/blockmaps");
    fs::create_symlink(root_ + "/elsewhere/" + mapName, folder_ + "/blockmaps/" + mapName);
    std::ostringstream out, err;
    EXPECT_EQ(manifestMain({folder_}, out, err), 1);
    EXPECT_NE(err.str().find("blockmaps/" + mapName + ": \"blockmaps/\" is the tool's own folder"), std::string::npos)
        << err.str();
    EXPECT_TRUE(fs::is_symlink(folder_ + "/blockmaps/" + mapName));
    EXPECT_TRUE(fs::exists(root_ + "/elsewhere/" + mapName));
}

// What stands at --output decides how it is written: a pipe or a character device is written
// into and stays what it is (renamed over, "/dev/null" once became a regular file), a folder or
// a socket is refused before anything is written.
TEST_F(ManifestPosix, AnOutputThatIsADeviceOrAPipeIsWrittenIntoAndStays)
{
    std::ostringstream expectOut, expectErr;
    ASSERT_EQ(manifestMain({folder_, "--output", "-"}, expectOut, expectErr), 0);
    const std::string document = expectOut.str();

    const std::string fifo = root_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string read;
    // Read without blocking, so that a tool that never opens the pipe fails the test, not hangs it.
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    std::thread reader([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buf[4096];
        while (std::chrono::steady_clock::now() < end) {
            const ssize_t n = ::read(readEnd, buf, sizeof buf);
            if (n > 0)
                read.append(buf, static_cast<std::size_t>(n));
            else if (n == 0 && !read.empty())
                break; // the writer came and went
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::ostringstream out, err;
    const int code = manifestMain({folder_, "--output", fifo}, out, err);
    reader.join();
    ::close(readEnd);
    EXPECT_EQ(code, 0) << err.str();
    EXPECT_EQ(read, document);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_FALSE(fs::exists(fifo + ".tmp"));

    // A null device of our own (root only): written into, and still a device after.
    const std::string device = root_ + "/null";
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        std::ostringstream out2, err2;
        EXPECT_EQ(manifestMain({folder_, "--output", device}, out2, err2), 0) << err2.str();
        EXPECT_TRUE(fs::is_character_file(device));
        EXPECT_FALSE(fs::exists(device + ".tmp"));
    }

    const std::string socketPath = root_ + "/socket";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::ostringstream out3, err3;
    EXPECT_EQ(manifestMain({folder_, "--output", socketPath}, out3, err3), 1);
    EXPECT_NE(err3.str().find(socketPath + ": neither a regular file nor a character device or pipe"),
              std::string::npos)
        << err3.str();
    EXPECT_TRUE(fs::is_socket(socketPath));
    ::close(fd);
}

} // namespace
} // namespace sorvan
