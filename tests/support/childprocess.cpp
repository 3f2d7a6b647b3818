// Child processes for tests: posix_spawn and waitpid, or CreateProcessW and WaitForSingleObject.

#include "childprocess.h"

#include <cerrno>
#include <stdexcept>

#include "base/cmdline.h"
#include "platform/native_paths.h"
#include "platform/platform.h"

#ifdef _WIN32
#include "win32_text.h"
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
// Starts a program and later ends or collects it through one stored handle: a process HANDLE on
// Windows, a pid elsewhere. The constructor fills handle_, and wait() resets it to -1 before it
// blocks, so a later kill() does nothing and a later wait() returns the stored code.
extern char** environ;
#endif

namespace sorvan::test {

#ifdef _WIN32

using platform::widen;

childProcess::childProcess(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // CreateProcessW takes one command line, not an array, and may write into it, hence the named,
    // writable string.
    std::wstring commandLine = widen(windowsCommandLine(argv));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(widen(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        throw std::runtime_error("cannot start " + program + ": error " + std::to_string(GetLastError()));
    // Only the process handle is needed; it stays open until wait() closes it.
    CloseHandle(pi.hThread);
    handle_ = reinterpret_cast<long long>(pi.hProcess);
}

int childProcess::wait()
{
    if (handle_ == -1)
        return code_;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    handle_ = -1;
    WaitForSingleObject(h, INFINITE);
    DWORD code = 0;
    code_ = GetExitCodeProcess(h, &code) ? static_cast<int>(code) : -1;
    CloseHandle(h);
    return code_;
}

void childProcess::kill()
{
    // wait() then returns 137 here, but -1 on POSIX, where a death by signal is not a normal exit.
    if (handle_ != -1)
        TerminateProcess(reinterpret_cast<HANDLE>(handle_), 137);
}

#else

void childProcess::kill()
{
    if (handle_ != -1)
        ::kill(static_cast<pid_t>(handle_), SIGKILL);
}

childProcess::childProcess(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns the error number itself instead of setting errno.
    if (rc != 0)
        throw std::runtime_error("cannot start " + program + ": error " + std::to_string(rc));
    handle_ = pid;
}

int childProcess::wait()
{
    if (handle_ == -1)
        return code_;
    pid_t pid = static_cast<pid_t>(handle_);
    handle_ = -1;
    int st = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR tries again.
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return code_ = -1;
    code_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return code_;
}

#endif

// Blocks until the child ends; call kill() first for one that would not end by itself.
childProcess::~childProcess() { wait(); }

std::string besideTestProgram(const std::string& name)
{
    return joinPath(parentPath(platform::executablePath()), name);
}

} // namespace sorvan::test
