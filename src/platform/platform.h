// The operating-system layer: files, processes, the browser, server certificates, the taskbar,
// system fonts and the SHA-256 primitive. One file per system and service implements it
// (win32_files.cpp, posix_files.cpp, ...); texts are UTF-8 everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sorvan::platform {

// '\\' on Windows, '/' elsewhere.
char nativeSeparator();

// ---- Files -------------------------------------------------------------------------------

struct entryStatus {
    bool isDir = false;
    bool readOnly = false;
    std::uint64_t size = 0;
};

// Status of any kind of entry, following links. An error when the query fails (nothing there).
result<entryStatus> statPath(const std::string& path);

result<std::string> readWholeFile(const std::string& path);

// Replaces the file's whole content; a missing file is created (owner-writable, readable by all;
// on Windows: not read-only).
status writeWholeFile(const std::string& path, std::string_view data);

// Replaces the file's whole content at once: the data goes to "<path>.tmp" (the installation
// layout's temporary suffix), reaches the disk and is
// renamed over `path`, so that a reader (or a crash) sees the old content or the new one, never a
// part. The temporary file is removed again when a step fails.
status writeFileAtomically(const std::string& path, std::string_view data);

// Puts what was written to the regular file at `path` on the disk: before anything that vouches for
// its bytes (the index of verified files, a launcher's own replacement) is written.
status flushFile(const std::string& path);

// For tests, which cannot cut the power: told in order of each file that `flushFile` put on the
// disk ("flushed") and each that `writeFileAtomically` put in place ("written"), from whichever
// thread did it (several flush at once). Set it while no other thread uses either; an empty one
// stops watching.
void watchDiskOrder(std::function<void(std::string_view what, const std::string& path)> watcher);

// Whether anything stands at `path`, a link not followed (a dangling one included).
bool entryExists(const std::string& path);

// The absolute path of what `path` leads to, every link and junction on the way resolved. An
// error when nothing is there or the system cannot tell.
result<std::string> resolvedPath(const std::string& path);

// Whether something stands at `path` that leads out of `folder` (through a link or a junction,
// itself or on the way), or whose place cannot be told: a folder someone else owns.
bool leadsOutside(const std::string& path, const std::string& folder);

// Removes a file (a read-only mark is cleared first) or an empty folder.
status removeEntry(const std::string& path);

// Clears a read-only mark, when there is one. The Windows rename-over and removal need it.
status clearReadOnly(const std::string& path);

// Renames `from` to `to`, replacing a file named `to`.
status renameReplace(const std::string& from, const std::string& to);

// Creates a folder with every missing ancestor (0755 where modes apply). An existing folder is fine.
status makeDirs(const std::string& path);

// An open file, closed when the object goes away.
class file {
public:
    file() = default;
    file(file&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    file& operator=(file&& other) noexcept
    {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            other.handle_ = -1;
        }
        return *this;
    }
    file(const file&) = delete;
    file& operator=(const file&) = delete;
    ~file() { close(); }

    // A regular file only, links followed: anything else (a FIFO, a device, a folder) is an
    // error, and opening it never blocks.
    static result<file> openRead(const std::string& path);
    // A new empty file for reading and writing, mode 0666 (minus umask). Whatever stood at the
    // name (a file, read-only or not, a link, an empty folder) is removed first, and the file is
    // created exclusively without following links, so it is never something elsewhere.
    static result<file> createFresh(const std::string& path);
    // An existing regular file for reading and writing from its start, never through a link: to
    // go on writing a file after what it holds.
    static result<file> openExisting(const std::string& path);

    bool isOpen() const;
    // Bytes read, 0 at the end of the file.
    result<std::size_t> read(void* buffer, std::size_t size);
    // Bytes read from `offset` on (0 at or past the end); where the next `read` starts is then
    // unspecified.
    result<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t size);
    status writeAll(const void* data, std::size_t size);
    // Waits until what was written is on the disk.
    status flush();
    // Gives this file the permission bits of the regular file at `model`, which it is about to
    // replace, with the owner's write bit added and set-id bits left out. Nothing when `model` is
    // not a regular file, and nothing on Windows, which has no such bits.
    status copyPermissionsFrom(const std::string& model);
    status close();

