// Tests of the colour theme: the launcher's fixed colours and its one gold, the dark fallback for
// every other entry, the sizes, delegation of fonts, icons and sizes, the ImGui style it
// produces, and the glyph atlas.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/theme.h"

namespace sorvan {
namespace {

constexpr std::size_t colorCount = static_cast<std::size_t>(styleColor::count);
constexpr std::size_t sizeCount = static_cast<std::size_t>(styleSize::count);

// A base theme that records what it is asked and answers a colour derived from the question.
class recordingTheme final : public theme {
public:
    mutable std::vector<std::pair<styleColor, themeVariant>> asked;
    mutable int fonts = 0, icons = 0, sizes = 0;

    color Color(styleColor id, themeVariant variant) const override
    {
        asked.emplace_back(id, variant);
        return {static_cast<std::uint8_t>(id), 1, variant == themeVariant::dark ? std::uint8_t(2) : std::uint8_t(3), 4};
    }
    std::vector<platform::fontData> Font(textStyle style) const override
    {
        ++fonts;
        lastStyle = style;
        return faces;
    }
    mutable textStyle lastStyle = textStyle::regular;
    themeIcon Icon(std::string_view name) const override
    {
        ++icons;
        return {name, iconShape::radioRing};
    }
    float Size(styleSize) const override
    {
        ++sizes;
        return 42;
    }
    std::vector<platform::fontData> faces;
};

struct fixedCase {
    styleColor id;
    color expected;
};

const fixedCase fixedColors[] = {
    {styleColor::background, {16, 18, 24, 255}},      {styleColor::foreground, {231, 227, 216, 255}},
    {styleColor::primary, {200, 162, 90, 255}},       {styleColor::focus, {200, 162, 90, 255}},
    {styleColor::hyperlink, {200, 162, 90, 255}},     {styleColor::button, {31, 39, 51, 204}},
    {styleColor::inputBackground, {12, 14, 19, 255}}, {styleColor::panelFill, {7, 14, 28, 156}},
    {styleColor::panelStroke, {200, 162, 90, 85}},    {styleColor::hotspotHover, {200, 162, 90, 51}},
};

bool isFixed(styleColor id)
{
    for (const auto& c : fixedColors)
        if (c.id == id)
            return true;
    return false;
}

TEST(SorvanTheme, FixedColoursIgnoreTheVariantAndNeverAskTheBase)
{
    recordingTheme base;
    const sorvanTheme t(base);
    for (const auto& c : fixedColors) {
        for (themeVariant v : {themeVariant::light, themeVariant::dark}) {
            const color got = t.Color(c.id, v);
            EXPECT_EQ(got, c.expected) << int(c.id) << (v == themeVariant::light ? " light" : " dark");
        }
    }
    EXPECT_TRUE(base.asked.empty());
}

TEST(SorvanTheme, EveryOtherEntryGoesToTheBaseInTheDarkVariant)
{
    recordingTheme base;
    const sorvanTheme t(base);
    std::size_t fromBase = 0;
    for (std::size_t i = 0; i < colorCount; ++i) {
        const auto id = static_cast<styleColor>(i);
        if (isFixed(id))
            continue;
        base.asked.clear();
        const color got = t.Color(id, themeVariant::light);
        ASSERT_EQ(base.asked.size(), 1u) << i;
        EXPECT_EQ(base.asked[0].first, id) << i;
        EXPECT_EQ(base.asked[0].second, themeVariant::dark) << i;
        EXPECT_EQ(got, (color{static_cast<std::uint8_t>(i), 1, 2, 4})) << i;
        ++fromBase;
    }
    // The launcher overrides exactly the fixed colours, no more.
    EXPECT_EQ(fromBase, colorCount - std::size(fixedColors));
}

TEST(SorvanTheme, TranslucentGoldsAreTheGold)
{
    const defaultTheme base;
    const sorvanTheme t(base);
    const color gold = t.Color(styleColor::primary, appVariant);
    for (styleColor id :
         {styleColor::focus, styleColor::hyperlink, styleColor::panelStroke, styleColor::hotspotHover}) {
        const color c = t.Color(id, appVariant);
        EXPECT_EQ(withAlpha(c, 255), gold) << int(id);
    }
    EXPECT_EQ(withAlpha(gold, 51), (color{200, 162, 90, 51}));
}

TEST(SorvanTheme, DarkDefaultsShowEvenWhenTheSystemAsksForLight)
{
    const defaultTheme base;
    const sorvanTheme t(base);
    const fixedCase fallbacks[] = {
        {styleColor::overlayBackground, {24, 29, 37, 255}}, // the dialog's panel
        {styleColor::shadow, {0, 0, 0, 102}},               // the shade behind the dialog
        {styleColor::hover, {255, 255, 255, 15}},           // the highlight under the pointer
        {styleColor::inputBorder, {57, 57, 58, 255}},       // the ring of an unchosen radio mark
    };
    for (const auto& c : fallbacks) {
        EXPECT_EQ(t.Color(c.id, themeVariant::light), c.expected) << int(c.id);
        EXPECT_EQ(t.Color(c.id, themeVariant::dark), c.expected) << int(c.id);
        EXPECT_NE(base.Color(c.id, themeVariant::light), c.expected) << int(c.id) << ": light must differ";
    }
    // Every entry the launcher leaves to the base is the base's dark colour, whatever is asked.
    for (std::size_t i = 0; i < colorCount; ++i) {
        const auto id = static_cast<styleColor>(i);
        EXPECT_EQ(t.Color(id, themeVariant::light), t.Color(id, themeVariant::dark)) << i;
        if (!isFixed(id)) {
            EXPECT_EQ(t.Color(id, themeVariant::light), base.Color(id, themeVariant::dark)) << i;
        }
    }
}

TEST(DefaultTheme, EveryEntryHasAValue)
{
    const defaultTheme t;
    // Only the idle hotspot is fully transparent; every other colour shows in both variants.
    for (std::size_t i = 0; i < colorCount; ++i) {
        const auto id = static_cast<styleColor>(i);
        if (id == styleColor::hotspotIdle)
            continue;
        EXPECT_GT(t.Color(id, themeVariant::light).a, 0) << i;
        EXPECT_GT(t.Color(id, themeVariant::dark).a, 0) << i;
    }
    EXPECT_EQ(t.Color(styleColor::hotspotIdle, themeVariant::dark), (color{0, 0, 0, 0}));
    for (std::size_t i = 0; i < sizeCount; ++i)
        EXPECT_GT(t.Size(static_cast<styleSize>(i)), 0) << i;
}

TEST(SorvanTheme, FontsIconsAndSizesAreTheBases)
{
    recordingTheme base;
    const sorvanTheme t(base);
    base.faces.resize(2);
    base.faces[1].name = "symbols";
    const auto faces = t.Font(textStyle::bold);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[1].name, "symbols");
    EXPECT_EQ(base.lastStyle, textStyle::bold);
    EXPECT_EQ(t.Icon("radioButton").shape, iconShape::radioRing);
    EXPECT_EQ(t.Size(styleSize::text), 42);
    EXPECT_EQ(base.fonts, 1);
    EXPECT_EQ(base.icons, 1);
    EXPECT_EQ(base.sizes, 1);

