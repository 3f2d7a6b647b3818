// The process-wide log sink and the wording of errors in the log.

#include "base/log.h"

#include <atomic>

namespace sorvan {

namespace {
std::atomic<logSink*> currentSink{nullptr};
} // namespace

logSink* setLogSink(logSink* sink) { return currentSink.exchange(sink); }

void logLine(std::string_view text)
{
    logSink* sink = currentSink.load();
    if (!sink)
        return;
    try {
        sink->line(text);
    } catch (...) {
        // A log that cannot take a line (no memory for it) is never the caller's failure.
    }
}

const char* kindName(errorKind kind)
{
    switch (kind) {
    case errorKind::failure: return "failure";
    case errorKind::busy: return "busy";
    case errorKind::unreachable: return "unreachable";
    case errorKind::httpStatus: return "httpStatus";
    case errorKind::malformed: return "malformed";
    case errorKind::badSignature: return "badSignature";
    case errorKind::digestMismatch: return "digestMismatch";
    case errorKind::fileSystem: return "fileSystem";
    case errorKind::noServerInfo: return "noServerInfo";
    }
    return "unknown";
}

std::string logText(std::string_view context, const error& e)
{
    std::string out(context);
    out += ": error ";
    out += kindName(e.kind());
    if (e.kind() != e.root().kind()) {
        out += " (inside: ";
        out += kindName(e.root().kind());
        out += ')';
    }
    if (auto code = e.systemCode())
        out += ", code " + std::to_string(*code);
    out += ": ";
    out += e.text();
    return out;
}

} // namespace sorvan
