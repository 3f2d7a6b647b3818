// The download phase of an update pass: workers over kept connections, the pass's sources tried
// in turn for each file, a busy server's waits, and the files put in place once all have arrived.

#include "update/downloadphase.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/texts.h"
#include "net/httpsession.h"
#include "update/delta.h"
#include "update/download.h"
#include "update/progress.h"

namespace sorvan {

namespace {

// Waits after a server's "busy" answer (429, 503): what Retry-After asks, within these bounds;
// a file is asked for that many times before its answer counts as the pass's failure.
constexpr std::chrono::seconds busyWaitDefault{2};
constexpr std::chrono::seconds busyWaitLongest{60};
constexpr int busyTries = 5;

bool isBusyAnswer(int status) { return status == 429 || status == 503; }

class downloadPhase {
public:
    downloadPhase(const std::vector<fileSource>& sources, const std::vector<std::size_t>& firstSource,
                  const std::vector<staleFile>& stale, const std::vector<std::string>& locals, bool signedSizes,
                  const passContext& context, checkedFiles& checked, passFacts& facts, const progressReporter& say)
        : sources_(sources), firstSource_(firstSource), stale_(stale), locals_(locals), signedSizes_(signedSizes),
          context_(context), checked_(checked), facts_(facts), say_(say), aside_(sources.size(), false)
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

    status place()
    {
        std::sort(arrived_.begin(), arrived_.end());
        std::vector<bool> placed(locals_.size());
        for (std::size_t i : arrived_) {
            const std::size_t local = stale_[i].local;
            if (placed[local])
                continue;
            placed[local] = true;
            if (auto st = putInPlace(locals_[local]))
                return error::wrap(stale_[i].entry->Path, std::move(*st));
        }
        for (std::size_t i : arrived_)
            checked_.recordDownload(stale_[i].local, locals_[stale_[i].local], stale_[i].entry->Sha256);
        return {};
    }

private:
    bool mirrored() const { return sources_.size() > 1; }
    bool isPatchAddress(std::size_t s) const { return s + 1 == sources_.size(); }

    void work(std::size_t worker)
    {
        // The first worker goes on with the connection the manifest came on.
        httpSession own;
        passContext mine = context_;
        mine.session = worker == 0 && context_.session ? context_.session : &own;
        // The slow-line rule runs on across this connection's files: many small ones cannot each
        // spend a window.
        rateWindow window;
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
                if (!fetch(i, mine, window))
                    return;
            }
        }
    }

    // The sources file `i` is tried from, in turn: its first, the other mirrors after it, the
    // patch address last.
    std::vector<std::size_t> order(std::size_t i) const
    {
        const std::size_t mirrors = sources_.size() - 1, first = firstSource_.empty() ? mirrors : firstSource_[i];
        std::vector<std::size_t> out;
        if (first < mirrors)
            for (std::size_t k = 0; k < mirrors; ++k)
                out.push_back((first + k) % mirrors);
        out.push_back(mirrors);
        return out;
    }

    // Sets source `s` aside for the rest of the pass after it failed `path` with `why`, unless no
    // other is left: then that failure is the file's.
    bool setAside(std::size_t s, const std::string& path, const error& why)
    {
        {
            std::lock_guard lock(mutex_);
            std::size_t others = 0;
            for (std::size_t k = 0; k < sources_.size(); ++k)
                others += k != s && !aside_[k];
            if (others == 0)
                return false;
            if (aside_[s])
                return true; // another worker's failure set it aside already
            aside_[s] = true;
        }
        logLine(logText("source " + sources_[s].base + ": set aside for this pass after " + path, why));
        return true;
    }

    // Whether a source other than `s` is left to take a file.
    bool othersLeft(std::size_t s)
    {
        std::lock_guard lock(mutex_);
        for (std::size_t k = 0; k < sources_.size(); ++k)
            if (k != s && !aside_[k])
                return true;
        return false;
    }

