// HTTP GET over libcurl: one time limit over the whole exchange, redirects followed, gzip undone,
// the status and then the body handed to the caller piece by piece.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sorvan {

class httpSession;

struct httpHandlers {
    // Called once with the final status code, before any body piece. Returning false skips the
    // body: the call ends at once with success.
    std::function<bool(int status)> onStatus;
    // Called once after `onStatus` accepted the answer, before any body piece: the number of
    // body bytes that `onBody` will be handed, or -1 when the answer does not tell (no
    // Content-Length, or a coded body whose decoded size is unknown). Only a hint for progress.
    std::function<void(std::int64_t length)> onLength;
    // Called for each decoded body piece. Returning false stops the transfer early; the call
    // then ends with success (the caller has what it needs, or keeps its own error).
    std::function<bool(std::string_view piece)> onBody;
};

// One GET of `url` with libcurl's default headers and "Accept-Encoding: gzip"; a gzip body is
// decoded before `onBody` sees it. 301, 302, 303, 307 and 308 answers with a Location are followed
// with a GET, at most ten requests in all; any other answer, a redirect status without a Location
// included, is the one handed over. Proxy environment variables apply. Safe to call from several
// threads at once.
//
// An error of kind unreachable when no complete answer arrived: nothing reached, the time limit
// (which covers connecting, redirects and the whole body), a redirect answer to the tenth request,
// a cut-off or badly coded body, header and trailer lines past 256 KiB in all. A stop asked for
// by a handler is success; a handler that throws, or a client that cannot start, is a failure.
//
// With a `session`, the call reuses the session's open connection to the same server, when there
// is one, and leaves its own open for the next call.
status httpGet(const std::string& url, std::chrono::milliseconds limit, const httpHandlers& handlers,
               httpSession* session = nullptr);

// Starts libcurl once per process; every user of libcurl calls it first.
void initCurlOnce();

} // namespace sorvan
