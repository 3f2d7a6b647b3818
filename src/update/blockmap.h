// Block maps of big files, as zsync has them: the operators' tool publishes, for a file, its
// length, its block size and per block a weak rolling sum and a strong digest; a launcher that
// holds an older copy scans it with the rolling sum and finds every block of the new file that it
// already has, at any offset, so that only the rest need be fetched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sorvan {

// The folder of the patch folder that holds the maps, each named by its file's SHA-256.
inline constexpr const char* blockMapsFolder = "blockmaps";

inline constexpr std::uint32_t smallestBlock = 512;
inline constexpr std::uint32_t largestBlock = 1u << 20;

struct blockMap {
    std::uint64_t length = 0;
    std::uint32_t blockSize = 0;
    unsigned strongBytes = 8; // of each block's BLAKE2b digest, 4 to 16
    // Per block, the last one shorter when the length is not a multiple of the block size.
    std::vector<std::uint32_t> weak;
    std::vector<std::uint8_t> strong; // strongBytes per block

    std::size_t blockCount() const { return weak.size(); }
    friend bool operator==(const blockMap&, const blockMap&) = default;
};

// The strong digest's length for a file of `length` bytes in `blocks` blocks: long enough that a
// block taken for another by chance stays far rarer than a disk error (zsync's rule: 20 bits
// more than the log of positions times blocks).
unsigned strongBytesFor(std::uint64_t length, std::size_t blocks);

// rsync's rolling sum over a window of n bytes: a = sum of the bytes, b = sum of (n - i) times
// byte i, each modulo 2^16; the sum is b << 16 | a. Moving the window by one byte costs a few
// additions.
class rollingSum {
public:
    void reset(const unsigned char* window, std::size_t n);
    // The window moves by one byte: `out` leaves at its start, `in` joins at its end.
    void roll(unsigned char out, unsigned char in)
    {
        a_ = (a_ - out + in) & 0xffff;
        b_ = (b_ - static_cast<std::uint32_t>(n_) * out + a_) & 0xffff;
    }
    std::uint32_t value() const { return b_ << 16 | a_; }

private:
    std::uint32_t a_ = 0, b_ = 0;
    std::size_t n_ = 0;
};

// The map of `data` in blocks of `blockSize`.
blockMap mapOf(std::string_view data, std::uint32_t blockSize);
// The map of the file at `path`, read once.
result<blockMap> mapOfFile(const std::string& path, std::uint32_t blockSize);

// A text line ("sorvan-blockmap 1 <length> <block size> <strong bytes>") and then, per block,
// its weak sum (4 bytes, big-endian) and its strong digest.
std::string encodeBlockMap(const blockMap& map);
// Malformed unless it is exactly such a document, of `expectedLength`.
result<blockMap> decodeBlockMap(std::string_view bytes, std::uint64_t expectedLength);
// No map is larger than this, whatever the length of its file: with blocks of 4 KiB it covers files
// of about 16 GiB (the tool writes no map for a file whose map would be larger).
inline constexpr std::uint64_t largestMapBytes = std::uint64_t(64) << 20;
// The largest map a file of `length` bytes can have (its blocks at the smallest size, each with the
// longest strong digest), at most `largestMapBytes`: what a download of one may take.
std::uint64_t largestMapFor(std::uint64_t length);

// Where the blocks of a map's file lie in an old copy: per block, its offset there, or -1.
struct blockMatches {
    std::vector<std::int64_t> at;
    std::uint64_t bytesFound = 0; // in the new file
};

// Reads the old copy through `read` (bytes read into the buffer, 0 at its end) and finds every
// full-size block of `map` in it. With `giveUpAfter`, the scan stops once it has read that many
// bytes without finding a block (a copy replaced whole costs little). `onRead`, when given, is
// told the bytes read so far.
result<blockMatches> findBlocks(const blockMap& map,
                                const std::function<result<std::size_t>(char* buffer, std::size_t size)>& read,
                                std::uint64_t giveUpAfter = 0,
                                const std::function<void(std::uint64_t scanned)>& onRead = {});
// The same over bytes in memory.
blockMatches findBlocks(const blockMap& map, std::string_view old);

} // namespace sorvan
