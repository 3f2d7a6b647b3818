// POSIX processes and the browser: posix_spawn with the standard streams on /dev/null and
// nothing else inherited (the launcher's own files are opened close-on-exec besides), xdg-open
// for web addresses.

#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sorvan::platform {

namespace {

// Waits for a child in the background so that it never lingers as a zombie.
void reapLater(pid_t pid, std::function<void(long long, int)> ended)
{
    try {
        std::thread([pid, ended = std::move(ended)] {
            int st = 0;
            pid_t rc;
            while ((rc = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
            }
            if (rc == pid && ended)
                ended(pid, WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until the launcher exits, which is harmless.
    }
}

status spawn(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
             bool searchPath, const processWatch& watch = {})
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The child changes folder before it executes the program, so a relative program path is
    // resolved here, against our own current folder, as CreateProcess does on Windows.
    std::string image = program;
    if (!searchPath && !workDir.empty() && !program.empty() && program.front() != '/') {
        const std::string here = currentDir();
        if (!here.empty())
            image = here + "/" + program;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Sockets of a concurrent download and the display connection stay with the launcher.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    if (!workDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

    // The child starts with no blocked signals and SIGPIPE at its default, whatever the calling
    // thread or the HTTP library did to them.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                        : posix_spawn(&pid, image.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return error(program + ": " + std::strerror(rc), errorKind::failure, rc);
    if (watch.started)
        watch.started(pid);
    reapLater(pid, watch.ended);
    return {};
}

} // namespace

status startProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                    const processWatch& watch)
{
    return spawn(program, args, workDir, false, watch);
}

status openInBrowser(const std::string& address) { return spawn("xdg-open", {address}, {}, true); }


} // namespace sorvan::platform
