// Entry point of the launcher: builds the window in start-up order, starts the announcement
// task and runs the event loop until the window is closed.

#include <cstdio>
#include <string_view>
#include <thread>

#include "ui/shell.h"
#include "config.h"
#include "base/log.h"
#include "base/texts.h"
#include "game/diagnostics.h"
#include "game/client.h"
#include "game/start.h"
#include "ui/task_queue.h"
#include "platform/platform.h"
#include "ui/resources.h"
#include "ui/theme.h"
#include "ui/launcher_window.h"

int main(int argc, char** argv)
{
    using namespace sorvan;
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("%s\n", versionLine().c_str());
        return 0;
    }
    // First, so that everything after it is written down; a run without a log goes on all the same.
    startRunLog(appDir());

    // An update of the launcher itself left the previous build aside; it was in use until now.
    platform::removeAsideExecutable();

    application app(applicationId);

    static const sorvanTheme launcherTheme(appTheme());
    app.setTheme(launcherTheme);
    app.setIcon(iconPng);

    appWindow& window = app.newWindow(windowText::title);
    window.setFixedSize(true);
    window.resize(contentWidth, contentHeight);
    composeLauncher(app, window);

    std::thread(loadAnnounce, statusLineReporter()).detach();

    window.showAndRun();
    logLine("window closed: the launcher ends");
    endProcess();
}