    bool isAside(std::size_t s)
    {
        std::lock_guard lock(mutex_);
        return aside_[s];
    }

    // One file, from its sources in turn. False when the phase has failed.
    bool fetch(std::size_t i, const passContext& mine, rateWindow& window)
    {
        const patchFile& f = *stale_[i].entry;
        const auto start = std::chrono::steady_clock::now();
        downloadOutcome outcome;
        bool deltaLeft = !f.BlockMap.empty();
        status st = error("no source left to fetch it from");
        for (std::size_t s : order(i)) {
            if (isAside(s))
                continue;
            st = fromSource(s, i, mine, window, outcome, deltaLeft, start);
            if (!st)
                break;
            // Cut short by another file's failure, or the local disk's: no source does better.
            if (stop_.load() || st->kind() == errorKind::fileSystem || !setAside(s, f.Path, *st))
                break;
            if (context_.meter)
                context_.meter->startFile(i);
        }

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
        // In place, and recorded in the index, only once every file has arrived (see `place`).
        arrived_.push_back(i);
        ++facts_.downloaded;
        if (outcome.resumedFrom >= 0) {
            ++facts_.resumed;
            facts_.bytesCarried += static_cast<std::uint64_t>(outcome.resumedFrom);
        }
        if (context_.meter)
            context_.meter->endFile(i);
        return true;
    }

    // File `i` from source `s`: from the old copy's blocks first while a delta is left to try,
    // else (or when it fails) whole, with the waits a busy patch address asks for.
    status fromSource(std::size_t s, std::size_t i, const passContext& mine, rateWindow& window,
                      downloadOutcome& outcome, bool& deltaLeft, std::chrono::steady_clock::time_point start)
    {
        const fileSource& source = sources_[s];
        const patchFile& f = *stale_[i].entry;
        const std::string& local = locals_[stale_[i].local];
        const std::string from = mirrored() ? "; from " + source.base : std::string();
        downloadOptions options;
        options.limits = context_.limits;
        options.maxBytes = signedSizes_ ? std::optional(f.Size) : std::nullopt;
        options.listedSize = f.Size;
        options.meterFile = i;
        options.stop = &stop_;
        options.window = &window;
        options.holdPart = true;
        options.recordKey = source.recordKey(f);
        options.immutable = source.byDigest(f);
        options.outcome = &outcome;
        options.otherSources = othersLeft(s);
        if (deltaLeft) {
            deltaLeft = false;
            deltaOutcome d;
            status st =
                deltaDownload(source.fileURL(f), source.mapURL(f), f.BlockMap, local, f.Sha256, options, mine, d);
            if (!st) {
                outcome.resumedFrom = d.resumedFrom;
                std::string line = "download " + f.Path + ": ";
                if (d.wholeInstead)
                    line += "the server sent the whole file for its ranges, " + std::to_string(d.fetched) + " bytes";
                else
                    line += std::to_string(d.reused) + " bytes taken from the old copy, " + std::to_string(d.fetched) +
                            " fetched in " + std::to_string(d.ranges) + " range request(s)";
                line += ", map " + std::to_string(d.mapBytes) + " bytes, " + std::to_string(msSince(start)) +
                        " ms, digest matches, in place";
                if (d.oneRangeAtATime)
                    line += "; several ranges in one request refused, asked one at a time";
                if (d.resumedFrom >= 0)
                    line += "; continued after the " + std::to_string(d.resumedFrom) + " bytes an earlier attempt left";
                logLine(line + from);
                return {};
            }
            if (stop_.load())
                return st;
            // A source that cannot be reached gives no whole file either: the next one is asked,
            // for the delta again (its part kept), not for the whole file.
            if (st->kind() == errorKind::unreachable && !isPatchAddress(s)) {
                deltaLeft = true;
                return st;
            }
            logLine(logText("download " + f.Path + ": no delta, fetched whole", *st));
            if (context_.meter)
                context_.meter->startFile(i);
            // Bytes that did not match what the manifest says: a cache's stale copy, most likely.
            options.pastCaches = st->kind() == errorKind::digestMismatch;
        }
        status st;
        for (int tries = 1;; ++tries) {
            st = downloadFile(source.fileURL(f), local, f.Sha256, options, mine);
            // A busy mirror is set aside at once: the other sources take its files without a wait.
            if (!st || !isBusyAnswer(outcome.status) || tries == busyTries || !isPatchAddress(s))
                break;
            std::unique_lock lock(mutex_);
            if (failure_)
                break;
            const std::chrono::milliseconds wait =
                outcome.retryAfterSeconds >= 0
                    ? std::min<std::chrono::seconds>(std::chrono::seconds(outcome.retryAfterSeconds), busyWaitLongest)
                    : busyWaitDefault;
            if (busyWaited_ + wait > context_.limits.busyBudget) {
                st = error("server busy (" + std::to_string(outcome.status) + ") after the pass waited " +
                               std::to_string(busyWaited_.count() / 1000) + " s for busy answers, its most",
                           errorKind::httpStatus);
                break;
            }
            busyWaited_ += wait;
            allowed_ = std::max<std::size_t>(1, allowed_ - 1);
            logLine("download " + f.Path + ": server busy (" + std::to_string(outcome.status) + "), waiting " +
                    std::to_string(wait.count() / 1000) + " s; " + std::to_string(allowed_) +
                    " connection(s) from now on");
            if (woken_.wait_for(lock, wait, [this] { return failure_.has_value(); }))
                break;
            // The wait is the server's asking, no slow line.
            window.restart();
        }
        logDownload(f.Path, f.Size, st, outcome, start, from);
        return st;
    }

