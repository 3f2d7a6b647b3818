// Digests of many files at once: the same digests in path order on any number of threads, an
// unreadable file, stopping at the first failure, the counters told on the way, and the watching
// caller.

#include "update/filehasher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "update/sha256.h"
#include "updatefixture.h"

namespace sorvan {
namespace {

using namespace std::chrono_literals;

// Writes files of known content into a scratch folder, hashes them with hashFiles and compares
// each digest with sha256Hex of the same bytes held in memory. Results are matched to paths by
// index, so hashed.files[i] must belong to paths[i] whatever order the threads finish in.
// Callbacks in hashOptions count bytes, finished files and watch calls while the hashing runs; the
// tests read those counters once hashFiles has returned.
class FileHasher : public ::testing::Test {
protected:
    test::scratchFolder dir_{"filehasher"};

    // A failed write is reported but does not end the test: the path is returned either way.
    std::string put(const std::string& name, const std::string& content)
    {
        const std::string path = dir_.path() + "/" + name;
        EXPECT_FALSE(platform::writeWholeFile(path, content)) << path;
        return path;
    }
};

TEST_F(FileHasher, SameDigestsInPathOrderOnAnyNumberOfThreads)
{
    // Sizes around the piece that files are read in (256 KiB), and many small ones.
    std::vector<std::string> paths, contents;
    const std::size_t sizes[] = {0, 1, 256 * 1024 - 1, 256 * 1024, 256 * 1024 + 1, 3 * 1024 * 1024 + 7};
    for (std::size_t i = 0; i < 40; ++i) {
        // The first six files take the table's sizes, the rest grow by 131 bytes: file 6 has 786,
        // file 39 has 5109. No two sizes are equal, so digests put at the wrong index cannot match
        // by chance, even where the letter repeats after 26 files.
        const std::size_t size = i < std::size(sizes) ? sizes[i] : i * 131;
        contents.push_back(std::string(size, static_cast<char>('a' + i % 26)));
        paths.push_back(put("f" + std::to_string(i), contents.back()));
    }
    std::uint64_t allBytes = 0;
    for (const auto& c : contents)
        allBytes += c.size();

    struct threadCase {
        unsigned threads;
        bool watched;
    };
    for (const threadCase c : {threadCase{1, false}, threadCase{2, false}, threadCase{8, false}, threadCase{0, false},
                               threadCase{1, true}, threadCase{3, true}}) {
        SCOPED_TRACE(std::to_string(c.threads) + (c.watched ? " threads, watched" : " threads"));
        // The callbacks may run on several threads at once, hence an atomic sum here and a mutex
        // around the vector below.
        std::atomic<std::uint64_t> pieces{0};
        std::mutex mutex;
        std::vector<std::size_t> done;
        hashOptions options;
        options.threads = c.threads;
        options.onPiece = [&](std::size_t n) { pieces += n; };
        options.onFileDone = [&](std::size_t i) {
            std::lock_guard lock(mutex);
            done.push_back(i);
        };
        if (c.watched)
            options.watch = [] {};
        const hashedFiles hashed = hashFiles(paths, options);
        // Fatal on a mismatch, because the loop below indexes hashed.files by the positions in
        // paths.
        ASSERT_EQ(hashed.files.size(), paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(hashed.files[i].sha256, sha256Hex(contents[i])) << paths[i];
            EXPECT_FALSE(hashed.files[i].failure) << paths[i];
        }
        EXPECT_FALSE(hashed.firstFailure);
        // Equal only if the pieces told add up to each file's full size, with nothing counted
        // twice or left out.
        EXPECT_EQ(pieces.load(), allBytes);
        // Files finish in any order. Once sorted, done[i] == i for the full count means that each
        // index was told exactly once; a repeated or missing one would shift the values.
        std::sort(done.begin(), done.end());
        ASSERT_EQ(done.size(), paths.size());
        for (std::size_t i = 0; i < done.size(); ++i)
            EXPECT_EQ(done[i], i);
    }
}

TEST_F(FileHasher, AnUnreadableFileHasNoDigestAndTheOthersGoOn)
{
    const std::vector<std::string> paths = {put("a", "one"), dir_.path() + "/missing", put("b", "two"), dir_.path()};
    const hashedFiles hashed = hashFiles(paths, {.threads = 2});
    EXPECT_EQ(hashed.files[0].sha256, sha256Hex("one"));
    EXPECT_EQ(hashed.files[1].sha256, "");
    EXPECT_TRUE(hashed.files[1].failure);
    EXPECT_EQ(hashed.files[2].sha256, sha256Hex("two"));
    EXPECT_EQ(hashed.files[3].sha256, ""); // a folder is no file
    EXPECT_TRUE(hashed.files[3].failure);
    ASSERT_TRUE(hashed.firstFailure);
    // With two threads either bad path may fail first, so both indexes are accepted.
    EXPECT_TRUE(*hashed.firstFailure == 1 || *hashed.firstFailure == 3) << *hashed.firstFailure;
}

TEST_F(FileHasher, StopsAtTheFirstFailureWhenAsked)
{
    std::vector<std::string> paths = {dir_.path() + "/missing"};
    for (int i = 0; i < 20; ++i)
        paths.push_back(put("f" + std::to_string(i), std::string(1000, 'x')));
    // One thread takes the files in order: nothing after the failed one is begun.
    const hashedFiles hashed = hashFiles(paths, {.threads = 1, .stopAtFailure = true});
    ASSERT_TRUE(hashed.firstFailure);
    EXPECT_EQ(*hashed.firstFailure, 0u);
    EXPECT_TRUE(hashed.files[0].failure);
    // A file never begun has an empty digest and no failure, which tells it apart from file 0,
    // whose failure is set.
    for (std::size_t i = 1; i < paths.size(); ++i) {
        EXPECT_EQ(hashed.files[i].sha256, "") << paths[i];
        EXPECT_FALSE(hashed.files[i].failure) << paths[i];
    }
}

TEST_F(FileHasher, TheWatchingCallerIsCalledWhileTheOthersHash)
{
    std::vector<std::string> paths;
    // Each file is two pieces of 256 KiB, so eight pieces at 20 ms on two threads take about 80
    // ms, against a watch period of 5 ms.
    for (int i = 0; i < 4; ++i)
        paths.push_back(put("f" + std::to_string(i), std::string(512 * 1024, 'x')));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> watched{0};
    std::atomic<bool> pieceOnCaller{false}, onCaller{false};
    hashOptions options;
    options.threads = 2;
    options.watchEvery = 5ms;
    options.watch = [&] {
        onCaller = std::this_thread::get_id() == caller;
        ++watched;
    };
    // Slow pieces: the hashing outlasts several watch periods.
    options.onPiece = [&](std::size_t) {
        // Only ever set to true, so a single piece hashed on the calling thread is remembered to
        // the end.
        if (std::this_thread::get_id() == caller)
            pieceOnCaller = true;
        std::this_thread::sleep_for(20ms);
    };
    const hashedFiles hashed = hashFiles(paths, options);
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(hashed.files[i].sha256, sha256Hex(std::string(512 * 1024, 'x')));
    EXPECT_GE(watched.load(), 2);
    EXPECT_TRUE(onCaller.load());
    EXPECT_FALSE(pieceOnCaller.load()) << "the watching caller hashed";
}

TEST(FileHasherEmpty, NoFilesNoDigests)
{
    bool watched = false;
    // A watch is given, yet with no paths the call must return without running it even once.
    const hashedFiles hashed = hashFiles({}, {.watch = [&] { watched = true; }});
    EXPECT_TRUE(hashed.files.empty());
    EXPECT_FALSE(hashed.firstFailure);
    EXPECT_FALSE(watched);
}

} // namespace
} // namespace sorvan
