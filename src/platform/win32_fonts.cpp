// The system's text faces on Windows: families listed and matched through GDI, their font files'
// bytes taken from GDI as well.

#include "platform/platform.h"

#include <cstring>
#include <vector>

#include "base/fontfile.h"
#include "win32_text.h"

namespace sorvan::platform {

namespace {

constexpr DWORD tableTag(char a, char b, char c, char d)
{
    return static_cast<DWORD>(static_cast<unsigned char>(a)) |
           (static_cast<DWORD>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<DWORD>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<DWORD>(static_cast<unsigned char>(d)) << 24);
}

// A memory DC with one font selected; both go away with it.
class selectedFont {
public:
    selectedFont(const std::wstring& family, bool bold, BYTE charset)
    {
        dc_ = CreateCompatibleDC(nullptr);
        LOGFONTW lf{};
        lf.lfHeight = -32;
        lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
        lf.lfCharSet = charset;
        lf.lfOutPrecision = OUT_OUTLINE_PRECIS;
        lf.lfQuality = ANTIALIASED_QUALITY;
        wcsncpy(lf.lfFaceName, family.c_str(), LF_FACESIZE - 1);
        font_ = CreateFontIndirectW(&lf);
        if (dc_ && font_)
            old_ = SelectObject(dc_, font_);
    }
    ~selectedFont()
    {
        if (dc_ && old_)
            SelectObject(dc_, old_);
        if (font_)
            DeleteObject(font_);
        if (dc_)
            DeleteDC(dc_);
    }
    selectedFont(const selectedFont&) = delete;
    selectedFont& operator=(const selectedFont&) = delete;

    bool ok() const { return dc_ && font_ && old_; }
    HDC dc() const { return dc_; }

