// The Windows half of the platform layer: UTF-8 inside the program, UTF-16 at every system call;
// files through CreateFileW, processes through CreateProcessW, fonts through GDI, SHA-256 through CNG,
// the taskbar button's progress through ITaskbarList3.

#include "platform.h"

#include <cstring>
#include <mutex>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <bcrypt.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include "cmdline.h"

namespace sorvan::platform {

namespace {

// ---- Text ----------------------------------------------------------------------------------

std::wstring widen(std::string_view s)
{
    if (s.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(std::wstring_view w)
{
    if (w.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

// The system's own description of an error code, without the trailing line end.
std::string describe(DWORD code)
{
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n && text) {
        std::wstring_view w(text, n);
        while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.'))
            w.remove_suffix(1);
        out = narrow(w);
    }
    if (text)
        LocalFree(text);
    if (out.empty())
        out = "error " + std::to_string(code);
    return out;
}

error sysError(const std::string& what, const std::string& path, DWORD code)
{
    return error(what + " " + path + ": " + describe(code), errorKind::fileSystem);
}

// ---- Paths ---------------------------------------------------------------------------------

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// Length of the root of an absolute path: "C:\" (3), "C:" (2), "\\server\share" and its
// separator, "\\?\..." forms; 0 for a relative path.
std::size_t rootLength(const std::wstring& p)
{
    if (p.size() >= 2 && p[1] == L':')
        return (p.size() >= 3 && isSep(p[2])) ? 3 : 2;
    if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
        std::size_t i = 2;
        if (p.size() >= 4 && (p[2] == L'?' || p[2] == L'.') && isSep(p[3])) {
            // \\?\C:\ or \\?\UNC\server\share
            std::wstring rest = p.substr(4);
            if (rest.size() >= 2 && rest[1] == L':')
                return 4 + ((rest.size() >= 3 && isSep(rest[2])) ? 3 : 2);
            if (rest.size() >= 4 && _wcsnicmp(rest.c_str(), L"UNC", 3) == 0 && isSep(rest[3]))
                i = 8;
            else
                i = 4;
        }
        // server, then share
        for (int part = 0; part < 2; ++part) {
            while (i < p.size() && !isSep(p[i]))
                ++i;
            if (part == 0 && i < p.size())
                ++i;
        }
        return (i < p.size()) ? i + 1 : i;
    }
    return (!p.empty() && isSep(p[0])) ? 1 : 0;
}

// The path as the wide-character API wants it. Absolute paths longer than the classic limit get
// the "\\?\" prefix (which also turns off the system's own clean-up, so '/' becomes '\' here).
std::wstring sysPath(const std::string& path)
{
    std::wstring w = widen(path);
    if (w.size() < MAX_PATH - 12)
        return w;
    if (w.size() >= 4 && w[0] == L'\\' && w[1] == L'\\' && w[2] == L'?' && w[3] == L'\\')
        return w;
    for (auto& c : w)
        if (c == L'/')
            c = L'\\';
    if (w.size() >= 3 && w[1] == L':' && w[2] == L'\\')
        return L"\\\\?\\" + w;
    if (w.size() >= 3 && w[0] == L'\\' && w[1] == L'\\' && w[2] != L'?' && w[2] != L'.')
        return L"\\\\?\\UNC\\" + w.substr(2);
    return w;
}

// Drops a "\\?\" prefix that the system may hand back, so that paths look as the player knows them.
std::wstring plainPath(std::wstring w)
{
    if (w.size() >= 8 && w.compare(0, 4, L"\\\\?\\") == 0 && _wcsnicmp(w.c_str() + 4, L"UNC\\", 4) == 0)
        return L"\\\\" + w.substr(8);
    if (w.size() >= 6 && w.compare(0, 4, L"\\\\?\\") == 0 && w[5] == L':')
        return w.substr(4);
    return w;
}

DWORD attributesOf(const std::wstring& w) { return GetFileAttributesW(w.c_str()); }

// Clears FILE_ATTRIBUTE_READONLY; reports whether it was set (so that a caller can put it back).
bool dropReadOnly(const std::wstring& w, DWORD attrs)
{
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY))
        return false;
    DWORD rest = attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    return SetFileAttributesW(w.c_str(), rest ? rest : FILE_ATTRIBUTE_NORMAL) != 0;
}

HANDLE toHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Windows refuses write access to a read-only file; Wine run by root would not, since it leaves
// the check to the host's permission bits. Refuse it here in the same words on both.
status refuseReadOnly(const std::wstring& w, const std::string& path)
{
    DWORD attrs = attributesOf(w);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) && !(attrs & FILE_ATTRIBUTE_DIRECTORY))
        return sysError("open", path, ERROR_ACCESS_DENIED);
    return {};
}

} // namespace

