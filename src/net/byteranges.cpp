// A multipart/byteranges body read as it streams, and the boundary its content type names.

#include "net/byteranges.h"

#include <algorithm>
#include <cctype>

#include "net/headerfields.h"
#include "net/http.h"

namespace sorvan {

// Splits a multipart body into parts without holding all of it. buffer_ gathers the pieces and
// state_ tells what its front is, so a delimiter or a header may be cut anywhere between two
// calls. One call loops through as many parts as the buffer completes and returns when it needs
// more bytes. A part's range goes to onPart_ before its bytes go to onBytes_, and an error from
// either ends the call. byterangesBoundary cuts the boundary out of a content type.
status byterangesReader::feed(std::string_view piece)
{
    buffer_.append(piece);
    for (;;) {
        if (state_ == inData) {
            // The minimum is taken in 64 bits, so the narrowing to size_t cannot cut a large
            // left_.
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
            if (n > 0)
                if (auto st = onBytes_(std::string_view(buffer_).substr(0, n)))
                    return st;
            buffer_.erase(0, n);
            left_ -= n;
            if (left_ > 0)
                return {};
            state_ = beforeDelimiter;
        }
        if (state_ == beforeDelimiter) {
            const auto at = buffer_.find(delimiter_);
            // The two bytes after the delimiter tell the closing one from a part's start, so both
            // must have arrived.
            if (at == std::string::npos || buffer_.size() < at + delimiter_.size() + 2)
                return keepBounded();
            const std::string_view after = std::string_view(buffer_).substr(at + delimiter_.size(), 2);
            if (after == "--") {
                state_ = afterLast;
                buffer_.clear();
                return {};
            }
            if (after != "\r\n")
                return error("a multipart body of another shape", errorKind::malformed);
            buffer_.erase(0, at + delimiter_.size() + 2);
            state_ = inHeaders;
        }
        if (state_ == inHeaders) {
            const auto end = buffer_.find("\r\n\r\n");
            if (end == std::string::npos)
                return keepBounded();
            httpHead part;
            for (std::size_t line = 0; line < end;) {
                const auto lineEnd = buffer_.find("\r\n", line);
                const std::string_view text = std::string_view(buffer_).substr(line, lineEnd - line);
                if (startsWithNoCase(text.data(), text.size(), "content-range:"))
                    parseContentRange(trimmed(text.substr(14)), part);
                line = lineEnd + 2;
            }
            buffer_.erase(0, end + 4);
            if (part.rangeFirst < 0)
                return error("a multipart part without its range", errorKind::malformed);
            if (auto st = onPart_(part.rangeFirst, part.rangeLast))
                return st;
            // Both ends of a range are inclusive: 100 to 199 is 199 - 100 + 1 = 100 bytes.
            left_ = static_cast<std::uint64_t>(part.rangeLast - part.rangeFirst + 1);
            state_ = inData;
            continue;
        }
        return {}; // ended: whatever follows the last delimiter is no part
    }
}

// Between parts only a few header lines come: a body that grows there without end is no answer.
status byterangesReader::keepBounded() const
{
    if (buffer_.size() > 64 * 1024)
        return error("a multipart body of another shape", errorKind::malformed);
    return {};
}

std::string byterangesBoundary(std::string_view type)
{
    // Only the search uses the lower-case copy; the value comes from the original at the same
    // offset, since a boundary's case matters.
    std::string lower(type);
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("multipart/byteranges", 0) != 0)
        return {};
    const auto at = lower.find("boundary=");
    if (at == std::string::npos)
        return {};
    std::string value(type.substr(at + 9));
    value = value.substr(0, value.find(';'));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

} // namespace sorvan
