// Local HTTP servers for tests: cpp-httplib for configured answers, bare sockets for the answers
// that an HTTP library will not give. Builds with BSD sockets and with Winsock.

#include "testserver.h"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace sorvan::test {

namespace {

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A deflate stream with the gzip wrapper; pieces go in, coded bytes come out.
class gzipWriter {
public:
    gzipWriter()
    {
        // 15 is the largest window, and adding 16 asks zlib for the gzip header and trailer
        // instead of its own.
        if (deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2");
    }
    ~gzipWriter() { deflateEnd(&z_); }
    // zlib's internal state belongs to this one stream; a copy would end it twice.
    gzipWriter(const gzipWriter&) = delete;
    gzipWriter& operator=(const gzipWriter&) = delete;

    // Codes `data`; with `flush` every byte so far can be decoded from the output.
    std::string write(std::string_view data, int flush)
    {
        std::string out;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z_.avail_in = static_cast<uInt>(data.size());
        char buffer[16384];
        int rc;
        // A full buffer means that more output may be waiting. 40000 coded bytes come out as
        // 16384, 16384 and 7232, and the last, partly filled buffer ends the loop. Z_FINISH must
        // also go on until zlib reports the end of the stream.
        do {
            z_.next_out = reinterpret_cast<Bytef*>(buffer);
            z_.avail_out = sizeof buffer;
            rc = deflate(&z_, flush);
            out.append(buffer, sizeof buffer - z_.avail_out);
        } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        return out;
    }

private:
    z_stream z_{};
};

} // namespace

std::string gzipCompress(std::string_view data)
{
    gzipWriter writer;
    return writer.write(data, Z_FINISH);
}

// The first match wins, ignoring case. A missing header and an empty one both give "", which
// hasHeader() can tell apart.
std::string testRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (sameName(key, name))
            return value;
    return {};
}

bool testRequest::hasHeader(std::string_view name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); });
}

// ---- httpTestServer ------------------------------------------------------------------------

struct httpTestServer::impl {
    httplib::Server server;
    std::thread thread;
    // Guards routes and log, which server threads use while the test sets up answers or reads the
    // log.
    mutable std::mutex mutex;
    std::map<std::string, std::function<testResponse(const testRequest&)>> routes;
    std::vector<testRequest> log;

    void answer(const httplib::Request& req, httplib::Response& res)
    {
        testRequest seen{req.method, req.target, {}, req.remote_port};
        for (const auto& [key, value] : req.headers)
            seen.headers.emplace_back(key, value);
        // Copied out under the lock but called after it is released, so a slow handler does not
        // hold up other requests, and a handler may itself call serve() or requests() without a
        // deadlock.
        std::function<testResponse(const testRequest&)> handler;
        {
            std::lock_guard lock(mutex);
            log.push_back(seen);
            // The full target goes first: with both "/a" and "/a?x=1" set up, a request for
            // "/a?x=1" gets its own answer and "/a?x=2" gets that of "/a".
            auto it = routes.find(req.target);
            // A query nobody set up is ignored, as a static server ignores it.
            if (it == routes.end() && req.target.find('?') != std::string::npos)
                it = routes.find(req.target.substr(0, req.target.find('?')));
            if (it != routes.end())
                handler = it->second;
        }
        // cpp-httplib would gzip some content types by itself for a client that accepts gzip:
        // without the header it sends exactly what the test configured.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        // A range is the test's to answer (or to ignore): cpp-httplib would cut the body itself.
        const_cast<httplib::Request&>(req).ranges.clear();

        testResponse r = handler ? handler(seen) : testResponse{404, {}, "application/octet-stream", {}, false, {}};
        res.status = r.status;
        for (const auto& [key, value] : r.headers)
            res.set_header(key, value);
        if (r.gzip)
            res.set_header("Content-Encoding", "gzip");
        if (r.stream) {
            // The provider runs after this function has returned, so it owns what it needs. Shared
            // pointers let copies of the lambda use the same coder and piece count.
            auto coder = r.gzip ? std::make_shared<gzipWriter>() : nullptr;
            auto produce = std::move(r.stream);
            auto count = std::make_shared<std::size_t>(0);
            auto provide = [coder, produce, count, drop = r.dropAtEnd](std::size_t, httplib::DataSink& sink) {
                std::string piece;
                // The producer gets the piece number, from 0, and returns false with the last
                // piece.
                bool more = produce((*count)++, piece);
                // The sync flush lets the client decode this piece on arrival; Z_FINISH adds the
                // gzip trailer.
                if (coder)
                    piece = coder->write(piece, more ? Z_SYNC_FLUSH : Z_FINISH);
                // Empty pieces are skipped, since a chunk of length zero would mark the end of the
                // body.
                if (!piece.empty() && !sink.write(piece.data(), piece.size()))
                    return false;
                if (!more) {
                    // Failing here leaves out the closing chunk, so the client sees a body that
                    // was cut off.
                    if (drop)
                        return false;
                    sink.done();
                }
                return true;
            };
            res.set_chunked_content_provider(r.contentType, provide);
        } else {
            res.set_content(r.gzip ? gzipCompress(r.body) : r.body, r.contentType);
        }
    }
};

