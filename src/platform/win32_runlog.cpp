// Windows pieces of the run's log: the file (a handle no child inherits, which a running client
// would otherwise keep and so block the log's rename and removal), local time, the per-user
// folder, the system's version, and on an unhandled exception a last line and a minidump.

#include "platform/runlog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "win32_text.h"

#include <dbghelp.h>

namespace sorvan::platform {

namespace logfile {

std::intptr_t create(const std::string& path)
{
    // No security attributes: not inheritable. Others may read it while the run writes it.
    HANDLE h = CreateFileW(sysPath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    return reinterpret_cast<std::intptr_t>(h);
}

bool write(std::intptr_t handle, std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD n = 0;
        const DWORD chunk = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size());
        if (!WriteFile(reinterpret_cast<HANDLE>(handle), bytes.data(), chunk, &n, nullptr) || n == 0)
            return false;
        bytes.remove_prefix(n);
    }
    return true;
}

void close(std::intptr_t handle)
{
    if (handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}

localTime breakDown(std::int64_t seconds)
{
    const __time64_t t = seconds;
    std::tm tm{};
    _localtime64_s(&tm, &t);
    std::tm copy = tm;
    const long offset = static_cast<long>(_mkgmtime64(&copy) - t);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset};
}

namespace {

// Everything the crash hook needs, made while the process was still sound: the log's handle,
// the dump's path, and dbghelp's writer (loaded now: loading a library in a crashed process may
// deadlock on the loader's lock).
HANDLE crashLog = INVALID_HANDLE_VALUE;
wchar_t dumpPath[1024];
using miniDumpWriter = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                     PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
miniDumpWriter writeMiniDump = nullptr;
volatile LONG crashing = 0;

void writeRaw(const char* text)
{
    DWORD n = 0;
    WriteFile(crashLog, text, static_cast<DWORD>(std::strlen(text)), &n, nullptr);
}

void recordCrash(EXCEPTION_POINTERS* info, const char* what)
{
    if (InterlockedExchange(&crashing, 1) != 0 || crashLog == INVALID_HANDLE_VALUE)
        return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    char line[512];
    const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
    std::snprintf(line, sizeof line,
                  "%04u-%02u-%02u %02u:%02u:%02u.%03u crash: %s, exception code 0x%08lX at address %p; the launcher "
                  "ends here",
                  now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, what,
                  record ? static_cast<unsigned long>(record->ExceptionCode) : 0ul,
                  record ? record->ExceptionAddress : nullptr);
    writeRaw(line);
    if (!writeMiniDump) {
        writeRaw("; no minidump (dbghelp.dll missing)\n");
        return;
    }
    HANDLE dump = CreateFileW(dumpPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (dump == INVALID_HANDLE_VALUE) {
        writeRaw("; the minidump could not be created\n");
        return;
    }
    MINIDUMP_EXCEPTION_INFORMATION exception{GetCurrentThreadId(), info, FALSE};
    const BOOL ok = writeMiniDump(GetCurrentProcess(), GetCurrentProcessId(), dump, MiniDumpNormal,
                                  info ? &exception : nullptr, nullptr, nullptr);
    CloseHandle(dump);
    writeRaw(ok ? "; minidump written beside this log (.dmp)\n" : "; the minidump could not be written\n");
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info)
{
    recordCrash(info, "unhandled exception");
    return EXCEPTION_CONTINUE_SEARCH; // the system's own handling follows, as without us
}

[[noreturn]] void onTerminate()
{
    // An escaped C++ exception never reaches the exception filter: the runtime aborts.
    recordCrash(nullptr, "unhandled C++ exception (terminate)");
    std::abort();
}

} // namespace

void catchCrashes(std::intptr_t handle, const std::string& path)
{
    crashLog = reinterpret_cast<HANDLE>(handle);
    const std::wstring dump = sysPath(path + ".dmp");
    if (dump.size() < sizeof dumpPath / sizeof dumpPath[0])
        std::memcpy(dumpPath, dump.c_str(), (dump.size() + 1) * sizeof(wchar_t));
    if (HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        writeMiniDump =
            reinterpret_cast<miniDumpWriter>(reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    SetUnhandledExceptionFilter(onUnhandledException);
    std::set_terminate(onTerminate);
}

} // namespace logfile

std::string userLogFolder()
{
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, sizeof buffer / sizeof buffer[0]);
    if (n == 0 || n >= sizeof buffer / sizeof buffer[0])
        return {};
    return narrow(std::wstring_view(buffer, n)) + "\\Sorvan\\logs";
}

std::string systemVersion()
{
    std::string out = "Windows";
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // GetVersionEx answers what the manifest claims; the kernel's own call tells the truth.
    using getVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    if (auto rtlGetVersion =
            ntdll ? reinterpret_cast<getVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                  : nullptr) {
        OSVERSIONINFOW v{};
        v.dwOSVersionInfoSize = sizeof v;
        if (rtlGetVersion(&v) == 0)
            out += " " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
                   std::to_string(v.dwBuildNumber);
    }
    using wineVersion = const char* (*)();
    if (auto wine =
            ntdll ? reinterpret_cast<wineVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                  : nullptr)
        out += std::string(" (Wine ") + wine() + ")";
    SYSTEM_INFO si{};
    GetNativeSystemInfo(&si);
    out += si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? " x86-64" : "";
    return out;
}

} // namespace sorvan::platform
