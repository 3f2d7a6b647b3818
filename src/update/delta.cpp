// A delta download: the block map fetched and checked, the old copy scanned for the map's blocks,
// the new file assembled in order from those and from the other stretches fetched as ranges.

#include "update/delta.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/install_layout.h"
#include "base/texts.h"
#include "net/byteranges.h"
#include "net/http.h"
#include "platform/native_paths.h"
#include "platform/platform.h"
#include "update/blockmap.h"
#include "update/progress.h"
#include "update/sha256.h"

namespace sorvan {

namespace {

// A scan that has read this much of the old copy without finding a block stops: the file was
// most likely replaced whole, and the scan would only delay its download.
constexpr std::uint64_t deltaGiveUpAfter = std::uint64_t(8) << 20;

// A stretch of the new file and where its bytes come from: the old copy at `from`, or, when
// `from` is negative, the server.
struct segment {
    std::uint64_t start = 0, length = 0;
    std::int64_t from = -1;
};

// The new file as stretches: neighbouring blocks found one after another in the old copy make one
// copy, neighbouring blocks not found one request.
std::vector<segment> segmentsOf(const blockMap& map, const blockMatches& found)
{
    std::vector<segment> out;
    for (std::size_t j = 0; j < map.blockCount(); ++j) {
        const std::uint64_t start = std::uint64_t(j) * map.blockSize;
        const std::uint64_t length = std::min<std::uint64_t>(map.blockSize, map.length - start);
        const std::int64_t from = found.at[j];
        if (!out.empty()) {
            segment& last = out.back();
            const bool bothFetched = last.from < 0 && from < 0;
            const bool copyGoesOn = last.from >= 0 && from == last.from + static_cast<std::int64_t>(last.length);
            if (bothFetched || copyGoesOn) {
                last.length += length;
                continue;
            }
        }
        out.push_back({start, length, from});
    }
    return out;
}

// Up to this many stretches are asked for in one request ("Range: bytes=a-b,c-d,..."); a server
// answers them as one multipart/byteranges body.
constexpr std::size_t rangesPerRequest = 16;

// Writes the new file in order: the stretches found in the old copy copied from it, the others as
// their bytes arrive. Every byte is hashed as it is written.
class assembly {
public:
    assembly(platform::file& out, platform::file& old, const std::vector<segment>& segments, progressMeter* meter,
             std::size_t slot)
        : out_(out), old_(old), segments_(segments), meter_(meter), slot_(slot), buffer_(downloadPieceSize)
    {
    }

    // Copies every stretch before `position`, which must be where the next fetched stretch starts.
    status reach(std::uint64_t position)
    {
        while (next_ < segments_.size() && segments_[next_].from >= 0 && segments_[next_].start < position)
            if (auto st = copy(segments_[next_++]))
                return st;
        if (next_ == segments_.size() || segments_[next_].from >= 0 || segments_[next_].start != position ||
            taken_ != 0)
            return error("a range that the file does not need there, at " + std::to_string(position),
                         errorKind::digestMismatch);
        return {};
    }

    // Bytes of the fetched stretch that `reach` opened.
    status take(std::string_view bytes)
    {
        if (next_ == segments_.size() || segments_[next_].from >= 0 || bytes.size() > segments_[next_].length - taken_)
            return error("more bytes than the range asked for", errorKind::digestMismatch);
        if (auto st = write(bytes.data(), bytes.size()))
            return st;
        if (meter_)
            meter_->addToFile(slot_, bytes.size());
        fetched_ += bytes.size();
        taken_ += bytes.size();
        if (taken_ == segments_[next_].length) {
            ++next_;
            taken_ = 0;
        }
        return {};
    }

    // Copies the stretches after the last fetched one; the whole file is then written.
    status finish()
    {
        while (next_ < segments_.size() && segments_[next_].from >= 0)
            if (auto st = copy(segments_[next_++]))
                return st;
        if (next_ != segments_.size())
            return error("a range cut short", errorKind::unreachable);
        return {};
    }