    static void logDownload(const std::string& path, std::int64_t size, const status& st,
                            const downloadOutcome& outcome, std::chrono::steady_clock::time_point start,
                            const std::string& from)
    {
        const std::string head = "download " + path;
        if (st) {
            logLine(logText(head + ": failed after " + std::to_string(msSince(start)) + " ms", *st));
            return;
        }
        // Not in place yet (see `place`): its digest matched, so it holds the listed bytes.
        std::string line = head + ": " + std::to_string(size) + " bytes, " + std::to_string(msSince(start)) +
                           " ms, digest matches, in place";
        if (outcome.resumedFrom >= 0)
            line += "; continued after the " + std::to_string(outcome.resumedFrom) + " bytes an earlier pass fetched";
        logLine(line + from);
    }

    const std::vector<fileSource>& sources_;
    const std::vector<std::size_t>& firstSource_;
    const std::vector<staleFile>& stale_;
    const std::vector<std::string>& locals_;
    const bool signedSizes_;
    const passContext& context_;
    checkedFiles& checked_;
    passFacts& facts_;
    const progressReporter& say_;

    std::vector<std::vector<std::size_t>> jobs_; // stale entries by local file, in order of first mention
    std::vector<std::size_t> arrived_;           // stale entries verified, waiting for their place

    std::mutex mutex_;
    std::condition_variable woken_;
    std::vector<bool> aside_;                 // sources set aside for the rest of the pass
    std::size_t next_ = 0;                    // the next job to take
    std::size_t started_ = 0;                 // files begun
    std::size_t allowed_ = 1;                 // workers that may take another job
    std::chrono::milliseconds busyWaited_{0}; // the busy waits so far, all workers together
    status failure_;
    std::atomic<bool> stop_{false};
};

} // namespace

status downloadStaleFiles(const std::vector<fileSource>& sources, const std::vector<std::size_t>& firstSource,
                          const std::vector<staleFile>& stale, const std::vector<std::string>& locals, bool signedSizes,
                          const passContext& context, checkedFiles& checked, passFacts& facts,
                          const progressReporter& say)
{
    downloadPhase phase(sources, firstSource, stale, locals, signedSizes, context, checked, facts, say);
    if (status failed = phase.run())
        return failed;
    return phase.place();
}

} // namespace sorvan
