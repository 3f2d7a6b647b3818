// The updater: the patch manifest, file addresses, verified downloads and the update pass.
// Sections:
//   Manifest and file addresses   fetchManifest, patchURL
//   Verified download             the piece writer, the check phase's hashing, downloadFile
//   Delta download                the blocks of the old copy and the rest as ranges: deltaDownload
//   The update pass               applyPatches

#include "update/patch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "net/document.h"
#include "update/fileindex.h"
#include "update/filehasher.h"
#include "net/http.h"
#include "net/httpsession.h"
#include "formats/json.h"
#include "platform/native_paths.h"
#include "platform/platform.h"
#include "update/progress.h"
#include "update/sha256.h"
#include "base/install_layout.h"
#include "base/log.h"
#include "update/signedhistory.h"
#include "base/texts.h"
#include "update/updatelock.h"
#include "update/partrecord.h"
#include "update/blockmap.h"

namespace sorvan {

// ---- Manifest and file addresses -------------------------------------------------------------

namespace {

std::string withoutTrailingSlashes(std::string s)
{
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

// The bytes that a path segment keeps as they are; every other byte is percent-escaped.
bool keptInSegment(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::strchr("-._~$&+:=@", c) != nullptr && c != '\0';
}

} // namespace

result<patchManifest> fetchManifest(const std::string& patchAddress, std::chrono::milliseconds limit,
                                    const documentTrust& trust, httpSession* session, const signedDocumentCheck& check)
{
    patchManifest manifest;
    int answered = 0;
    auto onStatus = [&](int code) {
        answered = code;
        return code == 200; // the body of any other answer is not read
    };
    if (auto err = fetchDocument(withoutTrailingSlashes(patchAddress) + "/manifest.json", limit, trust,
                                 json::manifestSchema, &manifest, json::manifestLimits, onStatus, session, check))
        return *err;
    if (answered != 200)
        return error("manifest " + std::to_string(answered), errorKind::httpStatus);
    return manifest;
}

std::string patchURL(const std::string& base, const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string url = withoutTrailingSlashes(base) + "/";
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '/' || keptInSegment(c)) {
            url += ch;
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}


// ---- Verified download -----------------------------------------------------------------------

namespace {

// Bytes gathered before one write to the ".part" file and one digest update.
constexpr std::size_t downloadPieceSize = 1024 * 1024;

// Receives the body in fixed pieces; a second thread writes each full piece to the file and then
// feeds it to SHA-256, so that receiving overlaps writing and hashing. Two buffers: memory stays
// the same whatever the size of the file. The thread starts with the first full piece: a file
// smaller than a piece (most of a patch, by count) is written and hashed on the receiving thread,
// without a thread made and joined for it.
class pieceWriter {
public:
    explicit pieceWriter(platform::file& out) : out_(out) { buffers_[0].reset(new char[downloadPieceSize]); }
    ~pieceWriter() { stop(); }
    pieceWriter(const pieceWriter&) = delete;
    pieceWriter& operator=(const pieceWriter&) = delete;

    // False once a write has failed: the transfer should stop.
    bool add(std::string_view data)
    {
        while (!data.empty()) {
            std::size_t n = std::min(data.size(), downloadPieceSize - fill_);
            std::memcpy(buffers_[current_].get() + fill_, data.data(), n);
            fill_ += n;
            data.remove_prefix(n);
            if (fill_ == downloadPieceSize) {
                startWorker();
                handOff();
            }
        }
        return !failed_.load();
    }

    // Hashes what the file already holds from its current position to its end (an earlier
    // attempt's bytes), leaving the position there for the bytes to come. Before any `add`.
    result<std::uint64_t> takeExisting()
    {
        std::uint64_t total = 0;
        for (;;) {
            auto n = out_.read(buffers_[0].get(), downloadPieceSize);
            if (!n)
                return n.err();
            if (*n == 0)
                return total;
            sha_.update(buffers_[0].get(), *n);
            total += *n;
        }
    }

    // Writes the last piece and waits for the worker. The first write error, or the digest.
    result<std::array<std::uint8_t, 32>> finish()
    {
        if (fill_ > 0)
            handOff();
        stop();
        if (failed_.load())
            return *failure_;
        return sha_.finish();
    }

private:
    void startWorker()
    {
        if (triedWorker_)
            return;
        triedWorker_ = true;
        try {
            buffers_[1].reset(new char[downloadPieceSize]);
            worker_ = std::thread([this] { run(); });
        } catch (const std::exception&) {
            // No thread (or memory) to spare: every piece is then written and hashed as it fills.
        }
    }

    void handOff()
    {
        if (!worker_.joinable()) {
            process(buffers_[current_].get(), fill_);
            fill_ = 0;
            return;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return job_ == nullptr; });
        job_ = buffers_[current_].get();
        jobSize_ = fill_;
        changed_.notify_all();
        current_ ^= 1;
        fill_ = 0;
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return job_ != nullptr || stopping_; });
            if (job_ == nullptr)
                return;
            const char* data = job_;
            std::size_t size = jobSize_;
            lock.unlock();
            process(data, size);
            lock.lock();
            job_ = nullptr;
            changed_.notify_all();
        }
    }

    void process(const char* data, std::size_t size)
    {
        if (failed_.load())
            return;
        // The piece goes to the file first; the digest covers exactly what was written.
        if (auto st = out_.writeAll(data, size)) {
            failure_ = std::move(st);
            failed_.store(true);
        } else {
            sha_.update(data, size);
        }
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable())
            worker_.join();
    }

    platform::file& out_;
    platform::sha256State sha_;
    std::unique_ptr<char[]> buffers_[2];
    int current_ = 0;
    std::size_t fill_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    const char* job_ = nullptr;
    std::size_t jobSize_ = 0;
    bool stopping_ = false;
    std::atomic<bool> failed_{false};
    status failure_;
    bool triedWorker_ = false;
    std::thread worker_;
};

