// Timing driver for the updater and network benchmarks (bench/updater-bench.sh,
// bench/net-bench.sh): runs one update pass, the start sequence's requests, one verified download
// or one in-memory digest, and prints the seconds taken and the peak RSS.
//
//   sorvan-updater-bench pass PATCH_ADDRESS FOLDER [PUBLIC_KEY]   (as a start runs it, progress
//                                                                   meter included; the index of
//                                                                   verified files used)
//   sorvan-updater-bench full-check PATCH_ADDRESS FOLDER [PUBLIC_KEY]   (every file read)
//   sorvan-updater-bench start SERVER_BASE FOLDER   (server information, then the pass, as a
//                                                     start runs them: one session, a progress meter)
//   sorvan-updater-bench download URL TARGET SHA256 [MAX_BYTES]
//   sorvan-updater-bench digest MIB
//
// With PUBLIC_KEY the pass takes only a manifest signed with it, as a launcher built with that
// key; with MAX_BYTES the download is held to that size, as under a signed manifest.

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <sys/resource.h>

#include "game/start.h"
#include "net/httpsession.h"
#include "platform/platform.h"
#include "update/blockmap.h"
#include "update/patch.h"
#include "update/progress.h"
#include "update/sha256.h"
#include "formats/signature.h"

namespace {

long peakRssKiB()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

int finish(const sorvan::status& st, std::chrono::steady_clock::time_point start)
{
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (st) {
        std::fprintf(stderr, "error: %s\n", st->text().c_str());
        return 1;
    }
    std::printf("seconds %.3f peak_rss_kib %ld\n", seconds, peakRssKiB());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    auto start = std::chrono::steady_clock::now();
    if ((mode == "pass" || mode == "full-check") && (argc == 4 || argc == 5)) {
        // As a start runs it: one session, a meter, and a ticker reading it (displays go nowhere).
        // A full check reads every listed file whatever the index says.
        const sorvan::documentTrust trust = argc == 5 ? sorvan::documentTrust(argv[4]) : sorvan::documentTrust();
        std::string last;
        sorvan::httpSession session;
        sorvan::progressMeter meter;
        sorvan::passFacts facts;
        sorvan::status st;
        {
            sorvan::progressTicker ticker(meter, [](const sorvan::progressDisplay&) {});
            st = sorvan::applyPatches(
                argv[2], argv[3], [&](const std::string& t) { last = t; },
                sorvan::passContext{&session, &meter, &trust, nullptr, mode == "full-check", &facts});
        }
        std::fprintf(stderr,
                     "%s\nlisted %zu from_index %zu hashed %zu bytes_hashed %llu index_written %d\n"
                     "manifest_seconds %.4f check_seconds %.4f\n",
                     last.c_str(), facts.listed, facts.fromIndex, facts.hashed,
                     static_cast<unsigned long long>(facts.bytesHashed), facts.indexWritten ? 1 : 0,
                     static_cast<double>(facts.manifestMicroseconds) / 1e6,
                     static_cast<double>(facts.checkMicroseconds) / 1e6);
        return finish(st, start);
    }
    if (mode == "start" && argc == 4) {
        const std::string base = argv[2];
        const sorvan::documentTrust trust;
        sorvan::httpSession session;
        auto info = sorvan::fetchServerInfo(base + "/server.json", sorvan::serverInfoTimeLimit, trust, &session);
        if (!info)
            return finish(info.err(), start);
        std::string last;
        sorvan::progressMeter meter;
        sorvan::status st;
        {
            // As in a start: a ticker reads the meter; its displays go nowhere here.
            sorvan::progressTicker ticker(meter, [](const sorvan::progressDisplay&) {});
            st = sorvan::applyPatches(
                base + "/patch", argv[3], [&](const std::string& t) { last = t; },
                sorvan::passContext{&session, &meter, &trust});
        }
        std::fprintf(stderr, "%s\n", last.c_str());
        return finish(st, start);
    }
    if (mode == "download" && (argc == 5 || argc == 6)) {
        // Metered, as the downloads of a pass are.
        std::optional<std::int64_t> cap;
        if (argc == 6)
            cap = std::atoll(argv[5]);
        sorvan::progressMeter meter;
        sorvan::progressTicker ticker(meter, [](const sorvan::progressDisplay&) {});
        meter.startDownloads({-1});
        meter.startFile(0);
        sorvan::downloadOptions options;
        options.maxBytes = cap;
        sorvan::passContext context;
        context.meter = &meter;
        return finish(sorvan::downloadFile(argv[2], argv[3], argv[4], options, context), start);
    }
    if (mode == "digest" && argc == 3) {
        std::string data(static_cast<std::size_t>(std::atol(argv[2])) << 20, 'x');
        start = std::chrono::steady_clock::now();
        std::string d = sorvan::sha256Hex(data);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("seconds %.3f mib_per_s %.0f %s\n", seconds, static_cast<double>(data.size() >> 20) / seconds,
                    d.substr(0, 8).c_str());
        return 0;
    }
    if (mode == "scan" && argc == 5) {
        // The block map of NEW, then the scan of OLD for its blocks, each timed.
        auto map = sorvan::mapOfFile(argv[2], static_cast<std::uint32_t>(std::atol(argv[4])));
        if (!map) {
            std::fprintf(stderr, "%s\n", map.err().text().c_str());
            return 1;
        }
        const double mapped = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto old = sorvan::platform::file::openRead(argv[3]);
        auto info = sorvan::platform::statPath(argv[3]);
        if (!old || !info) {
            std::fprintf(stderr, "cannot read %s\n", argv[3]);
            return 1;
        }
        const auto scanStart = std::chrono::steady_clock::now();
        auto found = sorvan::findBlocks(*map, [&](char* buffer, std::size_t n) { return old->read(buffer, n); });
        const double scanned = std::chrono::duration<double>(std::chrono::steady_clock::now() - scanStart).count();
        if (!found) {
            std::fprintf(stderr, "%s\n", found.err().text().c_str());
            return 1;
        }
        std::printf("map_seconds %.3f map_bytes %zu scan_seconds %.3f scan_mib_per_s %.0f found_bytes %llu of %llu\n",
                    mapped, sorvan::encodeBlockMap(*map).size(), scanned,
                    static_cast<double>(info->size >> 20) / scanned, static_cast<unsigned long long>(found->bytesFound),
                    static_cast<unsigned long long>(map->length));
        return 0;
    }
    std::fprintf(stderr,
                 "usage: sorvan-updater-bench pass PATCH_ADDRESS FOLDER [PUBLIC_KEY] | "
                 "start SERVER_BASE FOLDER | download URL TARGET SHA256 [MAX_BYTES] | digest MIB | "
                 "scan NEW OLD BLOCK_SIZE\n");
    return 2;
}
