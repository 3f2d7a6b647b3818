// Block maps: the rolling sum, the map's making and its bytes, and the scan of an old copy.
// Sections:
//   Sums          rollingSum, the strong digest
//   Maps          mapOf, mapOfFile, encodeBlockMap, decodeBlockMap
//   Scan          findBlocks

#include "update/blockmap.h"

#include <sodium.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace sorvan {

// ---- Sums ------------------------------------------------------------------------------------

void rollingSum::reset(const unsigned char* window, std::size_t n)
{
    n_ = n;
    a_ = b_ = 0;
    for (std::size_t i = 0; i < n; ++i) {
        a_ += window[i];
        b_ += static_cast<std::uint32_t>(n - i) * window[i];
    }
    a_ &= 0xffff;
    b_ &= 0xffff;
}

unsigned strongBytesFor(std::uint64_t length, std::size_t blocks)
{
    const double bits = 20 + std::log2(std::max<double>(2, static_cast<double>(length))) +
                        std::log2(std::max<double>(2, static_cast<double>(blocks)));
    return std::clamp(static_cast<unsigned>(std::ceil(bits / 8)), 4u, 16u);
}

namespace {

constexpr std::string_view magic = "sorvan-blockmap 1";

// BLAKE2b of one block, 16 bytes (libsodium's shortest), of which a map keeps the first few.
void strongOf(const unsigned char* data, std::size_t n, unsigned char out[16])
{
    static std::once_flag ready;
    // A failed start leaves libsodium on its portable code, which computes the same digests.
    std::call_once(ready, [] {
        if (sodium_init() < 0)
            return;
    });
    crypto_generichash(out, 16, data, n, nullptr, 0);
}

std::uint64_t blocksOf(std::uint64_t length, std::uint32_t blockSize) { return (length + blockSize - 1) / blockSize; }

} // namespace

// ---- Maps ------------------------------------------------------------------------------------

namespace {

// Builds a map block by block as the bytes come.
class mapBuilder {
public:
    mapBuilder(std::uint64_t length, std::uint32_t blockSize)
    {
        map_.length = length;
        map_.blockSize = blockSize;
        const auto blocks = blocksOf(length, blockSize);
        map_.strongBytes = strongBytesFor(length, blocks);
        map_.weak.reserve(blocks);
        map_.strong.reserve(blocks * map_.strongBytes);
        block_.reserve(blockSize);
    }
    void add(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const std::size_t n = std::min<std::size_t>(bytes.size(), map_.blockSize - block_.size());
            block_.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (block_.size() == map_.blockSize)
                flush();
        }
    }
    blockMap finish()
    {
        if (!block_.empty())
            flush();
        return std::move(map_);
    }

private:
    void flush()
    {
        const auto* p = reinterpret_cast<const unsigned char*>(block_.data());
        rollingSum sum;
        sum.reset(p, block_.size());
        map_.weak.push_back(sum.value());
        unsigned char digest[16];
        strongOf(p, block_.size(), digest);
        map_.strong.insert(map_.strong.end(), digest, digest + map_.strongBytes);
        block_.clear();
    }

    blockMap map_;
    std::string block_;
};

} // namespace

blockMap mapOf(std::string_view data, std::uint32_t blockSize)
{
    mapBuilder builder(data.size(), blockSize);
    builder.add(data);
    return builder.finish();
}

result<blockMap> mapOfFile(const std::string& path, std::uint32_t blockSize)
{
    auto info = platform::statPath(path);
    if (!info)
        return info.err();
    auto in = platform::file::openRead(path);
    if (!in)
        return in.err();
    mapBuilder builder(info->size, blockSize);
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0;
    for (;;) {
        auto n = in->read(buffer.data(), buffer.size());
        if (!n)
            return error::wrap(path, n.err());
        if (*n == 0)
            break;
        total += *n;
        builder.add(std::string_view(buffer.data(), *n));
    }
    if (total != info->size)
        return error(path + ": changed while it was read", errorKind::fileSystem);
    return builder.finish();
}

std::string encodeBlockMap(const blockMap& map)
{
    std::string out = std::string(magic) + " " + std::to_string(map.length) + " " + std::to_string(map.blockSize) +
                      " " + std::to_string(map.strongBytes) + "\n";
    out.reserve(out.size() + map.blockCount() * (4 + map.strongBytes));
    for (std::size_t i = 0; i < map.blockCount(); ++i) {
        const std::uint32_t w = map.weak[i];
        const char weak[4] = {static_cast<char>(w >> 24), static_cast<char>(w >> 16), static_cast<char>(w >> 8),
                              static_cast<char>(w)};
        out.append(weak, 4);
        out.append(reinterpret_cast<const char*>(map.strong.data()) + i * map.strongBytes, map.strongBytes);
    }
    return out;
}

std::uint64_t largestMapFor(std::uint64_t length)
{
    return std::min(largestMapBytes, 128 + blocksOf(length, smallestBlock) * (4 + 16));
}