char nativeSeparator() { return '\\'; }

// ---- Files ---------------------------------------------------------------------------------

result<entryStatus> statPath(const std::string& path)
{
    std::wstring w = sysPath(path);
    if (w.empty())
        return sysError("stat", path, ERROR_PATH_NOT_FOUND);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data))
        return sysError("stat", path, GetLastError());
    entryStatus s;
    DWORD attrs = data.dwFileAttributes;
    std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link: the status is that of what it points to.
        HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return sysError("stat", path, GetLastError());
        BY_HANDLE_FILE_INFORMATION info{};
        BOOL ok = GetFileInformationByHandle(h, &info);
        DWORD code = GetLastError();
        CloseHandle(h);
        if (!ok)
            return sysError("stat", path, code);
        attrs = info.dwFileAttributes;
        size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
    s.isDir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    s.readOnly = (attrs & FILE_ATTRIBUTE_READONLY) != 0;
    s.size = s.isDir ? 0 : size;
    return s;
}

status writeWholeFile(const std::string& path, std::string_view data)
{
    std::wstring w = sysPath(path);
    if (auto st = refuseReadOnly(w, path))
        return st;
    // OPEN_ALWAYS and an explicit truncation rather than CREATE_ALWAYS, which refuses hidden or
    // system files.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return sysError("open", path, GetLastError());
    if (!SetEndOfFile(h)) {
        DWORD code = GetLastError();
        CloseHandle(h);
        return sysError("truncate", path, code);
    }
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(h, data.data() + done, piece, &n, nullptr)) {
            DWORD code = GetLastError();
            CloseHandle(h);
            return sysError("write", path, code);
        }
        done += n;
    }
    if (!CloseHandle(h))
        return sysError("close", path, GetLastError());
    return {};
}

status clearReadOnly(const std::string& path)
{
    std::wstring w = sysPath(path);
    DWORD attrs = attributesOf(w);
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return sysError("attributes", path, GetLastError());
    if ((attrs & FILE_ATTRIBUTE_READONLY) && !dropReadOnly(w, attrs))
        return sysError("attributes", path, GetLastError());
    return {};
}

status removeEntry(const std::string& path)
{
    std::wstring w = sysPath(path);
    DWORD attrs = attributesOf(w);
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return sysError("remove", path, GetLastError());
    // DeleteFileW and RemoveDirectoryW both refuse an entry marked read-only.
    bool wasReadOnly = dropReadOnly(w, attrs);
    BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str());
    if (ok)
        return {};
    DWORD code = GetLastError();
    if (wasReadOnly)
        SetFileAttributesW(w.c_str(), attrs);
    return sysError("remove", path, code);
}

status renameReplace(const std::string& from, const std::string& to)
{
    std::wstring wf = sysPath(from);
    std::wstring wt = sysPath(to);
    // Windows refuses to replace a read-only file (Wine does not): clear the mark first, and put
    // it back when the move fails.
    DWORD attrs = attributesOf(wt);
    bool wasReadOnly = false;
    if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY))
        wasReadOnly = dropReadOnly(wt, attrs);
    if (MoveFileExW(wf.c_str(), wt.c_str(), MOVEFILE_REPLACE_EXISTING))
        return {};
    DWORD code = GetLastError();
    if (wasReadOnly)
        SetFileAttributesW(wt.c_str(), attrs);
    return error("rename " + from + " " + to + ": " + describe(code), errorKind::fileSystem);
}

