// Local paths of manifest entries for both path flavours, so that the Windows rules are tested
// on every system; only the text is looked at, never the file system.

#include "base/paths.h"

#include "base/utf8.h"

#include <algorithm>
#include <iterator>
#include <vector>


namespace sorvan {

namespace {

bool isSep(char c, pathFlavour flavour) { return c == '/' || (flavour == pathFlavour::windows && c == '\\'); }

char sepOf(pathFlavour flavour) { return flavour == pathFlavour::windows ? '\\' : '/'; }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameText(std::string_view a, std::string_view b, pathFlavour flavour)
{
    if (a.size() != b.size())
        return false;
    if (flavour == pathFlavour::posix)
        return a == b;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

// Index just past the element that starts at `i`.
std::size_t elementEnd(std::string_view path, std::size_t i, pathFlavour flavour)
{
    while (i < path.size() && !isSep(path[i], flavour))
        ++i;
    return i;
}

// The elements of `rest` after lexical cleaning. ".." climbs over a real element; at the root it
// vanishes, in a relative path it stays in front.
std::vector<std::string_view> cleanElements(std::string_view rest, bool rooted, pathFlavour flavour)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < rest.size()) {
        if (isSep(rest[i], flavour)) {
            ++i;
            continue;
        }
        std::size_t end = elementEnd(rest, i, flavour);
        std::string_view e = rest.substr(i, end - i);
        i = end;
        if (e == ".")
            continue;
        if (e == "..") {
            if (!out.empty() && out.back() != "..")
                out.pop_back();
            else if (!rooted)
                out.push_back(e);
            continue;
        }
        out.push_back(e);
    }
    return out;
}

struct splitPath {
    std::string volume; // native separators
    bool rooted = false;
    std::vector<std::string_view> elements;
};

std::string render(const splitPath& p, pathFlavour flavour)
{
    std::string out = p.volume;
    if (p.rooted)
        out += sepOf(flavour);
    for (std::size_t i = 0; i < p.elements.size(); ++i) {
        if (i > 0)
            out += sepOf(flavour);
        out.append(p.elements[i]);
    }
    return out;
}

std::string nativeVolume(std::string_view volume, pathFlavour flavour)
{
    std::string v(volume);
    if (flavour == pathFlavour::windows)
        for (char& c : v)
            if (c == '/')
                c = '\\';
    return v;
}

// A share prefix ("\\server\share" and the device forms) stands for a root of its own.
bool isShareVolume(std::string_view volume, pathFlavour flavour)
{
    return volume.size() >= 2 && isSep(volume[0], flavour) && isSep(volume[1], flavour);
}

// Windows turns these names into devices in any folder, with any extension, and quietly drops
// trailing dots and blanks; a colon names a drive or a data stream. Such elements never name a
// plain file inside the folder, so an entry holding one is refused.
bool isWindowsDeviceName(std::string_view e);

bool unsafeWindowsElement(std::string_view e)
{
    if (e.empty())
        return false;
    if (e.back() == '.' || e.back() == ' ')
        return true;
    if (e.find(':') != std::string_view::npos)
        return true;
    return isWindowsDeviceName(e);
}

bool isWindowsDeviceName(std::string_view e)
{
    std::string_view stem = e.substr(0, e.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    std::string lower;
    for (char c : stem)
        lower += asciiLower(c);
    static constexpr std::string_view plain[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (auto name : plain)
        if (lower == name)
            return true;
    if (lower.size() >= 4 && (lower.compare(0, 3, "com") == 0 || lower.compare(0, 3, "lpt") == 0)) {
        std::string_view digit = std::string_view(lower).substr(3);
        if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9')
            return true;
        // Superscript one, two and three in UTF-8 count as digits here too.
        if (digit == "\xc2\xb9" || digit == "\xc2\xb2" || digit == "\xc2\xb3")
            return true;
    }
    return false;
}

bool remainderAcceptable(const std::vector<std::string_view>& elements, std::size_t from, pathFlavour flavour)
{
    if (from >= elements.size() || elements[from] == "..")
        return false;
    if (flavour == pathFlavour::windows)
        for (std::size_t i = from; i < elements.size(); ++i)
            if (unsafeWindowsElement(elements[i]))
                return false;
    return true;
}

// The uppercase of every character of the Basic Multilingual Plane that has one, sorted: NTFS
// names one file by the uppercase of each UTF-16 unit (its $UpCase table, built from these simple
// mappings). Made from Unicode's data when building (cmake/uppercase-table.cmake).
struct casePair {
    char16_t from, to;
};
constexpr casePair uppercaseTable[] = {
#include "uppercase_table.inc"
};

char32_t windowsUppercase(char32_t c)
{
    const auto* end = std::end(uppercaseTable);
    const auto* it =
        std::lower_bound(std::begin(uppercaseTable), end, c, [](const casePair& p, char32_t x) { return p.from < x; });
    return it != end && it->from == c ? it->to : c;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string sameFileKey(std::string_view path, pathFlavour flavour)
{
    if (flavour == pathFlavour::posix)
        return std::string(path);
    std::string key;
    key.reserve(path.size());
    for (std::size_t at = 0; at < path.size();) {
        const utf8::sequence seq = utf8::decode(path, at);
        if (seq.length == 0) { // not text: kept byte for byte
            key += path[at++];
            continue;
        }
        if (seq.codePoint == '/')
            key += '\\';
        else
            appendUtf8(key, windowsUppercase(seq.codePoint));
        at += seq.length;
    }
    return key;
}

std::optional<std::string> windowsNameProblem(std::string_view path)
{
    for (std::size_t from = 0; from <= path.size();) {
        std::size_t end = path.find('/', from);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view e = path.substr(from, end - from);
        from = end + 1;
        if (e.empty() || e == "." || e == "..")
            continue;
        const std::string shown = "\"" + std::string(e) + "\"";
        if (isWindowsDeviceName(e))
            return shown + " is a device name on Windows";
        if (e.back() == '.' || e.back() == ' ')
            return shown + " ends in a dot or a blank, which Windows drops";
        for (char ch : e) {
            const auto c = static_cast<unsigned char>(ch);
            if (c < 0x20 || std::string_view("<>:\"\\|?*").find(ch) != std::string_view::npos)
                return shown + " holds a character Windows refuses in names";
        }
    }
    return std::nullopt;
}

std::string_view volumeName(std::string_view path, pathFlavour flavour)
{
    if (flavour == pathFlavour::posix)
        return {};
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 2 && letter(path[0]) && path[1] == ':')
        return path.substr(0, 2);
    if (path.size() < 2 || !isSep(path[0], flavour) || !isSep(path[1], flavour))
        return {};
    // Device forms: "\\?\C:", "\\.\PhysicalDrive0", "\\?\UNC\server\share".
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && isSep(path[3], flavour)) {
        std::size_t end = elementEnd(path, 4, flavour);
        if (!sameText(path.substr(4, end - 4), "UNC", pathFlavour::windows))
            return path.substr(0, end);
        if (end >= path.size())
            return path;
        end = elementEnd(path, end + 1, flavour); // server
        if (end >= path.size())
            return path;
        end = elementEnd(path, end + 1, flavour); // share
        return path.substr(0, end);
    }
    // "\\server\share"; a malformed one still takes everything up to its second element, so
    // that nothing after it can climb above it.
    std::size_t end = elementEnd(path, 2, flavour);
    if (end >= path.size())
        return path;
    end = elementEnd(path, end + 1, flavour);
    return path.substr(0, end);
}

std::string cleanPath(std::string_view path, pathFlavour flavour)
{
    std::string_view volume = volumeName(path, flavour);
    std::string_view rest = path.substr(volume.size());
    splitPath p;
    p.volume = nativeVolume(volume, flavour);
    p.rooted = (!rest.empty() && isSep(rest[0], flavour)) || isShareVolume(volume, flavour);
    p.elements = cleanElements(rest, p.rooted, flavour);
    std::string out = render(p, flavour);
    return out.empty() ? std::string(".") : out;
}

std::optional<std::string> localPath(std::string_view folder, std::string_view entry, pathFlavour flavour)
{
    // A NUL byte would cut the path short at the system call, so that the ".part" file and its
    // target could become one file, or the folder itself.
    if (entry.find('\0') != std::string_view::npos)
        return std::nullopt;
    const char sep = sepOf(flavour);
    std::string text(entry);
    if (flavour == pathFlavour::windows)
        for (char& c : text)
            if (c == '/')
                c = '\\';

    std::string_view volume = volumeName(folder, flavour);
    std::string_view rest = folder.substr(volume.size());
    splitPath base;
    base.volume = nativeVolume(volume, flavour);
    base.rooted = (!rest.empty() && isSep(rest[0], flavour)) || isShareVolume(volume, flavour);
    base.elements = cleanElements(rest, base.rooted, flavour);

    if (base.volume.empty() && !base.rooted && base.elements.empty()) {
        // The current folder (empty, "." and the like): the entry must be relative by itself.
        if (!volumeName(text, flavour).empty() || (!text.empty() && isSep(text[0], flavour)))
            return std::nullopt;
        auto elements = cleanElements(text, false, flavour);
        if (!remainderAcceptable(elements, 0, flavour))
            return std::nullopt;
        splitPath p;
        p.elements = std::move(elements);
        return render(p, flavour);
    }

    // The entry always goes below the folder: joined after one separator, so a separator or a
    // drive letter at its start is only more text under the folder.
    std::string joined(rest);
    joined += sep;
    joined += text;
    splitPath full;
    full.volume = base.volume;
    full.rooted = base.rooted;
    full.elements = cleanElements(joined, full.rooted, flavour);

    // Strictly inside: the folder's own elements first (the letter case rule of the flavour),
    // then at least one more that does not climb back out.
    if (full.elements.size() <= base.elements.size())
        return std::nullopt;
    for (std::size_t i = 0; i < base.elements.size(); ++i)
        if (!sameText(full.elements[i], base.elements[i], flavour))
            return std::nullopt;
    if (!remainderAcceptable(full.elements, base.elements.size(), flavour))
        return std::nullopt;
    return render(full, flavour);
}

std::string parentPath(std::string_view path, pathFlavour flavour)
{
    std::string_view volume = volumeName(path, flavour);
    std::string_view rest = path.substr(volume.size());
    std::size_t cut = rest.size();
    while (cut > 0 && !isSep(rest[cut - 1], flavour))
        --cut;
    if (cut == 0)
        return std::string(volume);
    std::size_t end = cut - 1;
    while (end > 0 && isSep(rest[end - 1], flavour))
        --end;
    // A root keeps its separator.
    return std::string(volume) + std::string(rest.substr(0, end == 0 ? 1 : end));
}

} // namespace sorvan