    bool covers(const std::u16string& chars) const
    {
        std::vector<WORD> glyphs(chars.size());
        if (GetGlyphIndicesW(dc_, reinterpret_cast<const wchar_t*>(chars.c_str()), static_cast<int>(chars.size()),
                             glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
            return false;
        for (WORD g : glyphs)
            if (g == 0xFFFF || g == 0)
                return false;
        return true;
    }

    // The bytes of the font file behind the selected face: a whole collection with the face's
    // index for a .ttc, else the single font.
    bool take(fontData& out) const
    {
        const DWORD ttcf = tableTag('t', 't', 'c', 'f');
        DWORD size = GetFontData(dc_, ttcf, 0, nullptr, 0);
        bool collection = size != GDI_ERROR && size > 12;
        if (!collection)
            size = GetFontData(dc_, 0, 0, nullptr, 0);
        if (size == GDI_ERROR || size < 12)
            return false;
        auto bytes = std::make_shared<std::vector<unsigned char>>(size);
        if (GetFontData(dc_, collection ? ttcf : 0, 0, bytes->data(), size) != size)
            return false;
        int index = 0;
        if (collection) {
            if (std::memcmp(bytes->data(), "ttcf", 4) != 0)
                return false;
            index = faceInCollection(*bytes);
            if (index < 0)
                return false;
        }
        out.bytes = bytes->data();
        out.size = bytes->size();
        out.owner = std::shared_ptr<const void>(bytes, bytes->data());
        out.faceIndex = index;
        return true;
    }

private:
    // Which face of the collection is selected: the one whose "name" table is the selected one's.
    int faceInCollection(const std::vector<unsigned char>& ttc) const
    {
        const DWORD nameTag = tableTag('n', 'a', 'm', 'e');
        DWORD size = GetFontData(dc_, nameTag, 0, nullptr, 0);
        if (size == GDI_ERROR || size == 0)
            return -1;
        std::vector<unsigned char> name(size);
        if (GetFontData(dc_, nameTag, 0, name.data(), size) != size)
            return -1;
        return fontfile::faceWithTable(ttc, "name", name).value_or(-1);
    }

    HDC dc_ = nullptr;
    HFONT font_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

int CALLBACK collectFamily(const LOGFONTW* lf, const TEXTMETRICW* tm, DWORD type, LPARAM param)
{
    auto* names = reinterpret_cast<std::vector<std::wstring>*>(param);
    // TrueType and OpenType only (the glyph rasteriser reads nothing else): OpenType faces with
    // PostScript outlines do not carry TRUETYPE_FONTTYPE. '@' names are the vertical-writing
    // aliases of the same faces.
    const auto* ntm = reinterpret_cast<const NEWTEXTMETRICEXW*>(tm);
    bool outline = (type & TRUETYPE_FONTTYPE) ||
                   (!(type & RASTER_FONTTYPE) && (ntm->ntmTm.ntmFlags & (NTM_PS_OPENTYPE | NTM_TT_OPENTYPE)));
    if (outline && lf->lfFaceName[0] != L'@') {
        std::wstring name(lf->lfFaceName);
        for (const auto& n : *names)
            if (_wcsicmp(n.c_str(), name.c_str()) == 0)
                return 1;
        names->push_back(name);
    }
    return 1;
}

std::vector<std::wstring> familiesWithCharset(BYTE charset)
{
    std::vector<std::wstring> names;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return names;
    LOGFONTW lf{};
    lf.lfCharSet = charset;
    EnumFontFamiliesExW(dc, &lf, collectFamily, reinterpret_cast<LPARAM>(&names), 0);
    DeleteDC(dc);
    return names;
}

// Puts the names of `preferred` that exist first, in that order, then the rest as the system gave them.
std::vector<std::wstring> preferring(std::vector<std::wstring> names, std::initializer_list<const wchar_t*> preferred)
{
    std::vector<std::wstring> out;
    for (const wchar_t* p : preferred)
        for (auto it = names.begin(); it != names.end(); ++it)
            if (_wcsicmp(it->c_str(), p) == 0) {
                out.push_back(*it);
                names.erase(it);
                break;
            }
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

bool loadFace(const std::wstring& family, bool bold, BYTE charset, const std::u16string& need, fontData& out,
              bool* coversMarks, const std::u16string& marks)
{
    // The names come from the system's own list. Should GDI still map one to another face (it
    // may answer with a localised name), the glyph test below is what counts.
    selectedFont f(family, bold, charset);
    if (!f.ok() || !f.covers(need))
        return false;
    if (!f.take(out))
        return false;
    out.name = narrow(family);
    if (coversMarks)
        *coversMarks = f.covers(marks);
    return true;
}

} // namespace

std::vector<fontData> systemTextFonts(bool bold)
{
    std::vector<fontData> fonts;
    // "가" and "힣" bound the Hangul syllables; "…" and "⚠" are the marks of the status texts.
    const std::u16string hangul = u"\uAC00\uD7A3";
    const std::u16string marks = u"\u2026\u26A0";

    bool hangulHasMarks = false;
    auto korean = preferring(familiesWithCharset(HANGUL_CHARSET),
                             {L"Malgun Gothic", L"\xB9D1\xC740 \xACE0\xB515", L"Noto Sans KR", L"Noto Sans CJK KR",
                              L"NanumGothic", L"Gulim", L"Dotum"});
    for (const auto& family : korean) {
        fontData face;
        if (loadFace(family, bold, HANGUL_CHARSET, hangul, face, &hangulHasMarks, marks)) {
            fonts.push_back(std::move(face));
            break;
        }
    }
    if (fonts.empty() || !hangulHasMarks) {
        auto any =
            preferring(familiesWithCharset(DEFAULT_CHARSET), {L"Segoe UI Symbol", L"Segoe UI", L"Noto Sans Symbols2",
                                                              L"DejaVu Sans", L"Arial Unicode MS", L"Symbola"});
        for (const auto& family : any) {
            if (!fonts.empty() && _wcsicmp(widen(fonts.front().name).c_str(), family.c_str()) == 0)
                continue;
            fontData face;
            if (loadFace(family, bold, DEFAULT_CHARSET, marks, face, nullptr, marks)) {
                fonts.push_back(std::move(face));
                break;
            }
        }
    }
    return fonts;
}

} // namespace sorvan::platform