namespace {

status makeDirsWide(const std::wstring& in, const std::string& shown)
{
    std::wstring p = in;
    std::size_t root = rootLength(p);
    while (p.size() > root && isSep(p.back()))
        p.pop_back();
    if (p.size() <= root) // a drive or share root: nothing to create
        return {};
    DWORD attrs = attributesOf(p);
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        if (attrs & FILE_ATTRIBUTE_DIRECTORY)
            return {};
        return sysError("mkdir", shown, ERROR_DIRECTORY);
    }
    std::size_t cut = p.size();
    while (cut > root && !isSep(p[cut - 1]))
        --cut;
    if (cut > root || (cut == root && root > 0)) {
        std::wstring parent = p.substr(0, cut);
        if (parent.size() > root)
            if (auto st = makeDirsWide(parent, shown))
                return st;
    }
    if (!CreateDirectoryW(p.c_str(), nullptr)) {
        DWORD code = GetLastError();
        DWORD now = attributesOf(p);
        if (code == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY))
            return {};
        return sysError("mkdir", narrow(plainPath(p)), code);
    }
    return {};
}

} // namespace

status makeDirs(const std::string& path)
{
    if (path.empty())
        return {};
    return makeDirsWide(sysPath(path), path);
}

result<file> file::openRead(const std::string& path)
{
    std::wstring w = sysPath(path);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return sysError("open", path, GetLastError());
    // Reserved names ("nul", "con", "com1"...) open devices in any folder; a read from the
    // console would wait for ever.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return error("open " + path + ": not a regular file", errorKind::fileSystem);
    }
    return file(reinterpret_cast<std::intptr_t>(h));
}

result<file> file::createFresh(const std::string& path)
{
    std::wstring w = sysPath(path);
    (void)removeEntry(path);
    // CREATE_NEW fails on any entry still at the name, a link included: nothing is followed.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return sysError("open", path, GetLastError());
    return file(reinterpret_cast<std::intptr_t>(h));
}

bool file::isOpen() const { return handle_ != -1; }

result<std::size_t> file::read(void* buffer, std::size_t size)
{
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(toHandle(handle_), buffer, piece, &n, nullptr)) {
        DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE)
            return std::size_t{0};
        return error("read: " + describe(code), errorKind::fileSystem);
    }
    return static_cast<std::size_t>(n);
}

status file::writeAll(const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(toHandle(handle_), p, piece, &n, nullptr))
            return error("write: " + describe(GetLastError()), errorKind::fileSystem);
        p += n;
        size -= n;
    }
    return {};
}

status file::copyPermissionsFrom(const std::string&) { return {}; }

status file::close()
{
    if (handle_ == -1)
        return {};
    HANDLE h = toHandle(handle_);
    handle_ = -1;
    if (!CloseHandle(h))
        return error("close: " + describe(GetLastError()), errorKind::fileSystem);
    return {};
}

// LockFileEx on one byte of the lock file. The handle does not share deletion, so nobody can
// remove or rename the file while anyone has it open: the holder's removal at release succeeds
// only when no contender has it open, and a contender that opened it first keeps a file that
// still carries the name. Opening fails for an instant while a removal is under way; it is tried
// again then.
result<fileLock> fileLock::acquire(const std::string& path)
{
    std::wstring w = sysPath(path);
    for (int attempt = 0;; ++attempt) {
        HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            if ((code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) && attempt < 20) {
                Sleep(5);
                continue;
            }
            return sysError("lock", path, code);
        }
        OVERLAPPED at{};
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            DWORD code = GetLastError();
            CloseHandle(h);
            if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
                return error("lock " + path + ": held by another process", errorKind::busy);
            return sysError("lock", path, code);
        }
        return fileLock(reinterpret_cast<std::intptr_t>(h), path);
    }
}

void fileLock::release()
{
    if (handle_ == -1)
        return;
    HANDLE h = toHandle(handle_);
    handle_ = -1;
    CloseHandle(h); // lets go of the lock too
    DeleteFileW(sysPath(path_).c_str()); // refused while a contender has it open: it takes over
}

