// A connection to the launcher server kept open across the requests of one task (the start
// sequence: server information, manifest, every patch file), so that each request after the
// first costs no new connection and no new slow start.
#pragma once

#include <mutex>

namespace sorvan {

// Holds libcurl's connection cache for a series of `httpGet` calls. A connection that the server
// closed in between is noticed by libcurl and opened anew; each call keeps its own time limit
// and every other rule of `httpGet`. Calls through one session run one at a time (a second
// caller waits); the session outlives every call made through it.
class httpSession {
public:
    httpSession();
    ~httpSession();
    httpSession(const httpSession&) = delete;
    httpSession& operator=(const httpSession&) = delete;

    // For http.cpp: the easy handle whose cache the calls share (a CURL*, null when libcurl could
    // not make one: calls then use a handle of their own), and the lock held for each call.
    void* handle() const { return handle_; }
    std::mutex& busy() { return busy_; }

private:
    void* handle_ = nullptr;
    std::mutex busy_;
};

} // namespace sorvan
