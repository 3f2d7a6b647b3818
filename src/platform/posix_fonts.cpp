// The system's text faces on POSIX systems: matched through fontconfig, their files mapped.

#include "platform/platform.h"

#include <cctype>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fontconfig/fontconfig.h>

namespace sorvan::platform {

namespace {

// Finds up to two installed faces through fontconfig, one for Hangul and one for symbols, and
// hands back their files as read-only memory. systemTextFonts calls matchFont for each set of
// characters; matchFont walks fontconfig's ranked list and gives suitable candidates to mapFont
// until one maps. The bytes of a fontData point into that mapping, which mappedFile unmaps when
// its last shared owner goes, so they are valid only while an owner is held.
struct mappedFile {
    void* base = MAP_FAILED;
    std::size_t size = 0;
    ~mappedFile()
    {
        if (base != MAP_FAILED)
            ::munmap(base, size);
    }
};

// Maps the file rather than reading it: only the pages the glyph rasteriser touches count.
bool mapFont(const std::string& path, int index, const std::string& name, fontData& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // mmap refuses a length of zero, so an empty file is turned down here.
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        return false;
    }
    // If mmap fails, base is MAP_FAILED and the destructor unmaps nothing.
    auto m = std::make_shared<mappedFile>();
    m->size = static_cast<std::size_t>(st.st_size);
    m->base = ::mmap(nullptr, m->size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (m->base == MAP_FAILED)
        return false;
    out.bytes = static_cast<const unsigned char*>(m->base);
    out.size = m->size;
    out.owner = m;
    out.faceIndex = index;
    out.name = name;
    return true;
}

// The best installed face for `lang` (may be empty) that covers every code point of `need`.
bool matchFont(const char* lang, const std::u32string& need, bool bold, fontData& out)
{
    FcPattern* pat = FcPatternCreate();
    if (lang)
        FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    // The two formats only move a face up the ranking; the extension test below does the refusing.
    FcPatternAddString(pat, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
    FcPatternAddString(pat, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("CFF"));
    FcCharSet* cs = FcCharSetCreate();
    for (char32_t c : need)
        FcCharSetAddChar(cs, c);
    FcPatternAddCharSet(pat, FC_CHARSET, cs);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);

    bool found = false;
    FcResult res = FcResultNoMatch;
    // FcFalse keeps the list untrimmed: trimming would drop faces whose characters earlier ones
    // already cover.
    FcFontSet* set = FcFontSort(nullptr, pat, FcFalse, nullptr, &res);
    if (set) {
        for (int i = 0; i < set->nfont && !found; ++i) {
            FcPattern* f = set->fonts[i];
            FcCharSet* have = nullptr;
            if (FcPatternGetCharSet(f, FC_CHARSET, 0, &have) != FcResultMatch)
                continue;
            // Ranking does not promise coverage, so this counts the wanted code points the face
            // lacks: with U+AC00 present and U+D7A3 absent it is 1, and the face is passed over.
            if (FcCharSetSubtractCount(cs, have) != 0)
                continue;
            FcChar8* file = nullptr;
            int index = 0;
            FcChar8* family = nullptr;
            if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch)
                continue;
            FcPatternGetInteger(f, FC_INDEX, 0, &index);
            FcPatternGetString(f, FC_FAMILY, 0, &family);
            std::string path(reinterpret_cast<const char*>(file));
            // ImGui's rasteriser reads TrueType/OpenType only.
            if (path.size() < 4)
                continue;
            std::string ext = path.substr(path.size() - 4);
            for (auto& ch : ext)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (ext != ".ttf" && ext != ".ttc" && ext != ".otf" && ext != ".otc")
                continue;
            // A file that fails to map leaves found false, and the loop tries the next face.
            found = mapFont(path, index, family ? reinterpret_cast<const char*>(family) : path, out);
        }
        FcFontSetDestroy(set);
    }
    FcCharSetDestroy(cs);
    FcPatternDestroy(pat);
    return found;
}

} // namespace

std::vector<fontData> systemTextFonts(bool bold)
{
    std::vector<fontData> fonts;
    if (!FcInit())
        return fonts;
    fontData hangul;
    // "가" and "힣" bound the Hangul syllables block.
    if (matchFont("ko", U"\uAC00\uD7A3", bold, hangul))
        fonts.push_back(hangul);
    fontData symbols;
    const std::u32string marks = U"\u2026\u26A0";
    // One face can win both searches; with the same name and index as the Hangul face it is not
    // added twice.
    if (matchFont(nullptr, marks, bold, symbols) &&
        (fonts.empty() || symbols.name != fonts.front().name || symbols.faceIndex != fonts.front().faceIndex))
        fonts.push_back(symbols);
    return fonts;
}

} // namespace sorvan::platform