// Digests of the listed local files, in their order; an unreadable file has the empty text.
// Several files are read at once: with the files in the page cache hashing is CPU-bound, and on a
// disk the reads overlap. `meter` (may be null) follows the bytes hashed.
hashedFiles hashLocalFiles(const std::vector<std::string>& paths, std::uint64_t totalBytes, progressMeter* meter)
{
    hashOptions options;
    options.threads = std::min(std::max(1u, std::thread::hardware_concurrency()), 4u);
    if (meter) {
        meter->startCheck(totalBytes);
        options.onPiece = [meter](std::size_t n) { meter->add(n); };
    }
    return hashFiles(paths, options);
}

} // namespace

namespace {

// A download's request as its limits and stop flag shape it.
httpOptions transferOptions(const downloadOptions& options)
{
    httpOptions http;
    http.connectLimit = options.limits.connect;
    http.stallLimit = options.limits.stall;
    http.slowBytes = options.limits.slowBytes;
    http.slowWindow = options.limits.slowWindow;
    http.stop = options.stop;
    return http;
}

// The validator "If-Range" may carry: a strong ETag, else the date ("" when there is neither).
std::string validatorOf(const httpHead& head)
{
    if (!head.etag.empty() && head.etag.rfind("W/", 0) != 0)
        return head.etag;
    return head.lastModified;
}

// One request of a download. `again`: what was there is gone and the file should be fetched
// whole once more (a continued file that came out wrong, an answer that does not continue it).
struct attemptResult {
    status st;
    bool again = false;
};

// The verified "<target>.part" takes the target's place; its record goes after it.
status putInPlace(const std::string& target)
{
    const std::string part = target + installLayout::partSuffix;
    // A new build of the launcher itself: its running file cannot simply be removed on Windows.
    status st;
    if (platform::isOwnExecutable(target)) {
        st = platform::replaceOwnExecutable(part, target);
    } else {
        // Whatever stands in the way goes first (a read-only file, an empty folder); when it
        // cannot, the rename below reports why.
        platform::removeEntry(target);
        st = platform::renameReplace(part, target);
    }
    if (!st)
        platform::removeEntry(target + installLayout::resumeSuffix);
    return st;
}

attemptResult downloadOnce(const std::string& url, const std::string& target, const std::string& expectedSha256,
                           const downloadOptions& options, const passContext& context, bool mayContinue,
                           downloadOutcome& outcome)
{
    const std::string part = target + installLayout::partSuffix;
    const std::string recordPath = target + installLayout::resumeSuffix;
    const bool resumable = !expectedSha256.empty() && options.listedSize >= 0;
    const std::int64_t cap = std::min(options.maxBytes.value_or(largestDownload), largestDownload);
    progressMeter* meter = context.meter;
    const std::size_t slot = options.meterFile;

    platform::file out;
    std::unique_ptr<pieceWriter> writer;
    std::int64_t have = 0; // bytes of an earlier attempt, hashed into `writer`
    std::string validator;
    if (mayContinue && resumable) {
        auto record = readPartRecord(recordPath);
        if (record && record->url == url && record->sha256 == expectedSha256 && record->size == options.listedSize) {
            if (auto opened = platform::file::openExisting(part)) {
                out = std::move(opened.value());
                writer = std::make_unique<pieceWriter>(out);
                auto got = writer->takeExisting();
                if (got && static_cast<std::int64_t>(*got) <= options.listedSize &&
                    *got <= static_cast<std::uint64_t>(cap)) {
                    have = static_cast<std::int64_t>(*got);
                    validator = record->validator;
                }
            }
        }
        if (have == 0) {
            writer.reset();
            out.close();
        }
    }
    if (have > 0 && meter)
        meter->addToFile(slot, static_cast<std::uint64_t>(have), true);

    auto discard = [&] {
        out.close();
        platform::removeEntry(part);
        platform::removeEntry(recordPath);
    };

    // A whole file left by a pass that ended before its rename: checked, and in place without a request.
    if (have > 0 && have == options.listedSize) {
        auto digest = writer->finish();
        writer.reset();
        out.close();
        if (!digest.ok() || hexDigest(*digest) != expectedSha256)
            return {std::nullopt, true};
        outcome.resumedFrom = have;
        logLine("download " + url + ": the earlier attempt's " + std::to_string(have) + " bytes are whole");
        return {putInPlace(target)};
    }

    int code = 0;
    status setupError;
    std::int64_t received = have;
    bool overlong = false, taking = false, continuing = false, oddAnswer = false;

    const bool askedForRest = have > 0;
    httpOptions http = transferOptions(options);
    if (have > 0) {
        // A coded answer would be the whole file coded: a range is asked for as it lies on the server.
        http.acceptGzip = false;
        http.headers.push_back("Range: bytes=" + std::to_string(have) + "-");
        if (!validator.empty())
            http.headers.push_back("If-Range: " + validator);
    }

    httpHandlers handlers;
    handlers.onHead = [&](const httpHead& head) {
        code = head.status;
        outcome.status = head.status;
        outcome.retryAfterSeconds = head.retryAfterSeconds;
        if (have > 0 && head.status == 206) {
            // Only the rest of this very file continues it.
            if (head.rangeFirst != have || (head.rangeTotal >= 0 && head.rangeTotal != options.listedSize)) {
                oddAnswer = true;
                return false;
            }
            taking = continuing = true;
            return true;
        }
        if (have > 0 && head.status == 416) {
            oddAnswer = true;
            return false;
        }
        if (head.status != 200)
            return false;
        // The whole file, from this same answer: whatever an earlier attempt left goes.
        if (have > 0 && meter)
            meter->startFile(slot);
        writer.reset();
        out.close();
        have = received = 0;
        if (auto st = platform::makeDirs(parentPath(target))) {
            setupError = std::move(st);
            return false;
        }
        // The record first: a ".part" never stands without what it is a part of.
        status recorded =
            resumable
                ? writePartRecord(recordPath, partRecord{url, expectedSha256, options.listedSize, validatorOf(head)})
                : platform::removeEntry(recordPath);
        if (recorded && resumable) {
            setupError = std::move(recorded);
            return false;
        }
        auto opened = platform::file::createFresh(part);
        if (!opened) {
            setupError = opened.err();
            platform::removeEntry(recordPath);
            return false;
        }
        out = std::move(opened.value());
        writer = std::make_unique<pieceWriter>(out);
        taking = true;
        return true;
    };
    if (meter)
        handlers.onLength = [&](std::int64_t length) {
            const std::int64_t whole = length < 0 ? -1 : have + length;
            meter->setFileLength(slot, whole > cap ? -1 : whole);
        };
    handlers.onBody = [&](std::string_view piece) {
        if (!writer)
            return false;
        // A signed size bounds the body: an endless one or a gzip bomb stops here.
        received += static_cast<std::int64_t>(piece.size());
        if (received > cap) {
            overlong = true;
            return false;
        }
        if (meter)
            meter->addToFile(slot, piece.size());
        return writer->add(piece);
    };

    status got = httpRequest(url, http, handlers, context.session);

    if (!taking) {
        // Nothing of this answer was taken; an earlier attempt's bytes stay as they were.
        writer.reset();
        out.close();
        if (oddAnswer) {
            logLine("download " + url + ": answer " + std::to_string(code) + " does not continue the " +
                    std::to_string(have) + " bytes there; fetched whole");
            return {std::nullopt, true};
        }
        if (code != 0 && code != 200)
            return {error("HTTP " + std::to_string(code), errorKind::httpStatus)};
        if (setupError)
            return {setupError};
        if (got)
            return {got};
        return {error("HTTP: no answer", errorKind::unreachable)};
    }

    auto digest = writer->finish();
    writer.reset();
    if (!got && overlong)
        got =
            error("body larger than " + std::string(options.maxBytes ? "its listed size of " : "the largest file of ") +
                      std::to_string(cap) + " bytes",
                  errorKind::digestMismatch);
    if (!digest.ok()) {
        discard();
        return {status{digest.err()}};
    }
    if (got) {
        // Cut short on the way (the line, the server, a stop): what arrived is kept for the next
        // pass to continue, beside its record. Anything else leaves nothing.
        if (resumable && got->kind() == errorKind::unreachable)
            out.close();
        else
            discard();
        return {got};
    }
    // A replaced client must stay executable: the new file takes the old one's permission bits.
    (void)out.copyPermissionsFrom(target);
    out.close();

    if (!expectedSha256.empty() && hexDigest(*digest) != expectedSha256) {
        discard();
        // A continued file, or the answer to a request for the rest (a whole file coded with gzip
        // that was not asked for): once more, whole, as any download.
        if (askedForRest) {
            logLine("download " + url + ": the " + std::string(continuing ? "continued" : "whole") +
                    " file sent for its rest does not match its digest; fetched whole");
            return {std::nullopt, true};
        }
        return {error(errorText::digestMismatch, errorKind::digestMismatch)};
    }
    if (continuing)
        outcome.resumedFrom = have;
    return {putInPlace(target)};
}

} // namespace