private:
    explicit file(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

// An exclusive lock shared by every process, on a lock file: a holder in this process or in any
// other excludes the rest. The lock file is created when missing and removed again when the
// holder lets go (or left behind by a holder that was killed; the next holder takes it over).
// A read-only lock file is locked as it is; anything else at the name that cannot be locked (a
// folder, a link) is removed first, and when it cannot be, that is the error.
class fileLock {
public:
    fileLock() = default;
    fileLock(fileLock&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = -1; }
    fileLock& operator=(fileLock&& other) noexcept
    {
        if (this != &other) {
            release();
            handle_ = other.handle_;
            path_ = std::move(other.path_);
            other.handle_ = -1;
        }
        return *this;
    }
    fileLock(const fileLock&) = delete;
    fileLock& operator=(const fileLock&) = delete;
    ~fileLock() { release(); }

    // Never waits: an error of kind busy when another holder has the lock.
    static result<fileLock> acquire(const std::string& path);

    bool held() const { return handle_ != -1; }
    void release();

private:
    fileLock(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    std::intptr_t handle_ = -1;
    std::string path_;
};

// What the index of verified files compares to tell an unchanged file without reading it: a
// regular file's size, times at the file system's full precision (nanoseconds since 1970) and its
// identity on its volume. POSIX: st_size, st_mtim, st_ctim, st_dev and st_ino. Windows: the end of
// file, LastWriteTime and ChangeTime of FILE_BASIC_INFO, and the volume serial number and 128-bit
// file id of FILE_ID_INFO (or those of BY_HANDLE_FILE_INFORMATION where that is missing).
struct statKey {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    std::uint64_t volume = 0;
    std::uint64_t idHigh = 0;
    std::uint64_t idLow = 0;
    bool operator==(const statKey&) const = default;
};

// The facts of a folder that the index needs: its volume (as statKey::volume of the files on it),
// the granularity of the time stamps of files there and the time now by the clock that stamps them.
struct folderClock {
    std::uint64_t volume = 0;
    std::int64_t granularity = 0; // 2 s on FAT-family volumes, else one tick of the system clock (the
                                  // index also reads each file's own times: see timeStampStep)
    std::int64_t now = 0;
};
// The key of a regular file, links followed: an error for anything else, or nothing there.
result<statKey> fileStatKey(const std::string& path);
result<folderClock> folderClockOf(const std::string& folder);

// Current working directory; empty when the system cannot tell.
std::string currentDir();

// ---- The launcher's own executable ---------------------------------------------------------

// Full path of the running executable; empty when the system cannot tell.
std::string executablePath();

// True when `path` names the running executable's file: the same file, however it is spelled.
bool isOwnExecutable(const std::string& path);

// Puts the verified file `from` in the place of `to`, the running executable's file. Windows lets
// a running image be renamed but neither removed nor replaced, so there it first moves aside to
// the first of asideExecutablePath(to, 0...) that is free or can be cleared (what stands there
// goes first: an earlier build, an empty folder, a read-only file); should that fail, the
// ordinary removal and rename are tried and the rename's error is the result. Elsewhere a rename
// over the running file is enough.
status replaceOwnExecutable(const std::string& from, const std::string& to);

// Where replaceOwnExecutable may move a running executable aside: "<path>.old" for `n` 0, else
// "<path>.<n>.old" (n up to installLayout::furtherAsideNames).
std::string asideExecutablePath(const std::string& executable, int n = 0);

// Removes what an update moved aside from this executable's path, if anything; it is free once
// the program that ran from it has ended. A failure is silent. Only where updates move the
// running file aside (Windows): elsewhere a file at those names is none of the launcher's.
void removeAsideExecutable();

// ---- Processes and the browser -------------------------------------------------------------

// Starts `program` (by its path, as an executable image whatever its extension) with `args`
// after the program's own path, in `workDir` (the current folder when empty), with the launcher's
// environment and the standard streams on the null device. Never through a shell; not waited for.
// `watch` learns the process's id once it exists and, should it end while the launcher runs,
// its exit code (from a thread of the platform's; a POSIX child killed by a signal ends with
// 128 + the signal's number, as shells say).
struct processWatch {
    std::function<void(long long pid)> started{};
    std::function<void(long long pid, int exitCode)> ended{};
};
status startProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                    const processWatch& watch = {});

// Hands an already parsed web address to the system's handler (the default browser).
status openInBrowser(const std::string& address);

// ---- Server certificates -------------------------------------------------------------------

// The launcher's own check of an https server's certificate, made before each request on the
// connection, after the TLS library's own check in the handshake. `tlsSession` is that library's
// session as libcurl hands it out (CURLINFO_TLS_SSL_PTR's `internals`; null: none), `host` the
// address's host name or IP address. An error's text is the cause alone ("it has expired ...").
//
// On Windows the system's chain engine checks the chain against the system's own store, the
// dates, the use for servers and the name (an IP address against the certificate's addresses);
// a revoked certificate fails, one whose revocation cannot be learnt (no list or responder named,
// or none answering) passes, as Schannel is told. Elsewhere there is nothing left to check:
// libcurl's OpenSSL has checked all of that but revocation against the system's CA bundle.
status checkServerCertificate(const void* tlsSession, const std::string& host);

// ---- Taskbar -------------------------------------------------------------------------------

// Shows `fraction` (0 to 1) of the work done on the taskbar button of `window` (a GLFWwindow*),
// as Windows programs do while they download; an empty `fraction` takes it away. UI thread only.
// Where the system has no such button this does nothing.
void showTaskbarProgress(void* window, std::optional<float> fraction);

// ---- Fonts -------------------------------------------------------------------------------

// One font face held in memory (file-mapped where the system allows).
struct fontData {
    std::shared_ptr<const void> owner; // keeps `bytes` alive
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    int faceIndex = 0; // face inside a collection (.ttc)
    std::string name;
};

// Faces for the launcher's text, best first: a face with Hangul, then faces that supply symbols
// the first lacks ("…", "⚠"). Empty when the system has none.
std::vector<fontData> systemTextFonts(bool bold);

// ---- SHA-256 -----------------------------------------------------------------------------

class sha256State {
public:
    sha256State();
    ~sha256State();
    sha256State(const sha256State&) = delete;
    sha256State& operator=(const sha256State&) = delete;

    void update(const void* data, std::size_t size);
    std::array<std::uint8_t, 32> finish();

private:
    void* impl_;
};

} // namespace sorvan::platform