    std::string digest() { return hexDigest(sha_.finish()); }
    std::uint64_t reused() const { return reused_; }
    std::uint64_t fetched() const { return fetched_; }

private:
    status copy(const segment& s)
    {
        for (std::uint64_t done = 0; done < s.length;) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), s.length - done));
            auto n = old_.readAt(static_cast<std::uint64_t>(s.from) + done, buffer_.data(), want);
            if (!n)
                return n.err();
            if (*n == 0)
                return error("the old copy changed while it was read", errorKind::fileSystem);
            if (auto st = write(buffer_.data(), *n))
                return st;
            if (meter_)
                meter_->addToFile(slot_, *n, true);
            done += *n;
        }
        reused_ += s.length;
        return {};
    }
    status write(const char* data, std::size_t n)
    {
        if (auto st = out_.writeAll(data, n))
            return st;
        sha_.update(data, n);
        return {};
    }

    platform::file& out_;
    platform::file& old_;
    const std::vector<segment>& segments_;
    progressMeter* meter_;
    std::size_t slot_;
    std::vector<char> buffer_;
    platform::sha256State sha_;
    std::size_t next_ = 0;    // the next stretch to write
    std::uint64_t taken_ = 0; // of the fetched stretch at `next_`
    std::uint64_t reused_ = 0, fetched_ = 0;
};

// The map of a file, checked against the digest its manifest entry names.
result<blockMap> fetchBlockMap(const std::string& mapUrl, const std::string& sha256, std::uint64_t length,
                               const downloadOptions& options, const passContext& context)
{
    const std::uint64_t cap = largestMapFor(length);
    std::string bytes;
    int code = 0;
    bool tooLarge = false;
    // Small and fetched whole: no rule for a slow line beyond the stall limit.
    httpOptions http = transferOptions(options);
    http.slowBytes = 0;
    httpHandlers handlers;
    handlers.onStatus = [&](int status) {
        code = status;
        return status == 200;
    };
    handlers.onBody = [&](std::string_view piece) {
        if (bytes.size() + piece.size() > cap) {
            tooLarge = true;
            return false;
        }
        bytes.append(piece);
        return true;
    };
    if (auto st = httpRequest(mapUrl, http, handlers, context.session))
        return *st;
    if (code != 200)
        return error("block map: HTTP " + std::to_string(code), errorKind::httpStatus);
    if (tooLarge)
        return error("block map: larger than " + std::to_string(cap) + " bytes", errorKind::malformed);
    if (sha256Hex(bytes) != sha256)
        return error("block map: not the one the manifest names", errorKind::digestMismatch);
    return decodeBlockMap(bytes, length);
}

} // namespace