status downloadFile(const std::string& url, const std::string& target, const std::string& expectedSha256,
                    const downloadOptions& options, const passContext& context)
{
    downloadOutcome ownOutcome;
    downloadOutcome& outcome = options.outcome ? *options.outcome : ownOutcome;
    outcome = {};
    attemptResult first = downloadOnce(url, target, expectedSha256, options, context, true, outcome);
    if (!first.again)
        return first.st;
    platform::removeEntry(target + installLayout::partSuffix);
    platform::removeEntry(target + installLayout::resumeSuffix);
    if (context.meter)
        context.meter->startFile(options.meterFile);
    outcome = {};
    return downloadOnce(url, target, expectedSha256, options, context, false, outcome).st;
}

// ---- Delta download --------------------------------------------------------------------------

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

// Reads a multipart/byteranges body: each part's Content-Range, then its bytes, handed on.
class byterangesReader {
public:
    byterangesReader(std::string boundary, std::function<status(std::int64_t, std::int64_t)> onPart,
                     std::function<status(std::string_view)> onBytes)
        : delimiter_("--" + std::move(boundary)), onPart_(std::move(onPart)), onBytes_(std::move(onBytes))
    {
    }

    status feed(std::string_view piece)
    {
        buffer_.append(piece);
        for (;;) {
            if (state_ == inData) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
                if (n > 0)
                    if (auto st = onBytes_(std::string_view(buffer_).substr(0, n)))
                        return st;
                buffer_.erase(0, n);
                left_ -= n;
                if (left_ > 0)
                    return {};
                state_ = beforeDelimiter;
            }
            if (state_ == beforeDelimiter) {
                const auto at = buffer_.find(delimiter_);
                if (at == std::string::npos || buffer_.size() < at + delimiter_.size() + 2)
                    return keepBounded();
                const std::string_view after = std::string_view(buffer_).substr(at + delimiter_.size(), 2);
                if (after == "--") {
                    state_ = afterLast;
                    buffer_.clear();
                    return {};
                }
                if (after != "\r\n")
                    return error("a multipart body of another shape", errorKind::malformed);
                buffer_.erase(0, at + delimiter_.size() + 2);
                state_ = inHeaders;
            }
            if (state_ == inHeaders) {
                const auto end = buffer_.find("\r\n\r\n");
                if (end == std::string::npos)
                    return keepBounded();
                httpHead part;
                for (std::size_t line = 0; line < end;) {
                    const auto lineEnd = buffer_.find("\r\n", line);
                    const std::string_view text = std::string_view(buffer_).substr(line, lineEnd - line);
                    if (text.size() > 14 &&
                        (text.substr(0, 14) == "Content-Range:" || text.substr(0, 14) == "content-range:"))
                        parsePartRange(text.substr(14), part);
                    line = lineEnd + 2;
                }
                buffer_.erase(0, end + 4);
                if (part.rangeFirst < 0)
                    return error("a multipart part without its range", errorKind::malformed);
                if (auto st = onPart_(part.rangeFirst, part.rangeLast))
                    return st;
                left_ = static_cast<std::uint64_t>(part.rangeLast - part.rangeFirst + 1);
                state_ = inData;
                continue;
            }
            return {}; // ended: whatever follows the last delimiter is no part
        }
    }

    bool ended() const { return state_ == afterLast; }

