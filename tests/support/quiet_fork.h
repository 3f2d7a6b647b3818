// fork() for tests whose process runs threads (a test server's): it waits until every other thread
// of the process sleeps, so that the child does not inherit a lock held at the moment of the fork.
// glibc's malloc takes its locks across fork, but a sanitizer's allocator (GCC 12's) does not: a
// server thread still starting up held one, and the child hung at its first allocation.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace sorvan::test {

// True when every thread of this process but the calling one is asleep or stopped.
inline bool otherThreadsAsleep()
{
    const long self = ::syscall(SYS_gettid);
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return true;
    bool asleep = true;
    while (dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.' || std::stol(e->d_name) == self)
            continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::stringstream text;
        text << in.rdbuf();
        const std::string stat = text.str();
        const auto close = stat.rfind(')'); // the name may hold spaces and parentheses
        const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 'S';
        if (state != 'S' && state != 'T' && state != 't' && state != 'I')
            asleep = false;
    }
    ::closedir(tasks);
    return asleep;
}

// fork() once the other threads have been seen asleep twice in a row, or after two seconds.
inline pid_t quietFork()
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    int quiet = 0;
    while (quiet < 2 && std::chrono::steady_clock::now() < deadline) {
        quiet = otherThreadsAsleep() ? quiet + 1 : 0;
        std::this_thread::sleep_for(1ms);
    }
    return ::fork();
}

} // namespace sorvan::test
