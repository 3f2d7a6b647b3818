// The run's diagnostic log: opened where the player finds it, and its first lines.

#include "game/diagnostics.h"

#include "config.h"
#include "version.h"
#include "base/install_layout.h"
#include "base/log.h"
#include "formats/signature.h"
#include "platform/native_paths.h"
#include "platform/platform.h"

namespace sorvan {

std::string versionLine() { return std::string("Sorvan launcher ") + launcherVersion + " (" + buildDescription + ")"; }

std::unique_ptr<platform::runLog> openRunLog(const std::string& installFolder,
                                             std::chrono::system_clock::time_point started, const std::string& fallback,
                                             const platform::runLogOptions& options)
{
    // A "logs" that leads out of the installation (a link, a junction) is a folder of someone
    // else's: its files are none of the launcher's to prune, so it takes no log.
    std::string own = joinPath(installFolder, installLayout::logsFolder);
    if (platform::leadsOutside(own, installFolder))
        own.clear();
    return platform::runLog::open({own, fallback}, started, options);
}

void writeRunFacts(platform::runLog& log, const std::string& installFolder)
{
    log.line(versionLine());
    std::string key = "no signing key built in (documents taken unsigned)";
    if (!builtInSigningKeyText().empty()) {
        auto parsed = minisign::parsePublicKey(builtInSigningKeyText());
        key = parsed ? "signing key built in, key id " + minisign::keyIdText(parsed->id)
                     : std::string("signing key built in but unreadable");
        if (builtInSignedNotBefore() != 0)
            key += ", documents signed before unix time " + std::to_string(builtInSignedNotBefore()) + " refused";
    }
    log.line("build settings: server " + serverBaseAddress + ", " + key);
    log.line("system: " + platform::systemVersion());
    log.line("installation folder: " + installFolder);
    const std::string own = joinPath(installFolder, installLayout::logsFolder);
    if (log.folder() != own)
        log.line("log: " + own + " takes no file; this log is " + log.path());
    else
        log.line("log: " + log.path());
}

platform::runLog* startRunLog(const std::string& installFolder)
{
    auto log = openRunLog(installFolder, std::chrono::system_clock::now(), platform::userLogFolder());
    if (!log)
        return nullptr;
    writeRunFacts(*log, installFolder);
    log->catchCrashes();
    // Never freed: detached tasks may still write while the process ends.
    setLogSink(log.get());
    return log.release();
}

} // namespace sorvan
