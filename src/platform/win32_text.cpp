// UTF-8 and UTF-16 converted by the system, its error texts, and the wide paths of the Windows
// platform files.

#include "win32_text.h"

namespace sorvan::platform {

std::wstring widen(std::string_view s)
{
    // MultiByteToWideChar treats a zero length as an error, so empty text is answered before the
    // call.
    if (s.empty())
        return {};
    // The first call only measures. The explicit length means n counts no terminator, so the
    // string ends up with exactly the converted units.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(std::wstring_view w)
{
    if (w.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string describe(DWORD code)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores the address of its own buffer in text, hence the
    // cast; LocalFree below must release it.
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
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
    // Covers a code the system has no text for, as well as a message trimmed to nothing.
    if (out.empty())
        out = "error " + std::to_string(code);
    return out;
}

error sysError(const std::string& what, const std::string& path, DWORD code)
{
    return error(what + " " + path + ": " + describe(code), errorKind::fileSystem, static_cast<long>(code));
}

std::wstring sysPath(const std::string& path)
{
    // MAX_PATH is 260, so a path of up to 247 units passes unchanged, slashes included.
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
    // \\server\share\x becomes \\?\UNC\server\share\x; substr(2) drops the two leading
    // backslashes.
    if (w.size() >= 3 && w[0] == L'\\' && w[1] == L'\\' && w[2] != L'?' && w[2] != L'.')
        return L"\\\\?\\UNC\\" + w.substr(2);
    // A long relative path ends here without a prefix, which is valid only before a full path.
    return w;
}

std::wstring plainPath(std::wstring w)
{
    if (w.size() >= 8 && w.compare(0, 4, L"\\\\?\\") == 0 && _wcsnicmp(w.c_str() + 4, L"UNC\\", 4) == 0)
        return L"\\\\" + w.substr(8);
    // In \\?\C:\x the colon is at index 5, giving C:\x; other prefixed forms, such as volume
    // names, stay whole.
    if (w.size() >= 6 && w.compare(0, 4, L"\\\\?\\") == 0 && w[5] == L':')
        return w.substr(4);
    return w;
}

} // namespace sorvan::platform
