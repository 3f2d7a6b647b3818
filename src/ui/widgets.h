// The launcher's widgets over ImGui: a rectangle, a word-wrapping text label, the hotspot
// (`tapArea`, made by `tapBox`), the progress bar, and the radio group and button of the
// settings dialog.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "update/progress.h"
#include "ui/theme.h"

namespace sorvan {

// Reference size of the launcher's content area, in units.
inline constexpr float contentWidth = 1200;
inline constexpr float contentHeight = 675;

// Where units land on screen: pixels = origin + units × scale.
struct view {
    ImVec2 origin{0, 0};
    float scale = 1;
    ImVec2 px(float x, float y) const { return ImVec2(origin.x + x * scale, origin.y + y * scale); }
};

// A pointer event; the position is relative to the widget, in units.
struct pointEvent {
    float x = 0, y = 0;
};

enum class cursorShape { standard, pointingHand };

// Position, size and visibility in units; what every widget has.
class widgetBase {
public:
    virtual ~widgetBase() = default;

    void Move(float x, float y) { x_ = x, y_ = y; }
    void Resize(float w, float h) { w_ = w, h_ = h; }
    ImVec2 Position() const { return ImVec2(x_, y_); }
    ImVec2 Size() const { return ImVec2(w_, h_); }
    void Show() { visible_ = true; }
    void Hide() { visible_ = false; }
    bool Visible() const { return visible_; }
    // Every frame is drawn anew; nothing to invalidate.
    void Refresh() {}

protected:
    float x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    bool visible_ = true;
};

class rectangle : public widgetBase {
public:
    color FillColor{};
    color StrokeColor{};
    float StrokeWidth = 0;
    float CornerRadius = 0;

    // Draws at the widget's own position, offset by `at` (units).
    void draw(ImDrawList* dl, const view& v, ImVec2 at = ImVec2(0, 0)) const;
};

enum class textAlign { leading, center, trailing };
enum class textWrap { off, word };

// A text label; its text is changed only on the UI thread.
class textLabel : public widgetBase {
public:
    explicit textLabel(std::string text = {}) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }

    textWrap Wrapping = textWrap::off;
    textAlign Alignment = textAlign::leading;

    // The lines as drawn, with the font at its own size, inside the label's padded width.
    std::vector<std::string_view> lines(const ImFont* font, const view& v) const;
    void draw(ImDrawList* dl, const view& v, const ImFont* font, color textColor) const;

private:
    std::string text_;
};

// Splits `text` into lines: at every line feed, and, when `width` (pixels) is positive, between
// words so that each line fits. Blanks at a break are dropped.
std::vector<std::string_view> wrapLines(const ImFont* font, float fontSize, std::string_view text, float width);

// Width of a line as drawn, trailing blanks excluded.
float lineWidth(const ImFont* font, float fontSize, std::string_view line);

// An invisible clickable rectangle over a control that the background picture paints, lit in the
// theme's hotspot colour while the pointer is over it.
class tapArea : public widgetBase {
public:
    std::function<void()> onTap;
    bool hover = false;
    rectangle rect;

    void Tapped(const pointEvent& e);
    void MouseIn(const pointEvent& e);
    void MouseOut();
    void MouseMoved(const pointEvent& e);
    cursorShape Cursor() const;

    // One frame inside the current ImGui window: turns the pointer into MouseIn / MouseOut /
    // MouseMoved / Tapped calls, then draws `rect` over the hotspot's whole area.
    void frame(const view& v);
};

tapArea tapBox(std::function<void()> action, float fx, float fy, float fw, float fh);

// A thin bar across the top of the widget with a small centred caption beneath it, shown only
// while its display says so; its heights are the theme's. Changed only on the UI thread.
class progressBar : public widgetBase {
public:
    void set(progressDisplay d) { display_ = std::move(d); }
    const progressDisplay& display() const { return display_; }
    bool shown() const { return visible_ && display_.visible; }

    // `track` behind the whole bar, `fill` over the done part, the caption in `text`.
    void draw(ImDrawList* dl, const view& v, const ImFont* font, color track, color fill, color text) const;

private:
    progressDisplay display_;
};

// A vertical group of text options; a second tap on the chosen option clears the choice.
class radioGroup {
public:
    radioGroup(std::vector<std::string> options, std::function<void(const std::string&)> changed)
        : options_(std::move(options)), onChanged_(std::move(changed))
    {
    }

    const std::vector<std::string>& Options() const { return options_; }
    // The chosen option's text; empty when none is chosen.
    const std::string& Selected() const { return selected_; }
    // Chooses `option` (empty: none); a change is reported to the change handler.
    void SetSelected(const std::string& option);
    // A tap on option `i`: it takes the keyboard focus, and the choice follows the tap rule.
    void Tap(std::size_t i);

    // The option with keyboard focus, or -1.
    int focused = -1;
    // Where each option was drawn in the last frame (pixels, min and max).
    std::vector<std::pair<ImVec2, ImVec2>> optionRects;

    // One frame at the current ImGui cursor: the options one above the other; taps, hover,
    // and the space key on the focused option.
    void frame(const view& v, const theme& t, const ImFont* font);

private:
    std::vector<std::string> options_;
    std::function<void(const std::string&)> onChanged_;
    std::string selected_;
};

// A text-only button with the theme's button colours.
class textButton {
public:
    textButton(std::string label, std::function<void()> tapped) : label_(std::move(label)), onTapped_(std::move(tapped))
    {
    }
    const std::string& label() const { return label_; }
    bool focused = false;
    // Where it was drawn in the last frame (pixels, min and max).
    std::pair<ImVec2, ImVec2> lastRect;

    ImVec2 size(const view& v, const theme& t, const ImFont* font) const; // pixels
    // One frame at the current ImGui cursor; space or return acts when focused.
    void frame(const view& v, const theme& t, const ImFont* font);

private:
    std::string label_;
    std::function<void()> onTapped_;
};

} // namespace sorvan
