// Timing driver for the updater benchmark (bench/updater-bench.sh): runs one update pass, one
// verified download or one in-memory digest, and prints the seconds taken and the peak RSS.
//
//   sorvan-updater-bench pass PATCH_ADDRESS FOLDER [PUBLIC_KEY]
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

#include "patch.h"
#include "sha256.h"
#include "signature.h"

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
    if (mode == "pass" && (argc == 4 || argc == 5)) {
        const sorvan::documentTrust trust = argc == 5 ? sorvan::documentTrust(argv[4]) : sorvan::documentTrust();
        std::string last;
        auto st = sorvan::applyPatches(argv[2], argv[3], [&](const std::string& t) { last = t; }, trust);
        std::fprintf(stderr, "%s\n", last.c_str());
        return finish(st, start);
    }
    if (mode == "download" && (argc == 5 || argc == 6)) {
        std::optional<std::int64_t> cap;
        if (argc == 6)
            cap = std::atoll(argv[5]);
        return finish(sorvan::downloadFile(argv[2], argv[3], argv[4], sorvan::downloadTimeLimit, cap), start);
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
    std::fprintf(stderr, "usage: sorvan-updater-bench pass PATCH_ADDRESS FOLDER [PUBLIC_KEY] | "
                         "download URL TARGET SHA256 [MAX_BYTES] | digest MIB\n");
    return 2;
}
