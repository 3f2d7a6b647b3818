// The updater: the patch manifest, file addresses, verified downloads and the update pass.
// Sections:
//   Manifest and file addresses   fetchManifest, patchURL
//   Verified download             the piece writer, the check phase's hashing, downloadFile
//   The update pass               applyPatches

#include "update/patch.h"

#include <algorithm>
#include <atomic>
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

status downloadFile(const std::string& url, const std::string& target, const std::string& expectedSha256,
                    std::chrono::milliseconds limit, std::optional<std::int64_t> maxBytes, const passContext& context)
{
    const std::string part = target + ".part";
    int code = 0;
    status setupError;
    std::int64_t received = 0;
    bool overlong = false;
    platform::file out;
    std::unique_ptr<pieceWriter> writer;

    httpHandlers handlers;
    handlers.onStatus = [&](int statusCode) {
        code = statusCode;
        if (statusCode != 200)
            return false;
        if (auto st = platform::makeDirs(parentPath(target))) {
            setupError = std::move(st);
            return false;
        }
        auto opened = platform::file::createFresh(part);
        if (!opened) {
            setupError = opened.err();
            return false;
        }
        out = std::move(opened.value());
        writer = std::make_unique<pieceWriter>(out);
        return true;
    };
    const std::int64_t cap = std::min(maxBytes.value_or(largestDownload), largestDownload);
    progressMeter* meter = context.meter;
    if (meter)
        handlers.onLength = [meter, cap](std::int64_t length) { meter->setFileLength(length > cap ? -1 : length); };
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
            meter->add(piece.size());
        return writer->add(piece);
    };

    status got = httpGet(url, limit, handlers, context.session);

    if (!writer) {
        if (code != 0 && code != 200)
            return error("HTTP " + std::to_string(code), errorKind::httpStatus);
        if (setupError)
            return setupError;
        if (got)
            return got;
        return error("HTTP: no answer", errorKind::unreachable);
    }

    auto digest = writer->finish();
    writer.reset();
    if (!got && overlong)
        got = error("body larger than " + std::string(maxBytes ? "its listed size of " : "the largest file of ") +
                        std::to_string(cap) + " bytes",
                    errorKind::digestMismatch);
    if (!digest.ok() || got) {
        out.close();
        platform::removeEntry(part);
        return digest.ok() ? got : status{digest.err()};
    }
    // A replaced client must stay executable: the new file takes the old one's permission bits.
    (void)out.copyPermissionsFrom(target);
    out.close();

    if (!expectedSha256.empty() && hexDigest(*digest) != expectedSha256) {
        platform::removeEntry(part);
        return error(errorText::digestMismatch, errorKind::digestMismatch);
    }

    // A new build of the launcher itself: its running file cannot simply be removed on Windows.
    if (platform::isOwnExecutable(target))
        return platform::replaceOwnExecutable(part, target);
    // Whatever stands in the way goes first (a read-only file, an empty folder); when it cannot,
    // the rename below reports why.
    platform::removeEntry(target);
    return platform::renameReplace(part, target);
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
    const verifiedIndex read = clock ? loadVerifiedIndex(folder, *clock) : verifiedIndex{};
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
                out.next_.entries.emplace(rel, it->second);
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
    for (std::size_t j = 0; j < toHash.size(); ++j) {
        const std::size_t i = toHash[j];
        out.digests[i] = hashed.files[j].sha256;
        const std::string& rel = out.relative_[i];
        if (rel.empty() || !keys[i] || out.digests[i].empty())
            continue;
        if (auto it = read.entries.find(rel);
            it != read.entries.end() && it->second.key == *keys[i] && it->second.sha256 != out.digests[i])
            ++facts.changedBehindIndex;
        // Recorded only when the file's key did not move while it was read: the digest is that
        // key's content.
        auto after = platform::fileStatKey(locals[i]);
        if (after && *after == *keys[i])
            out.next_.entries[rel] =
                indexEntry{*keys[i], out.digests[i], isRacy(*keys[i], hashedAt, clock->granularity)};
    }
    // A full check writes the index anew in any case.
    out.changed_ = out.usable_ && (context.fullCheck || out.next_.entries != read.entries ||
                                   !platform::entryExists(verifiedIndexPath(folder)));
    return out;
}

long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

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

void logDownload(const std::string& path, const std::string& local, const status& st,
                 std::chrono::steady_clock::time_point start)
{
    const std::string head = "download " + path;
    if (st) {
        logLine(logText(head + ": failed after " + std::to_string(msSince(start)) + " ms", *st));
        return;
    }
    auto size = platform::statPath(local);
    logLine(head + ": " + (size ? std::to_string(size->size) : std::string("?")) + " bytes, " +
            std::to_string(msSince(start)) + " ms, digest matches, in place");
}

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
    say(context.fullCheck ? statusText::fullCheckRunning : statusText::checkingForUpdates);
    signatureHistory ownHistory(folder, trust.notBefore());
    signatureHistory& history = context.history ? *context.history : ownHistory;
    auto manifest = fetchManifest(patchAddress, manifestTimeLimit, trust, context.session, history.check());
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
    passFacts ownFacts;
    passFacts& facts = context.facts ? *context.facts : ownFacts;
    facts = passFacts{};
    checkedFiles checked = checkLocalFiles(folder, locals, context, facts);
    std::vector<listed> stale;
    for (const auto& e : entries)
        if (checked.digests[e.local] != e.entry->Sha256)
            stale.push_back(e);
    logCheck(facts, checked.digests, stale.size(), context.fullCheck, checkStart);
    // Written now already: a pass stopped during its downloads keeps what the check found.
    checked.save(folder, facts);

    if (stale.empty()) {
        say(statusText::upToDate);
        return {};
    }

    // Each download goes through "<file>.part". Were that name listed too, the download would
    // take the listed file away and the pass would still report success: such a manifest is
    // refused before anything is touched.
    for (const auto& e : stale)
        if (seen.count(sameFileKey(locals[e.local] + ".part", nativeFlavour())))
            return error(e.entry->Path + ": its temporary file \"" + e.entry->Path + ".part\" is listed too",
                         errorKind::malformed);

    if (context.meter) {
        std::vector<std::int64_t> hints;
        // A size past any body the pass takes is not believed: unknown rather than a figure
        // that would hold the bar at nothing and promise hours.
        for (const auto& e : stale)
            hints.push_back(e.entry->Size <= largestDownload ? e.entry->Size : -1);
        context.meter->startDownloads(hints);
    }
    for (std::size_t i = 0; i < stale.size(); ++i) {
        const patchFile& f = *stale[i].entry;
        say(statusText::downloadingUpdate(i + 1, stale.size()));
        const auto maxBytes = trust.needsSignature() ? std::optional(f.Size) : std::nullopt;
        if (context.meter)
            context.meter->startFile(i);
        const auto fileStart = std::chrono::steady_clock::now();
        status st = downloadFile(patchURL(patchAddress, f.Path), locals[stale[i].local], f.Sha256, downloadTimeLimit,
                                 maxBytes, context);
        logDownload(f.Path, locals[stale[i].local], st, fileStart);
        if (st) {
            checked.save(folder, facts);
            return error::wrap(f.Path, std::move(*st));
        }
        // Only now that it has its name: the file in place is the verified one.
        checked.recordDownload(stale[i].local, locals[stale[i].local], f.Sha256);
        ++facts.downloaded;
        if (context.meter)
            context.meter->endFile();
    }
    checked.save(folder, facts);
    say(statusText::updateDone(stale.size()));
    return {};
}

} // namespace sorvan
