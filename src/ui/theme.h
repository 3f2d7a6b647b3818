// The launcher's gold-on-dark colour theme over a default theme of our own, and the glyph atlas
// that turns the theme's fonts and text size into ImGui fonts.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "platform/platform.h"

namespace sorvan {

// 8-bit non-premultiplied RGBA.
struct color {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend constexpr bool operator==(const color&, const color&) = default;
    ImU32 packed() const { return IM_COL32(r, g, b, a); }
    ImVec4 toVec4() const { return ImVec4(r / 255.f, g / 255.f, b / 255.f, a / 255.f); }
};

enum class themeVariant { light, dark };

enum class textStyle { regular, bold };

enum class iconShape { none, radioRing, radioRingWithDot };

struct themeIcon {
    std::string_view name;
    iconShape shape = iconShape::none;
};

// Every colour of the launcher's look. Each theme answers every entry: its table has one row per
// entry, in this order.
enum class styleColor {
    background,
    button,
    disabledButton,
    disabled,
    error,
    focus,
    foreground,
    headerBackground,
    hover,
    hyperlink,
    inputBackground,
    inputBorder,
    menuBackground,
    overlayBackground,
    placeHolder,
    pressed,
    primary,
    scrollBar,
    selection,
    separator,
    shadow,
    success,
    warning,
    panelFill, // the information panel behind the status text
    panelStroke,
    hotspotIdle, // a hotspot without the pointer over it
    hotspotHover,
    count
};

// Every size of the launcher's look, in units; one row per entry in this order, as the colours.
enum class styleSize {
    text,
    padding,
    innerPadding,
    lineSpacing,
    inlineIcon,
    inputRadius,
    inputBorder,
    headingText,
    subHeadingText,
    captionText,
    scrollBar,
    separatorThickness,
    selectionRadius,
    panelStroke,
    panelRadius,
    hotspotRadius,
    progressBarHeight,
    progressCaptionGap, // between the bar and its caption
    progressCaptionText,
    count
};

// `c` with another opacity.
constexpr color withAlpha(color c, std::uint8_t alpha) { return {c.r, c.g, c.b, alpha}; }

// What every theme answers. The launcher asks only on the UI thread, but themes are immutable
// and may be asked from any thread.
class theme {
public:
    virtual ~theme() = default;
    virtual color Color(styleColor id, themeVariant variant) const = 0;
    // Font faces for a text style, best first (the first holds Hangul); empty when the system has
    // none. The faces stay mapped only while the returned values are held.
    virtual std::vector<platform::fontData> Font(textStyle style) const = 0;
    virtual themeIcon Icon(std::string_view name) const = 0;
    virtual float Size(styleSize id) const = 0;
};

// The base theme: light and dark colours, the system's text faces, the standard sizes.
class defaultTheme final : public theme {
public:
    color Color(styleColor id, themeVariant variant) const override;
    std::vector<platform::fontData> Font(textStyle style) const override;
    themeIcon Icon(std::string_view name) const override;
    float Size(styleSize id) const override;
};

// The launcher's theme: its own fixed colours (the gold and the dark around it), everything else
// from the base in its dark variant.
class sorvanTheme final : public theme {
public:
    explicit sorvanTheme(const theme& base) : base_(base) {}

    color Color(styleColor id, themeVariant variant) const override;
    std::vector<platform::fontData> Font(textStyle style) const override;
    themeIcon Icon(std::string_view name) const override;
    float Size(styleSize id) const override;

private:
    const theme& base_;
};

// The application's theme: the default theme until one is installed.
const theme& appTheme();
void setAppTheme(const theme& t);

// The variant the launcher asks for; the launcher's own theme ignores it.
inline constexpr themeVariant appVariant = themeVariant::dark;

// Applies the theme's colours and sizes (times `scale`) to an ImGui style.
void applyTheme(const theme& t, ImGuiStyle& style, float scale);

// Glyphs of the texts shown, rasterised on demand: texts are registered with addText, and the
// atlas is rebuilt between frames when one of them brought a glyph that it lacks.
class glyphAtlas {
public:
    // Text size and faces come from `t`; `scale` is the display's content scale.
    glyphAtlas(const theme& t, float scale);

    // Records the glyphs of a UTF-8 text; true when one of them is not in the atlas yet.
    bool addText(std::string_view text);
    // Asks for the bold faces too (left out until some bold text shows).
    void addBold();
    bool needsBuild() const { return dirty_; }

    // Rebuilds `atlas` (io.Fonts) from every glyph recorded so far. Not during a frame. The font
    // files are mapped only for the build.
    void build(ImFontAtlas& atlas);

    ImFont* regular() const { return regular_; }
    // The regular font until bold faces have been asked for.
    ImFont* bold() const { return bold_; }
    // The em size in pixels.
    float emPixels() const { return em_; }

private:
    ImFont* addFaces(ImFontAtlas& atlas, const std::vector<platform::fontData>& faces);

    const theme& theme_;
    float em_;
    ImFontGlyphRangesBuilder glyphs_;
    ImVector<ImWchar> ranges_;
    bool dirty_ = true;
    bool wantBold_ = false;
    ImFont* regular_ = nullptr;
    ImFont* bold_ = nullptr;
};

// ImGui's SizePixels (ascent to descent) that gives the face an em of `em` pixels.
float sizePixelsForEm(const platform::fontData& face, float em);

} // namespace sorvan