private:
    enum state { beforeDelimiter, inHeaders, inData, afterLast };

    // Between parts only a few header lines come: a body that grows there without end is no answer.
    status keepBounded() const
    {
        if (buffer_.size() > 64 * 1024)
            return error("a multipart body of another shape", errorKind::malformed);
        return {};
    }
    static void parsePartRange(std::string_view value, httpHead& head)
    {
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        if (value.substr(0, 6) != "bytes ")
            return;
        value.remove_prefix(6);
        const auto dash = value.find('-'), slash = value.find('/');
        if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
            return;
        std::int64_t first = 0, last = 0;
        auto [p1, e1] = std::from_chars(value.data(), value.data() + dash, first);
        auto [p2, e2] = std::from_chars(value.data() + dash + 1, value.data() + slash, last);
        if (e1 != std::errc() || e2 != std::errc() || p1 != value.data() + dash || p2 != value.data() + slash ||
            first < 0 || last < first)
            return;
        head.rangeFirst = first;
        head.rangeLast = last;
    }

    std::string delimiter_;
    std::function<status(std::int64_t, std::int64_t)> onPart_;
    std::function<status(std::string_view)> onBytes_;
    std::string buffer_;
    state state_ = beforeDelimiter;
    std::uint64_t left_ = 0;
};

// The boundary of a "multipart/byteranges; boundary=..." content type; "" for any other type.
std::string byterangesBoundary(std::string_view type)
{
    std::string lower(type);
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("multipart/byteranges", 0) != 0)
        return {};
    const auto at = lower.find("boundary=");
    if (at == std::string::npos)
        return {};
    std::string value(type.substr(at + 9));
    value = value.substr(0, value.find(';'));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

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

// ---- The update pass -------------------------------------------------------------------------

namespace {

// The names the launcher keeps for itself in an installation folder (see "base/install_layout.h").
// A manifest that lists one is refused before anything is fetched: the lock's file would be
// replaced under the pass that holds it, the state folder overwritten, the launcher's previous
// build fetched again at every start.
class launcherNames {
public:
    explicit launcherNames(const std::string& folder)
        : lock_(keyOf(localPath(folder, installLayout::updateLock))),
          state_(keyOf(localPath(folder, installLayout::stateFolder))),
          logs_(keyOf(localPath(folder, installLayout::logsFolder)))
    {
    }

    bool has(const std::string& local) const
    {
        const std::string key = sameFileKey(local, nativeFlavour());
        if (key == lock_ || within(key, state_) || within(key, logs_))
            return true;
        return isAsideExecutable(local);
    }

private:
    static std::string keyOf(const std::optional<std::string>& local)
    {
        return local ? sameFileKey(*local, nativeFlavour()) : std::string();
    }

