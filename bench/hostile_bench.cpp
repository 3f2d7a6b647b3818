// Driver of the hostile-server benchmark (bench/hostile-bench.sh): one exchange of the launcher
// against a server that tries to make it hold memory, timed; the script reads its peak RSS from
// /usr/bin/time.
//
//   sorvan-hostile-bench serverinfo URL       the server information (its 9 s limit)
//   sorvan-hostile-bench manifest PATCH_ADDR  the manifest (its 15 s limit)
//   sorvan-hostile-bench download URL TARGET  one download without a digest (its 600 s limit)
//   sorvan-hostile-bench pass PATCH_ADDR DIR   an update pass of the folder DIR (unsigned)

#include <chrono>
#include <cstdio>
#include <string>

#include "game/start.h"
#include "update/patch.h"

int main(int argc, char** argv)
{
    using namespace sorvan;
    const std::string mode = argc > 1 ? argv[1] : "";
    status st;
    const auto start = std::chrono::steady_clock::now();
    if (mode == "serverinfo" && argc == 3) {
        st = fetchServerInfo(argv[2]).takeStatus();
    } else if (mode == "manifest" && argc == 3) {
        auto m = fetchManifest(argv[2]);
        st = m.takeStatus();
        if (m)
            std::printf("entries %zu\n", m->Files.size());
    } else if (mode == "download" && argc == 4) {
        st = downloadFile(argv[2], argv[3], "");
    } else if (mode == "pass" && argc == 4) {
        st = applyPatches(argv[2], argv[3], nullptr);
    } else {
        std::fprintf(stderr,
                     "usage: sorvan-hostile-bench serverinfo URL | manifest PATCH_ADDRESS | download URL TARGET | pass "
                     "PATCH_ADDRESS FOLDER\n");
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds %.3f outcome %s\n", seconds, st ? st->text().c_str() : "success");
    return 0;
}
