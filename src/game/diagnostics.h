// The run's diagnostic log as the launcher sets it up: where it goes (the installation's "logs"
// folder, else the per-user place) and the facts its first lines carry.
#pragma once

#include <chrono>
#include <string>

#include "platform/runlog.h"

namespace sorvan {

// Opens this run's log in `installFolder`'s "logs" folder or, when that takes no file, in
// `fallback` (the per-user place when not given), installs it as the process's log sink, arms the
// crash hook and writes the launcher's version, build settings, the system and the folders.
// The log lives until the process ends. Null when no folder takes a log: the run goes without one.
platform::runLog* startRunLog(const std::string& installFolder,
                              std::chrono::system_clock::time_point started = std::chrono::system_clock::now(),
                              const std::string& fallback = platform::userLogFolder(),
                              const platform::runLogOptions& options = {});

// "Sorvan launcher <version> (<build>)": what `--version` prints and the log's first line says.
std::string versionLine();

} // namespace sorvan