    // "<launcher>.old" or one of its further names, "<launcher>.<n>.old".
    static bool isAsideExecutable(const std::string& local)
    {
        const std::string suffix = installLayout::asideSuffix;
        if (local.size() <= suffix.size() || sameFileKey(local.substr(local.size() - suffix.size()), nativeFlavour()) !=
                                                 sameFileKey(suffix, nativeFlavour()))
            return false;
        std::string executable = local.substr(0, local.size() - suffix.size());
        if (platform::isOwnExecutable(executable))
            return true;
        const std::size_t dot = executable.find_last_of('.');
        if (dot == std::string::npos || dot + 1 == executable.size() ||
            executable.find_first_not_of("0123456789", dot + 1) != std::string::npos)
            return false;
        executable.resize(dot);
        return platform::isOwnExecutable(executable);
    }

    // `key` is the folder `folder` or something inside it.
    static bool within(const std::string& key, const std::string& folder)
    {
        if (folder.empty() || key.compare(0, folder.size(), folder) != 0)
            return false;
        return key.size() == folder.size() || key[folder.size()] == '/' ||
               key[folder.size()] == platform::nativeSeparator();
    }

    std::string lock_, state_, logs_;
};

// The check phase's findings: each listed local file's digest (empty when unreadable), and the
// index of verified files that the pass leaves behind.
class checkedFiles {
public:
    std::vector<std::string> digests;

    // Records a downloaded file, renamed into place and verified against `sha256`.
    void recordDownload(std::size_t i, const std::string& local, const std::string& sha256)
    {
        if (!usable_ || relative_[i].empty())
            return;
        auto key = platform::fileStatKey(local);
        auto clock = platform::folderClockOf(folder_);
        if (!key || !clock || sha256.empty()) {
            next_.entries.erase(relative_[i]);
        } else {
            // Written just now: within the racy window of now, so smudged, and read once more by
            // the next pass (a write of someone else's in the same tick would keep its key).
            next_.entries[relative_[i]] = indexEntry{*key, sha256, isRacy(*key, clock->now, clock->granularity)};
        }
        changed_ = true;
    }

    // Writes the index when it differs from the one read. A failure is silent: without an index
    // the next pass reads everything, as before there was one.
    void save(const std::string& folder, passFacts& facts)
    {
        if (!usable_ || !changed_)
            return;
        if (!saveVerifiedIndex(folder, next_))
            facts.indexWritten = true;
        changed_ = false;
    }

    friend checkedFiles checkLocalFiles(const std::string& folder, const std::vector<std::string>& locals,
                                        const passContext& context, passFacts& facts);

private:
    std::string folder_;
    bool usable_ = false;               // the folder's clock could be read: there is an index to keep
    bool changed_ = false;              // next_ differs from what was read
    std::vector<std::string> relative_; // each local file's name in the index; empty: none
    verifiedIndex next_;
};

// The stat keys of the listed files (none where a file is missing or not a regular file). Asked
// from several threads at once: with the page cache cold each query waits for the disk, and the
// waits overlap; warm, the processors share the system calls.
std::vector<std::optional<platform::statKey>> statKeysOf(const std::vector<std::string>& paths)
{
    std::vector<std::optional<platform::statKey>> keys(paths.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(64)) < paths.size();)
            for (std::size_t j = i; j < std::min(i + 64, paths.size()); ++j)
                if (auto key = platform::fileStatKey(paths[j]))
                    keys[j] = *key;
    };
    const std::size_t wanted = std::min<std::size_t>(8, paths.size() / 256);
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < wanted; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer helpers: this thread does the rest
        }
    }
    work();
    for (auto& t : pool)
        t.join();
    return keys;
}

