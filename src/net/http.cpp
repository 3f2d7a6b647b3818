// HTTP GET over libcurl's easy interface. Redirects are followed here rather than by curl, which
// would also follow 300, 304 and 305 answers that carry a Location.

#include "net/http.h"
#include "net/headerfields.h"

#include <curl/curl.h>

#include "net/httpsession.h"
#include "base/log.h"
#include "platform/platform.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

namespace sorvan {

namespace {

constexpr int maxRequests = 10;

// Header and trailer lines that one exchange may bring, redirects included. libcurl keeps every
// line it is handed, and nothing else limits the trailers after a chunked body: a server could
// make them grow for as long as the time limit lasts.
constexpr std::size_t maxHeaderBytes = 256 * 1024;

// After a caller has what it needs, the rest of a body of unknown length (a chunked document's
// end) is still taken, up to these bounds, when the connection is kept for the next call.
constexpr std::size_t drainBytes = 64 * 1024;
constexpr std::chrono::milliseconds drainTime{250};

bool isRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// The cause of every refused server certificate, whoever refused it.
constexpr const char* certificateRefused = "the server's certificate is not accepted";

// libcurl's failures that are the certificate's (the TLS library refused it in the handshake).
bool isCertificateFailure(CURLcode rc)
{
    return rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_ISSUER_ERROR ||
           rc == CURLE_SSL_INVALIDCERTSTATUS;
}

using clock = std::chrono::steady_clock;

// One request's progress, seen by the callbacks.
struct exchange {
    CURL* curl = nullptr;
    const httpHandlers* handlers = nullptr;
    const httpOptions* options = nullptr;
    long status = 0;
    httpHead head;            // of the current header block
    std::string location;     // of the current header block, trimmed
    std::int64_t length = -1; // Content-Length of the current header block, -1 when absent
    bool coded = false;       // the current header block names a content coding
    bool chunked = false;     // the current header block names a transfer coding
    bool follow = false;      // the answer is a redirect to follow; the transfer was cut at its head
    bool inBody = false;      // the final answer's head has been handed over
    bool callerStopped = false;
    bool handlerFailed = false;
    std::size_t headerBytes = 0; // over every request of the exchange
    bool headersTooLarge = false;
    bool keepsConnection = false; // the call runs through a session
    bool draining = false;        // the caller stopped; the rest of the body is being taken
    std::size_t drained = 0;
    std::chrono::steady_clock::time_point drainUntil{};
    bool headerSeen = false; // of the current request: any header line at all
    // The stall and slow-rate checks of the current request.
    std::int64_t lastBytes = 0;
    clock::time_point lastChange{};
    rateWindow own;               // the slow-rate window of this request alone
    rateWindow* window = &own;    // or the one its transfers share
    std::uint64_t windowBase = 0; // the window's bytes when this request began
    bool stalled = false, tooSlow = false, stopped = false;
    // The current request's https host, checked before the request goes out ("" for http), and
    // what that check refused.
    std::string tlsHost;
    std::optional<error> certificate;
};

// Runs a caller's handler inside a curl callback, where no exception may pass: false when the
// caller asked to stop (or failed), which the callback reports to curl by taking no bytes.
template <class F>
bool callHandler(exchange& x, F&& handler)
{
    try {
        if (handler())
            return true;
        x.callerStopped = true;
    } catch (...) {
        x.handlerFailed = true;
    }
    return false;
}


// Seconds to wait: a number of seconds, or an HTTP date (a date past counts as no wait).
std::int64_t parseRetryAfter(std::string_view value)
{
    if (std::int64_t seconds = parseLength(value); seconds >= 0)
        return seconds;
    const std::string date(value);
    const time_t when = curl_getdate(date.c_str(), nullptr);
    if (when < 0)
        return -1;
    const std::int64_t left = static_cast<std::int64_t>(when) - static_cast<std::int64_t>(std::time(nullptr));
    return left > 0 ? left : 0;
}

std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& x = *static_cast<exchange*>(user);
    std::size_t n = size * count;
    x.headerBytes += n;
    if (x.headerBytes > maxHeaderBytes) {
        x.headersTooLarge = true;
        return 0;
    }
    x.headerSeen = true;
    if (x.inBody) // trailers of a chunked body
        return n;
    if (startsWithNoCase(data, n, "http/")) {
        x.head = httpHead{};
        x.location.clear();
        x.length = -1;
        x.coded = false;
        x.chunked = false;
        return n;
    }
    if (startsWithNoCase(data, n, "content-length:")) {
        x.length = parseLength(std::string_view(data + 15, n - 15));
        return n;
    }
    // A chunked body's length is its chunks', whatever a Content-Length beside them says.
    if (startsWithNoCase(data, n, "transfer-encoding:")) {
        x.chunked = trimmed(std::string_view(data + 18, n - 18)) != "identity";
        return n;
    }
    if (startsWithNoCase(data, n, "content-encoding:")) {
        x.coded = trimmed(std::string_view(data + 17, n - 17)) != "identity";
        return n;
    }
    if (startsWithNoCase(data, n, "location:")) {
        x.location = std::string(trimmed(std::string_view(data + 9, n - 9)));
        return n;
    }
    if (startsWithNoCase(data, n, "content-type:")) {
        x.head.contentType = std::string(trimmed(std::string_view(data + 13, n - 13)));
        return n;
    }
    if (startsWithNoCase(data, n, "etag:")) {
        x.head.etag = std::string(trimmed(std::string_view(data + 5, n - 5)));
        return n;
    }
    if (startsWithNoCase(data, n, "last-modified:")) {
        x.head.lastModified = std::string(trimmed(std::string_view(data + 14, n - 14)));
        return n;
    }
    if (startsWithNoCase(data, n, "content-range:")) {
        parseContentRange(trimmed(std::string_view(data + 14, n - 14)), x.head);
        return n;
    }
    if (startsWithNoCase(data, n, "retry-after:")) {
        x.head.retryAfterSeconds = parseRetryAfter(trimmed(std::string_view(data + 12, n - 12)));
        return n;
    }
    bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
    if (!blank)
        return n;

