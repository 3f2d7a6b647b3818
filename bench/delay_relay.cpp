// A TCP relay that stands for a network link in the network benchmark (bench/net-bench.sh): it
// accepts on 127.0.0.1:LISTEN_PORT, connects each client to 127.0.0.1:TARGET_PORT and hands every
// byte on in both directions DELAY_MS after it arrived, so that each round trip costs twice the
// delay. A new connection's first bytes leave no earlier than one round trip after it was
// accepted: the handshake that a real link makes the client wait for.
//
//   sorvan-delay-relay LISTEN_PORT TARGET_PORT DELAY_MS
//
// Runs until killed. Each direction of each connection has a reader and a writer thread; at most
// 16 MiB wait in one direction, beyond which the reader waits, as a sender waits for a window.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::size_t readSize = 64 * 1024;
constexpr std::size_t queueLimit = 16 * 1024 * 1024;

struct piece {
    clock_type::time_point due;
    std::string bytes; // empty: the sender closed its side
};

// One direction: bytes read from `from`, written to `to` once due.
class lane {
public:
    lane(int from, int to, std::chrono::milliseconds delay, clock_type::time_point notBefore)
        : from_(from), to_(to), delay_(delay), notBefore_(notBefore)
    {
    }

    void read()
    {
        for (;;) {
            std::string buffer(readSize, '\0');
            const ssize_t n = ::recv(from_, buffer.data(), buffer.size(), 0);
            const auto now = clock_type::now();
            buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return queued_ < queueLimit || stopped_; });
            if (stopped_)
                return;
            queued_ += buffer.size();
            queue_.push_back({std::max(now, notBefore_) + delay_, std::move(buffer)});
            changed_.notify_all();
            if (n <= 0)
                return;
        }
    }

    void write()
    {
        for (;;) {
            piece p;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !queue_.empty(); });
                p = std::move(queue_.front());
                queue_.pop_front();
            }
            std::this_thread::sleep_until(p.due);
            if (p.bytes.empty()) {
                ::shutdown(to_, SHUT_WR);
                return;
            }
            std::size_t sent = 0;
            while (sent < p.bytes.size()) {
                const ssize_t n = ::send(to_, p.bytes.data() + sent, p.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    stop();
                    ::shutdown(from_, SHUT_RD);
                    return;
                }
                sent += static_cast<std::size_t>(n);
            }
            std::lock_guard lock(mutex_);
            queued_ -= p.bytes.size();
            changed_.notify_all();
        }
    }

private:
    void stop()
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

    int from_, to_;
    std::chrono::milliseconds delay_;
    clock_type::time_point notBefore_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<piece> queue_;
    std::size_t queued_ = 0;
    bool stopped_ = false;
};

int connectTo(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

void noDelay(int s)
{
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void relay(int client, int targetPort, std::chrono::milliseconds delay)
{
    const auto accepted = clock_type::now();
    const int server = connectTo(targetPort);
    if (server < 0) {
        ::close(client);
        return;
    }
    noDelay(client);
    noDelay(server);
    // Client to server: nothing leaves before the handshake's round trip is over.
    auto up = std::make_shared<lane>(client, server, delay, accepted + 2 * delay);
    auto down = std::make_shared<lane>(server, client, delay, accepted);
    std::vector<std::thread> threads;
    threads.emplace_back([up] { up->read(); });
    threads.emplace_back([up] { up->write(); });
    threads.emplace_back([down] { down->read(); });
    threads.emplace_back([down] { down->write(); });
    for (auto& t : threads)
        t.join();
    ::close(client);
    ::close(server);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: sorvan-delay-relay LISTEN_PORT TARGET_PORT DELAY_MS\n");
        return 2;
    }
    const int listenPort = std::atoi(argv[1]), targetPort = std::atoi(argv[2]);
    const std::chrono::milliseconds delay(std::atoi(argv[3]));
    std::signal(SIGPIPE, SIG_IGN);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(listenPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 128) != 0) {
        std::perror("sorvan-delay-relay: listen");
        return 1;
    }
    std::printf("relay 127.0.0.1:%d -> 127.0.0.1:%d, %lld ms each way\n", listenPort, targetPort,
                static_cast<long long>(delay.count()));
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        std::thread(relay, client, targetPort, delay).detach();
    }
}
