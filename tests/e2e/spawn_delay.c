/* Test aid for the window tests, preloaded into the launcher (LD_PRELOAD): every posix_spawn
   waits SORVAN_SPAWN_DELAY_MS milliseconds first. The status text posted just before the client
   starts (the update warning) then stays on screen long enough to be photographed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <spawn.h>
#include <stdlib.h>
#include <time.h>

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
                char* const argv[], char* const envp[])
{
    typedef int (*spawnFn)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                           char* const[], char* const[]);
    spawnFn real = (spawnFn)dlsym(RTLD_NEXT, "posix_spawn");
    const char* delay = getenv("SORVAN_SPAWN_DELAY_MS");
    if (delay) {
        long ms = atol(delay);
        struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&t, &t) != 0) {
        }
    }
    return real(pid, path, actions, attr, argv, envp);
}