status deltaDownload(const std::string& url, const std::string& mapUrl, const std::string& mapSha256,
                     const std::string& target, const std::string& expectedSha256, const downloadOptions& options,
                     const passContext& context, deltaOutcome& outcome)
{
    outcome = {};
    const std::string part = target + installLayout::partSuffix;
    progressMeter* meter = context.meter;
    const std::size_t slot = options.meterFile;
    if (options.listedSize < 0 || (options.maxBytes && *options.maxBytes < options.listedSize))
        return error("no size to hold a delta to", errorKind::malformed);
    const auto size = static_cast<std::uint64_t>(options.listedSize);
    auto old = platform::statPath(target);
    if (!old || old->isDir || old->size < 4 * smallestBlock)
        return error("no old copy worth scanning", errorKind::fileSystem);

    auto map = fetchBlockMap(mapUrl, mapSha256, size, options, context);
    if (!map)
        return map.err();
    outcome.mapBytes = encodeBlockMap(*map).size();
    auto in = platform::file::openRead(target);
    if (!in)
        return in.err();
    auto found = findBlocks(
        *map, [&](char* buffer, std::size_t n) { return in->read(buffer, n); }, deltaGiveUpAfter);
    if (!found)
        return found.err();
    if (found->bytesFound == 0)
        return error("no block of the old copy is in the new file", errorKind::digestMismatch);

    // No record beside this part: its bytes are not the file's first ones in order, and a part
    // that a killed pass leaves is started over by the next.
    platform::removeEntry(target + installLayout::resumeSuffix);
    if (auto st = platform::makeDirs(parentPath(target)))
        return st;
    auto opened = platform::file::createFresh(part);
    if (!opened)
        return opened.err();
    platform::file out = std::move(opened.value());
    auto discard = [&](error e) -> status {
        out.close();
        platform::removeEntry(part);
        return e;
    };

    const std::vector<segment> segments = segmentsOf(*map, *found);
    std::vector<const segment*> wanted; // the stretches to fetch, in order
    for (const segment& s : segments)
        if (s.from < 0)
            wanted.push_back(&s);
    assembly file(out, *in, segments, meter, slot);
    for (std::size_t batch = 0; batch < wanted.size(); batch += rangesPerRequest) {
        const std::size_t count = std::min(rangesPerRequest, wanted.size() - batch);
        std::string ranges;
        for (std::size_t k = 0; k < count; ++k) {
            const segment& s = *wanted[batch + k];
            ranges += (k ? "," : "") + std::to_string(s.start) + "-" + std::to_string(s.start + s.length - 1);
        }
        httpOptions http = transferOptions(options);
        http.acceptGzip = false;
        http.headers.push_back("Range: bytes=" + ranges);
        status failed;
        std::unique_ptr<byterangesReader> parts;
        std::size_t partsSeen = 0;
        // Each part must be the next stretch asked for, whole: anything else is no answer to use.
        auto onPart = [&](std::int64_t first, std::int64_t last) -> status {
            if (partsSeen == count)
                return error("more parts than ranges asked for", errorKind::malformed);
            const segment& s = *wanted[batch + partsSeen++];
            if (first != static_cast<std::int64_t>(s.start) ||
                last != static_cast<std::int64_t>(s.start + s.length - 1))
                return error("a part of bytes " + std::to_string(first) + "-" + std::to_string(last) + " where bytes " +
                                 std::to_string(s.start) + "-" + std::to_string(s.start + s.length - 1) +
                                 " were asked for",
                             errorKind::httpStatus);
            return file.reach(s.start);
        };
        httpHandlers handlers;
        handlers.onHead = [&](const httpHead& head) {
            if (head.status != 206) {
                failed = error("answer " + std::to_string(head.status) + " to a request for " + std::to_string(count) +
                                   " range(s)",
                               errorKind::httpStatus);
                return false;
            }
            if (head.rangeTotal >= 0 && head.rangeTotal != static_cast<std::int64_t>(size)) {
                failed = error("ranges of a file of another size", errorKind::httpStatus);
                return false;
            }
            const std::string boundary = byterangesBoundary(head.contentType);
            if (!boundary.empty()) {
                parts = std::make_unique<byterangesReader>(boundary, onPart,
                                                           [&](std::string_view bytes) { return file.take(bytes); });
                return true;
            }
            // One range in a plain 206: only as the answer to a request for exactly that one.
            if (count != 1) {
                failed =
                    error("a single range where " + std::to_string(count) + " were asked for", errorKind::httpStatus);
                return false;
            }
            failed = onPart(head.rangeFirst, head.rangeLast);
            return !failed;
        };
        handlers.onBody = [&](std::string_view piece) {
            failed = parts ? parts->feed(piece) : file.take(piece);
            return !failed;
        };
        status st = httpRequest(url, http, handlers, context.session);
        ++outcome.ranges;
        if (st)
            return discard(*st);
        if (failed)
            return discard(*failed);
        if (partsSeen != count || (parts && !parts->ended()))
            return discard(error("an answer with fewer parts than ranges asked for", errorKind::unreachable));
    }
    if (auto st = file.finish())
        return discard(*st);
    outcome.reused = file.reused();
    outcome.fetched = file.fetched();
    if (file.digest() != expectedSha256)
        return discard(error(errorText::digestMismatch, errorKind::digestMismatch));
    (void)out.copyPermissionsFrom(target);
    out.close();
    in->close();
    return putInPlace(target);
}

} // namespace sorvan