httpTestServer::httpTestServer(int port) : impl_(std::make_unique<impl>())
{
    // In seconds: an idle kept connection is given up soon, so it does not delay stopping for
    // long.
    impl_->server.set_keep_alive_timeout(1);
    impl_->server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { impl_->answer(req, res); });
    if (port == 0)
        port_ = impl_->server.bind_to_any_port("127.0.0.1");
    else if (impl_->server.bind_to_port("127.0.0.1", port))
        port_ = port;
    if (port_ <= 0)
        throw std::runtime_error("httpTestServer: cannot bind 127.0.0.1:" + std::to_string(port));
    // The port is bound already, so url() is valid before the thread begins to listen.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() does nothing until the server runs.
    while (!impl_->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

httpTestServer::~httpTestServer()
{
    impl_->server.stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

std::string httpTestServer::url(std::string_view target) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

// The handler returns a fresh copy for each request, so one setup can answer many times.
void httpTestServer::serve(const std::string& target, testResponse response)
{
    serve(target, [response = std::move(response)](const testRequest&) { return response; });
}

void httpTestServer::serve(const std::string& target, std::function<testResponse(const testRequest&)> handler)
{
    std::lock_guard lock(impl_->mutex);
    impl_->routes[target] = std::move(handler);
}

void httpTestServer::redirect(const std::string& target, const std::string& location, int status)
{
    testResponse r;
    r.status = status;
    // An empty location makes a redirect status without a Location header.
    if (!location.empty())
        r.headers.emplace_back("Location", location);
    serve(target, std::move(r));
}

std::vector<testRequest> httpTestServer::requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

// Compares the whole target with its query, unlike the route lookup: "/a?x=2" does not count as a
// hit on "/a".
std::size_t httpTestServer::hits(std::string_view target) const
{
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(
        std::count_if(impl_->log.begin(), impl_->log.end(), [&](const testRequest& r) { return r.target == target; }));
}

// Counts the different client ports in the log: three requests over one kept connection give 1. A
// connection that sent no request is not counted.
std::size_t httpTestServer::connections() const
{
    std::lock_guard lock(impl_->mutex);
    std::set<int> ports;
    for (const auto& r : impl_->log)
        ports.insert(r.peerPort);
    return ports.size();
}

void httpTestServer::keepAlive(std::size_t maxRequests) { impl_->server.set_keep_alive_max_count(maxRequests); }

// ---- rawTestServer -------------------------------------------------------------------------

namespace {

#ifdef _WIN32
using socketHandle = SOCKET;
const socketHandle badSocket = INVALID_SOCKET;
void closeSocket(socketHandle s) { closesocket(s); }
void shutdownSocket(socketHandle s) { shutdown(s, SD_BOTH); }
const int sendFlags = 0;
void startSockets()
{
    // A static local runs WSAStartup once per process, however many servers are made.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
#else
using socketHandle = int;
const socketHandle badSocket = -1;
void closeSocket(socketHandle s) { ::close(s); }
void shutdownSocket(socketHandle s) { ::shutdown(s, SHUT_RDWR); }
// Without this flag, writing to a connection that the client has closed would raise SIGPIPE and
// end the test program.
const int sendFlags = MSG_NOSIGNAL;
void startSockets() {}
#endif

socketHandle toSocket(std::intptr_t s) { return static_cast<socketHandle>(s); }

// Waits up to `ms` for `s` to become readable.
bool readable(socketHandle s, int ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Split into seconds and microseconds: 1500 ms becomes 1 and 500000.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    // POSIX wants the highest descriptor plus one here; Winsock ignores it. An error counts as not
    // readable.
    return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

} // namespace

rawTestServer::rawTestServer(script onConnection) : script_(std::move(onConnection))
{
    startSockets();
    socketHandle s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == badSocket)
        throw std::runtime_error("rawTestServer: socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        closeSocket(s);
        throw std::runtime_error("rawTestServer: cannot listen on 127.0.0.1");
    }
    listener_ = static_cast<std::intptr_t>(s);
    port_ = ntohs(addr.sin_port);
    // Started last, because the loop reads listener_ and because a throw above must not leave a
    // running thread behind.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

rawTestServer::~rawTestServer()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        // Shutting down wakes a worker blocked in a send or receive. The worker still closes the
        // socket itself.
        for (std::intptr_t s : open_)
            shutdownSocket(toSocket(s));
    }
    wake_.notify_all();
    // The acceptor goes first, since it adds to workers_. The lock is released by now because
    // workers take it as they finish.
    acceptor_.join();
    for (auto& t : workers_)
        t.join();
    closeSocket(toSocket(listener_));
}

std::string rawTestServer::url(std::string_view target) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

void rawTestServer::acceptLoop()
{
    socketHandle listener = toSocket(listener_);
    while (!stopping()) {
        // Waits in short steps instead of blocking in accept, so that a stop is noticed within
        // about 20 ms.
        if (!readable(listener, 20))
            continue;
        socketHandle s = accept(listener, nullptr, nullptr);
        if (s == badSocket)
            continue;
        ++accepted_;
        std::lock_guard lock(mutex_);
        // Checked under the lock: a connection accepted after the destructor went through open_
        // would otherwise miss its shutdown.
        if (stop_) {
            closeSocket(s);
            break;
        }
        open_.push_back(static_cast<std::intptr_t>(s));
        workers_.emplace_back([this, s] {
            rawConnection conn(*this, static_cast<std::intptr_t>(s));
            char buffer[4096];
            // Reads up to the blank line that ends the head; head_ may also hold body bytes that
            // came in the same read.
            while (!stopping() && conn.head_.find("\r\n\r\n") == std::string::npos) {
                if (!readable(s, 20))
                    continue;
                int n = recv(s, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                conn.head_.append(buffer, static_cast<std::size_t>(n));
            }
            // The script also runs when the client closed before its head was complete.
            if (!stopping())
                script_(conn);
            // Closing and removing under one lock keeps the destructor from shutting down a socket
            // number that the system has already given to another connection.
            std::lock_guard lock(mutex_);
            shutdownSocket(s);
            closeSocket(s);
            open_.erase(std::find(open_.begin(), open_.end(), static_cast<std::intptr_t>(s)));
        });
    }
}

bool rawConnection::send(std::string_view bytes)
{
    socketHandle s = toSocket(socket_);
    while (!bytes.empty()) {
        if (server_.stopping())
            return false;
        // The cap of 1 MiB keeps the length within an int; the loop sends the rest, also after a
        // partial send.
        int n = ::send(s, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), sendFlags);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return !server_.stopping();
}

bool rawConnection::pause(std::chrono::milliseconds delay)
{
    std::unique_lock lock(server_.mutex_);
    // True after the full delay, false as soon as the server stops.
    return !server_.wake_.wait_for(lock, delay, [this] { return server_.stopping(); });
}

// Keeps the connection open and quiet until the server's destructor wakes it.
void rawConnection::hold()
{
    std::unique_lock lock(server_.mutex_);
    server_.wake_.wait(lock, [this] { return server_.stopping(); });
}

rawTestServer::script rawTestServer::sendThenHold(std::string bytes)
{
    return [bytes = std::move(bytes)](rawConnection& c) {
        // The client is left waiting on an open connection, not told of an end.
        if (c.send(bytes))
            c.hold();
    };
}

rawTestServer::script rawTestServer::sendThenClose(std::string bytes)
{
    // The worker closes the connection once the script returns.
    return [bytes = std::move(bytes)](rawConnection& c) { c.send(bytes); };
}

rawTestServer::script rawTestServer::trickle(std::string head, std::string body, std::chrono::milliseconds every)
{
    return [head = std::move(head), body = std::move(body), every](rawConnection& c) {
        if (!c.send(head))
            return;
        // One byte per pause: a body of 10 bytes at 50 ms takes at least 500 ms. It ends early
        // when the client leaves or the server stops.
        for (char ch : body)
            if (!c.pause(every) || !c.send(std::string_view(&ch, 1)))
                return;
    };
}

rawTestServer::script rawTestServer::silent()
{
    return [](rawConnection& c) { c.hold(); };
}

std::string rawTestServer::head(int status, const headerList& headers, long long contentLength)
{
    std::string h = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const auto& [key, value] : headers)
        h += key + ": " + value + "\r\n";
    // A negative length leaves the header out. The length is not checked against any body, so a
    // test can announce more bytes than it sends.
    if (contentLength >= 0)
        h += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    return h + "\r\n";
}

} // namespace sorvan::test
