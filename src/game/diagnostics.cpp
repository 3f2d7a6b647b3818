// The run's diagnostic log: opened where the player finds it, and its first lines.

#include "game/diagnostics.h"

#include "config.h"
#include "version.h"
#include "base/install_layout.h"
#include "base/log.h"
#include "formats/signature.h"
#include "platform/native_paths.h"

namespace sorvan {

std::string versionLine() { return std::string("Sorvan launcher ") + launcherVersion + " (" + buildDescription + ")"; }

platform::runLog* startRunLog(const std::string& installFolder, std::chrono::system_clock::time_point started,
                              const std::string& fallback, const platform::runLogOptions& options)
{
    const std::string own = joinPath(installFolder, installLayout::logsFolder);
    // Never freed: detached tasks may still write while the process ends.
    platform::runLog* log = platform::runLog::open({own, fallback}, started, options).release();
    if (!log)
        return nullptr;
    setLogSink(log);
    log->catchCrashes();

    logLine(versionLine());
    std::string key = "no signing key built in (documents taken unsigned)";
    if (!builtInSigningKeyText().empty()) {
        auto parsed = minisign::parsePublicKey(builtInSigningKeyText());
        key = parsed ? "signing key built in, key id " + minisign::keyIdText(parsed->id)
                     : std::string("signing key built in but unreadable");
        if (builtInSignedNotBefore() != 0)
            key += ", documents signed before unix time " + std::to_string(builtInSignedNotBefore()) + " refused";
    }
    logLine("build settings: server " + serverBaseAddress + ", " + key);
    logLine("system: " + platform::systemVersion());
    logLine("installation folder: " + installFolder);
    if (log->folder() != own)
        logLine("log: " + own + " takes no file; this log is " + log->path());
    else
        logLine("log: " + log->path());
    return log;
}

} // namespace sorvan
