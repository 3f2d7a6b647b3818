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
#include "update/partrecord.h"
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

// The stretches from `position` on: those before it are in the part already, one that it cuts
// begins there.
std::vector<segment> segmentsFrom(const std::vector<segment>& all, std::uint64_t position)
{
    std::vector<segment> out;
    for (segment s : all) {
        if (s.start + s.length <= position)
            continue;
        if (s.start < position) {
            const std::uint64_t cut = position - s.start;
            s.start += cut;
            s.length -= cut;
            if (s.from >= 0)
                s.from += static_cast<std::int64_t>(cut);
        }
        out.push_back(s);
    }
    return out;
}

// Up to this many stretches are asked for in one request ("Range: bytes=a-b,c-d,..."); a server
// answers them as one multipart/byteranges body.
constexpr std::size_t rangesPerRequest = 16;

// A server (or a cache in front of it: Varnish answers several ranges with 416) that does not
// answer several ranges in one body is asked for the rest of the file one range per request, at
// most this many requests (about as many round trips); past that, the rest of the file comes
// whole, continuing the part.
constexpr std::size_t singleRangeRequests = 64;

// Writes the new file in order: the stretches found in the old copy copied from it, the others as
// their bytes arrive. Every byte is hashed as it is written.
class assembly {
public:
    assembly(platform::file& out, platform::file& old, std::vector<segment> segments, progressMeter* meter,
             std::size_t slot)
        : out_(out), old_(old), segments_(std::move(segments)), meter_(meter), slot_(slot), buffer_(downloadPieceSize)
    {
    }

    // Hashes the `size` bytes the part already holds (an earlier attempt's, the new file's first
    // ones), leaving the part's position after them.
    status takeExisting(std::uint64_t size)
    {
        for (std::uint64_t done = 0; done < size;) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size - done));
            auto n = out_.read(buffer_.data(), want);
            if (!n)
                return n.err();
            if (*n == 0)
                return error("the part changed while it was read", errorKind::fileSystem);
            sha_->update(buffer_.data(), *n);
            done += *n;
        }
        return {};
    }

    // The whole file comes instead, from its first byte, into a part made afresh: what was
    // written goes, and every byte from now on is the file's next.
    void startWhole(std::uint64_t length)
    {
        sha_ = std::make_unique<platform::sha256State>();
        whole_ = true;
        wholeLength_ = length;
        reused_ = fetched_ = 0;
    }
    bool whole() const { return whole_; }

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

    // Bytes of the fetched stretch that `reach` opened (of the whole file, after `startWhole`).
    status take(std::string_view bytes)
    {
        if (whole_) {
            if (bytes.size() > wholeLength_ - fetched_)
                return error("body larger than its listed size of " + std::to_string(wholeLength_) + " bytes",
                             errorKind::digestMismatch);
            if (auto st = write(bytes.data(), bytes.size()))
                return st;
            if (meter_)
                meter_->addToFile(slot_, bytes.size());
            fetched_ += bytes.size();
            return {};
        }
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
        if (whole_)
            return {};
        while (next_ < segments_.size() && segments_[next_].from >= 0)
            if (auto st = copy(segments_[next_++]))
                return st;
        if (next_ != segments_.size())
            return error("a range cut short", errorKind::unreachable);
        return {};
    }

    std::string digest() { return hexDigest(sha_->finish()); }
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
        sha_->update(data, n);
        return {};
    }

    platform::file& out_;
    platform::file& old_;
    const std::vector<segment> segments_;
    progressMeter* meter_;
    std::size_t slot_;
    std::vector<char> buffer_;
    std::unique_ptr<platform::sha256State> sha_ = std::make_unique<platform::sha256State>();
    std::size_t next_ = 0;    // the next stretch to write
    std::uint64_t taken_ = 0; // of the fetched stretch at `next_`
    std::uint64_t reused_ = 0, fetched_ = 0;
    bool whole_ = false;
    std::uint64_t wholeLength_ = 0;
};