    long code = 0;
    curl_easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) // an interim answer; the real one follows
        return n;
    x.status = code;
    if (isRedirect(code) && !x.location.empty()) {
        x.follow = true;
        return 0; // the redirect's body is of no use
    }
    x.inBody = true;
    x.head.status = static_cast<int>(code);
    if (x.handlers->onHead && !callHandler(x, [&] { return x.handlers->onHead(x.head); }))
        return 0;
    if (x.handlers->onStatus && !callHandler(x, [&] { return x.handlers->onStatus(static_cast<int>(code)); }))
        return 0;
    if (x.handlers->onLength && !callHandler(x, [&] {
            x.handlers->onLength(x.coded || x.chunked ? -1 : x.length);
            return true;
        }))
        return 0;
    return n;
}

bool wholeBodyArrived(CURL* curl)
{
    curl_off_t length = -1, arrived = 0;
    return curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0 &&
           curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &arrived) == CURLE_OK && arrived >= length;
}

std::size_t onBodyPiece(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& x = *static_cast<exchange*>(user);
    std::size_t n = size * count;
    if (x.draining) {
        x.drained += n;
        return x.drained <= drainBytes ? n : 0;
    }
    if (!x.inBody || !x.handlers->onBody)
        return n;
    if (!callHandler(x, [&] { return x.handlers->onBody(std::string_view(data, n)); })) {
        // A decoder that has its document stops on the body's last piece, or just before a
        // chunked body's end: taking the rest lets the transfer end as a whole one, so that its
        // connection serves the next call. Without a session, or past the bounds, the transfer
        // is cut here, connection and all.
        if (!x.handlerFailed && (wholeBodyArrived(x.curl) || x.keepsConnection)) {
            x.draining = true;
            x.drainUntil = std::chrono::steady_clock::now() + drainTime;
            return n;
        }
        return 0;
    }
    return n;
}

// Ends a drain that the server does not finish in time (a body held open after the document), a
// transfer that the caller stops, and one that stalls or crawls. libcurl calls it at least once
// a second, bytes or none.
int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto& x = *static_cast<exchange*>(user);
    const auto now = clock::now();
    if (x.draining && now > x.drainUntil)
        return 1;
    const httpOptions& o = *x.options;
    if (o.stop && o.stop->load()) {
        x.stopped = true;
        return 1;
    }
    if (received != x.lastBytes) {
        x.lastBytes = received;
        x.lastChange = now;
    } else if (o.stallLimit.count() > 0 && now - x.lastChange >= o.stallLimit) {
        x.stalled = true;
        return 1;
    }
    rateWindow& w = *x.window;
    w.received = x.windowBase + static_cast<std::uint64_t>(std::max<curl_off_t>(received, 0));
    if (o.slowBytes > 0 && o.slowWindow.count() > 0 && now - w.start >= o.slowWindow) {
        if (w.received - w.atStart < o.slowBytes) {
            x.tooSlow = true;
            return 1;
        }
        w.start = now;
        w.atStart = w.received;
    }
    return 0;
}

