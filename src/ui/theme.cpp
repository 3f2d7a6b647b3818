// The launcher's gold-on-dark colour theme over a default theme of our own, and the glyph atlas
// that turns the theme's fonts and text size into ImGui fonts.

#include "ui/theme.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <iterator>

#include <imgui_internal.h>

#include "base/fontfile.h"

namespace sorvan {

// ---- Default theme ---------------------------------------------------------------------------

namespace {

// True when a style table has one row per entry of its enum, in the enum's order, so that the
// enum indexes it.
template <class Row, std::size_t N>
constexpr bool oneRowPerEntryInOrder(const Row (&table)[N])
{
    using id = decltype(Row::id);
    if (N != static_cast<std::size_t>(id::count))
        return false;
    // Row i has to carry the entry whose value is i: in the colour table row 3 must be disabled,
    // or lookups would return a neighbour's colours.
    for (std::size_t i = 0; i < N; ++i)
        if (table[i].id != static_cast<id>(i))
            return false;
    return true;
}

struct colorRow {
    styleColor id;
    color light;
    color dark;
};

constexpr colorRow defaultColors[] = {
    {styleColor::background, {241, 240, 236, 255}, {22, 23, 26, 255}},
    {styleColor::button, {228, 228, 226, 255}, {43, 45, 51, 255}},
    {styleColor::disabledButton, {232, 232, 230, 255}, {36, 37, 40, 255}},
    {styleColor::disabled, {0, 0, 0, 66}, {255, 255, 255, 66}},
    {styleColor::error, {211, 47, 47, 255}, {239, 83, 80, 255}},
    {styleColor::focus, {25, 118, 210, 127}, {66, 165, 245, 127}},
    {styleColor::foreground, {30, 30, 32, 255}, {240, 240, 242, 255}},
    {styleColor::headerBackground, {234, 234, 232, 255}, {34, 35, 39, 255}},
    {styleColor::hover, {0, 0, 0, 15}, {255, 255, 255, 15}},
    {styleColor::hyperlink, {25, 118, 210, 255}, {100, 181, 246, 255}},
    {styleColor::inputBackground, {250, 250, 249, 255}, {30, 31, 35, 255}},
    {styleColor::inputBorder, {210, 210, 208, 255}, {57, 57, 58, 255}},
    {styleColor::menuBackground, {248, 248, 247, 255}, {38, 40, 45, 255}},
    {styleColor::overlayBackground, {255, 255, 255, 255}, {24, 29, 37, 255}},
    {styleColor::placeHolder, {120, 120, 124, 255}, {168, 168, 172, 255}},
    {styleColor::pressed, {0, 0, 0, 30}, {255, 255, 255, 30}},
    {styleColor::primary, {25, 118, 210, 255}, {66, 165, 245, 255}},
    {styleColor::scrollBar, {0, 0, 0, 110}, {255, 255, 255, 110}},
    {styleColor::selection, {25, 118, 210, 64}, {66, 165, 245, 64}},
    {styleColor::separator, {222, 222, 220, 255}, {10, 10, 12, 255}},
    {styleColor::shadow, {0, 0, 0, 51}, {0, 0, 0, 102}},
    {styleColor::success, {56, 142, 60, 255}, {102, 187, 106, 255}},
    {styleColor::warning, {245, 124, 0, 255}, {255, 167, 38, 255}},
    {styleColor::panelFill, {255, 255, 255, 156}, {24, 29, 37, 156}},
    {styleColor::panelStroke, {25, 118, 210, 85}, {66, 165, 245, 85}},
    {styleColor::hotspotIdle, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {styleColor::hotspotHover, {25, 118, 210, 51}, {66, 165, 245, 51}},
};
// A row out of place stops the compilation, because Color casts the entry to an index without a
// check at run time.
static_assert(oneRowPerEntryInOrder(defaultColors));

struct sizeRow {
    styleSize id;
    float value;
};

constexpr sizeRow defaultSizes[] = {
    {styleSize::text, 14},
    {styleSize::padding, 4},
    {styleSize::innerPadding, 8},
    {styleSize::lineSpacing, 4},
    {styleSize::inlineIcon, 20},
    {styleSize::inputRadius, 5},
    {styleSize::inputBorder, 1},
    {styleSize::headingText, 24},
    {styleSize::subHeadingText, 18},
    {styleSize::captionText, 11},
    {styleSize::scrollBar, 12},
    {styleSize::separatorThickness, 1},
    {styleSize::selectionRadius, 3},
    {styleSize::panelStroke, 1},
    {styleSize::panelRadius, 12},
    {styleSize::hotspotRadius, 8},
    {styleSize::progressBarHeight, 3},
    {styleSize::progressCaptionGap, 4},
    {styleSize::progressCaptionText, 12},
};
static_assert(oneRowPerEntryInOrder(defaultSizes));

constexpr themeIcon defaultIcons[] = {
    {"radioButton", iconShape::radioRing},
    {"radioButtonChecked", iconShape::radioRingWithDot},
};

} // namespace

color defaultTheme::Color(styleColor id, themeVariant variant) const
{
    const colorRow& row = defaultColors[static_cast<std::size_t>(id)];
    return variant == themeVariant::light ? row.light : row.dark;
}

std::vector<platform::fontData> defaultTheme::Font(textStyle style) const
{
    return platform::systemTextFonts(style == textStyle::bold);
}

themeIcon defaultTheme::Icon(std::string_view name) const
{
    for (const auto& i : defaultIcons)
        if (i.name == name)
            return i;
    // An unknown name is no error: the result has no shape, and its name still points at the
    // caller's characters.
    return {name, iconShape::none};
}

float defaultTheme::Size(styleSize id) const { return defaultSizes[static_cast<std::size_t>(id)].value; }

// ---- The launcher's theme --------------------------------------------------------------------

namespace {

constexpr color gold{200, 162, 90, 255};

struct colorOverride {
    styleColor id;
    color value;
};

constexpr colorOverride launcherColors[] = {
    {styleColor::background, {16, 18, 24, 255}},
    {styleColor::foreground, {231, 227, 216, 255}},
    {styleColor::button, {31, 39, 51, 204}},
    {styleColor::inputBackground, {12, 14, 19, 255}},
    {styleColor::primary, gold},
    {styleColor::focus, gold},
    {styleColor::hyperlink, gold},
    {styleColor::panelFill, {7, 14, 28, 156}},
    {styleColor::panelStroke, withAlpha(gold, 85)},
    {styleColor::hotspotHover, withAlpha(gold, 51)},
};

// The overrides by entry; `set` false where the base answers.
struct overrideSlot {
    bool set = false;
    color value{};
};
using overrideTable = std::array<overrideSlot, static_cast<std::size_t>(styleColor::count)>;

// Turns the short list into a table indexed by entry while compiling, so a lookup needs no search.
// The parameter's type fixes the array's length to that of launcherColors. A repeated entry would
// overwrite the earlier row, which eachOverrideOnce detects.
constexpr overrideTable indexed(const colorOverride (&rows)[std::size(launcherColors)])
{
    overrideTable table{};
    for (const colorOverride& row : rows)
        table[static_cast<std::size_t>(row.id)] = {true, row.value};
    return table;
}

constexpr overrideTable launcherTable = indexed(launcherColors);

// An entry written twice would hide one of its two colours.
constexpr bool eachOverrideOnce()
{
    // Counts filled slots: ten rows with one entry repeated would fill nine slots, and nine is not
    // ten, so the assertion would fail.
    std::size_t set = 0;
    for (const overrideSlot& slot : launcherTable)
        set += slot.set;
    return set == std::size(launcherColors);
}
static_assert(eachOverrideOnce());

} // namespace

// The requested variant has no influence: an entry without an override is asked of the base in its
// dark variant. With defaultTheme as the base, disabled gives white at alpha 66 for either
// variant.
color sorvanTheme::Color(styleColor id, themeVariant) const
{
    const overrideSlot& slot = launcherTable[static_cast<std::size_t>(id)];
    return slot.set ? slot.value : base_.Color(id, themeVariant::dark);
}

std::vector<platform::fontData> sorvanTheme::Font(textStyle style) const { return base_.Font(style); }

themeIcon sorvanTheme::Icon(std::string_view name) const { return base_.Icon(name); }

float sorvanTheme::Size(styleSize id) const { return base_.Size(id); }

// ---- Installation ----------------------------------------------------------------------------

namespace {

const theme& builtinTheme()
{
    static const defaultTheme t;
    return t;
}

std::atomic<const theme*> installedTheme{nullptr};

// `top` composited over `bottom`.
color over(color bottom, color top)
{
    // The colours mix by the top's opacity alone, and the added half makes the cast round to
    // nearest. The launcher's button {31, 39, 51, 204} under a hover of {255, 255, 255, 15} has a
    // = 15/255, about 0.059: red becomes 31 + 13.2 = 44, and the alpha becomes 204 + 51 * 0.059 =
    // 207.
    const float a = top.a / 255.f;
    auto mix = [a](std::uint8_t b, std::uint8_t t) { return static_cast<std::uint8_t>(b + (t - b) * a + 0.5f); };
    return {mix(bottom.r, top.r), mix(bottom.g, top.g), mix(bottom.b, top.b),
            static_cast<std::uint8_t>(bottom.a + (255 - bottom.a) * a + 0.5f)};
}

} // namespace

const theme& appTheme()
{
    const theme* t = installedTheme.load();
    return t ? *t : builtinTheme();
}

// Stores the address and not a copy, so `t` has to outlive its last use through appTheme.
// References obtained earlier still name the previous theme.
void setAppTheme(const theme& t) { installedTheme.store(&t); }

void applyTheme(const theme& t, ImGuiStyle& style, float scale)
{
    // A fresh style comes first because ScaleAllSizes multiplies in place: on a second call, the
    // sizes not assigned below would otherwise be scaled twice.
    style = ImGuiStyle();
    auto c = [&](styleColor id) { return t.Color(id, appVariant); };
    ImVec4* colors = style.Colors;
    const color panel = c(styleColor::overlayBackground);
    const color button = c(styleColor::button);
    colors[ImGuiCol_Text] = c(styleColor::foreground).toVec4();
    colors[ImGuiCol_TextDisabled] = c(styleColor::disabled).toVec4();
    colors[ImGuiCol_WindowBg] = c(styleColor::background).toVec4();
    colors[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    colors[ImGuiCol_PopupBg] = panel.toVec4();
    colors[ImGuiCol_Border] = c(styleColor::inputBorder).toVec4();
    colors[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    colors[ImGuiCol_FrameBg] = c(styleColor::inputBackground).toVec4();
    // ImGui fills a frame with one colour per state, while the default theme's hover and pressed
    // colours are translucent layers, so the layers are blended into the base colour beforehand.
    colors[ImGuiCol_FrameBgHovered] = over(c(styleColor::inputBackground), c(styleColor::hover)).toVec4();
    colors[ImGuiCol_FrameBgActive] = over(c(styleColor::inputBackground), c(styleColor::pressed)).toVec4();
    colors[ImGuiCol_TitleBg] = panel.toVec4();
    colors[ImGuiCol_TitleBgActive] = panel.toVec4();
    colors[ImGuiCol_TitleBgCollapsed] = panel.toVec4();
    colors[ImGuiCol_CheckMark] = c(styleColor::primary).toVec4();
    colors[ImGuiCol_Button] = button.toVec4();
    colors[ImGuiCol_ButtonHovered] = over(button, c(styleColor::hover)).toVec4();
    colors[ImGuiCol_ButtonActive] = over(button, c(styleColor::pressed)).toVec4();
    colors[ImGuiCol_Separator] = c(styleColor::separator).toVec4();
    colors[ImGuiCol_TextSelectedBg] = c(styleColor::selection).toVec4();
    colors[ImGuiCol_NavHighlight] = c(styleColor::focus).toVec4();
    // The shade behind a modal dialog is drawn at the end of the frame from the global style:
    // it has to be set here, not pushed around the dialog.
    colors[ImGuiCol_ModalWindowDimBg] = c(styleColor::shadow).toVec4();

    const float pad = t.Size(styleSize::padding);
    const float inner = t.Size(styleSize::innerPadding);
    style.WindowPadding = ImVec2(inner * 2, inner * 2);
    style.FramePadding = ImVec2(inner, pad);
    style.ItemSpacing = ImVec2(pad, pad);
    style.ItemInnerSpacing = ImVec2(pad, pad);
    style.WindowRounding = t.Size(styleSize::inputRadius);
    style.PopupRounding = t.Size(styleSize::inputRadius);
    style.FrameRounding = t.Size(styleSize::inputRadius);
    style.WindowBorderSize = 0;
    style.PopupBorderSize = 0;
    style.FrameBorderSize = 0;
    style.WindowMinSize = ImVec2(1, 1);
    // Comes last, so that the sizes assigned above are converted from units to pixels too: an
    // innerPadding of 8 gives a window padding of 16, which becomes 24 at a scale of 1.5.
    style.ScaleAllSizes(scale);
}

// ---- Glyph atlas -----------------------------------------------------------------------------

float sizePixelsForEm(const platform::fontData& f, float em)
{
    // ImGui scales a face so that ascent minus descent (from 'hhea') spans SizePixels.
    const auto m = fontfile::faceMetrics(fontfile::bytes(f.bytes, f.size), f.faceIndex);
    // Without metrics the em is passed on as it is; the face's real em may then differ from the
    // requested one.
    if (!m)
        return em;
    // The descent is negative below the baseline, so subtracting it adds. With ascent 900, descent
    // -300 and 1000 units per em, an em of 14 pixels gives 14 * 1200 / 1000 = 16.8.
    return em * float(m->ascent - m->descent) / float(m->unitsPerEm);
}

// Keeps a reference to the theme, which must outlive the atlas, since build asks it for fonts
// again.
glyphAtlas::glyphAtlas(const theme& t, float scale) : theme_(t), em_(t.Size(styleSize::text) * scale)
{
    for (ImWchar c = 0x20; c < 0x7F; ++c)
        glyphs_.AddChar(c);
    // U+FFFD has to be present because addText puts it in the place of characters beyond ImGui's
    // range.
    addText("\u2026\u26A0\uFFFD");
}

bool glyphAtlas::addText(std::string_view text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    bool added = false;
    while (p < end) {
        unsigned int c = 0;
        const int len = ImTextCharFromUtf8(&c, p, end);
        if (len <= 0)
            break;
        p += len;
        if (c < 0x20)
            continue;
        // The glyph bit set ends at this code point, and a higher one would index past it. With
        // ImGui's 16-bit ImWchar, a character such as U+1F600 is recorded as U+FFFD.
        if (c > IM_UNICODE_CODEPOINT_MAX)
            c = IM_UNICODE_CODEPOINT_INVALID;
        if (!glyphs_.GetBit(c)) {
            glyphs_.SetBit(c);
            added = true;
        }
    }
    // dirty_ stays set until build, while the result speaks of this call alone: a glyph recorded
    // earlier and not yet built gives false here, yet needsBuild is still true.
    dirty_ = dirty_ || added;
    return added;
}

// Loads the faces as one font. The first becomes the base and the later ones are merged into it,
// supplying glyphs that it lacks, so the order of `faces` is the order of preference. An empty
// list gives null, which build relies on for its fallbacks.
ImFont* glyphAtlas::addFaces(ImFontAtlas& atlas, const std::vector<platform::fontData>& faces)
{
    ImFont* font = nullptr;
    for (const auto& face : faces) {
        ImFontConfig cfg;
        cfg.FontData = const_cast<unsigned char*>(face.bytes);
        cfg.FontDataSize = static_cast<int>(face.size);
        // ImGui copies font data that it does not own (some 20 MB for a CJK face). The atlas is told
        // it owns the mapping so that none is made, and told otherwise right after the build, so
        // that it never frees it either.
        cfg.FontDataOwnedByAtlas = true;
        cfg.FontNo = face.faceIndex;
        // Computed for each face on its own, because faces differ in ascent and descent; merged
        // glyphs then share one em size.
        cfg.SizePixels = sizePixelsForEm(face, em_);
        // ImGui keeps this pointer and reads it during Build, so ranges_ must stay alive and
        // unchanged in between.
        cfg.GlyphRanges = ranges_.Data;
        cfg.MergeMode = font != nullptr;
        cfg.OversampleH = 2;
        cfg.OversampleV = 1;
        std::snprintf(cfg.Name, sizeof cfg.Name, "%s", face.name.c_str());
        ImFont* f = atlas.AddFont(&cfg);
        if (!font)
            font = f;
    }
    return font;
}

void glyphAtlas::addBold()
{
    // Read before wantBold_ is set: the first request marks the atlas for a rebuild, later ones
    // add nothing.
    dirty_ = dirty_ || !wantBold_;
    wantBold_ = true;
}

void glyphAtlas::build(ImFontAtlas& atlas)
{
    // Destroys the previous fonts, so ImFont pointers taken from regular() or bold() before this
    // call are invalid afterwards.
    atlas.Clear();
    atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;
    // BuildRanges appends, so the ranges of the previous build have to go first.
    ranges_.clear();
    glyphs_.BuildRanges(&ranges_);
    // Both lists are held until the function returns, since the mapped font files have to stay
    // readable through Build.
    const std::vector<platform::fontData> regularFaces = theme_.Font(textStyle::regular);
    const std::vector<platform::fontData> boldFaces = wantBold_ ? theme_.Font(textStyle::bold) : regularFaces;
    regular_ = addFaces(atlas, regularFaces);
    bold_ = wantBold_ ? addFaces(atlas, boldFaces) : nullptr;
    if (!regular_) {
        // No system faces: ImGui's own font at least shows Latin text.
        ImFontConfig cfg;
        cfg.SizePixels = em_;
        regular_ = atlas.AddFontDefault(&cfg);
    }
    if (!bold_)
        bold_ = regular_;
    atlas.Build();
    // The faces are unmapped when this returns: the atlas must neither free them nor keep
    // pointers into them. A later build maps them again.
    for (ImFontConfig& cfg : atlas.ConfigData)
        for (const auto* faces : {&regularFaces, &boldFaces})
            for (const auto& face : *faces)
                if (cfg.FontData == face.bytes)
                    cfg.FontDataOwnedByAtlas = false;
    // Has to follow the loop above: it frees the font data still marked as owned by the atlas,
    // which by now excludes the mapped files.
    atlas.ClearInputData();
    dirty_ = false;
}

} // namespace sorvan
