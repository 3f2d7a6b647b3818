// The operating-system layer: files, processes, the browser, the taskbar, system fonts and the
// SHA-256 primitive. platform_posix.cpp and platform_win32.cpp implement it; texts are UTF-8 everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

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

    static result<file> openRead(const std::string& path);
    // Created when missing, emptied when present; read and write; mode 0666 (minus umask).
    static result<file> createReadWrite(const std::string& path);

    bool isOpen() const;
    // Bytes read, 0 at the end of the file.
    result<std::size_t> read(void* buffer, std::size_t size);
    status writeAll(const void* data, std::size_t size);
    status close();

private:
    explicit file(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

// Full path of the running executable; empty when the system cannot tell.
std::string executablePath();
// Current working directory; empty when the system cannot tell.
std::string currentDir();

// ---- Processes and the browser -------------------------------------------------------------

// Starts `program` (by its path, as an executable image whatever its extension) with `args`
// after the program's own path, in `workDir` (the current folder when empty), with the launcher's
// environment and the standard streams on the null device. Never through a shell; not waited for.
status startProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir);

// Hands an already parsed web address to the system's handler (the default browser).
status openInBrowser(const std::string& address);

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
