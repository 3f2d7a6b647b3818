// Stands in for the launcher in the self-update tests. Run from a scratch installation folder, it
// does what the launcher does with its own file: removes what an earlier update moved aside, then
// runs one update pass of its folder against the patch address given as its argument. The reports
// and the outcome go to "pass.log" beside it, written whole and renamed into place.

#include <string>

#include "game/start.h"
#include "update/patch.h"
#include "platform/native_paths.h"
#include "platform/platform.h"

int main(int argc, char** argv)
{
    using namespace sorvan;
    if (argc != 2)
        return 2;
    platform::removeAsideExecutable();
    const std::string folder = appDir();
    std::string log;
    status st = applyPatches(argv[1], folder, [&](const std::string& text) { log += text + "\n"; });
    log += st ? "error: " + st->text() + "\n" : "ok\n";
    const std::string final = joinPath(folder, "pass.log");
    if (platform::writeWholeFile(final + ".tmp", log) || platform::renameReplace(final + ".tmp", final))
        return 3;
    return 0;
}
