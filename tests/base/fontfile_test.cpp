// Tests of the font-file reader on made-up fonts and collections: face offsets, table records,
// the face that holds a given table, and the vertical metrics, with files cut short or malformed;
// then on the system's own text faces, against the glyph rasteriser's reading of them.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A private copy of the rasteriser's reader, the one ImGui builds its atlas with.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include "base/fontfile.h"
#include "platform/platform.h"

namespace sorvan::fontfile {
namespace {

std::string be16(unsigned v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

struct tableBytes {
    std::string tag;
    std::string data;
};
using faceTables = std::vector<tableBytes>;

// Every face's table directory first, then the tables' bytes in the same order; a collection's
// header in front when asked for.
std::string fontFile(const std::vector<faceTables>& faces, bool collection)
{
    std::size_t at = collection ? 12 + 4 * faces.size() : 0;
    std::vector<std::size_t> directories;
    for (const auto& f : faces) {
        directories.push_back(at);
        at += 12 + 16 * f.size();
    }
    std::string out;
    if (collection) {
        out = "ttcf" + be32(0x00010000) + be32(static_cast<std::uint32_t>(faces.size()));
        for (std::size_t d : directories)
            out += be32(static_cast<std::uint32_t>(d));
    }
    std::string data;
    for (const auto& f : faces) {
        out += be32(0x00010000) + be16(static_cast<unsigned>(f.size())) + std::string(6, '\0');
        for (const auto& t : f) {
            out += t.tag + be32(0) + be32(static_cast<std::uint32_t>(at + data.size())) +
                   be32(static_cast<std::uint32_t>(t.data.size()));
            data += t.data;
        }
    }
    return out + data;
}

std::string single(const faceTables& face) { return fontFile({face}, false); }
std::string collectionOf(const std::vector<faceTables>& faces) { return fontFile(faces, true); }

// 'head' with its units per em at byte 18, 'hhea' with ascent and descent at bytes 4 and 6.
tableBytes head(unsigned unitsPerEm)
{
    return {"head", std::string(18, '\0') + be16(unitsPerEm) + std::string(34, '\0')};
}
tableBytes hhea(int ascent, int descent)
{
    return {"hhea", be32(0x00010000) + be16(static_cast<std::uint16_t>(ascent)) +
                        be16(static_cast<std::uint16_t>(descent)) + std::string(28, '\0')};
}

// The file with the offset of table record `record` (of the face at 0) replaced.
std::string withTableOffset(std::string file, std::size_t record, std::uint32_t offset)
{
    return file.replace(12 + 16 * record + 8, 4, be32(offset));
}

// The file without its last `cutBy` bytes. They stay in memory behind the view, so that only a
// bounds check can keep the reader from taking them.
bytes view(const std::string& s, std::size_t cutBy = 0)
{
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size() - cutBy};
}

struct offsetCase {
    const char* label;
    std::string file;
    int index;
    std::optional<std::size_t> expected;
};

TEST(FontFile, FaceOffsets)
{
    const std::string two = collectionOf({{{"name", "A"}}, {{"name", "B"}, {"cmap", "C"}}});
    // Count 3, but only two entries before the file ends.
    const std::string shortHeader = "ttcf" + be32(0x00010000) + be32(3) + be32(20) + be32(40);
    const offsetCase cases[] = {
        {"single font", single({{"name", "A"}}), 0, 0},
        {"single font, another face", single({{"name", "A"}}), 1, std::nullopt},
        {"negative index", single({{"name", "A"}}), -1, std::nullopt},
        {"first face of a collection", two, 0, 20},
        {"second face of a collection", two, 1, 20 + 12 + 16},
        {"past the collection's count", two, 2, std::nullopt},
        {"collection, negative index", two, -1, std::nullopt},
        {"entry within the file", shortHeader, 1, 40},
        {"entry past the end of the file", shortHeader, 2, std::nullopt},
        {"'ttcf' too short for a collection header", "ttcf" + be32(0x00010000), 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(faceOffset(view(c.file), c.index), c.expected) << c.label;
}

struct tableCase {
    const char* label;
    std::string file;
    std::size_t face;
    const char* tag;
    std::optional<std::size_t> offset, length;
    std::size_t cutBy = 0;
};

TEST(FontFile, TableRecords)
{
    // Directory 12 + 2 * 16 bytes: "cmap" at 44 (4 bytes), "name" at 48 (6 bytes).
    const std::string font = single({{"cmap", "abcd"}, {"name", "sorvan"}});
    const std::string pair = collectionOf({{{"name", "A"}}, {{"name", "BB"}}});
    const tableCase cases[] = {
        {"first table", font, 0, "cmap", 44, 4},
        {"second table", font, 0, "name", 48, 6},
        {"missing tag", font, 0, "head", std::nullopt, std::nullopt},
        {"tag letters compared exactly", font, 0, "NAME", std::nullopt, std::nullopt},
        {"tag of the wrong length", font, 0, "nam", std::nullopt, std::nullopt},
        {"directory cut short before the record", font, 0, "name", std::nullopt, std::nullopt, 10 + 16},
        {"directory cut short after the record", font, 0, "cmap", 44, 4, 10 + 16},
        {"face beyond the end", font, font.size(), "cmap", std::nullopt, std::nullopt},
        {"record at the file's own header", withTableOffset(font, 1, 0), 0, "name", std::nullopt, std::nullopt},
        // Two directories of 12 + 16 after a 20-byte header, then "A" and "BB".
        {"second face of a collection", pair, 48, "name", 77, 2},
    };
    for (const auto& c : cases) {
        auto t = findTable(view(c.file, c.cutBy), c.face, c.tag);
        ASSERT_EQ(t.has_value(), c.offset.has_value()) << c.label;
        if (t) {
            EXPECT_EQ(t->offset, *c.offset) << c.label;
            EXPECT_EQ(t->length, *c.length) << c.label;
        }
    }
}

struct faceCase {
    const char* label;
    std::string file;
    std::string content;
    std::optional<int> expected;
    std::size_t cutBy = 0;
};

TEST(FontFile, FaceHoldingATable)
{
    const std::string three =
        collectionOf({{{"cmap", "1"}, {"name", "Alpha"}}, {{"cmap", "2"}, {"name", "Beta!"}}, {{"name", "Gamma"}}});
    const faceCase cases[] = {
        {"first face", three, "Alpha", 0},
        {"middle face", three, "Beta!", 1},
        {"last face", three, "Gamma", 2},
        {"same length, other bytes", three, "Beta?", std::nullopt},
        {"a prefix of a table", three, "Beta", std::nullopt},
        {"the last table cut short", three, "Gamma", std::nullopt, 2},
        {"two faces share the table", collectionOf({{{"name", "Same"}}, {{"name", "Same"}}}), "Same", 0},
        {"single font", single({{"name", "Solo"}}), "Solo", 0},
        {"not a font", std::string(16, '\0'), "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(faceWithTable(view(c.file, c.cutBy), "name", view(c.content)), c.expected) << c.label;
}

struct metricsCase {
    const char* label;
    std::string file;
    int index;
    std::optional<verticalMetrics> expected;
    std::size_t cutBy = 0;
};

TEST(FontFile, VerticalMetrics)
{
    const std::string pair = collectionOf({{head(1000), hhea(880, -120)}, {hhea(1900, -500), head(2048)}});
    const metricsCase cases[] = {
        {"single font", single({head(2048), hhea(1854, -434)}), 0, verticalMetrics{2048, 1854, -434}},
        {"first face of a collection", pair, 0, verticalMetrics{1000, 880, -120}},
        {"second face of a collection", pair, 1, verticalMetrics{2048, 1900, -500}},
        {"no such face", pair, 2, std::nullopt},
        {"single font, another face", single({head(2048), hhea(1854, -434)}), 1, std::nullopt},
        {"no 'hhea'", single({head(2048)}), 0, std::nullopt},
        {"no 'head'", single({hhea(1854, -434)}), 0, std::nullopt},
        {"'head' cut short", single({hhea(1854, -434), head(2048)}), 0, std::nullopt, 40},
        {"'hhea' cut short", single({head(2048), hhea(1854, -434)}), 0, std::nullopt, 30},
        {"no units per em", single({head(0), hhea(1854, -434)}), 0, std::nullopt},
        {"ascent not above descent", single({head(2048), hhea(-10, -10)}), 0, std::nullopt},
        {"zeros", std::string(16, '\0'), 0, std::nullopt},
        {"empty", std::string(), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = faceMetrics(view(c.file, c.cutBy), c.index);
        ASSERT_EQ(m.has_value(), c.expected.has_value()) << c.label;
        if (m) {
            EXPECT_EQ(m->unitsPerEm, c.expected->unitsPerEm) << c.label;
            EXPECT_EQ(m->ascent, c.expected->ascent) << c.label;
            EXPECT_EQ(m->descent, c.expected->descent) << c.label;
        }
    }
}

// Real faces, collections among them (the Noto CJK .ttc on Debian): the face found where the
// rasteriser finds it, the same metrics, and the face told apart from the others by its name table.
TEST(FontFile, SystemFacesReadAsTheRasteriserReadsThem)
{
    int checked = 0;
    for (bool bold : {false, true}) {
        for (const auto& f : platform::systemTextFonts(bold)) {
            SCOPED_TRACE(f.name);
            const bytes file(f.bytes, f.size);
            const int offset = stbtt_GetFontOffsetForIndex(f.bytes, f.faceIndex);
            ASSERT_GE(offset, 0);
            EXPECT_EQ(faceOffset(file, f.faceIndex), std::size_t(offset));

            stbtt_fontinfo info;
            ASSERT_TRUE(stbtt_InitFont(&info, f.bytes, offset));
            int ascent = 0, descent = 0, gap = 0;
            stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
            const auto m = faceMetrics(file, f.faceIndex);
            ASSERT_TRUE(m);
            EXPECT_EQ(m->ascent, ascent);
            EXPECT_EQ(m->descent, descent);
            EXPECT_EQ(m->unitsPerEm, (unsigned(f.bytes[info.head + 18]) << 8) | f.bytes[info.head + 19]);

            const auto name = findTable(file, std::size_t(offset), "name");
            ASSERT_TRUE(name);
            EXPECT_EQ(faceWithTable(file, "name", file.subspan(name->offset, name->length)), f.faceIndex);
            ++checked;
        }
    }
    if (checked == 0)
        GTEST_SKIP() << "no system text faces";
}

} // namespace
} // namespace sorvan::fontfile
