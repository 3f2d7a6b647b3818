// The run's diagnostic log as the launcher sets it up: where it goes (the installation's "logs"
// folder, else the per-user place) and the facts its first lines carry.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/runlog.h"

namespace sorvan {

// Opens this run's log in `installFolder`'s "logs" folder or, when that takes no file or leads
// out of the installation (a link, a junction), in `fallback`. Null when neither takes one.
std::unique_ptr<platform::runLog> openRunLog(const std::string& installFolder,
                                             std::chrono::system_clock::time_point started, const std::string& fallback,
                                             const platform::runLogOptions& options = {});

// The log's first lines: the launcher's version, its build settings, the system, the folders.
void writeRunFacts(platform::runLog& log, const std::string& installFolder);

// What the launcher does first: opens its log (in the per-user place when the installation's
// "logs" folder takes none), writes the facts, arms the crash hook and makes it the process's
// log sink for the rest of the process. Null when no folder takes a log: the run goes without.
platform::runLog* startRunLog(const std::string& installFolder);

// "Sorvan launcher <version> (<build>)": what `--version` prints and the log's first line says.
std::string versionLine();

} // namespace sorvan
