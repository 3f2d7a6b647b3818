// The launcher's gold-on-dark colour theme over a default theme of our own, and the glyph atlas
// that turns the theme's fonts and text size into ImGui fonts.

#include "ui/theme.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <imgui_internal.h>

#include "base/fontfile.h"

namespace sorvan {

// ---- Default theme ---------------------------------------------------------------------------

namespace {

struct namedColor {
    std::string_view name;
    color light;
    color dark;
};

constexpr namedColor defaultColors[] = {
    {"background", {241, 240, 236, 255}, {22, 23, 26, 255}},
    {"button", {228, 228, 226, 255}, {43, 45, 51, 255}},
    {"disabledButton", {232, 232, 230, 255}, {36, 37, 40, 255}},
    {"disabled", {0, 0, 0, 66}, {255, 255, 255, 66}},
    {"error", {211, 47, 47, 255}, {239, 83, 80, 255}},
    {"focus", {25, 118, 210, 127}, {66, 165, 245, 127}},
    {"foreground", {30, 30, 32, 255}, {240, 240, 242, 255}},
    {"headerBackground", {234, 234, 232, 255}, {34, 35, 39, 255}},
    {"hover", {0, 0, 0, 15}, {255, 255, 255, 15}},
    {"hyperlink", {25, 118, 210, 255}, {100, 181, 246, 255}},
    {"inputBackground", {250, 250, 249, 255}, {30, 31, 35, 255}},
    {"inputBorder", {210, 210, 208, 255}, {57, 57, 58, 255}},
    {"menuBackground", {248, 248, 247, 255}, {38, 40, 45, 255}},
    {"overlayBackground", {255, 255, 255, 255}, {24, 29, 37, 255}},
    {"placeHolder", {120, 120, 124, 255}, {168, 168, 172, 255}},
    {"pressed", {0, 0, 0, 30}, {255, 255, 255, 30}},
    {"primary", {25, 118, 210, 255}, {66, 165, 245, 255}},
    {"scrollBar", {0, 0, 0, 110}, {255, 255, 255, 110}},
    {"selection", {25, 118, 210, 64}, {66, 165, 245, 64}},
    {"separator", {222, 222, 220, 255}, {10, 10, 12, 255}},
    {"shadow", {0, 0, 0, 51}, {0, 0, 0, 102}},
    {"success", {56, 142, 60, 255}, {102, 187, 106, 255}},
    {"warning", {245, 124, 0, 255}, {255, 167, 38, 255}},
};

struct namedSize {
    std::string_view name;
    float value;
};

constexpr namedSize defaultSizes[] = {
    {"text", 14},           {"padding", 4},      {"innerPadding", 8}, {"lineSpacing", 4},
    {"inlineIcon", 20},     {"inputRadius", 5},  {"inputBorder", 1},  {"headingText", 24},
    {"subHeadingText", 18}, {"captionText", 11}, {"scrollBar", 12},   {"separatorThickness", 1},
    {"selectionRadius", 3},
};

constexpr themeIcon defaultIcons[] = {
    {"radioButton", iconShape::radioRing},
    {"radioButtonChecked", iconShape::radioRingWithDot},
};

} // namespace

color defaultTheme::Color(std::string_view name, themeVariant variant) const
{
    for (const auto& c : defaultColors)
        if (c.name == name)
            return variant == themeVariant::light ? c.light : c.dark;
    return {};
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
    return {name, iconShape::none};
}

float defaultTheme::Size(std::string_view name) const
{
    for (const auto& s : defaultSizes)
        if (s.name == name)
            return s.value;
    return 0;
}

// ---- The launcher's theme --------------------------------------------------------------------

namespace {

// Exact comparison with a literal: length first, then the bytes.
template <std::size_t N>
bool sameName(std::string_view name, const char (&literal)[N])
{
    return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

constexpr color gold{200, 162, 90, 255};

} // namespace

color sorvanTheme::Color(std::string_view name, themeVariant) const
{
    switch (name.size()) {
    case 5:
        if (sameName(name, "focus"))
            return gold;
        break;
    case 6:
        if (sameName(name, "button"))
            return {31, 39, 51, 204};
        break;
    case 7:
        if (sameName(name, "primary"))
            return gold;
        break;
    case 9:
        if (sameName(name, "hyperlink"))
            return gold;
        break;
    case 10:
        if (sameName(name, "background"))
            return {16, 18, 24, 255};
        if (sameName(name, "foreground"))
            return {231, 227, 216, 255};
        break;
    case 15:
        if (sameName(name, "inputBackground"))
            return {12, 14, 19, 255};
        break;
    default: break;
    }
    return base_.Color(name, themeVariant::dark);
}

std::vector<platform::fontData> sorvanTheme::Font(textStyle style) const { return base_.Font(style); }

themeIcon sorvanTheme::Icon(std::string_view name) const { return base_.Icon(name); }

float sorvanTheme::Size(std::string_view name) const { return base_.Size(name); }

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

void setAppTheme(const theme& t) { installedTheme.store(&t); }

void applyTheme(const theme& t, ImGuiStyle& style, float scale)
{
    style = ImGuiStyle();
    auto c = [&](std::string_view name) { return t.Color(name, appVariant); };
    ImVec4* colors = style.Colors;
    const color panel = c(colorName::overlayBackground);
    const color button = c(colorName::button);
    colors[ImGuiCol_Text] = c(colorName::foreground).toVec4();
    colors[ImGuiCol_TextDisabled] = c("disabled").toVec4();
    colors[ImGuiCol_WindowBg] = c(colorName::background).toVec4();
    colors[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    colors[ImGuiCol_PopupBg] = panel.toVec4();
    colors[ImGuiCol_Border] = c(colorName::inputBorder).toVec4();
    colors[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    colors[ImGuiCol_FrameBg] = c(colorName::inputBackground).toVec4();
    colors[ImGuiCol_FrameBgHovered] = over(c(colorName::inputBackground), c(colorName::hover)).toVec4();
    colors[ImGuiCol_FrameBgActive] = over(c(colorName::inputBackground), c(colorName::pressed)).toVec4();
    colors[ImGuiCol_TitleBg] = panel.toVec4();
    colors[ImGuiCol_TitleBgActive] = panel.toVec4();
    colors[ImGuiCol_TitleBgCollapsed] = panel.toVec4();
    colors[ImGuiCol_CheckMark] = c(colorName::primary).toVec4();
    colors[ImGuiCol_Button] = button.toVec4();
    colors[ImGuiCol_ButtonHovered] = over(button, c(colorName::hover)).toVec4();
    colors[ImGuiCol_ButtonActive] = over(button, c(colorName::pressed)).toVec4();
    colors[ImGuiCol_Separator] = c(colorName::separator).toVec4();
    colors[ImGuiCol_TextSelectedBg] = c("selection").toVec4();
    colors[ImGuiCol_NavHighlight] = c(colorName::focus).toVec4();
    // The shade behind a modal dialog is drawn at the end of the frame from the global style:
    // it has to be set here, not pushed around the dialog.
    colors[ImGuiCol_ModalWindowDimBg] = c(colorName::shadow).toVec4();

    const float pad = t.Size(sizeName::padding);
    const float inner = t.Size(sizeName::innerPadding);
    style.WindowPadding = ImVec2(inner * 2, inner * 2);
    style.FramePadding = ImVec2(inner, pad);
    style.ItemSpacing = ImVec2(pad, pad);
    style.ItemInnerSpacing = ImVec2(pad, pad);
    style.WindowRounding = t.Size(sizeName::inputRadius);
    style.PopupRounding = t.Size(sizeName::inputRadius);
    style.FrameRounding = t.Size(sizeName::inputRadius);
    style.WindowBorderSize = 0;
    style.PopupBorderSize = 0;
    style.FrameBorderSize = 0;
    style.WindowMinSize = ImVec2(1, 1);
    style.ScaleAllSizes(scale);
}

// ---- Glyph atlas -----------------------------------------------------------------------------

float sizePixelsForEm(const platform::fontData& f, float em)
{
    // ImGui scales a face so that ascent minus descent (from 'hhea') spans SizePixels.
    const auto m = fontfile::faceMetrics(fontfile::bytes(f.bytes, f.size), f.faceIndex);
    if (!m)
        return em;
    return em * float(m->ascent - m->descent) / float(m->unitsPerEm);
}

glyphAtlas::glyphAtlas(const theme& t, float scale) : theme_(t), em_(t.Size(sizeName::text) * scale)
{
    for (ImWchar c = 0x20; c < 0x7F; ++c)
        glyphs_.AddChar(c);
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
        if (c > IM_UNICODE_CODEPOINT_MAX)
            c = IM_UNICODE_CODEPOINT_INVALID;
        if (!glyphs_.GetBit(c)) {
            glyphs_.SetBit(c);
            added = true;
        }
    }
    dirty_ = dirty_ || added;
    return added;
}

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
        cfg.SizePixels = sizePixelsForEm(face, em_);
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
    dirty_ = dirty_ || !wantBold_;
    wantBold_ = true;
}

void glyphAtlas::build(ImFontAtlas& atlas)
{
    atlas.Clear();
    atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;
    ranges_.clear();
    glyphs_.BuildRanges(&ranges_);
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
    atlas.ClearInputData();
    dirty_ = false;
}

} // namespace sorvan
