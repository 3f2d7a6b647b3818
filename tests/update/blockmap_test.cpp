// Block maps: the rolling sum, a map's bytes, and the scan that finds a new file's blocks in an
// old copy whatever moved, with no block ever taken for another.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "update/blockmap.h"

namespace sorvan {
namespace {

std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// The new file as a launcher would put it together: each block found taken from the old copy at
// its offset, every other block from the new file itself (fetched).
std::string assemble(const blockMap& map, const blockMatches& m, const std::string& old, const std::string& fresh)
{
    std::string out;
    for (std::size_t j = 0; j < map.blockCount(); ++j) {
        const std::size_t at = j * map.blockSize;
        const std::size_t n = std::min<std::size_t>(map.blockSize, fresh.size() - at);
        out += m.at[j] >= 0 ? old.substr(static_cast<std::size_t>(m.at[j]), n) : fresh.substr(at, n);
    }
    return out;
}

TEST(RollingSum, RollingEqualsSummingAfresh)
{
    const std::string data = randomBytes(5000, 1) + std::string(300, '\xff') + std::string(300, '\0');
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t n : {1u, 7u, 512u, 4096u}) {
        SCOPED_TRACE(n);
        rollingSum rolled, fresh;
        rolled.reset(p, n);
        for (std::size_t i = 1; i + n <= data.size(); ++i) {
            rolled.roll(p[i - 1], p[i + n - 1]);
            fresh.reset(p + i, n);
            ASSERT_EQ(rolled.value(), fresh.value()) << "at " << i;
        }
    }
}

TEST(BlockMap, BytesRoundTripAndAnythingElseIsRefused)
{
    const std::string data = randomBytes(10000, 2);
    const blockMap map = mapOf(data, 1024);
    ASSERT_EQ(map.blockCount(), 10u);
    EXPECT_EQ(map.strongBytes, strongBytesFor(10000, 10));
    const std::string bytes = encodeBlockMap(map);
    auto back = decodeBlockMap(bytes, 10000);
    ASSERT_TRUE(back) << back.err().text();
    EXPECT_EQ(*back, map);
    EXPECT_LE(bytes.size(), largestMapFor(10000));

    const std::string body = bytes.substr(bytes.find('\n') + 1);
    struct badCase {
        const char* name;
        std::string bytes;
        std::uint64_t length;
    };
    const badCase table[] = {
        {"for a file of another length", bytes, 10001},
        {"cut short", bytes.substr(0, bytes.size() - 1), 10000},
        {"a byte too many", bytes + "x", 10000},
        {"no header line", body, 10000},
        {"another format", "zsync 1 10000 1024 8\n" + body, 10000},
        {"a block size below the smallest", "sorvan-blockmap 1 10000 256 8\n" + body, 10000},
        {"a strong length past 16", "sorvan-blockmap 1 10000 1024 17\n" + body, 10000},
        {"a number with a sign", "sorvan-blockmap 1 +10000 1024 8\n" + body, 10000},
        {"a field too many", "sorvan-blockmap 1 10000 1024 8 9\n" + body, 10000},
        {"empty", "", 10000},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        auto got = decodeBlockMap(c.bytes, c.length);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.err().kind(), errorKind::malformed);
    }
}

TEST(BlockMap, StrongDigestsGrowWithTheFileAndItsBlocks)
{
    EXPECT_EQ(strongBytesFor(1 << 20, 256), 6u);
    EXPECT_EQ(strongBytesFor(16, 2), 4u);
    EXPECT_EQ(strongBytesFor(std::uint64_t(256) << 20, 65536), 8u);
    EXPECT_EQ(strongBytesFor(std::uint64_t(1) << 40, std::uint64_t(1) << 28), 11u);
}

// Each pattern: the old copy, the new file made from it, and the bytes of the new file that the
// scan must find at least (the blocks that no change touched).
TEST(FindBlocks, EveryBlockFoundIsRightWhateverMoved)
{
    const std::uint32_t b = 1024;
    const std::string old = randomBytes(64 * b, 3);
    const std::string other = randomBytes(64 * b, 4);
    const std::string one = randomBytes(b, 5);
    std::string repeated;
    for (int i = 0; i < 40; ++i)
        repeated += one;
    struct pattern {
        const char* name;
        std::string old, fresh;
        std::uint64_t atLeast;
    };
    const std::vector<pattern> table = {
        {"unchanged", old, old, 64 * b},
        {"inserted at a block's start", old, old.substr(0, 10 * b) + "inserted!" + old.substr(10 * b), 63 * b},
        {"inserted inside a block", old, old.substr(0, 10 * b + 77) + randomBytes(3000, 6) + old.substr(10 * b + 77),
         62 * b},
        {"deleted", old, old.substr(0, 20 * b + 5) + old.substr(23 * b + 400), 58 * b},
        {"regions moved", old, old.substr(40 * b) + old.substr(0, 40 * b), 64 * b},
        {"a region repeated", old, old + old.substr(5 * b, 8 * b), 72 * b},
        {"appended", old, old + randomBytes(5000, 7), 64 * b},
        {"an old copy larger than the new", old, old.substr(0, 30 * b + 100), 30 * b},
        {"one block over and over", one, repeated, 40 * b},
        {"an empty old copy", "", old, 0},
        {"unrelated bytes", old, other, 0},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const blockMap map = mapOf(c.fresh, b);
        const blockMatches m = findBlocks(map, c.old);
        ASSERT_EQ(m.at.size(), map.blockCount());
        EXPECT_GE(m.bytesFound, c.atLeast);
        EXPECT_EQ(assemble(map, m, c.old, c.fresh), c.fresh);
    }
}

// Blocks whose weak sums agree while their bytes differ: the scan never takes one for the other.
// Adding d, -2d, d to three neighbouring bytes keeps both halves of rsync's sum.
TEST(FindBlocks, AWeakSumThatCollidesNeverPlacesAWrongBlock)
{
    const std::uint32_t b = 1024;
    const std::string fresh = randomBytes(16 * b, 8);
    std::string old = fresh;
    for (std::size_t block : {3u, 9u}) {
        const std::size_t i = block * b + 100;
        old[i] = static_cast<char>(static_cast<unsigned char>(old[i]) + 1);
        old[i + 1] = static_cast<char>(static_cast<unsigned char>(old[i + 1]) - 2);
        old[i + 2] = static_cast<char>(static_cast<unsigned char>(old[i + 2]) + 1);
    }
    const blockMap map = mapOf(fresh, b);
    for (std::size_t block : {3u, 9u}) {
        rollingSum sum;
        sum.reset(reinterpret_cast<const unsigned char*>(old.data()) + block * b, b);
        ASSERT_EQ(sum.value(), map.weak[block]) << "the crafted block collides";
    }
    const blockMatches m = findBlocks(map, old);
    EXPECT_EQ(m.at[3], -1);
    EXPECT_EQ(m.at[9], -1);
    EXPECT_EQ(m.bytesFound, 14u * b);
    EXPECT_EQ(assemble(map, m, old, fresh), fresh);
}

} // namespace
} // namespace sorvan