std::string executablePath()
{
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return {};
        if (n < buf.size()) {
            buf.resize(n);
            return narrow(plainPath(buf));
        }
        if (buf.size() >= 32768 * 2)
            return {};
        buf.resize(buf.size() * 2);
    }
}

namespace {

// The volume and file number of the file at `w`, as the system identifies it.
bool fileIdentity(const std::wstring& w, BY_HANDLE_FILE_INFORMATION& info)
{
    // No access asked for and every sharing allowed: this opens even a running image.
    HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok != 0;
}

} // namespace

bool isOwnExecutable(const std::string& path)
{
    const std::string own = executablePath();
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    return !own.empty() && fileIdentity(sysPath(own), a) && fileIdentity(sysPath(path), b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

status replaceOwnExecutable(const std::string& from, const std::string& to)
{
    // A running image can be renamed, but not removed or replaced until its program ends. The
    // aside file of an earlier update goes first; it is still in use only while that program runs.
    const std::string aside = asideExecutablePath(to);
    const std::wstring wt = sysPath(to), wa = sysPath(aside);
    removeEntry(aside);
    if (!MoveFileExW(wt.c_str(), wa.c_str(), 0)) {
        removeEntry(to);
        return renameReplace(from, to);
    }
    if (auto st = renameReplace(from, to)) {
        MoveFileExW(wa.c_str(), wt.c_str(), 0); // the old file back in its place
        return st;
    }
    return {};
}

std::string currentDir()
{
    DWORD need = GetCurrentDirectoryW(0, nullptr);
    for (int attempt = 0; need && attempt < 4; ++attempt) {
        std::wstring buf(need, L'\0');
        DWORD n = GetCurrentDirectoryW(need, buf.data());
        if (n == 0)
            return {};
        if (n < need) {
            buf.resize(n);
            return narrow(plainPath(buf));
        }
        need = n + 1; // changed in between: try again with the new size
    }
    return {};
}

// ---- Processes and the browser -------------------------------------------------------------

status startProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir)
{
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring commandLine = widen(windowsCommandLine(argv));
    std::wstring application = widen(program);
    std::wstring dir = widen(workDir);

    // The child's standard streams: one inheritable handle on the null device.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &sa, OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE)
        return error(program + ": " + describe(GetLastError()));

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul;
    si.StartupInfo.hStdOutput = nul;
    si.StartupInfo.hStdError = nul;

    // Only that handle is inherited, whatever else of ours happens to be inheritable.
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    std::vector<unsigned char> attrBuf;
    SIZE_T attrSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    if (attrSize) {
        attrBuf.resize(attrSize);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
        if (InitializeProcThreadAttributeList(list, 1, 0, &attrSize)) {
            if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &nul, sizeof nul,
                                          nullptr, nullptr)) {
                si.lpAttributeList = list;
                si.StartupInfo.cb = sizeof(STARTUPINFOEXW);
                flags |= EXTENDED_STARTUPINFO_PRESENT;
            } else {
                DeleteProcThreadAttributeList(list);
            }
        }
    }
    if (!(flags & EXTENDED_STARTUPINFO_PRESENT))
        si.StartupInfo.cb = sizeof(STARTUPINFOW);

    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                             nullptr, dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
    DWORD code = GetLastError();
    if (si.lpAttributeList)
        DeleteProcThreadAttributeList(si.lpAttributeList);
    CloseHandle(nul);
    if (!ok)
        return error(program + ": " + describe(code));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

status openInBrowser(const std::string& address)
{
    // The shell may hand the address to a COM-based handler: this thread needs COM.
    static thread_local const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    (void)com;
    std::wstring w = widen(address);
    auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (rc <= 32)
        return error(address + ": " + describe(static_cast<DWORD>(GetLastError() ? GetLastError() : rc)));
    return {};
}

// ---- Taskbar -------------------------------------------------------------------------------

