// POSIX pieces of the run's log: the file (O_CLOEXEC, so no child inherits it), local time,
// the per-user folder, the system's version, and a last line on a fatal signal.

#include "platform/runlog.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace sorvan::platform {

namespace logfile {

std::intptr_t create(const std::string& path)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool write(std::intptr_t handle, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void close(std::intptr_t handle)
{
    if (handle >= 0)
        ::close(static_cast<int>(handle));
}

localTime breakDown(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_gmtoff};
}

namespace {

// What the signal handler may touch: the descriptor and lines made beforehand (no formatting,
// no allocation, no locks in a handler).
int crashFd = -1;
struct fatalSignal {
    int number;
    const char* line;
};
constexpr fatalSignal fatalSignals[] = {
    {SIGSEGV, "crash: fatal signal SIGSEGV (invalid memory access); the launcher ends here\n"},
    {SIGBUS, "crash: fatal signal SIGBUS (bus error); the launcher ends here\n"},
    {SIGILL, "crash: fatal signal SIGILL (illegal instruction); the launcher ends here\n"},
    {SIGFPE, "crash: fatal signal SIGFPE (arithmetic fault); the launcher ends here\n"},
    {SIGABRT, "crash: fatal signal SIGABRT (aborted); the launcher ends here\n"},
};
// The signal arrives with a broken stack too (endless recursion): its handler runs on its own.
alignas(16) char handlerStack[64 * 1024];

void onFatalSignal(int number)
{
    for (const auto& s : fatalSignals)
        if (s.number == number && crashFd >= 0) {
            // The time stamp is the one thing made here: digits of the clock's seconds.
            char stamp[40] = "unix time ";
            std::size_t at = std::strlen(stamp);
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            char digits[24];
            int n = 0;
            long long v = now.tv_sec;
            do
                digits[n++] = static_cast<char>('0' + v % 10);
            while ((v /= 10) > 0 && n < 20);
            while (n > 0)
                stamp[at++] = digits[--n];
            stamp[at++] = ' ';
            (void)!::write(crashFd, stamp, at);
            (void)!::write(crashFd, s.line, std::strlen(s.line));
        }
    // The process ends as it would have without us (a core dump where the system makes one).
    std::signal(number, SIG_DFL);
    std::raise(number);
}

} // namespace

void catchCrashes(std::intptr_t handle, const std::string&)
{
    crashFd = static_cast<int>(handle);
    stack_t stack{};
    stack.ss_sp = handlerStack;
    stack.ss_size = sizeof handlerStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (const auto& s : fatalSignals)
        sigaction(s.number, &action, nullptr);
}

} // namespace logfile

std::string userLogFolder()
{
    // XDG: a relative $XDG_STATE_HOME is invalid and ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/sorvan/logs";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/sorvan/logs";
    return {};
}

std::string systemVersion()
{
    std::string out;
    utsname u{};
    if (uname(&u) == 0)
        out = std::string(u.sysname) + " " + u.release + " " + u.machine;
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);)
        if (line.starts_with("PRETTY_NAME=")) {
            std::string name = line.substr(12);
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
                name = name.substr(1, name.size() - 2);
            out += (out.empty() ? "" : ", ") + name;
        }
    return out.empty() ? "unknown" : out;
}

} // namespace sorvan::platform