result<blockMap> decodeBlockMap(std::string_view bytes, std::uint64_t expectedLength)
{
    auto bad = [](const std::string& why) { return error("block map: " + why, errorKind::malformed); };
    const auto end = bytes.find('\n');
    if (end == std::string_view::npos || end > 128)
        return bad("no header line");
    std::string_view head = bytes.substr(0, end);
    if (head.substr(0, magic.size()) != magic || head.size() == magic.size() || head[magic.size()] != ' ')
        return bad("not a block map");
    head.remove_prefix(magic.size() + 1);
    std::uint64_t fields[3];
    for (int i = 0; i < 3; ++i) {
        const auto space = head.find(' ');
        const std::string_view field = head.substr(0, space);
        auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), fields[i]);
        if (ec != std::errc() || p != field.data() + field.size() || field.empty() ||
            (field.size() > 1 && field[0] == '0'))
            return bad("a header field that is not a number");
        head = space == std::string_view::npos ? std::string_view() : head.substr(space + 1);
        if ((i < 2) == (space == std::string_view::npos))
            return bad("a header of another shape");
    }
    blockMap map;
    map.length = fields[0];
    if (map.length != expectedLength)
        return bad("of a file of " + std::to_string(map.length) + " bytes, not " + std::to_string(expectedLength));
    if (fields[1] < smallestBlock || fields[1] > largestBlock)
        return bad("a block size out of range");
    map.blockSize = static_cast<std::uint32_t>(fields[1]);
    if (fields[2] < 4 || fields[2] > 16)
        return bad("a strong digest length out of range");
    map.strongBytes = static_cast<unsigned>(fields[2]);
    const std::uint64_t blocks = blocksOf(map.length, map.blockSize);
    bytes.remove_prefix(end + 1);
    if (bytes.size() != blocks * (4 + map.strongBytes))
        return bad("cut short or too long");
    map.weak.resize(blocks);
    map.strong.resize(blocks * map.strongBytes);
    for (std::uint64_t i = 0; i < blocks; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + i * (4 + map.strongBytes);
        map.weak[i] = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
        std::memcpy(map.strong.data() + i * map.strongBytes, p + 4, map.strongBytes);
    }
    return map;
}

// ---- Scan ------------------------------------------------------------------------------------

namespace {

// The full-size blocks by weak sum: a bit per hashed sum rules out almost every position with one
// look, and a sorted list gives the blocks of a sum that passes.
class weakIndex {
public:
    explicit weakIndex(const blockMap& map)
    {
        const std::size_t full = map.blockSize ? static_cast<std::size_t>(map.length / map.blockSize) : 0;
        entries_.reserve(full);
        for (std::size_t j = 0; j < full; ++j)
            entries_.push_back({map.weak[j], static_cast<std::uint32_t>(j)});
        std::sort(entries_.begin(), entries_.end());
        // About 32 bits per block: few false looks, and a table small enough to stay in the
        // processor's cache (256 KiB for a 256 MiB file in 4 KiB blocks).
        while (bitsLog2_ < 24 && (std::size_t(1) << bitsLog2_) < 32 * std::max<std::size_t>(full, 1))
            ++bitsLog2_;
        bits_.assign(std::size_t(1) << (bitsLog2_ - 6), 0);
        for (const auto& e : entries_) {
            const auto h = slot(e.first);
            bits_[h >> 6] |= std::uint64_t(1) << (h & 63);
        }
    }
    bool mayHave(std::uint32_t weak) const
    {
        const auto h = slot(weak);
        return (bits_[h >> 6] >> (h & 63)) & 1;
    }
    // The blocks whose weak sum is `weak`.
    std::pair<const std::pair<std::uint32_t, std::uint32_t>*, const std::pair<std::uint32_t, std::uint32_t>*>
    blocksOf(std::uint32_t weak) const
    {
        auto range = std::equal_range(entries_.begin(), entries_.end(), std::make_pair(weak, std::uint32_t(0)),
                                      [](const auto& x, const auto& y) { return x.first < y.first; });
        return {entries_.data() + (range.first - entries_.begin()),
                entries_.data() + (range.second - entries_.begin())};
    }

private:
    std::uint32_t slot(std::uint32_t weak) const { return (weak * 0x9E3779B1u) >> (32 - bitsLog2_); }

    unsigned bitsLog2_ = 16;

    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries_;
    std::vector<std::uint64_t> bits_;
};

// The scan's state over a stream of the old copy.
class scanner {
public:
    explicit scanner(const blockMap& map)
        : map_(map), index_(map), blockSize_(map.blockSize),
          full_(map.blockSize ? static_cast<std::size_t>(map.length / map.blockSize) : 0)
    {
        out_.at.assign(map.blockCount(), -1);
    }

