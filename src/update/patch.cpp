// The update pass: the launcher's own names refused, the check phase's stale list, the download
// phase (several files at once, a busy server's waits), the index and the pass's reports.

#include "update/patch.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/install_layout.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/texts.h"
#include "net/httpsession.h"
#include "platform/native_paths.h"
#include "platform/platform.h"
#include "update/blockmap.h"
#include "update/checkphase.h"
#include "update/keptmanifest.h"
#include "update/progress.h"
#include "update/signedhistory.h"
#include "update/updatelock.h"

namespace sorvan {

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
    downloadPhase(const fileSource& source, const std::vector<staleFile>& stale, const std::vector<std::string>& locals,
                  bool signedSizes, const passContext& context, checkedFiles& checked, passFacts& facts,
                  const progressReporter& say)
        : source_(source), stale_(stale), locals_(locals), signedSizes_(signedSizes), context_(context),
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

    // Once every file has arrived, each takes its place, in the manifest's order, and goes into the
    // index: a pass that fails on the way leaves the installation as it was, every file old, and
    // the verified parts for the next pass to put in place without a request.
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

    // One file, with its waits on a busy server. False when the phase has failed.
    bool fetch(std::size_t i, const passContext& mine, rateWindow& window)
    {
        const patchFile& f = *stale_[i].entry;
        const std::string& local = locals_[stale_[i].local];
        downloadOptions options;
        options.limits = context_.limits;
        options.maxBytes = signedSizes_ ? std::optional(f.Size) : std::nullopt;
        options.listedSize = f.Size;
        options.meterFile = i;
        options.stop = &stop_;
        options.window = &window;
        options.holdPart = true;
        options.recordKey = source_.recordKey(f);
        options.immutable = source_.byDigest(f);
        downloadOutcome outcome;
        options.outcome = &outcome;
        const auto start = std::chrono::steady_clock::now();
        status st;
        bool delta = false;
        if (!f.BlockMap.empty()) {
            // From the old copy's blocks first; whatever stands in the way, the file comes whole.
            deltaOutcome d;
            st = deltaDownload(source_.fileURL(f), source_.mapURL(f), f.BlockMap, local, f.Sha256, options, mine, d);
            if (!st) {
                delta = true;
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
                logLine(line);
            } else if (!stop_.load()) {
                logLine(logText("download " + f.Path + ": no delta, fetched whole", *st));
                if (context_.meter)
                    context_.meter->startFile(i);
                // Bytes that did not match what the manifest says: a cache's stale copy, most likely.
                options.pastCaches = st->kind() == errorKind::digestMismatch;
                st.reset();
            }
        }
        // Whole, unless the delta put it in place or was stopped by the phase's failure.
        const bool whole = !delta && !st;
        for (int tries = 1; whole; ++tries) {
            st = downloadFile(source_.fileURL(f), local, f.Sha256, options, mine);
            if (!st || !isBusyAnswer(outcome.status) || tries == busyTries)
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

    const fileSource& source_;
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
    std::size_t next_ = 0;                    // the next job to take
    std::size_t started_ = 0;                 // files begun
    std::size_t allowed_ = 1;                 // workers that may take another job
    std::chrono::milliseconds busyWaited_{0}; // the busy waits so far, all workers together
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
    keptDocument keptCopy = loadKeptManifest(folder);
    auto manifest = fetchManifest(patchAddress, manifestTimeLimit, trust, context.session, history.check(), &keptCopy);
    // Kept for the next pass's conditional request; a folder that cannot keep it costs a transfer.
    if (manifest && !keptCopy.reused && keptCopy.document.kept())
        (void)saveKeptManifest(folder, keptCopy);
    facts.manifestMicroseconds = microsecondsSince(fetchStart);
    // Whatever became of the manifest: the start's server information was taken before the pass.
    // A history that cannot be written (a read-only installation) does not stop the pass.
    (void)history.record();
    if (!manifest)
        return manifest.err();
    if (!manifest->Objects.empty() && !isObjectsFolder(manifest->Objects))
        return error("manifest: \"objects\" is not a folder's name: " + manifest->Objects, errorKind::malformed);
    fileSource source{patchAddress, manifest->Objects};
    while (!source.base.empty() && source.base.back() == '/')
        source.base.pop_back();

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
        // No download takes more: such an entry (and its block map, sized by it) is refused before
        // anything is fetched, signed or not.
        if (f.Size > largestDownload)
            return error(f.Path + ": a listed size of " + std::to_string(f.Size) +
                             " bytes, past the largest file a pass takes (" + std::to_string(largestDownload) +
                             " bytes)",
                         errorKind::malformed);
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
    downloadPhase phase(source, files, locals, trust.needsSignature(), context, checked, facts, report);
    status failed = phase.run();
    if (!failed)
        failed = phase.place();
    if (failed) {
        checked.save(folder, facts);
        return failed;
    }
    checked.save(folder, facts);
    say(statusText::updateDone(stale.size()));
    return {};
}

} // namespace sorvan