checkedFiles checkLocalFiles(const std::string& folder, const std::vector<std::string>& locals,
                             const passContext& context, passFacts& facts)
{
    checkedFiles out;
    out.folder_ = folder;
    out.digests.resize(locals.size());
    out.relative_.resize(locals.size());
    facts.listed = locals.size();
    auto clock = platform::folderClockOf(folder);
    out.usable_ = clock.ok();
    // Entries that vouch for a file move from here into the index the pass leaves; what stays here
    // at the end is what the pass found otherwise (or no longer lists).
    verifiedIndex read = clock ? loadVerifiedIndex(folder, *clock) : verifiedIndex{};
    // The names relative to the folder: what follows the folder's own cleaned path.
    std::string prefix;
    if (auto probe = localPath(folder, "x"); probe && !probe->empty())
        prefix = probe->substr(0, probe->size() - 1);

    const std::vector<std::optional<platform::statKey>> keys = statKeysOf(locals);
    std::vector<std::size_t> toHash;
    std::vector<std::string> paths;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < locals.size(); ++i) {
        if (out.usable_ && locals[i].size() > prefix.size() && locals[i].compare(0, prefix.size(), prefix) == 0)
            out.relative_[i] = locals[i].substr(prefix.size());
        // Written with "/" whatever the system's separator.
        std::replace(out.relative_[i].begin(), out.relative_[i].end(), platform::nativeSeparator(), '/');
        const std::string& rel = out.relative_[i];
        if (!rel.empty() && keys[i] && !context.fullCheck) {
            auto it = read.entries.find(rel);
            if (it != read.entries.end() && indexVouches(read, it->second, *keys[i], clock->granularity)) {
                out.digests[i] = it->second.sha256;
                out.next_.entries.insert(read.entries.extract(it));
                ++facts.fromIndex;
                continue;
            }
        }
        toHash.push_back(i);
        paths.push_back(locals[i]);
        if (keys[i])
            bytes += keys[i]->size;
    }
    facts.hashed = toHash.size();
    facts.bytesHashed = bytes;

    // Hashed from now on: a file modified since less one granularity is smudged when recorded.
    std::int64_t hashedAt = 0;
    if (clock) {
        auto now = platform::folderClockOf(folder);
        hashedAt = now ? now->now : clock->now;
    }
    const hashedFiles hashed = hashLocalFiles(paths, bytes, context.meter);
    bool added = false; // an entry recorded that the index read did not hold as it is now
    for (std::size_t j = 0; j < toHash.size(); ++j) {
        const std::size_t i = toHash[j];
        out.digests[i] = hashed.files[j].sha256;
        const std::string& rel = out.relative_[i];
        if (rel.empty() || !keys[i] || out.digests[i].empty())
            continue;
        auto was = read.entries.find(rel);
        if (was != read.entries.end() && was->second.key == *keys[i] && was->second.sha256 != out.digests[i])
            ++facts.changedBehindIndex;
        // Recorded only when the file's key did not move while it was read: the digest is that
        // key's content.
        auto after = platform::fileStatKey(locals[i]);
        if (after && *after == *keys[i]) {
            indexEntry entry{*keys[i], out.digests[i], isRacy(*keys[i], hashedAt, clock->granularity)};
            if (was != read.entries.end() && was->second == entry)
                read.entries.erase(was); // found as it was recorded
            else
                added = true;
            out.next_.entries[rel] = std::move(entry);
        }
    }
    // The index changes when an entry did not come through unchanged (a file hashed anew, or no
    // longer listed); a full check writes it anew in any case.
    out.changed_ = out.usable_ && (context.fullCheck || added || !read.entries.empty() ||
                                   !platform::entryExists(verifiedIndexPath(folder)));
    return out;
}

std::int64_t microsecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

long long msSince(std::chrono::steady_clock::time_point start) { return microsecondsSince(start) / 1000; }

// The check phase in one log line: what was listed, what was taken from the index, what was read,
// what differs.
void logCheck(const passFacts& facts, const std::vector<std::string>& digests, std::size_t stale, bool fullCheck,
              std::chrono::steady_clock::time_point start)
{
    const auto missing = static_cast<std::size_t>(std::count(digests.begin(), digests.end(), std::string()));
    std::string line = "check: " + std::to_string(facts.listed) + " files listed, " +
                       std::to_string(facts.hashed - std::min(missing, facts.hashed)) + " hashed (" +
                       std::to_string(facts.bytesHashed) + " bytes), " + std::to_string(missing) +
                       " missing or unreadable, " + std::to_string(stale) + " to download, " +
                       std::to_string(msSince(start)) + " ms; " + std::to_string(facts.fromIndex) +
                       " taken from the index";
    if (fullCheck)
        line += "; a full check";
    if (facts.changedBehindIndex)
        line += "; " + std::to_string(facts.changedBehindIndex) + " changed behind the index";
    logLine(line);
}

void logDownload(const std::string& path, const std::string& local, const status& st, const downloadOutcome& outcome,
                 std::chrono::steady_clock::time_point start)
{
    const std::string head = "download " + path;
    if (st) {
        logLine(logText(head + ": failed after " + std::to_string(msSince(start)) + " ms", *st));
        return;
    }
    auto size = platform::statPath(local);
    std::string line = head + ": " + (size ? std::to_string(size->size) : std::string("?")) + " bytes, " +
                       std::to_string(msSince(start)) + " ms, digest matches, in place";
    if (outcome.resumedFrom >= 0)
        line += "; continued after the " + std::to_string(outcome.resumedFrom) + " bytes an earlier pass fetched";
    logLine(line);
}

// One stale file: its entry and its local path (with its number among the local files).
struct staleFile {
    const patchFile* entry;
    std::size_t local;
};

// Waits after a server's "busy" answer (429, 503): what Retry-After asks, within these bounds;
// a file is asked for that many times before its answer counts as the pass's failure.
constexpr std::chrono::seconds busyWaitDefault{2};
constexpr std::chrono::seconds busyWaitLongest{60};
constexpr int busyTries = 5;

bool isBusyAnswer(int status) { return status == 429 || status == 503; }

// The download phase: the stale files in their order over up to `context.downloads` connections
// at once, each kept across the files its worker takes. Entries that name one local file are one
// job, fetched one after another in their order, never at once into one ".part". The first
// failure stops new transfers and cuts the running ones short (their bytes kept to be
// continued); it is the phase's error. A busy server makes the phase use one connection fewer for
// each busy answer and wait.
class downloadPhase {
public:
    downloadPhase(const std::string& patchAddress, const std::vector<staleFile>& stale,
                  const std::vector<std::string>& locals, bool signedSizes, const passContext& context,
                  checkedFiles& checked, passFacts& facts, const progressReporter& say)
        : patchAddress_(patchAddress), stale_(stale), locals_(locals), signedSizes_(signedSizes), context_(context),
          checked_(checked), facts_(facts), say_(say)
    {
        std::map<std::size_t, std::size_t> jobOf; // local file -> its job
        for (std::size_t i = 0; i < stale.size(); ++i) {
            auto [it, added] = jobOf.emplace(stale[i].local, jobs_.size());
            if (added)
                jobs_.emplace_back();
            jobs_[it->second].push_back(i);
        }
        allowed_ = std::max<std::size_t>(1, std::min(context.downloads, jobs_.size()));
    }