    const defaultTheme real;
    const sorvanTheme launcher(real);
    EXPECT_EQ(launcher.Size(styleSize::text), 14);
    EXPECT_EQ(launcher.Size(styleSize::padding), 4);
    EXPECT_EQ(launcher.Icon("radioButtonChecked").shape, iconShape::radioRingWithDot);
}

TEST(SorvanTheme, SizesOfThePanelHotspotsAndBar)
{
    const defaultTheme base;
    const sorvanTheme t(base);
    const std::pair<styleSize, float> sizes[] = {
        {styleSize::panelStroke, 1},       {styleSize::panelRadius, 12},       {styleSize::hotspotRadius, 8},
        {styleSize::progressBarHeight, 3}, {styleSize::progressCaptionGap, 4}, {styleSize::progressCaptionText, 12},
    };
    for (const auto& [id, units] : sizes)
        EXPECT_EQ(t.Size(id), units) << int(id);
    // The caption is the text size times 6/7, as a float: 12 units beside 14.
    EXPECT_EQ(t.Size(styleSize::progressCaptionText) / t.Size(styleSize::text), 6.f / 7);
}

TEST(SorvanTheme, AppliedStyleCarriesTheColoursAndTheShade)
{
    const defaultTheme base;
    const sorvanTheme t(base);
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiStyle style;
    applyTheme(t, style, 2);
    auto same = [](ImVec4 got, color want) {
        return got.x == want.r / 255.f && got.y == want.g / 255.f && got.z == want.b / 255.f && got.w == want.a / 255.f;
    };
    EXPECT_TRUE(same(style.Colors[ImGuiCol_ModalWindowDimBg], {0, 0, 0, 102}));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_Text], {231, 227, 216, 255}));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_PopupBg], {24, 29, 37, 255}));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_Button], {31, 39, 51, 204}));
    EXPECT_EQ(style.ItemSpacing.y, 8); // the 4-unit spacing at a content scale of 2
    ImGui::DestroyContext(ctx);
}