// Runs when the connection of a request stands, new or kept, before the request is sent: the
// platform's own check of an https server's certificate.
int onConnected(void* user, char*, char*, int, int)
{
    auto& x = *static_cast<exchange*>(user);
    if (x.tlsHost.empty())
        return CURL_PREREQFUNC_OK;
    try {
        curl_tlssessioninfo* tls = nullptr;
        const void* session =
            curl_easy_getinfo(x.curl, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls ? tls->internals : nullptr;
        x.certificate = platform::checkServerCertificate(session, x.tlsHost);
    } catch (...) {
        x.certificate = error("it could not be checked");
    }
    return x.certificate ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

std::string secondsText(std::chrono::milliseconds d)
{
    const auto ms = d.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The handle of one call: the session's, reset before and after the call so that nothing of
// one call (callbacks, buffers on its stack) reaches the next, or one of its own.
class curlHandle {
public:
    explicit curlHandle(httpSession* session)
    {
        if (session && session->handle()) {
            lock_ = std::unique_lock(session->busy());
            p = static_cast<CURL*>(session->handle());
            shared_ = true;
            curl_easy_reset(p);
        } else {
            p = curl_easy_init();
        }
    }
    ~curlHandle()
    {
        if (!p)
            return;
        if (shared_)
            curl_easy_reset(p); // the connection stays in the handle's cache
        else
            curl_easy_cleanup(p);
    }
    curlHandle(const curlHandle&) = delete;
    curlHandle& operator=(const curlHandle&) = delete;

    CURL* p = nullptr;

private:
    bool shared_ = false;
    std::unique_lock<std::mutex> lock_;
};

// `location` taken relative to `base`, as curl itself would follow it; "" when it is unusable.
std::string resolve(const std::string& base, const std::string& location)
{
    CURLU* u = curl_url();
    if (!u)
        return {};
    std::string out;
    char* full = nullptr;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
        out = full;
    curl_free(full);
    curl_url_cleanup(u);
    return out;
}

// One part of an address ("https", a host), lower-case as curl writes it; "" when there is none.
std::string urlPart(const std::string& url, CURLUPart part)
{
    CURLU* u = curl_url();
    if (!u)
        return {};
    std::string out;
    char* value = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK && curl_url_get(u, part, &value, 0) == CURLUE_OK)
        out = value;
    curl_free(value);
    curl_url_cleanup(u);
    return out;
}

// The host that an https address's certificate must name, an IPv6 address without its brackets;
// "" for any other address.
std::string tlsHostOf(const std::string& url)
{
    if (urlPart(url, CURLUPART_SCHEME) != "https")
        return {};
    std::string host = urlPart(url, CURLUPART_HOST);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

// One line per request for the log: what was asked, what came back, how long it took and on
// which connection (libcurl made none for a request that reused the session's).
void logRequest(CURL* curl, const std::string& target, CURLcode rc, const exchange& x, const char* detail)
{
    curl_off_t bytes = 0, micros = 0;
    long connects = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &micros);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    std::string text = "GET " + target + ": ";
    if (x.status != 0)
        text += "status " + std::to_string(x.status);
    else
        text += "no answer";
    // A request that reached no server made no connection and reused none either.
    const char* connection = connects > 0 ? "new connection" : x.status != 0 ? "connection reused" : "no connection";
    text += ", " + std::to_string(bytes) + " bytes, " + std::to_string(micros / 1000) + " ms, " + connection;
    if (x.follow)
        text += ", redirect to " + x.location;
    else if (x.certificate)
        text += std::string(", ") + certificateRefused + ": " + x.certificate->text();
    else if (x.callerStopped || x.draining)
        text += ", body left unread";
    else if (x.stalled || x.tooSlow || x.stopped)
        text += x.stopped ? ", stopped" : ", stalled";
    else if (rc != CURLE_OK)
        // The system's words may end in a line end (Windows' messages do).
        text += ", curl error " + std::to_string(static_cast<int>(rc)) + ": " +
                std::string(trimmed(detail[0] ? detail : curl_easy_strerror(rc)));
    logLine(text);
}

std::string userAgent()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return std::string("libcurl/") + (info && info->version ? info->version : "");
}

} // namespace

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

status httpGet(const std::string& url, std::chrono::milliseconds limit, const httpHandlers& handlers,
               httpSession* session)
{
    httpOptions options;
    options.limit = limit;
    return httpRequest(url, options, handlers, session);
}

