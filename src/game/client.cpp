// The installation's client and its "ddraw.ini": where the client is, and the window-mode keys
// rewritten line by line with every other byte kept.

#include "game/client.h"

#include <string_view>

#include "base/utf8.h"
#include "platform/native_paths.h"
#include "platform/platform.h"

namespace sorvan {

namespace {

// The Unicode White_Space property. The byte-order mark U+FEFF is not in it.
bool isWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trimWhiteSpace(std::string_view s)
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [cp, len] = utf8::decode(s, begin);
        if (len == 0 || !isWhiteSpace(cp))
            break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last sequence (at most four bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        auto [cp, len] = utf8::decode(s, start);
        if (len != end - start || !isWhiteSpace(cp))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// Whether `text`, lower-cased by the simple mapping, begins with the ASCII key `key` (lower case).
// Only code points whose lower case is ASCII can match a byte of the key: A-Z, and two others,
// U+0130 (capital I with dot, lower case "i") and U+212A (Kelvin sign, "k"). Every other code
// point above U+007F lower-cases to a code point above U+007F, whose bytes never match the key's.
bool startsWithKeyIgnoringCase(std::string_view text, std::string_view key)
{
    std::size_t i = 0;
    for (char want : key) {
        if (i >= text.size())
            return false;
        auto [cp, len] = utf8::decode(text, i);
        if (len == 0)
            return false;
        char32_t lower = cp;
        if (cp >= 'A' && cp <= 'Z')
            lower = cp + ('a' - 'A');
        else if (cp == 0x0130)
            lower = 'i';
        else if (cp == 0x212A)
            lower = 'k';
        if (lower != static_cast<unsigned char>(want))
            return false;
        i += len;
    }
    return true;
}

// One line of "ddraw.ini" (without its line end), rewritten when it sets one of the two keys.
std::string rewriteDdrawLine(std::string_view body, bool windowed)
{
    const std::string_view test = trimWhiteSpace(body);
    if (startsWithKeyIgnoringCase(test, "windowed="))
        return windowed ? "windowed=true" : "windowed=false";
    if (startsWithKeyIgnoringCase(test, "fullscreen="))
        return windowed ? "fullscreen=false" : "fullscreen=true";
    return std::string(body);
}

// Every line keeps its own end: LF, CR LF or a lone CR. A lone CR ends a line too, so that a file
// with old Mac line ends is not taken as one long line and cut down to a single key line.
std::string rewriteDdraw(std::string_view content, bool windowed)
{
    std::string out;
    out.reserve(content.size() + 16);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = content.find_first_of("\r\n", pos);
        const std::string_view body =
            content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        out += rewriteDdrawLine(body, windowed);
        if (end == std::string_view::npos)
            break;
        std::size_t next = end + 1;
        if (content[end] == '\r' && next < content.size() && content[next] == '\n')
            ++next;
        out.append(content.substr(end, next - end));
        pos = next;
    }
    return out;
}

} // namespace

std::string appDir()
{
    const std::string exe = platform::executablePath();
    if (!exe.empty())
        return cleanPath(parentPath(exe), nativeFlavour());
    return platform::currentDir();
}

std::string findLineageExe(const std::string& folder)
{
    for (const char* name : {"linbin.exe", "lin.bin"}) {
        std::string path = joinPath(folder, name);
        if (platform::statPath(path))
            return path;
    }
    return {};
}

void setDdrawMode(const std::string& path, bool windowed)
{
    auto content = platform::readWholeFile(path);
    if (!content)
        return;
    // A read-only mark keeps the file as it is on every system; on Linux the write bit alone
    // would not stop a launcher that runs as root.
    if (auto st = platform::statPath(path); st && st->readOnly)
        return;
    (void)platform::writeWholeFile(path, rewriteDdraw(*content, windowed));
}

} // namespace sorvan
