// The run's log file: one per run of the launcher, named by the run's start time, in the first
// folder that can take it; the newest few kept; line by line, each line handed to the system at
// once, so that whatever ends the process leaves every line before it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace sorvan::platform {

struct runLogOptions {
    // Bytes one file may reach, its last line included (which says that the log was cut).
    std::uint64_t capBytes = 4 * 1024 * 1024;
    // Log files kept in the folder, this run's included; older ones are removed.
    std::size_t keep = 10;
};

class runLog : public logSink {
public:
    // Makes the first of `folders` that it can (an empty entry is skipped) and creates this run's
    // file in it, named from `start` in local time. Null when no folder takes a file: the run then
    // goes without a log. The file is never inherited by a child process.
    static std::unique_ptr<runLog> open(const std::vector<std::string>& folders,
                                        std::chrono::system_clock::time_point start, const runLogOptions& options = {});
    ~runLog() override;
    runLog(const runLog&) = delete;
    runLog& operator=(const runLog&) = delete;

    // Writes "<local time with offset> <text>" and a line feed, every control character of the
    // text but the tab (line ends, escape sequences, U+2028 ...) and every byte that is not UTF-8
    // written as an escape ("\x1b", "\u2028"): one event, one line. A line that would pass the cap
    // is dropped, and so is every later one, after a last line saying so. A failed write is
    // dropped silently.
    void line(std::string_view text) override;

    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }

    // From here on a fatal signal (POSIX) or an unhandled exception (Windows) writes a last line
    // to this log, and on Windows a minidump beside it ("<log name>.dmp"), before the process
    // ends as it would have. The log must then live until the process ends.
    void catchCrashes();

private:
    runLog(std::intptr_t handle, std::string folder, std::string path, const runLogOptions& options);

    std::mutex mutex_;
    std::intptr_t handle_;
    std::string folder_, path_;
    runLogOptions options_;
    std::uint64_t written_ = 0;
    bool cut_ = false;
};

// The log file name of a run started at `start`: "sorvan-YYYYMMDD-HHMMSS-mmm.log", local time.
std::string runLogName(std::chrono::system_clock::time_point start);

// "YYYY-MM-DD HH:MM:SS.mmm +HH:MM": local time with its offset from UTC.
std::string localTimestamp(std::chrono::system_clock::time_point when);

// The per-user place for logs when the installation folder cannot take them:
// %LOCALAPPDATA%\Sorvan\logs on Windows; $XDG_STATE_HOME/sorvan/logs elsewhere, or
// ~/.local/state/sorvan/logs without it. Empty when the system names no such place.
std::string userLogFolder();

// The system's name and version as the log's reader needs it ("Linux 6.1.0 x86_64", "Windows
// 10.0.19045", with Wine's version when it runs under Wine).
std::string systemVersion();

// ---- The system pieces (posix_runlog.cpp, win32_runlog.cpp) ---------------------------------

namespace logfile {
// Creates `path` exclusively for appending, not inheritable. -1 when it cannot.
std::intptr_t create(const std::string& path);
bool write(std::intptr_t handle, std::string_view bytes);
void close(std::intptr_t handle);
// Broken-down local time of `seconds` since the epoch, and its offset from UTC in seconds.
struct localTime {
    int year, month, day, hour, minute, second;
    long offsetSeconds;
};
localTime breakDown(std::int64_t seconds);
// Arms the crash hook for the open log `handle` at `path`.
void catchCrashes(std::intptr_t handle, const std::string& path);
} // namespace logfile

} // namespace sorvan::platform
