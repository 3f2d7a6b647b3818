// One file's verified download: the piece writer that overlaps receiving, writing and hashing, the
// ".part" and its record, the continuation of an interrupted download, and the rename into place.

#include "update/download.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/install_layout.h"
#include "base/log.h"
#include "base/texts.h"
#include "platform/native_paths.h"
#include "platform/platform.h"
#include "update/partrecord.h"
#include "update/progress.h"
#include "update/sha256.h"
#include "update/sources.h"

namespace sorvan {

namespace {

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

} // namespace

// A download's request as its limits and stop flag shape it.
httpOptions transferOptions(const downloadOptions& options)
{
    httpOptions http;
    http.connectLimit = options.limits.connect;
    http.stallLimit = options.limits.stall;
    http.slowBytes = options.limits.slowBytes;
    http.slowWindow = options.limits.slowWindow;
    http.stop = options.stop;
    http.window = options.window;
    return http;
}

// A strong, well-formed ETag, else the date; a record keeps neither when it is malformed.
std::string validatorOf(const httpHead& head)
{
    if (isUsableValidator(head.etag))
        return head.etag;
    return head.lastModified;
}

namespace {

// One request of a download. `again`: what was there is gone and the file should be fetched
// whole once more (a continued file that came out wrong, an answer that does not continue it).
struct attemptResult {
    status st;
    bool again = false;
};

} // namespace

// The verified "<target>.part" takes the target's place; its record goes after it.
status putInPlace(const std::string& target)
{
    const std::string part = target + installLayout::partSuffix;
    // A new build of the launcher itself: its running file cannot simply be removed on Windows,
    // and it must be whole on the disk before it takes the old one's place: after a power cut
    // there would be no launcher to fetch it again.
    status st;
    if (platform::isOwnExecutable(target)) {
        st = platform::flushFile(part);
        if (!st)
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

namespace {

attemptResult downloadOnce(const std::string& url, const std::string& target, const std::string& expectedSha256,
                           const downloadOptions& options, const passContext& context, bool mayContinue,
                           bool pastCaches, downloadOutcome& outcome)
{
    const std::string key = recordKeyOf(url, options);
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
        if (record && record->url == key && record->sha256 == expectedSha256 && record->size == options.listedSize) {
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
        return {options.holdPart ? status{} : putInPlace(target)};
    }

    int code = 0;
    status setupError;
    std::int64_t received = have;
    bool overlong = false, taking = false, continuing = false, oddAnswer = false;

    const bool askedForRest = have > 0;
    httpOptions http = transferOptions(options);
    if (pastCaches)
        http.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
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
            resumable ? writePartRecord(recordPath, partRecord{key, expectedSha256, options.listedSize,
                                                               options.immutable ? std::string() : validatorOf(head)})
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

    status got =
        httpRequest(pastCaches ? pastCachesAddress(url, expectedSha256) : url, http, handlers, context.session);

    if (!taking) {
        // Nothing of this answer was taken; an earlier attempt's bytes stay as they were.
        writer.reset();
        out.close();
        if (oddAnswer && options.otherSources)
            return {error("answer " + std::to_string(code) + " does not continue the " + std::to_string(have) +
                              " bytes there",
                          errorKind::httpStatus)};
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
    return {options.holdPart ? status{} : putInPlace(target)};
}

} // namespace

std::string recordKeyOf(const std::string& url, const downloadOptions& options)
{
    return options.recordKey.empty() ? url : options.recordKey;
}

status downloadFile(const std::string& url, const std::string& target, const std::string& expectedSha256,
                    const downloadOptions& options, const passContext& context)
{
    downloadOutcome ownOutcome;
    downloadOutcome& outcome = options.outcome ? *options.outcome : ownOutcome;
    outcome = {};
    const bool verified = !expectedSha256.empty();
    attemptResult first =
        downloadOnce(url, target, expectedSha256, options, context, true, options.pastCaches && verified, outcome);
    const bool stale = verified && first.st && first.st->kind() == errorKind::digestMismatch;
    if ((!first.again && !stale) || (options.pastCaches && verified))
        return first.st;
    // Whatever answered may have been a cache's stale copy (or a continuation it answered
    // wrongly): once more, whole, past every cache on the way. Only that is the failure.
    logLine("download " + url + ": asked for once more, whole, past any cache");
    platform::removeEntry(target + installLayout::partSuffix);
    platform::removeEntry(target + installLayout::resumeSuffix);
    if (context.meter)
        context.meter->startFile(options.meterFile);
    outcome = {};
    return downloadOnce(url, target, expectedSha256, options, context, false, verified, outcome).st;
}

} // namespace sorvan