    // Whether a block may start at a window of this weak sum: one look at a bit for almost every
    // position of a copy that holds nothing of the map.
    bool worthALook(std::uint32_t weak)
    {
        if ((next_ < full_ && map_.weak[next_] == weak) || index_.mayHave(weak))
            return true;
        next_ = SIZE_MAX;
        return false;
    }

    // The window's bytes at `window` (blockSize of them), at `offset` in the old copy: true when
    // a block was found there (the caller then moves a whole block on).
    bool tryAt(const unsigned char* window, std::int64_t offset, std::uint32_t weak)
    {
        bool strongKnown = false;
        unsigned char strong[16];
        auto strongEquals = [&](std::size_t j) {
            if (!strongKnown) {
                strongOf(window, blockSize_, strong);
                strongKnown = true;
            }
            return std::memcmp(strong, map_.strong.data() + j * map_.strongBytes, map_.strongBytes) == 0;
        };
        // Runs of unchanged blocks: the block after the last one found is the likeliest.
        std::size_t found = SIZE_MAX;
        if (next_ < full_ && map_.weak[next_] == weak && strongEquals(next_))
            found = next_;
        if (found == SIZE_MAX && index_.mayHave(weak)) {
            auto [first, last] = index_.blocksOf(weak);
            for (auto* e = first; e != last && found == SIZE_MAX; ++e)
                if (strongEquals(e->second))
                    found = e->second;
        }
        if (found == SIZE_MAX) {
            next_ = SIZE_MAX;
            return false;
        }
        // Every block of those bytes takes them (a file that repeats a block holds it many times).
        auto take = [&](std::size_t j) {
            if (out_.at[j] < 0) {
                out_.at[j] = offset;
                out_.bytesFound += blockSize_;
            }
        };
        take(found);
        auto [first, last] = index_.blocksOf(weak);
        for (auto* e = first; e != last; ++e)
            if (out_.at[e->second] < 0 && strongEquals(e->second))
                take(e->second);
        next_ = found + 1;
        return true;
    }

    blockMatches finish() { return std::move(out_); }
    std::uint64_t bytesFound() const { return out_.bytesFound; }
    std::uint32_t blockSize() const { return blockSize_; }
    bool nothingToFind() const { return full_ == 0; }

private:
    const blockMap& map_;
    weakIndex index_;
    std::uint32_t blockSize_;
    std::size_t full_;
    std::size_t next_ = SIZE_MAX;
    blockMatches out_;
};

} // namespace

result<blockMatches> findBlocks(const blockMap& map,
                                const std::function<result<std::size_t>(char* buffer, std::size_t size)>& read,
                                std::uint64_t giveUpAfter, const std::function<void(std::uint64_t scanned)>& onRead)
{
    scanner scan(map);
    if (scan.nothingToFind())
        return scan.finish();
    const std::size_t b = scan.blockSize();
    std::vector<unsigned char> buffer(std::max<std::size_t>(4 << 20, 4 * b));
    std::size_t start = 0, end = 0; // the window starts at `start`; valid bytes end at `end`
    std::int64_t base = 0;          // the old copy's offset of buffer[0]
    bool atEnd = false;
    std::uint64_t scanned = 0;
    // Keeps at least `want` bytes from `start` in the buffer while the copy has them.
    auto fill = [&](std::size_t want) -> status {
        if (end - start >= want || atEnd)
            return {};
        std::memmove(buffer.data(), buffer.data() + start, end - start);
        base += static_cast<std::int64_t>(start);
        end -= start;
        start = 0;
        while (end < buffer.size()) {
            auto n = read(reinterpret_cast<char*>(buffer.data()) + end, buffer.size() - end);
            if (!n)
                return n.err();
            if (*n == 0) {
                atEnd = true;
                break;
            }
            end += *n;
            scanned += *n;
        }
        if (onRead)
            onRead(scanned);
        return {};
    };
    rollingSum sum;
    bool summed = false;
    for (;;) {
        if (auto st = fill(b + 1))
            return *st;
        if (end - start < b)
            break;
        if (!summed) {
            sum.reset(buffer.data() + start, b);
            summed = true;
        }
        const std::uint32_t weak = sum.value();
        if (scan.worthALook(weak) && scan.tryAt(buffer.data() + start, base + static_cast<std::int64_t>(start), weak)) {
            start += b;
            summed = false;
            continue;
        }
        if (giveUpAfter > 0 && scanned >= giveUpAfter && scan.bytesFound() == 0)
            break; // nothing of the map so far: most likely a file replaced whole
        if (end - start == b)
            break; // the last window of the copy
        sum.roll(buffer[start], buffer[start + b]);
        ++start;
    }
    return scan.finish();
}

blockMatches findBlocks(const blockMap& map, std::string_view old)
{
    std::size_t at = 0;
    auto read = [&](char* buffer, std::size_t size) -> result<std::size_t> {
        const std::size_t n = std::min(size, old.size() - at);
        std::memcpy(buffer, old.data() + at, n);
        at += n;
        return n;
    };
    return *findBlocks(map, read);
}

} // namespace sorvan
