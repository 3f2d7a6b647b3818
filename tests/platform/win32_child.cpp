// Child program of the Windows process tests: writes down how it was started (command line, what
// CommandLineToArgvW and the C runtime made of it, folders, standard streams, environment) into
// the file named by SORVAN_CHILD_REPORT, so that the test can compare.

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "game/start.h"
#include "platform/platform.h"

namespace {

std::string utf8(const wchar_t* w)
{
    if (!w || !*w)
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(n - 1));
    return s;
}

// "key <length>:<bytes>\n": unambiguous whatever the bytes are.
void field(std::string& out, const std::string& key, const std::string& value)
{
    out += key + " " + std::to_string(value.size()) + ":" + value + "\n";
}

std::string streamKind(DWORD which)
{
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return "none";
    switch (GetFileType(h)) {
    case FILE_TYPE_CHAR: return "char";
    case FILE_TYPE_DISK: return "disk";
    case FILE_TYPE_PIPE: return "pipe";
    default: return "unknown";
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    wchar_t target[32768];
    DWORD n = GetEnvironmentVariableW(L"SORVAN_CHILD_REPORT", target, 32768);
    if (n == 0 || n >= 32768)
        return 2;

    std::string out;
    field(out, "cmdline", utf8(GetCommandLineW()));
    out += "crt " + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i)
        field(out, "arg", utf8(argv[i]));
    int count = 0;
    wchar_t** shell = CommandLineToArgvW(GetCommandLineW(), &count);
    out += "shell " + std::to_string(shell ? count : -1) + "\n";
    for (int i = 0; shell && i < count; ++i)
        field(out, "arg", utf8(shell[i]));
    if (shell)
        LocalFree(shell);
    field(out, "exe", sorvan::platform::executablePath());
    field(out, "cwd", sorvan::platform::currentDir());
    field(out, "appdir", sorvan::appDir());
    field(out, "stdin", streamKind(STD_INPUT_HANDLE));
    field(out, "stdout", streamKind(STD_OUTPUT_HANDLE));
    field(out, "stderr", streamKind(STD_ERROR_HANDLE));
    field(out, "console", GetConsoleWindow() ? "yes" : "no");
    wchar_t marker[256] = {};
    GetEnvironmentVariableW(L"SORVAN_CHILD_MARKER", marker, 256);
    field(out, "marker", utf8(marker));

    // Written beside the target and renamed into place, so that the test never reads half a report.
    std::string final = utf8(target);
    std::string part = final + ".part";
    if (sorvan::platform::writeWholeFile(part, out))
        return 3;
    if (sorvan::platform::renameReplace(part, final))
        return 4;
    return 0;
}
