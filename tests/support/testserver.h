// Local HTTP servers for tests, on 127.0.0.1 with an ephemeral port: `httpTestServer` answers
// configured targets through cpp-httplib; `rawTestServer` writes whatever bytes a test scripts,
// for answers no HTTP library gives (a body cut short, one byte a second, no answer at all).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sorvan::test {

using headerList = std::vector<std::pair<std::string, std::string>>;

// The gzip coding (RFC 1952) of `data`.
std::string gzipCompress(std::string_view data);

// A received request, as the server saw it.
struct testRequest {
    std::string method;
    std::string target; // exactly as sent on the request line, escapes included
    headerList headers;
    int peerPort = 0; // the client's port: one per connection

    // The first header of that name (any case), or "" when there is none.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    // The target without its query: what a static server looks up.
    std::string path() const { return target.substr(0, target.find('?')); }
};

struct testResponse {
    int status = 200;
    std::string body;
    // cpp-httplib codes text/*, application/json and the like with gzip by itself when the
    // client asks for it; the default type keeps the body byte for byte as given.
    std::string contentType = "application/octet-stream";
    headerList headers{}; // added to the answer
    // Sends the body gzip-coded, with "Content-Encoding: gzip".
    bool gzip = false;
    // When set, the body is sent chunked, produced piece by piece instead of `body`: called with
    // the piece number (0, 1, ...) and an empty string to fill, until it returns false. Runs on a
    // server thread; an endless stream stops when the client goes away or the server stops.
    std::function<bool(std::size_t index, std::string& piece)> stream{};
    // With `stream`: once it ends, the connection is dropped instead of ending the body (a line
    // that goes down mid-answer).
    bool dropAtEnd = false;
};

// An answer of `status` with `body`, gzip-coded when asked.
inline testResponse answer(int status, std::string body, bool gzip = false)
{
    testResponse r;
    r.status = status;
    r.body = std::move(body);
    r.gzip = gzip;
    return r;
}

// An HTTP/1.1 server on 127.0.0.1. It listens once the constructor returns and stops in the
// destructor. Targets that were not configured get 404 with an empty body.
class httpTestServer {
public:
    // On an ephemeral port, or on `port` (std::runtime_error when it is taken).
    explicit httpTestServer(int port = 0);
    ~httpTestServer();
    httpTestServer(const httpTestServer&) = delete;
    httpTestServer& operator=(const httpTestServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `target`.
    std::string url(std::string_view target = "") const;

    // Answers GET `target` (the exact request target, query and escapes included; a request whose
    // query has no setting of its own gets its path's, as from a static server) with `response`,
    // or with what `handler` returns for each request. Replaces an earlier setting.
    void serve(const std::string& target, testResponse response);
    void serve(const std::string& target, std::function<testResponse(const testRequest&)> handler);
    // Answers `target` with `status` and "Location: <location>" (no Location when it is empty).
    void redirect(const std::string& target, const std::string& location, int status = 302);

    // Every request received so far, in order of arrival.
    std::vector<testRequest> requests() const;
    // How many requests asked for `target`.
    std::size_t hits(std::string_view target) const;
    // How many connections the requests so far came on.
    std::size_t connections() const;

    // Requests answered on one connection before the server closes it (saying so with
    // "Connection: close"); cpp-httplib's default is 5. Before the first request.
    void keepAlive(std::size_t maxRequests);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
    int port_ = 0;
};

class rawTestServer;

// One accepted connection of a `rawTestServer`, handed to its script.
class rawConnection {
public:
    // The request head as received, up to and including the blank line ("" when the client
    // sent none before closing).
    const std::string& requestHead() const { return head_; }
    // Writes `bytes`; false once the peer has gone or the server is stopping.
    bool send(std::string_view bytes);
    // Waits for `delay`; false when the server is stopping (the script should return then).
    bool pause(std::chrono::milliseconds delay);
    // Keeps the connection open, answering nothing more, until the server stops.
    void hold();

private:
    friend class rawTestServer;
    rawConnection(rawTestServer& server, std::intptr_t socket) : server_(server), socket_(socket) {}
    rawTestServer& server_;
    std::intptr_t socket_;
    std::string head_;
};

// A TCP server on 127.0.0.1 that reads each request head and then runs a script on the
// connection, on a thread of its own; the connection is closed when the script returns. The
// destructor wakes every script (send, pause and hold return false) and joins the threads.
class rawTestServer {
public:
    using script = std::function<void(rawConnection&)>;

    explicit rawTestServer(script onConnection);
    ~rawTestServer();
    rawTestServer(const rawTestServer&) = delete;
    rawTestServer& operator=(const rawTestServer&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view target = "") const;
    // Connections accepted so far.
    std::size_t connections() const { return accepted_.load(); }

    // Ready-made scripts.
    // Sends `bytes` (a whole answer, usually) and keeps the connection open.
    static script sendThenHold(std::string bytes);
    // Sends `bytes` and closes the connection.
    static script sendThenClose(std::string bytes);
    // Sends `head` at once, then `body` one byte every `every`, then closes.
    static script trickle(std::string head, std::string body, std::chrono::milliseconds every);
    // Reads the request and never answers; the connection stays open.
    static script silent();

    // An answer head: "HTTP/1.1 <status> X", the headers, then "Content-Length: <n>" unless
    // `contentLength` is negative, and the blank line.
    static std::string head(int status, const headerList& headers, long long contentLength);

private:
    friend class rawConnection;
    void acceptLoop();
    bool stopping() const { return stop_.load(); }

    script script_;
    std::intptr_t listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> accepted_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::intptr_t> open_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

} // namespace sorvan::test