    status run()
    {
        std::vector<std::thread> helpers;
        for (std::size_t k = 1; k < allowed_; ++k) {
            try {
                helpers.emplace_back([this, k] { work(k); });
            } catch (const std::system_error&) {
                break; // fewer connections: the others take the files
            }
        }
        work(0);
        for (auto& t : helpers)
            t.join();
        return failure_;
    }

private:
    void work(std::size_t worker)
    {
        // The first worker goes on with the connection the manifest came on.
        httpSession own;
        passContext mine = context_;
        mine.session = worker == 0 && context_.session ? context_.session : &own;
        for (;;) {
            std::size_t job;
            {
                std::lock_guard lock(mutex_);
                if (failure_ || next_ >= jobs_.size() || worker >= allowed_)
                    return;
                job = next_++;
            }
            for (std::size_t i : jobs_[job]) {
                {
                    std::lock_guard lock(mutex_);
                    if (failure_)
                        return;
                    // Counted as files begin: the number only moves forward, whichever ends first.
                    ++started_;
                    if (say_)
                        say_(statusText::downloadingUpdate(started_, stale_.size()));
                    if (context_.meter)
                        context_.meter->startFile(i);
                }
                if (!fetch(i, mine))
                    return;
            }
        }
    }

    // One file, with its waits on a busy server. False when the phase has failed.
    bool fetch(std::size_t i, const passContext& mine)
    {
        const patchFile& f = *stale_[i].entry;
        const std::string& local = locals_[stale_[i].local];
        downloadOptions options;
        options.limits = context_.limits;
        options.maxBytes = signedSizes_ ? std::optional(f.Size) : std::nullopt;
        options.listedSize = f.Size;
        options.meterFile = i;
        options.stop = &stop_;
        downloadOutcome outcome;
        options.outcome = &outcome;
        const auto start = std::chrono::steady_clock::now();
        status st;
        bool delta = false;
        if (!f.BlockMap.empty()) {
            // From the old copy's blocks first; whatever stands in the way, the file comes whole.
            deltaOutcome d;
            st = deltaDownload(patchURL(patchAddress_, f.Path),
                               patchURL(patchAddress_, std::string(blockMapsFolder) + "/" + f.Sha256), f.BlockMap,
                               local, f.Sha256, options, mine, d);
            if (!st) {
                delta = true;
                logLine("download " + f.Path + ": " + std::to_string(d.reused) + " bytes taken from the old copy, " +
                        std::to_string(d.fetched) + " fetched in " + std::to_string(d.ranges) + " range(s), map " +
                        std::to_string(d.mapBytes) + " bytes, " + std::to_string(msSince(start)) +
                        " ms, digest matches, in place");
            } else if (!stop_.load()) {
                logLine(logText("download " + f.Path + ": no delta, fetched whole", *st));
                if (context_.meter)
                    context_.meter->startFile(i);
                st.reset();
            }
        }
        // Whole, unless the delta put it in place or was stopped by the phase's failure.
        const bool whole = !delta && !st;
        for (int tries = 1; whole; ++tries) {
            st = downloadFile(patchURL(patchAddress_, f.Path), local, f.Sha256, options, mine);
            if (!st || !isBusyAnswer(outcome.status) || tries == busyTries)
                break;
            std::unique_lock lock(mutex_);
            if (failure_)
                break;
            const auto wait =
                outcome.retryAfterSeconds >= 0
                    ? std::min<std::chrono::seconds>(std::chrono::seconds(outcome.retryAfterSeconds), busyWaitLongest)
                    : busyWaitDefault;
            allowed_ = std::max<std::size_t>(1, allowed_ - 1);
            logLine("download " + f.Path + ": server busy (" + std::to_string(outcome.status) + "), waiting " +
                    std::to_string(wait.count()) + " s; " + std::to_string(allowed_) + " connection(s) from now on");
            if (woken_.wait_for(lock, wait, [this] { return failure_.has_value(); }))
                break;
        }
        if (!delta)
            logDownload(f.Path, local, st, outcome, start);

        std::lock_guard lock(mutex_);
        if (st) {
            // A transfer cut short by another's failure is not the phase's error.
            if (!failure_) {
                failure_ = error::wrap(f.Path, std::move(*st));
                stop_.store(true);
                woken_.notify_all();
            }
            return false;
        }
        // Only now that it has its name: the file in place is the verified one.
        checked_.recordDownload(stale_[i].local, local, f.Sha256);
        ++facts_.downloaded;
        if (outcome.resumedFrom >= 0) {
            ++facts_.resumed;
            facts_.bytesCarried += static_cast<std::uint64_t>(outcome.resumedFrom);
        }
        if (context_.meter)
            context_.meter->endFile(i);
        return true;
    }

