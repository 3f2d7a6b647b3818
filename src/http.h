// HTTP GET over libcurl: one time limit over the whole exchange, redirects followed, gzip undone,
// the status and then the body handed to the caller piece by piece.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"

namespace sorvan {

struct httpHandlers {
    // Called once with the final status code, before any body piece. Returning false skips the
    // body: the call ends at once with success.
    std::function<bool(int status)> onStatus;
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
// An error when no complete answer arrived: nothing reached, the time limit (which covers
// connecting, redirects and the whole body), a redirect answer to the tenth request, a cut-off
// or badly coded body, header and trailer lines past 256 KiB in all. A stop asked for by a
// handler is success.
status httpGet(const std::string& url, std::chrono::milliseconds limit, const httpHandlers& handlers);

} // namespace sorvan
