// The update pass on Windows against running programs: only the launcher's own file moves aside
// for its new build; the game client's image, held while the game runs, ends the pass at its entry.

#include <gtest/gtest.h>

#include <string>

#include "update/patch.h"
#include "platform/platform.h"
#include "testserver.h"
#include "updatefixture.h"
#include "win32_running.h"

namespace sorvan {
namespace {

using test::contentOf;
using test::entryFor;

TEST(UpdatePassOnWindows, RunningClientEndsThePassAtItsEntry)
{
    test::scratchFolder dir{"running"};
    test::httpTestServer server;
    const std::string folder = dir / "inst", client = folder + "\\linbin.exe";
    test::fs::create_directories(test::u8path(folder));
    test::fs::copy_file(test::u8path(platform::executablePath()), test::u8path(client));
    const std::string build = *contentOf(client);
    test::publish(server, {entryFor("linbin.exe", "the next client"), entryFor("zz.pak", "after")},
                  {{"linbin.exe", "the next client"}, {"zz.pak", "after"}});

    test::runningImage game(client);
    ASSERT_TRUE(game.started());
    test::reportLog log;
    passContext oneAtATime; // the files one after another
    oneAtATime.downloads = 1;
    status st = applyPatches(server.url("/patch"), folder, log.reporter(), oneAtATime);
    game.end();

    ASSERT_TRUE(st);
    EXPECT_EQ(st->text().rfind("linbin.exe: rename ", 0), 0u) << st->text();
    // Both arrived; the running client's file cannot take its place, and nothing after it does.
    EXPECT_EQ(log.texts.back(), "업데이트 다운로드 2/2…");
    EXPECT_EQ(contentOf(client), build);
    EXPECT_EQ(contentOf(client + ".part"), "the next client");
    EXPECT_FALSE(platform::statPath(platform::asideExecutablePath(client)));
    EXPECT_FALSE(platform::statPath(folder + "\\zz.pak"));
}

} // namespace
} // namespace sorvan
