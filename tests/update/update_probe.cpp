// Second process of the update-lock tests: another launcher on the same installation folder.
//
//   sorvan-update-probe pass PATCH_ADDRESS FOLDER [KEY [NOT_BEFORE]]
//       runs one update pass, with KEY (and its floor) as the signing key when given; prints its
//       reports and its error. Exit 0 on success, 3 when another pass has the folder, 1 for any
//       other failure.
//   sorvan-update-probe hold FOLDER READY_FILE RELEASE_FILE
//       takes the folder's update lock, writes READY_FILE and holds the lock until RELEASE_FILE
//       appears (at most a minute). Exit 0, 3 when the lock was held elsewhere, 4 when no lock
//       could be made.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "update/patch.h"
#include "platform/platform.h"
#include "update/updatelock.h"

namespace {

int exitCodeOf(const sorvan::status& st)
{
    if (!st)
        return 0;
    std::printf("error: %s\n", st->text().c_str());
    return st->kind() == sorvan::errorKind::busy ? 3 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace sorvan;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "pass" && argc >= 4 && argc <= 6) {
        const documentTrust trust =
            argc >= 5 ? documentTrust(argv[4], argc == 6 ? std::stoll(argv[5]) : 0) : documentTrust();
        passContext context;
        context.trust = &trust;
        status st = applyPatches(
            argv[2], argv[3], [](const std::string& text) { std::printf("%s\n", text.c_str()); }, context);
        int code = exitCodeOf(st);
        std::fflush(stdout);
        return code;
    }
    if (mode == "hold" && argc == 5) {
        auto lock = lockInstallation(argv[2]);
        if (!lock)
            return exitCodeOf(lock.takeStatus());
        if (!lock->held())
            return 4;
        if (platform::writeWholeFile(argv[3], "held"))
            return 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!platform::statPath(argv[4]) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    }
    std::fprintf(
        stderr,
        "usage: sorvan-update-probe pass PATCH_ADDRESS FOLDER [KEY [NOT_BEFORE]] | hold FOLDER READY RELEASE\n");
    return 2;
}
