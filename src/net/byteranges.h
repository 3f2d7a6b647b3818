// A multipart/byteranges body (the answer to a request for several ranges), read as it streams:
// each part's Content-Range, then its bytes, handed on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sorvan {

// Reads a multipart/byteranges body: each part's Content-Range, then its bytes, handed on.
class byterangesReader {
public:
    byterangesReader(std::string boundary, std::function<status(std::int64_t, std::int64_t)> onPart,
                     std::function<status(std::string_view)> onBytes)
        : delimiter_("--" + std::move(boundary)), onPart_(std::move(onPart)), onBytes_(std::move(onBytes))
    {
    }

    // The next piece of the body; an error when the body is of another shape or a callback failed.
    status feed(std::string_view piece);

    bool ended() const { return state_ == afterLast; }

private:
    enum state { beforeDelimiter, inHeaders, inData, afterLast };

    status keepBounded() const;

    std::string delimiter_;
    std::function<status(std::int64_t, std::int64_t)> onPart_;
    std::function<status(std::string_view)> onBytes_;
    std::string buffer_;
    state state_ = beforeDelimiter;
    std::uint64_t left_ = 0;
};

// The boundary of a "multipart/byteranges; boundary=..." content type; "" for any other type.
std::string byterangesBoundary(std::string_view type);

} // namespace sorvan
