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

// One GET of `url`. An error when no complete answer arrived: nothing reached, the time limit
// (which covers connecting, redirects and the whole body), the redirect limit, a cut-off body.
status httpGet(const std::string& url, std::chrono::milliseconds limit, const httpHandlers& handlers);

} // namespace sorvan
