// HTTP and HTTPS GET over libcurl: a time limit over the whole exchange or a stall limit for long
// transfers, redirects followed, gzip undone, the answer's head and then the body handed to the
// caller piece by piece; https servers checked against the system's own trust store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sorvan {

class httpSession;

// The final answer's head, as far as a download that continues a file needs it.
struct httpHead {
    int status = 0;
    std::string etag;         // as sent, quotes and a "W/" included; "" when absent
    std::string lastModified; // as sent; "" when absent
    std::string contentType;  // as sent; "" when absent
    // "Content-Range: bytes <first>-<last>/<total>"; -1 each when absent or not of that form
    // (a total of "*" is -1 too).
    std::int64_t rangeFirst = -1, rangeLast = -1, rangeTotal = -1;
    // "Retry-After" in seconds (a delay, or a date from now); -1 when absent or unreadable.
    std::int64_t retryAfterSeconds = -1;
};

struct httpHandlers {
    // Called once with the final answer's head, before `onStatus`. Returning false skips the body
    // as `onStatus` does.
    std::function<bool(const httpHead& head)> onHead;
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
// with a GET, at most ten requests in all, from http to https but never from https back to plain
// http; any other answer, a redirect status without a Location included, is the one handed over.
// Proxy environment variables apply. Safe to call from several threads at once.
//
// http and https only. An https server's certificate must lead to a certificate authority of the
// system's own trust store (on Linux the CA bundle libcurl was built with, on Windows the system's
// store), be valid today, be made out to the address's host and not be revoked where revocation
// is checked (Windows; a certificate whose revocation cannot be learnt passes); nothing is sent
// to a server that fails. See platform::checkServerCertificate.
//
// An error of kind unreachable when no complete answer arrived: nothing reached, the time limit
// (which covers connecting, redirects and the whole body), a redirect answer to the tenth request
// or from https to plain http, a server certificate that is not accepted (its text says so:
// "...: the server's certificate is not accepted: <why>"), a cut-off or badly coded body, header
// and trailer lines past 256 KiB in all. A stop asked for by a handler is success; a handler that
// throws, or a client that cannot start, is a failure.
//
// With a `session`, the call reuses the session's open connection to the same server, when there
// is one, and leaves its own open for the next call.
status httpGet(const std::string& url, std::chrono::milliseconds limit, const httpHandlers& handlers,
               httpSession* session = nullptr);

// The slow-line rule over a series of transfers (one connection's files, one after another, on one
// thread): the bytes they received in all and where the current window began. A file too small to
// fill a window would otherwise pass at any rate, and a trickle of small files never end.
struct rateWindow {
    std::uint64_t received = 0;                    // by every transfer of the series so far
    std::chrono::steady_clock::time_point start{}; // of the current window; unset: at the next transfer
    std::uint64_t atStart = 0;                     // `received` when it began
    // A pause that is no slow line (a wait the server asked for) begins a new window.
    void restart()
    {
        start = std::chrono::steady_clock::now();
        atStart = received;
    }
};

// What a transfer may take, and what it asks beyond a plain GET.
struct httpOptions {
    // The whole exchange: connecting, redirects and the whole body. Zero: no such limit.
    std::chrono::milliseconds limit{0};
    // Connecting to the server, for each request. Zero: the whole exchange's limit only.
    std::chrono::milliseconds connectLimit{0};
    // A transfer that receives no byte for `stallLimit` fails (zero: never), and so does one that
    // receives fewer than `slowBytes` in any `slowWindow` (zero: never): a steady slow line
    // passes, a server that holds the connection open and sends nothing, or a trickle, does not.
    // Waiting for the answer's head counts as receiving nothing.
    std::chrono::milliseconds stallLimit{0};
    std::uint64_t slowBytes = 0;
    std::chrono::milliseconds slowWindow{0};
    // When given, the slow-rate rule's window runs on across the transfers that share it, instead
    // of beginning with each.
    rateWindow* window = nullptr;
    // Further request header lines ("Range: bytes=10-").
    std::vector<std::string> headers;
    // Asks for gzip and decodes it. A range of a file must not be asked for coded: a server may
    // then send the whole coded file instead.
    bool acceptGzip = true;
    // When it turns true, the transfer stops soon with an error of kind unreachable ("stopped").
    const std::atomic<bool>* stop = nullptr;
};

// As `httpGet`, under `options`. A request on a connection kept from an earlier call that fails
// before any status line arrives (the server closed it, or spoiled it with bytes after the last
// body) is sent once more on a new connection.
status httpRequest(const std::string& url, const httpOptions& options, const httpHandlers& handlers,
                   httpSession* session = nullptr);

// Starts libcurl once per process; every user of libcurl calls it first.
void initCurlOnce();

} // namespace sorvan
