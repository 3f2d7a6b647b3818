// The launcher's own executable on Windows: its path, its identity as a file, and its replacement
// while it runs (a running image can be renamed, not replaced).

#include "platform/platform.h"

#include "base/install_layout.h"
#include "win32_text.h"

namespace sorvan::platform {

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
    HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           0, nullptr);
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
    // A running image can be renamed, but not removed or replaced until its program ends. What
    // stands at an aside name goes first; an earlier build there is still in use only while its
    // program runs. A name that cannot be cleared is passed over for the next, so that nothing
    // left there stops every later update.
    std::string aside;
    for (int n = 0; n <= installLayout::furtherAsideNames && aside.empty(); ++n) {
        std::string candidate = asideExecutablePath(to, n);
        if (!entryExists(candidate) || !removeEntry(candidate))
            aside = std::move(candidate);
    }
    const std::wstring wt = sysPath(to), wa = sysPath(aside);
    if (aside.empty() || !MoveFileExW(wt.c_str(), wa.c_str(), 0)) {
        removeEntry(to);
        return renameReplace(from, to);
    }
    if (auto st = renameReplace(from, to)) {
        MoveFileExW(wa.c_str(), wt.c_str(), 0); // the old file back in its place
        return st;
    }
    return {};
}

void removeAsideExecutable()
{
    const std::string exe = executablePath();
    if (exe.empty())
        return;
    for (int n = 0; n <= installLayout::furtherAsideNames; ++n) {
        const std::string aside = asideExecutablePath(exe, n);
        // Files only: a folder at the name is not one this launcher moved there.
        if (auto st = statPath(aside); st && !st->isDir)
            removeEntry(aside);
    }
}

} // namespace sorvan::platform
