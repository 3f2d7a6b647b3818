// Tests of the system's text faces on Windows: they parse, and cover Hangul and the status marks.

#include <gtest/gtest.h>

#include <windows.h>

#include <stb/stb_truetype.h>

#include "platform/platform.h"

namespace sorvan::platform {
namespace {

int CALLBACK countOutlineFamily(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM count)
{
    if (!(type & RASTER_FONTTYPE) && lf->lfFaceName[0] != L'@')
        ++*reinterpret_cast<int*>(count);
    return 1;
}

bool hasGlyph(const fontData& f, int codepoint)
{
    stbtt_fontinfo info;
    int offset = stbtt_GetFontOffsetForIndex(f.bytes, f.faceIndex);
    return offset >= 0 && stbtt_InitFont(&info, f.bytes, offset) && stbtt_FindGlyphIndex(&info, codepoint) != 0;
}

// The faces are handed to the glyph rasteriser as bytes: they must parse, the first must draw
// Hangul whenever the system has a Hangul font, and the marks must come from one of them.
TEST(Win32Fonts, SystemFacesParseAndCoverHangulAndTheMarks)
{
    int hangulFamilies = 0;
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTW lf{};
    lf.lfCharSet = HANGUL_CHARSET;
    EnumFontFamiliesExW(dc, &lf, countOutlineFamily, reinterpret_cast<LPARAM>(&hangulFamilies), 0);
    DeleteDC(dc);

    for (bool bold : {false, true}) {
        SCOPED_TRACE(bold ? "bold" : "regular");
        auto fonts = systemTextFonts(bold);
        for (const auto& f : fonts) {
            ASSERT_NE(f.bytes, nullptr);
            ASSERT_GT(f.size, 1000u);
            stbtt_fontinfo info;
            int offset = stbtt_GetFontOffsetForIndex(f.bytes, f.faceIndex);
            ASSERT_GE(offset, 0) << f.name;
            EXPECT_TRUE(stbtt_InitFont(&info, f.bytes, offset)) << f.name;
        }
        if (hangulFamilies > 0) {
            ASSERT_FALSE(fonts.empty());
            EXPECT_TRUE(hasGlyph(fonts[0], 0xAC00) && hasGlyph(fonts[0], 0xD7A3)) << fonts[0].name;
        } else {
            // No Hangul font at all: the launcher falls back on its own, and nothing here claims one.
            for (const auto& f : fonts)
                EXPECT_FALSE(hasGlyph(f, 0xAC00)) << f.name;
        }
        for (int mark : {0x2026, 0x26A0}) {
            bool found = false;
            for (const auto& f : fonts)
                found = found || hasGlyph(f, mark);
            EXPECT_TRUE(found || fonts.empty()) << std::hex << mark;
        }
    }
}

} // namespace
} // namespace sorvan::platform
