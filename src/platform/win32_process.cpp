// Windows processes and the browser: the client through CreateProcessW with one command line
// quoted for it, web addresses through the shell.

#include "platform/platform.h"

#include <system_error>
#include <thread>
#include <vector>

#include "base/cmdline.h"
#include "win32_text.h"

#include <objbase.h>
#include <shellapi.h>

namespace sorvan::platform {

status startProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                    const processWatch& watch)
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
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE)
        return error(program + ": " + describe(GetLastError()));

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul;
    si.StartupInfo.hStdOutput = nul;
    si.StartupInfo.hStdError = nul;

    // Only that handle is inherited, whatever else of ours happens to be inheritable: a client that
    // kept one of the launcher's files open (its log) would block that file's rename and removal.
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    std::vector<unsigned char> attrBuf;
    SIZE_T attrSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    if (attrSize) {
        attrBuf.resize(attrSize);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
        if (InitializeProcThreadAttributeList(list, 1, 0, &attrSize)) {
            if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &nul, sizeof nul, nullptr,
                                          nullptr)) {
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
    BOOL ok = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                             dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
    DWORD code = GetLastError();
    if (si.lpAttributeList)
        DeleteProcThreadAttributeList(si.lpAttributeList);
    CloseHandle(nul);
    if (!ok)
        return error(program + ": " + describe(code), errorKind::failure, static_cast<long>(code));
    CloseHandle(pi.hThread);
    if (watch.started)
        watch.started(pi.dwProcessId);
    if (watch.ended) {
        try {
            std::thread([process = pi.hProcess, pid = pi.dwProcessId, ended = watch.ended] {
                DWORD exitCode = 0;
                if (WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &exitCode))
                    ended(pid, static_cast<int>(exitCode));
                CloseHandle(process);
            }).detach();
            return {};
        } catch (const std::system_error&) {
            // No thread to spare: the exit goes unobserved.
        }
    }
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

} // namespace sorvan::platform
