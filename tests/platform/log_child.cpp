// A helper program of the run-log tests, in one of three roles:
//   hold <file>                      a stand-in client: waits until <file> exists (at most 60 s)
//   write <install> <fallback> <n>   a launcher run: its log, then n numbered lines, then it waits
//                                    to be killed
//   crash <install> <fallback>       a launcher run whose log is written, then a crash

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/log.h"
#include "game/diagnostics.h"
#include "platform/platform.h"

namespace {

void waitFor(const std::string& file, std::chrono::seconds at_most)
{
    const auto end = std::chrono::steady_clock::now() + at_most;
    while (!sorvan::platform::entryExists(file) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

sorvan::platform::runLog* openLog(const char* install, const char* fallback)
{
    auto log = sorvan::openRunLog(install, std::chrono::system_clock::now(), fallback);
    if (!log)
        std::exit(3);
    sorvan::writeRunFacts(*log, install);
    log->catchCrashes();
    sorvan::setLogSink(log.get());
    return log.release();
}

// A store through a null pointer: the fault a crash handler is for. Left out of the undefined
// behaviour checks of the sanitizer build, which would otherwise end the process first.
__attribute__((no_sanitize("undefined"))) void crash()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string role = argc > 1 ? argv[1] : "";
    if (role == "hold" && argc == 3) {
        waitFor(argv[2], std::chrono::seconds(60));
        return 0;
    }
    if (role == "write" && argc == 5) {
        openLog(argv[2], argv[3]);
        const int n = std::atoi(argv[4]);
        for (int i = 1; i <= n; ++i)
            sorvan::logLine("event " + std::to_string(i) + " of " + std::to_string(n));
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (role == "crash" && argc == 4) {
        openLog(argv[2], argv[3]);
        sorvan::logLine("about to crash");
        crash();
        return 0;
    }
    return 2;
}