// ---- Glyph atlas -----------------------------------------------------------------------------

class GlyphAtlas : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (base.Font(textStyle::regular).empty())
            GTEST_SKIP() << "no system font with Hangul";
    }
    const defaultTheme base;
    ImFontAtlas fonts;
};

TEST_F(GlyphAtlas, HoldsOnlyTheGlyphsOfTheTextsShown)
{
    glyphAtlas atlas(base, 1);
    EXPECT_TRUE(atlas.addText("서버 정보를 불러오는 중…"));
    EXPECT_FALSE(atlas.addText("서버 정보"));
    atlas.build(fonts);
    EXPECT_FALSE(atlas.needsBuild());
    ImFont* f = atlas.regular();
    for (ImWchar c : {ImWchar(u'서'), ImWchar(u'중'), ImWchar(u'…'), ImWchar(u'⚠'), ImWchar(u'A')})
        EXPECT_NE(f->FindGlyphNoFallback(c), nullptr) << std::hex << int(c);
    EXPECT_EQ(f->FindGlyphNoFallback(u'힣'), nullptr); // never shown, never rasterised
    EXPECT_LE(fonts.TexHeight, 512);

    // A new text brings its glyphs on the next build.
    EXPECT_TRUE(atlas.addText("힣"));
    EXPECT_TRUE(atlas.needsBuild());
    atlas.build(fonts);
    EXPECT_NE(atlas.regular()->FindGlyphNoFallback(u'힣'), nullptr);
    EXPECT_EQ(atlas.bold(), atlas.regular()) << "no bold faces until bold text shows";

    atlas.addBold();
    EXPECT_TRUE(atlas.needsBuild());
    atlas.build(fonts);
    EXPECT_NE(atlas.bold(), atlas.regular());
    EXPECT_NE(atlas.bold()->FindGlyphNoFallback(u'힣'), nullptr);
    EXPECT_TRUE(fonts.ConfigData.empty()) << "no pointers into the unmapped font files";
}

TEST_F(GlyphAtlas, TextSizeIsTheEm)
{
    // CJK ideographs are one em wide: at a 14-unit text size they advance 14 pixels, and 28 at a
    // content scale of 2. (ImGui's own size is ascent to descent, which would give a smaller em.)
    for (float scale : {1.f, 2.f}) {
        glyphAtlas atlas(base, scale);
        atlas.addText("一");
        ImFontAtlas local;
        atlas.build(local);
        const ImFontGlyph* g = atlas.regular()->FindGlyphNoFallback(u'一');
        ASSERT_NE(g, nullptr);
        EXPECT_NEAR(g->AdvanceX, 14 * scale, 0.5f * scale);
        EXPECT_EQ(atlas.emPixels(), 14 * scale);
    }
}

TEST(SizePixelsForEm, ReadsTheFaceMetricsAndFallsBackOnGarbage)
{
    platform::fontData junk;
    static const unsigned char bytes[16] = {};
    junk.bytes = bytes;
    junk.size = sizeof bytes;
    EXPECT_EQ(sizePixelsForEm(junk, 14), 14);

    const defaultTheme base;
    const auto& faces = base.Font(textStyle::regular);
    if (faces.empty())
        GTEST_SKIP() << "no system font with Hangul";
    // Every face spans more than its em from ascent to descent.
    EXPECT_GT(sizePixelsForEm(faces.front(), 14), 14);
    EXPECT_LT(sizePixelsForEm(faces.front(), 14), 28);
}

} // namespace
} // namespace sorvan
