// The update pass: the launcher's own names refused, the check phase's stale list, the download
// phase's sources, the index and the pass's reports.

#include "update/patch.h"

#include <algorithm>
#include <map>
#include <random>

#include "base/install_layout.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/texts.h"
#include "platform/native_paths.h"
#include "platform/platform.h"
#include "update/checkphase.h"
#include "update/downloadphase.h"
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
    const std::vector<fileSource> sources =
        passSources(*manifest, patchAddress, context.sourceSeed ? context.sourceSeed : std::random_device{}());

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
    // What each file is expected to cost its source, for sharing them out over the mirrors. A
    // file with a block map and an old copy comes as a delta, whose cost is unknown until its map
    // is read: counted as a 32nd of the file (its map and a few changed stretches), not the whole.
    std::vector<std::int64_t> costs;
    for (const auto& e : stale) {
        files.push_back({e.entry, e.local});
        const bool delta = !e.entry->BlockMap.empty() && !checked.digests[e.local].empty();
        costs.push_back(delta ? e.entry->Size / 32 : e.entry->Size);
    }
    if (sources.size() > 1) {
        std::string line = "update: files from " + std::to_string(sources.size() - 1) +
                           " mirror(s) in this pass's order, the patch address last:";
        for (const auto& s : sources)
            line += " " + s.base;
        logLine(line);
    } else if (!manifest->Mirrors.empty()) {
        logLine("update: the manifest's mirrors are passed over: " +
                std::string(manifest->Objects.empty() ? "it names no objects" : "none is an http or https address"));
    }
    const status failed = downloadStaleFiles(sources, firstSources(costs, sources.size()), files, locals,
                                             trust.needsSignature(), context, checked, facts, report);
    if (failed) {
        checked.save(folder, facts);
        return failed;
    }
    checked.save(folder, facts);
    say(statusText::updateDone(stale.size()));
    return {};
}

} // namespace sorvan
