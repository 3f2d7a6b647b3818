// For the Windows platform tests: a fresh scratch folder per test whose name crosses the UTF-16
// boundary, with helpers for files and their read-only marks.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "win32_text.h"

namespace sorvan::test {

using platform::widen;

// Cuts at the last separator of either kind: "C:\a\b.txt" gives "C:\a". A path without one comes
// back whole, since npos as a length takes everything.
inline std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of("\\/")); }

// A fresh scratch folder under the temporary folder, removed afterwards; its name holds Hangul
// and a blank so that every test also crosses the UTF-16 boundary.
class Win32Platform : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t tmp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, tmp);
        std::string base = narrowed(tmp);
        // GetTempPathW ends its answer with a backslash, and the next join brings its own.
        if (!base.empty() && base.back() == '\\')
            base.pop_back();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = base + "\\sorvan 설치 " + info->name() + "-" + std::to_string(GetCurrentProcessId());
        // Process ids are reused, so a folder left by an earlier run may already bear this name.
        removeTree(widen(dir));
        ASSERT_FALSE(platform::makeDirs(dir));
    }
    void TearDown() override { removeTree(widen(dir)); }

    // The first call only measures. The length is passed explicitly, so no terminator is counted,
    // and an empty input gives "".
    static std::string narrowed(const std::wstring& w)
    {
        int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
        std::string s(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
        return s;
    }

    static void removeTree(const std::wstring& path)
    {
        // From 248 characters on (260 - 12), the prefix lifts the MAX_PATH limit. The recursion
        // hands on `path`, not `p`, so the prefix is never added twice.
        std::wstring p = path.size() >= MAX_PATH - 12 ? L"\\\\?\\" + path : path;
        DWORD attrs = GetFileAttributesW(p.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES)
            return;
        // Windows refuses to delete a file or folder that is still marked read-only.
        SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL | (attrs & FILE_ATTRIBUTE_DIRECTORY));
        if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            DeleteFileW(p.c_str());
            return;
        }
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((p + L"\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = fd.cFileName;
                if (name != L"." && name != L"..")
                    removeTree(path + L"\\" + name);
            } while (FindNextFileW(h, &fd));
            // An open search handle would keep the folder in use and its removal from completing.
            FindClose(h);
        }
        RemoveDirectoryW(p.c_str());
    }

    std::string at(const std::string& name) const { return dir + "\\" + name; }

    // A failed ASSERT here returns from this helper only; the calling test runs on.
    static void makeFile(const std::string& path, const std::string& content, bool readOnly = false)
    {
        ASSERT_FALSE(platform::writeWholeFile(path, content));
        if (readOnly) {
            ASSERT_TRUE(SetFileAttributesW(widen(path).c_str(), FILE_ATTRIBUTE_READONLY));
        }
    }

    static bool isReadOnly(const std::string& path)
    {
        DWORD a = GetFileAttributesW(widen(path).c_str());
        // INVALID_FILE_ATTRIBUTES has every bit set, so without the first check a missing file
        // would count as read-only.
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
    }

    // Set in SetUp, without a trailing backslash; at() adds the separator.
    std::string dir;
};

} // namespace sorvan::test