status httpRequest(const std::string& url, const httpOptions& options, const httpHandlers& handlers,
                   httpSession* session)
{
    initCurlOnce();
    const std::string context = "Get \"" + url + "\"";
    curlHandle handle(session);
    if (!handle.p)
        return error(context + ": cannot start the HTTP client");
    CURL* curl = handle.p;

    exchange x;
    x.curl = curl;
    x.handlers = &handlers;
    x.options = &options;
    char detail[CURL_ERROR_SIZE] = {};
    static const std::string agent = userAgent();

    struct headerLines {
        curl_slist* list = nullptr;
        ~headerLines() { curl_slist_free_all(list); }
    } extra;
    for (const auto& line : options.headers)
        if (curl_slist* more = curl_slist_append(extra.list, line.c_str()))
            extra.list = more;
        else
            return error(context + ": cannot start the HTTP client");

    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // https: the chain against the system's own trust store (none of the launcher's), the dates
    // and the name, then the platform's own check before each request. Where Schannel asks about
    // revocation, a revoked certificate fails but one whose revocation cannot be learnt passes (an
    // authority that names no list, a list out of reach): Schannel would refuse every such server.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, onConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &x);
    if (options.acceptGzip)
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (extra.list)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, extra.list);
    if (options.connectLimit.count() > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectLimit.count()));
    // File addresses go out exactly as formed: a "sub/../x" entry is the server's to resolve.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // Large patch files: the default 16 KiB receive buffer costs several times curl's own reads.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBodyPiece);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
    x.keepsConnection = session != nullptr;
    if (session || options.stop || options.stallLimit.count() > 0 || options.slowBytes > 0) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &x);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    const bool timed = options.limit.count() > 0;
    const auto deadline = clock::now() + options.limit;
    std::string target = url;
    bool retried = false;
    for (int request = 1;; ++request) {
        if (timed) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            if (left.count() <= 0)
                return error(context + ": time limit reached", errorKind::unreachable);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
        x.status = 0;
        x.follow = x.inBody = x.headerSeen = false;
        x.location.clear();
        x.tlsHost = tlsHostOf(target);
        x.certificate.reset();
        x.lastBytes = 0;
        x.lastChange = clock::now();
        if (options.window) {
            x.window = options.window;
            if (x.window->start == clock::time_point{})
                x.window->restart();
        } else {
            x.own = rateWindow{};
            x.own.restart();
        }
        x.windowBase = x.window->received;
        detail[0] = '\0';

        CURLcode rc = curl_easy_perform(curl);
        logRequest(curl, target, rc, x, detail);
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 0L);
        if (x.certificate)
            return error::wrap(context + ": " + certificateRefused, std::move(*x.certificate), errorKind::unreachable);
        if (x.headersTooLarge)
            return error(context + ": the answer's headers and trailers exceed " +
                             std::to_string(maxHeaderBytes / 1024) + " KiB",
                         errorKind::unreachable);
        if (x.handlerFailed)
            return error(context + ": the body handler failed");
        if (x.callerStopped)
            return std::nullopt;
        if (x.stopped)
            return error(context + ": stopped", errorKind::unreachable);
        if (x.stalled)
            return error(context + ": nothing received for " + secondsText(options.stallLimit), errorKind::unreachable);
        if (x.tooSlow)
            return error(context + ": fewer than " + std::to_string(options.slowBytes) + " bytes received in " +
                             secondsText(options.slowWindow),
                         errorKind::unreachable);
        if (x.follow) {
            if (request == maxRequests)
                return error(context + ": stopped after 10 redirects", errorKind::unreachable);
            std::string next = resolve(target, x.location);
            if (next.empty())
                return error(context + ": " + std::to_string(x.status) + " answer with an unusable Location",
                             errorKind::unreachable);
            // A source reached over https stays there: the way back to plain http would hand the
            // rest of the exchange, and what it reveals, to anyone on the path.
            if (!x.tlsHost.empty() && urlPart(next, CURLUPART_SCHEME) != "https")
                return error(context + ": a redirect from https to plain http is not followed (" + next + ")",
                             errorKind::unreachable);
            target = std::move(next);
            continue;
        }
        if (rc != CURLE_OK) {
            // A kept connection that the server closed, or spoiled with bytes after the last body,
            // fails the next request before its status line: libcurl's check before reusing it
            // notices a closed connection, not unread bytes. Once more, on a new one.
            long connects = 0;
            curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
            if (session && !retried && !x.headerSeen && connects == 0 && rc != CURLE_OPERATION_TIMEDOUT &&
                rc != CURLE_COULDNT_CONNECT && rc != CURLE_COULDNT_RESOLVE_HOST && rc != CURLE_COULDNT_RESOLVE_PROXY) {
                retried = true;
                --request;
                logLine("GET " + target + ": sent again on a new connection");
                curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
                continue;
            }
            const std::string cause(trimmed(detail[0] ? detail : curl_easy_strerror(rc)));
            if (isCertificateFailure(rc))
                return error(context + ": " + certificateRefused + ": " + cause, errorKind::unreachable,
                             static_cast<long>(rc));
            return error(context + ": " + cause, errorKind::unreachable, static_cast<long>(rc));
        }
        if (!x.inBody)
            return error(context + ": no answer", errorKind::unreachable);
        return std::nullopt;
    }
}

} // namespace sorvan
