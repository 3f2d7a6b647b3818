// The diagnostic log's entry point for every layer: one line per event, handed to the sink that
// the program installed (the run's log file in the launcher, a capturing sink in tests). Without
// a sink a line goes nowhere. Logging never fails towards the caller.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sorvan {

// Takes whole event lines, without time stamp or line end; safe to call from several threads.
class logSink {
public:
    virtual ~logSink() = default;
    virtual void line(std::string_view text) = 0;
};

// Installs the process-wide sink (null: none) and returns the one before. The previous sink may
// still be finishing a line on another thread: it must outlive every thread that could log.
logSink* setLogSink(logSink* sink);

// One event. Cheap when no sink is installed.
void logLine(std::string_view text);

// "<context>: <kind>, code <n>: <text>": an error as support reads it, the system's number
// included when the error carries one.
std::string logText(std::string_view context, const error& e);
const char* kindName(errorKind kind);

// Collects lines in memory while it is installed; for tests.
class capturedLog : public logSink {
public:
    capturedLog() : previous_(setLogSink(this)) {}
    ~capturedLog() override { setLogSink(previous_); }
    capturedLog(const capturedLog&) = delete;
    capturedLog& operator=(const capturedLog&) = delete;

    void line(std::string_view text) override
    {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text);
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Every line joined with line feeds, for searching.
    std::string text() const
    {
        std::string all;
        for (const auto& l : lines())
            all += l + '\n';
        return all;
    }

private:
    logSink* previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace sorvan
