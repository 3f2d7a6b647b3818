// The index of verified files on a real file system that stamps whole seconds: ext4 made with
// 128-byte inodes, loop-mounted. Needs root and a kernel that lets it mount; skipped otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/platform.h"
#include "update/fileindex.h"
#include "update/sha256.h"

namespace sorvan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WholeSecondVolume : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a loop device needs root";
        root_ = fs::temp_directory_path() / ("sorvan-index-ext4-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "mnt");
        const std::string image = (root_ / "ext4.img").string(), mnt = (root_ / "mnt").string();
        const std::string make = "truncate -s 8M '" + image + "' && mkfs.ext4 -q -F -I 128 '" + image +
                                 "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + mnt + "' 2>/dev/null";
        if (std::system(make.c_str()) != 0)
            GTEST_SKIP() << "cannot make and mount an ext4 image here";
        mounted_ = true;
        folder_ = mnt + "/install";
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        if (mounted_)
            (void)std::system(("umount '" + (root_ / "mnt").string() + "'").c_str());
        std::error_code ec;
        if (!root_.empty())
            fs::remove_all(root_, ec);
    }

    fs::path root_;
    bool mounted_ = false;
    std::string folder_;
};

// A file recorded at second S, the index written half a second later, then the file rewritten
// at the same size within S: nothing of its key moves, and the index must not vouch for it.
TEST_F(WholeSecondVolume, AFileRewrittenWithinItsSecondIsNotTakenFromTheIndex)
{
    const std::string file = folder_ + "/lin.bin";
    auto clock = platform::folderClockOf(folder_);
    ASSERT_TRUE(clock);
    // Early in a second, so that the whole story fits into it.
    for (int i = 0; i < 50 && clock->now % 1000000000 > 200000000; ++i) {
        std::this_thread::sleep_for(50ms);
        clock = platform::folderClockOf(folder_);
    }
    const std::int64_t hashedAt = clock->now;
    ASSERT_FALSE(platform::writeWholeFile(file, "recorded"));
    auto key = platform::fileStatKey(file);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->modified % 1000000000, 0) << "this file system stamps finer than whole seconds";

    verifiedIndex index;
    index.entries["lin.bin"] = indexEntry{*key, sha256Hex("recorded"), isRacy(*key, hashedAt, clock->granularity)};
    ASSERT_FALSE(saveVerifiedIndex(folder_, index));
    ASSERT_FALSE(platform::writeWholeFile(file, "REWRITES"));
    auto now = platform::fileStatKey(file);
    ASSERT_TRUE(now);
    if (*now != *key)
        GTEST_SKIP() << "the second ended before the rewrite; the key moved";

    auto later = platform::folderClockOf(folder_);
    ASSERT_TRUE(later);
    const verifiedIndex read = loadVerifiedIndex(folder_, *later);
    ASSERT_EQ(read.entries.count("lin.bin"), 1u);
    EXPECT_FALSE(indexVouches(read, read.entries.at("lin.bin"), *now, later->granularity));
}

} // namespace
} // namespace sorvan