namespace {

// The taskbar's list object of this (the UI) thread, made once; null when the shell has none.
ITaskbarList3* taskbarList()
{
    static thread_local ITaskbarList3* list = [] {
        static const CLSID taskbarListClass = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
        static const IID taskbarList3 = {0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};
        (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        ITaskbarList3* made = nullptr;
        if (FAILED(CoCreateInstance(taskbarListClass, nullptr, CLSCTX_INPROC_SERVER, taskbarList3,
                                    reinterpret_cast<void**>(&made))) ||
            !made)
            return static_cast<ITaskbarList3*>(nullptr);
        if (FAILED(made->HrInit())) {
            made->Release();
            return static_cast<ITaskbarList3*>(nullptr);
        }
        return made;
    }();
    return list;
}

} // namespace

void showTaskbarProgress(void* window, std::optional<float> fraction)
{
    HWND hwnd = window ? glfwGetWin32Window(static_cast<GLFWwindow*>(window)) : nullptr;
    ITaskbarList3* list = hwnd ? taskbarList() : nullptr;
    if (!list)
        return;
    // The outcome is not looked at: before the button exists the calls fail, and the next
    // change of the bar, a fifteenth of a second later, tries again.
    if (!fraction) {
        (void)list->SetProgressState(hwnd, TBPF_NOPROGRESS);
        return;
    }
    constexpr ULONGLONG steps = 1000;
    const float f = *fraction < 0 ? 0.f : *fraction > 1 ? 1.f : *fraction;
    (void)list->SetProgressValue(hwnd, static_cast<ULONGLONG>(f * steps + 0.5f), steps);
}

// ---- Fonts ---------------------------------------------------------------------------------

namespace {

constexpr DWORD tableTag(char a, char b, char c, char d)
{
    return static_cast<DWORD>(static_cast<unsigned char>(a)) |
           (static_cast<DWORD>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<DWORD>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<DWORD>(static_cast<unsigned char>(d)) << 24);
}

std::uint32_t be32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// A memory DC with one font selected; both go away with it.
class selectedFont {
public:
    selectedFont(const std::wstring& family, bool bold, BYTE charset)
    {
        dc_ = CreateCompatibleDC(nullptr);
        LOGFONTW lf{};
        lf.lfHeight = -32;
        lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
        lf.lfCharSet = charset;
        lf.lfOutPrecision = OUT_OUTLINE_PRECIS;
        lf.lfQuality = ANTIALIASED_QUALITY;
        wcsncpy(lf.lfFaceName, family.c_str(), LF_FACESIZE - 1);
        font_ = CreateFontIndirectW(&lf);
        if (dc_ && font_)
            old_ = SelectObject(dc_, font_);
    }
    ~selectedFont()
    {
        if (dc_ && old_)
            SelectObject(dc_, old_);
        if (font_)
            DeleteObject(font_);
        if (dc_)
            DeleteDC(dc_);
    }
    selectedFont(const selectedFont&) = delete;
    selectedFont& operator=(const selectedFont&) = delete;

    bool ok() const { return dc_ && font_ && old_; }
    HDC dc() const { return dc_; }

