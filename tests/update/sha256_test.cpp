// Digest texts: the FIPS 180-4 test vectors through the platform's SHA-256, and files streamed
// in pieces (empty, across piece borders, missing, a folder).

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/platform.h"
#include "update/sha256.h"

namespace sorvan {
namespace {

namespace fs = std::filesystem;

TEST(Sha256, KnownVectors)
{
    struct vector {
        std::string data;
        const char* digest;
    };
    // The 56-byte text leaves no room in its 64-byte block for the padding byte and the 8-byte
    // length, so the padding runs into a second block. The last row gives its length because a
    // string built from the bare literal would end at the leading zero byte and be empty.
    const vector table[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
    };
    for (std::size_t i = 0; i < std::size(table); ++i)
        EXPECT_EQ(sha256Hex(table[i].data), table[i].digest) << "vector " << i;
}

TEST(Sha256, HexDigestIsLowerCaseHighHalfFirst)
{
    // The braces zero the bytes not set below. 0x0F must give "0f", not "f", and byte 31 lands at
    // characters 62 and 63.
    std::array<std::uint8_t, 32> d{};
    d[0] = 0xAB;
    d[1] = 0x0F;
    d[31] = 0xF0;
    std::string text = hexDigest(d);
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.substr(0, 4), "ab0f");
    EXPECT_EQ(text.substr(62), "f0");
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
}

class Sha256File : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        // The test's name and two random numbers keep runs at the same time out of each other's
        // folder.
        dir_ = fs::temp_directory_path() /
               ("sorvan-sha256-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(rd()) + std::to_string(rd()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Returns the full path for sha256File. A failed write is only an EXPECT, since gtest's ASSERT
    // macros need a function returning void.
    std::string write(const std::string& name, const std::string& data)
    {
        std::string path = (dir_ / name).string();
        EXPECT_FALSE(platform::writeWholeFile(path, data));
        return path;
    }

    fs::path dir_;
};

TEST_F(Sha256File, StreamsAnyLength)
{
    // Lengths around the piece size and the 64-byte block size catch lost or repeated tails.
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(65),
                             std::size_t(256 * 1024 - 1), std::size_t(256 * 1024), std::size_t(256 * 1024 + 1),
                             std::size_t(3 * 256 * 1024 + 17)}) {
        std::string data(size, '\0');
        // i * 131 alone repeats every 256 bytes, which would make all full 256 KiB pieces alike.
        // Adding i / 7 stretches the repeat to 1792 bytes, which does not divide 262144, so
        // hashing one piece twice in place of the next changes the digest.
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
        // The in-memory digest, held to published values in KnownVectors, is the reference for the
        // streamed one.
        auto [digest, err] = sha256File(write("f", data));
        EXPECT_FALSE(err) << size;
        EXPECT_EQ(digest, sha256Hex(data)) << size;
    }
}

TEST_F(Sha256File, EmptyFileGivesTheDigestOfZeroBytes)
{
    auto [digest, err] = sha256File(write("empty", ""));
    EXPECT_FALSE(err);
    EXPECT_EQ(digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Sha256File, FailuresGiveTheEmptyTextAndTheError)
{
    // The second path exists, as SetUp made it, but is a folder.
    for (const std::string& path : {(dir_ / "missing").string(), dir_.string()}) {
        auto [digest, err] = sha256File(path);
        EXPECT_EQ(digest, "") << path;
        EXPECT_TRUE(err.has_value()) << path;
    }
}

TEST_F(Sha256File, LeavesTheFileAlone)
{
    std::string path = write("keep", "content");
    auto before = fs::last_write_time(path);
    sha256File(path);
    EXPECT_EQ(fs::last_write_time(path), before);
    EXPECT_EQ(*platform::readWholeFile(path), "content");
}

} // namespace
} // namespace sorvan