// The map of a file, checked against the digest its manifest entry names. Bounded by the largest
// map the tool writes for that length, hashed as it arrives, and held to the same rules for a
// quiet or slow line as a download: an endless or trickling answer ends.
result<blockMap> fetchBlockMap(const std::string& mapUrl, const std::string& sha256, std::uint64_t length,
                               const downloadOptions& options, const passContext& context)
{
    const std::uint64_t cap = largestMapFor(length);
    std::string bytes;
    platform::sha256State digest;
    int code = 0;
    bool tooLarge = false;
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
        digest.update(piece.data(), piece.size());
        return true;
    };
    if (auto st = httpRequest(mapUrl, transferOptions(options), handlers, context.session))
        return *st;
    if (code != 200)
        return error("block map: HTTP " + std::to_string(code), errorKind::httpStatus);
    if (tooLarge)
        return error("block map: larger than " + std::to_string(cap) + " bytes", errorKind::malformed);
    if (hexDigest(digest.finish()) != sha256)
        return error("block map: not the one the manifest names", errorKind::digestMismatch);
    return decodeBlockMap(bytes, length);
}

// How a request for ranges was answered, beyond its bytes.
enum class rangesAnswer { taken, oneAtATime, failed };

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

    // The part holds the new file's first bytes in order, beside its record, as a whole download's
    // does: a delta cut short leaves it to be continued (by the next delta, or whole), and a part
    // that an earlier attempt left for this same file is continued, never thrown away.
    const std::string recordPath = target + installLayout::resumeSuffix;
    const std::string key = recordKeyOf(url, options);
    std::uint64_t have = 0;
    std::string validator;
    platform::file out;
    if (auto record = readPartRecord(recordPath);
        record && record->url == key && record->sha256 == expectedSha256 && record->size == options.listedSize) {
        auto existing = platform::statPath(part);
        if (existing && !existing->isDir && existing->size <= size)
            if (auto opened = platform::file::openExisting(part)) {
                out = std::move(opened.value());
                have = existing->size;
                validator = record->validator;
            }
    }
    if (!out.isOpen()) {
        platform::removeEntry(recordPath);
        if (auto st = platform::makeDirs(parentPath(target)))
            return st;
        // The record first: a part never stands without what it is a part of.
        if (auto st = writePartRecord(recordPath, partRecord{key, expectedSha256, options.listedSize, {}}))
            return st;
        auto opened = platform::file::createFresh(part);
        if (!opened) {
            platform::removeEntry(recordPath);
            return opened.err();
        }
        out = std::move(opened.value());
    }
    // Whatever went wrong, what was written is the file's first bytes and stays to be continued;
    // only a part that came out wrong, or an answer of wrong bytes, takes it away.
    auto keep = [&](error e) -> status {
        if (e.kind() == errorKind::digestMismatch) {
            out.close();
            platform::removeEntry(part);
            platform::removeEntry(recordPath);
            return e;
        }
        out.close();
        return e;
    };
    auto discard = [&](error e) -> status {
        out.close();
        platform::removeEntry(part);
        platform::removeEntry(recordPath);
        return e;
    };

    const std::vector<segment> segments = segmentsFrom(segmentsOf(*map, *found), have);
    std::vector<const segment*> wanted; // the stretches to fetch, in order
    for (const segment& s : segments)
        if (s.from < 0)
            wanted.push_back(&s);
    assembly file(out, *in, segments, meter, slot);
    if (have > 0) {
        if (auto st = file.takeExisting(have))
            return discard(*st);
        outcome.resumedFrom = static_cast<std::int64_t>(have);
        if (meter)
            meter->addToFile(slot, have, true);
    }

    // One request for `count` stretches from `first` on.
    auto request = [&](std::size_t first, std::size_t count, rangesAnswer& how) -> status {
        std::string ranges;
        for (std::size_t k = 0; k < count; ++k) {
            const segment& s = *wanted[first + k];
            ranges += (k ? "," : "") + std::to_string(s.start) + "-" + std::to_string(s.start + s.length - 1);
        }
        httpOptions http = transferOptions(options);
        http.acceptGzip = false;
        http.headers.push_back("Range: bytes=" + ranges);
        // The part's first bytes came from the file this validator names: from another, the server
        // sends the whole file, which is then taken whole.
        if (have > 0 && !validator.empty())
            http.headers.push_back("If-Range: " + validator);
        status failed;
        std::unique_ptr<byterangesReader> parts;
        std::size_t partsSeen = 0;
        // Each part must be the next stretch asked for, whole: anything else is no answer to use.
        auto onPart = [&](std::int64_t firstByte, std::int64_t lastByte) -> status {
            if (partsSeen == count)
                return error("more parts than ranges asked for", errorKind::malformed);
            const segment& s = *wanted[first + partsSeen++];
            if (firstByte != static_cast<std::int64_t>(s.start) ||
                lastByte != static_cast<std::int64_t>(s.start + s.length - 1))
                return error("a part of bytes " + std::to_string(firstByte) + "-" + std::to_string(lastByte) +
                                 " where bytes " + std::to_string(s.start) + "-" +
                                 std::to_string(s.start + s.length - 1) + " were asked for",
                             errorKind::httpStatus);
            return file.reach(s.start);
        };
        // The record names the validator of the first answer that wrote to a part begun afresh.
        auto noteValidator = [&](const httpHead& head) -> status {
            if (!validator.empty() || have > 0 || options.immutable)
                return {};
            validator = validatorOf(head);
            if (validator.empty())
                return {};
            return writePartRecord(recordPath, partRecord{key, expectedSha256, options.listedSize, validator});
        };
        httpHandlers handlers;
        handlers.onHead = [&](const httpHead& head) {
            how = rangesAnswer::failed;
            // The whole file instead of the ranges (a server without ranges, an object a cache is
            // still filling, a file changed since the part's first bytes): taken as the download.
            if (head.status == 200) {
                out.close();
                auto opened = platform::file::createFresh(part);
                if (!opened) {
                    failed = opened.err();
                    return false;
                }
                out = std::move(opened.value());
                have = 0;
                validator.clear();
                if ((failed = noteValidator(head)))
                    return false;
                file.startWhole(size);
                if (meter)
                    meter->startFile(slot);
                outcome.wholeInstead = true;
                how = rangesAnswer::taken;
                return true;
            }
            // Several ranges refused, or answered with one: asked again one at a time.
            if (count > 1 &&
                (head.status == 416 || (head.status == 206 && byterangesBoundary(head.contentType).empty()))) {
                how = rangesAnswer::oneAtATime;
                return false;
            }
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
            if ((failed = noteValidator(head)))
                return false;
            how = rangesAnswer::taken;
            const std::string boundary = byterangesBoundary(head.contentType);
            if (!boundary.empty()) {
                parts = std::make_unique<byterangesReader>(boundary, onPart,
                                                           [&](std::string_view bytes) { return file.take(bytes); });
                return true;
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
            return st;
        if (failed)
            return failed;
        if (how == rangesAnswer::taken && !file.whole() && (partsSeen != count || (parts && !parts->ended())))
            return error("an answer with fewer parts than ranges asked for", errorKind::unreachable);
        return {};
    };

    bool oneAtATime = false;
    std::size_t singles = 0;
    for (std::size_t next = 0; next < wanted.size() && !file.whole();) {
        if (oneAtATime && singles == singleRangeRequests)
            return keep(error("more stretches than " + std::to_string(singleRangeRequests) +
                                  " requests of one range each; the rest comes whole",
                              errorKind::httpStatus));
        const std::size_t count = oneAtATime ? 1 : std::min(rangesPerRequest, wanted.size() - next);
        rangesAnswer how = rangesAnswer::failed;
        if (auto st = request(next, count, how))
            return keep(*st);
        if (how == rangesAnswer::oneAtATime) {
            oneAtATime = true;
            outcome.oneRangeAtATime = true;
            continue;
        }
        singles += oneAtATime ? 1 : 0;
        next += count;
    }
    if (auto st = file.finish())
        return keep(*st);
    outcome.reused = file.reused();
    outcome.fetched = file.fetched();
    if (file.digest() != expectedSha256)
        return discard(error(errorText::digestMismatch, errorKind::digestMismatch));
    (void)out.copyPermissionsFrom(target);
    out.close();
    in->close();
    return options.holdPart ? status{} : putInPlace(target);
}

} // namespace sorvan
