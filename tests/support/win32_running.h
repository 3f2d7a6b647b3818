// For the Windows tests: a program started suspended from a given file, so that the file is a
// running image (the system lets it be renamed, but neither removed nor replaced) until end().
#pragma once

#include <windows.h>

#include <string>

namespace sorvan::test {

class runningImage {
public:
    explicit runningImage(const std::string& path)
    {
        std::wstring app(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0)),
                         L'\0');
        MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, app.data(), static_cast<int>(app.size()));
        app.pop_back();
        std::wstring cmd = L"\"" + app + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        started_ = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                                  nullptr, nullptr, &si, &pi_) != 0;
    }
    ~runningImage() { end(); }
    runningImage(const runningImage&) = delete;
    runningImage& operator=(const runningImage&) = delete;

    bool started() const { return started_; }
    void end()
    {
        if (!started_)
            return;
        TerminateProcess(pi_.hProcess, 0);
        WaitForSingleObject(pi_.hProcess, 10000);
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
        started_ = false;
    }

private:
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

} // namespace sorvan::test
