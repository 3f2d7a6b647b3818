// The check phase of an update pass: the index's entries taken where they vouch, the other files
// hashed several at once, the index the pass leaves behind, and the phase's log line.

#include "update/checkphase.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/paths.h"
#include "platform/native_paths.h"
#include "platform/platform.h"
#include "update/filehasher.h"
#include "update/progress.h"

namespace sorvan {

namespace {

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

// Runs `body` for 0 … count-1 on up to `threads` threads at once (this one among them); fewer
// when the system has none to spare.
void forEachAtOnce(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& body)
{
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;)
            body(i);
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < std::min(threads, count); ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer helpers: this thread does the rest
        }
    }
    work();
    for (auto& t : pool)
        t.join();
}

// The stat keys of the listed files (none where a file is missing or not a regular file). Asked
// from several threads at once: with the page cache cold each query waits for the disk, and the
// waits overlap; warm, the processors share the system calls.
std::vector<std::optional<platform::statKey>> statKeysOf(const std::vector<std::string>& paths)
{
    std::vector<std::optional<platform::statKey>> keys(paths.size());
    const std::size_t batches = (paths.size() + 63) / 64;
    forEachAtOnce(batches, 1 + std::min<std::size_t>(8, paths.size() / 256), [&](std::size_t b) {
        for (std::size_t j = b * 64; j < std::min((b + 1) * 64, paths.size()); ++j)
            if (auto key = platform::fileStatKey(paths[j]))
                keys[j] = *key;
    });
    return keys;
}

} // namespace

// Records a downloaded file, renamed into place and verified against `sha256`.
void checkedFiles::recordDownload(std::size_t i, const std::string& local, const std::string& sha256)
{
    if (!usable_ || relative_[i].empty())
        return;
    downloaded_.emplace_back(i, local);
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
void checkedFiles::save(const std::string& folder, passFacts& facts)
{
    if (!usable_ || !changed_)
        return;
    // The bytes of the files downloaded since the last save reach the disk before the index that
    // vouches for them: after a power cut the index never names a file whose data was lost (a file
    // renamed into place may come back at its size with zeros in it). All at once, at the end,
    // costs less than one flush per file before its rename.
    std::vector<status> flushed(downloaded_.size());
    forEachAtOnce(downloaded_.size(), 8,
                  [&](std::size_t k) { flushed[k] = platform::flushFile(downloaded_[k].second); });
    for (std::size_t k = 0; k < downloaded_.size(); ++k)
        if (flushed[k])
            next_.entries.erase(relative_[downloaded_[k].first]);
    downloaded_.clear();
    if (!saveVerifiedIndex(folder, next_))
        facts.indexWritten = true;
    changed_ = false;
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

} // namespace sorvan
