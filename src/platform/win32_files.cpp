// Windows files: CreateFileW and its kin on UTF-16 paths (beyond the classic length limit where
// needed), read-only marks cleared where Windows asks for it, and the inter-process lock.

#include "platform/platform.h"

#include <algorithm>

#include "base/paths.h"
#include "win32_text.h"

namespace sorvan::platform {

namespace {
// "<what>: <the system's description>", with its code.
error ioError(const char* what, DWORD code)
{
    return error(std::string(what) + ": " + describe(code), errorKind::fileSystem, static_cast<long>(code));
}
} // namespace

namespace {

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
        HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
    HANDLE h =
        CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    return error("rename " + from + " " + to + ": " + describe(code), errorKind::fileSystem, static_cast<long>(code));
}

namespace {

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// Creates `p` below its first `root` characters (its drive or share and the separator after it,
// which are never created), ancestors first.
status makeDirsWide(std::wstring p, std::size_t root, const std::string& shown)
{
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
    if (cut > root)
        if (auto st = makeDirsWide(p.substr(0, cut), root, shown))
            return st;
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
    const std::wstring w = sysPath(path);
    // The drive or share as the manifest paths' rule reads it, in UTF-16 units.
    const std::string text = narrow(w);
    std::size_t root = widen(volumeName(text, pathFlavour::windows)).size();
    if (root < w.size() && isSep(w[root]))
        ++root;
    return makeDirsWide(w, root, path);
}

result<file> file::openRead(const std::string& path)
{
    std::wstring w = sysPath(path);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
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

result<file> file::openExisting(const std::string& path)
{
    std::wstring w = sysPath(path);
    // The link itself is opened, not what it leads to, and then refused below.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return sysError("open", path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(h);
        return error("open " + path + ": not a regular file", errorKind::fileSystem);
    }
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
        return error("read: " + describe(code), errorKind::fileSystem, static_cast<long>(code));
    }
    return static_cast<std::size_t>(n);
}

result<std::size_t> file::readAt(std::uint64_t offset, void* buffer, std::size_t size)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(toHandle(handle_), buffer, piece, &n, &at)) {
        DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF)
            return std::size_t{0};
        return error("read: " + describe(code), errorKind::fileSystem, static_cast<long>(code));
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
            return ioError("write", GetLastError());
        p += n;
        size -= n;
    }
    return {};
}

status file::flush()
{
    if (!FlushFileBuffers(toHandle(handle_)))
        return ioError("flush", GetLastError());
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
        return ioError("close", GetLastError());
    return {};
}

// LockFileEx on one byte of the lock file. The handle does not share deletion, so nobody can
// remove or rename the file while anyone has it open: the holder's removal at release succeeds
// only when no contender has it open, and a contender that opened it first keeps a file that
// still carries the name. Opening fails for an instant while a removal is under way; it is tried
// again then. A link at the name is opened as itself, never followed. A read-only lock file is
// locked through a handle that only reads; a folder at the name goes, as before a ".part".
result<fileLock> fileLock::acquire(const std::string& path)
{
    std::wstring w = sysPath(path);
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    constexpr DWORD flags = FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT;
    for (int attempt = 0;; ++attempt) {
        HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, flags, nullptr);
        DWORD code = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (h == INVALID_HANDLE_VALUE && code == ERROR_ACCESS_DENIED) {
            DWORD attrs = attributesOf(w);
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
                if (auto st = removeEntry(path))
                    return error::wrap("lock " + path + ": something else stands at its name", std::move(*st));
                continue;
            }
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY)) {
                h = CreateFileW(w.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
                code = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
            }
        }
        if (h == INVALID_HANDLE_VALUE) {
            if ((code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) && attempt < 20) {
                Sleep(5);
                continue;
            }
            return sysError("lock", path, code);
        }
        OVERLAPPED at{};
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            code = GetLastError();
            CloseHandle(h);
            if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
                return error("lock " + path + ": held by another process", errorKind::busy);
            return sysError("lock", path, code);
        }
        return fileLock(reinterpret_cast<std::intptr_t>(h), path);
    }
}

