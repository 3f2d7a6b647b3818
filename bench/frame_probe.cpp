// Starts a GUI program and measures it from outside: the time from the start of the process to
// its first frame on screen (the window's pixel (1,1) taking the frame colour) and the CPU it used
// up to then, its memory after that frame, and the CPU ticks it spends over an idle stretch.
//
//   frame_probe <idle seconds> <program> [args...]
// Prints "first_frame_ms=… cpu_ticks_to_frame=… rss_kb=… hwm_kb=… idle_ticks=…" on one line.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads the monotonic clock, so a change of the system time during a run cannot distort a
// measurement. Only the difference between two calls has a meaning.
double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Xlib's default handler ends the process on a protocol error. A window may vanish between being
// listed and being queried, so errors are swallowed here and the failed call's own return value
// lets the polling go on.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// A viewable top-level window whose _NET_WM_PID is `pid`, or 0.
Window findWindow(Display* d, pid_t pid)
{
    static Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count))
        return 0;
    // Only direct children of the root are examined, and the first match ends the loop.
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            // Xlib returns 32-bit property items as an array of unsigned long, even where a long
            // has 64 bits, hence the cast to that type.
            if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
                XWindowAttributes a{};
                if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
                    found = children[i];
            }
            XFree(data);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// Returns the number after `key` in the process's status file, or -1 if no line starts with it.
// The key includes its colon; atol skips the blanks after it and stops at the unit.
long statusKb(pid_t pid, const char* key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// User plus system time of the process in clock ticks, or -1 when its stat file cannot be read.
long cpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold blanks or parentheses, so
    // counting fields is only reliable after the last ')'.
    const auto close = all.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skipping ") " makes the first word read field 3, which is why the loop counts from 3 to
    // reach utime at 14 and stime at 15.
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::atol(field.c_str());
        if (i == 15)
            stime = std::atol(field.c_str());
    }
    return utime + stime;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: frame_probe <idle seconds> <program> [args...]\n");
        return 2;
    }
    const int idle = std::atoi(argv[1]);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "frame_probe: no display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);

    // Taken before the fork, so the result includes creating the process and loading the program.
    const double start = nowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[2], argv + 2);
        // Reached only if execv failed. _exit leaves the exit handlers and stdio buffers copied
        // from the parent alone; the parent then sees an exited child in its polling loop.
        _exit(127);
    }
    double firstFrame = -1;
    long cpuAtFrame = -1;
    Window w = 0;
    while (nowMs() - start < 20000) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "frame_probe: the program exited\n");
            return 1;
        }
        // Once found, the window is kept, and later rounds only read its pixel.
        if (!w)
            w = findWindow(d, pid);
        if (w) {
            if (XImage* img = XGetImage(d, w, 1, 1, 1, 1, AllPlanes, ZPixmap)) {
                const unsigned long p = XGetPixel(img, 0, 0);
                XDestroyImage(img);
                // The match is exact: 16, 18, 24 packed as 0x101218, so it needs a visual with
                // eight bits per channel, red highest and nothing set above it.
                if (p == ((16ul << 16) | (18ul << 8) | 24ul)) {
                    firstFrame = nowMs() - start;
                    cpuAtFrame = cpuTicks(pid);
                    break;
                }
            }
        }
        // The pause bounds the load that polling puts on the machine, and also limits how finely
        // the first frame can be timed.
        usleep(2000);
    }
    if (firstFrame < 0) {
        std::fprintf(stderr, "frame_probe: no frame within 20 s\n");
        kill(pid, SIGKILL);
        return 1;
    }
    // Lets work that follows the first frame settle before memory is read and the idle stretch
    // begins.
    sleep(1);
    const long rss = statusKb(pid, "VmRSS:"), hwm = statusKb(pid, "VmHWM:");
    long ticks = 0;
    if (idle > 0) {
        const long before = cpuTicks(pid);
        sleep(idle);
        ticks = cpuTicks(pid) - before;
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::printf("first_frame_ms=%.1f cpu_ticks_to_frame=%ld rss_kb=%ld hwm_kb=%ld idle_ticks=%ld\n", firstFrame,
                cpuAtFrame, rss, hwm, ticks);
    XCloseDisplay(d);
    return 0;
}