    const std::string& patchAddress_;
    const std::vector<staleFile>& stale_;
    const std::vector<std::string>& locals_;
    const bool signedSizes_;
    const passContext& context_;
    checkedFiles& checked_;
    passFacts& facts_;
    const progressReporter& say_;

    std::vector<std::vector<std::size_t>> jobs_; // stale entries by local file, in order of first mention

    std::mutex mutex_;
    std::condition_variable woken_;
    std::size_t next_ = 0;    // the next job to take
    std::size_t started_ = 0; // files begun
    std::size_t allowed_ = 1; // workers that may take another job
    status failure_;
    std::atomic<bool> stop_{false};
};

} // namespace

status applyPatches(const std::string& patchAddress, const std::string& folder, const progressReporter& report,
                    const passContext& context)
{
    auto say = [&](const std::string& text) {
        if (report)
            report(text);
    };
    const documentTrust& trust = context.trust ? *context.trust : builtInTrust();
    struct endMeter {
        progressMeter* meter;
        ~endMeter()
        {
            if (meter)
                meter->finish();
        }
    } meterEnds{context.meter};
    // Held to the end of the pass. When another pass has the folder, nothing is reported or touched.
    auto lock = lockInstallation(folder);
    if (!lock)
        return lock.err();
    passFacts ownFacts;
    passFacts& facts = context.facts ? *context.facts : ownFacts;
    facts = passFacts{};
    say(context.fullCheck ? statusText::fullCheckRunning : statusText::checkingForUpdates);
    signatureHistory ownHistory(folder, trust.notBefore());
    signatureHistory& history = context.history ? *context.history : ownHistory;
    const auto fetchStart = std::chrono::steady_clock::now();
    auto manifest = fetchManifest(patchAddress, manifestTimeLimit, trust, context.session, history.check());
    facts.manifestMicroseconds = microsecondsSince(fetchStart);
    // Whatever became of the manifest: the start's server information was taken before the pass.
    // A history that cannot be written (a read-only installation) does not stop the pass.
    (void)history.record();
    if (!manifest)
        return manifest.err();

    // Entries outside the folder are dropped here: never hashed, counted or reported. Names are
    // compared as the file system compares them (letter case ignored on Windows): two entries that
    // name one file there under two spellings would overwrite each other on every pass.
    struct listed {
        const patchFile* entry;
        std::size_t local; // index into `locals`
    };
    std::vector<listed> entries;
    std::vector<std::string> locals;
    std::vector<const patchFile*> firstOf;   // the first entry of each local file
    std::map<std::string, std::size_t> seen; // by sameFileKey: a file listed twice is hashed once
    const launcherNames kept(folder);
    for (const auto& f : manifest->Files) {
        auto local = localPath(folder, f.Path);
        if (!local)
            continue;
        if (kept.has(*local))
            return error(f.Path + ": a name the launcher keeps for itself", errorKind::malformed);
        auto [it, added] = seen.emplace(sameFileKey(*local, nativeFlavour()), locals.size());
        if (added) {
            locals.push_back(*local);
            firstOf.push_back(&f);
        } else if (locals[it->second] != *local) {
            return error(f.Path + ": names the same file as " + firstOf[it->second]->Path, errorKind::malformed);
        }
        entries.push_back({&f, it->second});
    }

    // The whole stale list is decided before the first download: from the index where it vouches
    // for a file, else by reading it.
    const auto checkStart = std::chrono::steady_clock::now();
    checkedFiles checked = checkLocalFiles(folder, locals, context, facts);
    std::vector<listed> stale;
    for (const auto& e : entries)
        if (checked.digests[e.local] != e.entry->Sha256)
            stale.push_back(e);
    logCheck(facts, checked.digests, stale.size(), context.fullCheck, checkStart);
    // Written now already: a pass stopped during its downloads keeps what the check found.
    checked.save(folder, facts);
    facts.checkMicroseconds = microsecondsSince(checkStart);

    if (stale.empty()) {
        say(statusText::upToDate);
        return {};
    }

    // Each download goes through "<file>.part", with its record beside it. Were either name listed
    // too, the download would take the listed file away and the pass would still report success:
    // such a manifest is refused before anything is touched.
    for (const auto& e : stale)
        for (const char* suffix : {installLayout::partSuffix, installLayout::resumeSuffix})
            if (seen.count(sameFileKey(locals[e.local] + suffix, nativeFlavour())))
                return error(e.entry->Path + ": its temporary file \"" + e.entry->Path + suffix + "\" is listed too",
                             errorKind::malformed);

    if (context.meter) {
        std::vector<std::int64_t> hints;
        // A size past any body the pass takes is not believed: unknown rather than a figure
        // that would hold the bar at nothing and promise hours.
        for (const auto& e : stale)
            hints.push_back(e.entry->Size <= largestDownload ? e.entry->Size : -1);
        context.meter->startDownloads(hints);
    }
    std::vector<staleFile> files;
    for (const auto& e : stale)
        files.push_back({e.entry, e.local});
    status failed =
        downloadPhase(patchAddress, files, locals, trust.needsSignature(), context, checked, facts, report).run();
    if (failed) {
        checked.save(folder, facts);
        return failed;
    }
    checked.save(folder, facts);
    say(statusText::updateDone(stale.size()));
    return {};
}

} // namespace sorvan