namespace {

// FILETIME units (100 ns since 1601) as nanoseconds since 1970.
std::int64_t unixNanoseconds(std::int64_t fileTime) { return (fileTime - 116444736000000000LL) * 100; }

// An open handle for asking about an entry's attributes only: nothing is read, nobody is kept
// from writing, renaming or removing it. Folders too.
HANDLE openForQuery(const std::wstring& w)
{
    return CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The volume serial number and the file id, as FILE_ID_INFO has them (the 64-bit serial, the
// 128-bit id); where the system has no FILE_ID_INFO, those of BY_HANDLE_FILE_INFORMATION.
bool identityOf(HANDLE h, statKey& key)
{
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
        std::uint64_t high = 0, low = 0;
        static_assert(sizeof id.FileId.Identifier == 16);
        for (int i = 0; i < 8; ++i) {
            low |= static_cast<std::uint64_t>(id.FileId.Identifier[i]) << (8 * i);
            high |= static_cast<std::uint64_t>(id.FileId.Identifier[8 + i]) << (8 * i);
        }
        key.volume = id.VolumeSerialNumber;
        key.idHigh = high;
        key.idLow = low;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info))
        return false;
    key.volume = info.dwVolumeSerialNumber;
    key.idHigh = 0;
    key.idLow = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

} // namespace

result<statKey> fileStatKey(const std::string& path)
{
    std::wstring w = sysPath(path);
    if (w.empty())
        return sysError("stat", path, ERROR_PATH_NOT_FOUND);
    HANDLE h = openForQuery(w);
    if (h == INVALID_HANDLE_VALUE)
        return sysError("stat", path, GetLastError());
    statKey key;
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    bool ok = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
              GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) && identityOf(h, key);
    DWORD code = ok ? 0 : GetLastError();
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    if (!ok)
        return sysError("stat", path, code);
    if (standard.Directory || type != FILE_TYPE_DISK)
        return error("stat " + path + ": not a regular file", errorKind::fileSystem);
    key.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    key.modified = unixNanoseconds(basic.LastWriteTime.QuadPart);
    key.changed = unixNanoseconds(basic.ChangeTime.QuadPart);
    return key;
}

result<folderClock> folderClockOf(const std::string& folder)
{
    std::wstring w = sysPath(folder.empty() ? std::string(".") : folder);
    HANDLE h = openForQuery(w);
    if (h == INVALID_HANDLE_VALUE)
        return sysError("stat", folder, GetLastError());
    statKey key;
    wchar_t system[MAX_PATH + 1] = {};
    bool ok = identityOf(h, key);
    DWORD code = ok ? 0 : GetLastError();
    const bool named = GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH + 1);
    CloseHandle(h);
    if (!ok)
        return sysError("stat", folder, code);
    folderClock clock;
    clock.volume = key.volume;
    // FAT, FAT32 and exFAT keep modification times in 2 s steps; NTFS keeps 100 ns, but stamps
    // files from the system time, which moves one tick at a time.
    const std::wstring name = named ? system : L"";
    if (name.rfind(L"FAT", 0) == 0 || name.rfind(L"exFAT", 0) == 0) {
        clock.granularity = 2000000000;
    } else {
        DWORD adjustment = 0, increment = 0;
        BOOL disabled = TRUE;
        clock.granularity = GetSystemTimeAdjustment(&adjustment, &increment, &disabled) && increment > 0
                                ? static_cast<std::int64_t>(increment) * 100
                                : 15625000;
    }
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    clock.now = unixNanoseconds((static_cast<std::int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return clock;
}

result<std::string> resolvedPath(const std::string& path)
{
    HANDLE h = openForQuery(sysPath(path));
    if (h == INVALID_HANDLE_VALUE)
        return sysError("resolve", path, GetLastError());
    std::wstring buf(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    }
    const DWORD code = n == 0 || n >= buf.size() ? GetLastError() : 0;
    CloseHandle(h);
    if (n == 0 || n >= buf.size())
        return sysError("resolve", path, code ? code : ERROR_PATH_NOT_FOUND);
    buf.resize(n);
    return narrow(plainPath(buf));
}

bool entryExists(const std::string& path) { return attributesOf(sysPath(path)) != INVALID_FILE_ATTRIBUTES; }

void fileLock::release()
{
    if (handle_ == -1)
        return;
    HANDLE h = toHandle(handle_);
    handle_ = -1;
    CloseHandle(h);           // lets go of the lock too
    (void)removeEntry(path_); // refused while a contender has it open: it takes over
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

} // namespace sorvan::platform