    bool covers(const std::u16string& chars) const
    {
        std::vector<WORD> glyphs(chars.size());
        if (GetGlyphIndicesW(dc_, reinterpret_cast<const wchar_t*>(chars.c_str()), static_cast<int>(chars.size()),
                             glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
            return false;
        for (WORD g : glyphs)
            if (g == 0xFFFF || g == 0)
                return false;
        return true;
    }

    // The bytes of the font file behind the selected face: a whole collection with the face's
    // index for a .ttc, else the single font.
    bool take(fontData& out) const
    {
        const DWORD ttcf = tableTag('t', 't', 'c', 'f');
        DWORD size = GetFontData(dc_, ttcf, 0, nullptr, 0);
        bool collection = size != GDI_ERROR && size > 12;
        if (!collection)
            size = GetFontData(dc_, 0, 0, nullptr, 0);
        if (size == GDI_ERROR || size < 12)
            return false;
        auto bytes = std::make_shared<std::vector<unsigned char>>(size);
        if (GetFontData(dc_, collection ? ttcf : 0, 0, bytes->data(), size) != size)
            return false;
        int index = 0;
        if (collection) {
            if (std::memcmp(bytes->data(), "ttcf", 4) != 0)
                return false;
            index = faceInCollection(*bytes);
            if (index < 0)
                return false;
        }
        out.bytes = bytes->data();
        out.size = bytes->size();
        out.owner = std::shared_ptr<const void>(bytes, bytes->data());
        out.faceIndex = index;
        return true;
    }

private:
    // Which face of the collection is selected: the one whose "name" table is the selected one's.
    int faceInCollection(const std::vector<unsigned char>& ttc) const
    {
        const DWORD nameTag = tableTag('n', 'a', 'm', 'e');
        DWORD size = GetFontData(dc_, nameTag, 0, nullptr, 0);
        if (size == GDI_ERROR || size == 0)
            return -1;
        std::vector<unsigned char> name(size);
        if (GetFontData(dc_, nameTag, 0, name.data(), size) != size)
            return -1;
        std::uint32_t faces = be32(&ttc[8]);
        for (std::uint32_t i = 0; i < faces && 12 + 4 * (i + 1) <= ttc.size(); ++i) {
            std::uint32_t dir = be32(&ttc[12 + 4 * i]);
            if (dir + 12 > ttc.size())
                continue;
            std::uint16_t tables = be16(&ttc[dir + 4]);
            for (std::uint16_t t = 0; t < tables; ++t) {
                std::size_t rec = dir + 12 + 16u * t;
                if (rec + 16 > ttc.size())
                    break;
                if (std::memcmp(&ttc[rec], "name", 4) != 0)
                    continue;
                std::uint32_t off = be32(&ttc[rec + 8]), len = be32(&ttc[rec + 12]);
                if (len == size && off + std::size_t(len) <= ttc.size() &&
                    std::memcmp(&ttc[off], name.data(), len) == 0)
                    return static_cast<int>(i);
            }
        }
        return -1;
    }

    HDC dc_ = nullptr;
    HFONT font_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

int CALLBACK collectFamily(const LOGFONTW* lf, const TEXTMETRICW* tm, DWORD type, LPARAM param)
{
    auto* names = reinterpret_cast<std::vector<std::wstring>*>(param);
    // TrueType and OpenType only (the glyph rasteriser reads nothing else): OpenType faces with
    // PostScript outlines do not carry TRUETYPE_FONTTYPE. '@' names are the vertical-writing
    // aliases of the same faces.
    const auto* ntm = reinterpret_cast<const NEWTEXTMETRICEXW*>(tm);
    bool outline = (type & TRUETYPE_FONTTYPE) ||
                   (!(type & RASTER_FONTTYPE) && (ntm->ntmTm.ntmFlags & (NTM_PS_OPENTYPE | NTM_TT_OPENTYPE)));
    if (outline && lf->lfFaceName[0] != L'@') {
        std::wstring name(lf->lfFaceName);
        for (const auto& n : *names)
            if (_wcsicmp(n.c_str(), name.c_str()) == 0)
                return 1;
        names->push_back(name);
    }
    return 1;
}

std::vector<std::wstring> familiesWithCharset(BYTE charset)
{
    std::vector<std::wstring> names;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return names;
    LOGFONTW lf{};
    lf.lfCharSet = charset;
    EnumFontFamiliesExW(dc, &lf, collectFamily, reinterpret_cast<LPARAM>(&names), 0);
    DeleteDC(dc);
    return names;
}

// Puts the names of `preferred` that exist first, in that order, then the rest as the system gave them.
std::vector<std::wstring> preferring(std::vector<std::wstring> names, std::initializer_list<const wchar_t*> preferred)
{
    std::vector<std::wstring> out;
    for (const wchar_t* p : preferred)
        for (auto it = names.begin(); it != names.end(); ++it)
            if (_wcsicmp(it->c_str(), p) == 0) {
                out.push_back(*it);
                names.erase(it);
                break;
            }
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

bool loadFace(const std::wstring& family, bool bold, BYTE charset, const std::u16string& need, fontData& out,
              bool* coversMarks, const std::u16string& marks)
{
    // The names come from the system's own list. Should GDI still map one to another face (it
    // may answer with a localised name), the glyph test below is what counts.
    selectedFont f(family, bold, charset);
    if (!f.ok() || !f.covers(need))
        return false;
    if (!f.take(out))
        return false;
    out.name = narrow(family);
    if (coversMarks)
        *coversMarks = f.covers(marks);
    return true;
}

} // namespace

std::vector<fontData> systemTextFonts(bool bold)
{
    std::vector<fontData> fonts;
    // "가" and "힣" bound the Hangul syllables; "…" and "⚠" are the marks of the status texts.
    const std::u16string hangul = u"\uAC00\uD7A3";
    const std::u16string marks = u"\u2026\u26A0";

    bool hangulHasMarks = false;
    auto korean = preferring(familiesWithCharset(HANGUL_CHARSET),
                             {L"Malgun Gothic", L"\xB9D1\xC740 \xACE0\xB515", L"Noto Sans KR", L"Noto Sans CJK KR",
                              L"NanumGothic", L"Gulim", L"Dotum"});
    for (const auto& family : korean) {
        fontData face;
        if (loadFace(family, bold, HANGUL_CHARSET, hangul, face, &hangulHasMarks, marks)) {
            fonts.push_back(std::move(face));
            break;
        }
    }
    if (fonts.empty() || !hangulHasMarks) {
        auto any = preferring(familiesWithCharset(DEFAULT_CHARSET),
                              {L"Segoe UI Symbol", L"Segoe UI", L"Noto Sans Symbols2", L"DejaVu Sans",
                               L"Arial Unicode MS", L"Symbola"});
        for (const auto& family : any) {
            if (!fonts.empty() && _wcsicmp(widen(fonts.front().name).c_str(), family.c_str()) == 0)
                continue;
            fontData face;
            if (loadFace(family, bold, DEFAULT_CHARSET, marks, face, nullptr, marks)) {
                fonts.push_back(std::move(face));
                break;
            }
        }
    }
    return fonts;
}

// ---- SHA-256 -------------------------------------------------------------------------------

namespace {

struct sha256Algorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    DWORD objectSize = 0;
};

const sha256Algorithm& sha256Provider()
{
    static const sha256Algorithm alg = [] {
        sha256Algorithm a;
        if (BCryptOpenAlgorithmProvider(&a.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
            a.handle = nullptr;
            return a;
        }
        ULONG got = 0;
        if (BCryptGetProperty(a.handle, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&a.objectSize),
                              sizeof a.objectSize, &got, 0) < 0)
            a.objectSize = 0;
        return a;
    }();
    return alg;
}

struct sha256Impl {
    std::vector<unsigned char> object;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

} // namespace

sha256State::sha256State() : impl_(new sha256Impl)
{
    auto* s = static_cast<sha256Impl*>(impl_);
    const auto& alg = sha256Provider();
    if (!alg.handle)
        return;
    s->object.resize(alg.objectSize);
    if (BCryptCreateHash(alg.handle, &s->hash, s->object.empty() ? nullptr : s->object.data(),
                         static_cast<ULONG>(s->object.size()), nullptr, 0, 0) < 0)
        s->hash = nullptr;
}

sha256State::~sha256State()
{
    auto* s = static_cast<sha256Impl*>(impl_);
    if (s->hash)
        BCryptDestroyHash(s->hash);
    delete s;
}

void sha256State::update(const void* data, std::size_t size)
{
    auto* s = static_cast<sha256Impl*>(impl_);
    if (!s->hash)
        return;
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        BCryptHashData(s->hash, const_cast<PUCHAR>(p), piece, 0);
        p += piece;
        size -= piece;
    }
}

std::array<std::uint8_t, 32> sha256State::finish()
{
    std::array<std::uint8_t, 32> out{};
    auto* s = static_cast<sha256Impl*>(impl_);
    if (s->hash) {
        BCryptFinishHash(s->hash, out.data(), static_cast<ULONG>(out.size()), 0);
        BCryptDestroyHash(s->hash);
        s->hash = nullptr;
    }
    return out;
}

} // namespace sorvan::platform
