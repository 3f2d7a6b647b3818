// The launcher's widgets over ImGui: drawing in units, line breaking, and the pointer handling
// of the hotspot, the radio group and the button.

#include "ui/widgets.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui_internal.h>

namespace sorvan {

namespace {

// Draws the launcher's widgets straight into ImGui draw lists and turns pointer and key input into
// their callbacks. Widgets hold positions and sizes in units, and the view converts them to pixels
// when they are drawn. The label and the progress bar merely draw, while the hotspot, the radio
// group and the button have a frame method that registers items with ImGui, handles input and
// draws in one pass. Those frame methods need a current ImGui window. Text starts are rounded to
// whole pixels.
ImVec2 snapped(ImVec2 p) { return ImVec2(std::floor(p.x + 0.5f), std::floor(p.y + 0.5f)); }

bool isBlank(unsigned int c) { return c == ' ' || c == '\t' || c == 0x3000; }

// The false turns key repeat off, so a held key acts once.
bool keyPressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

} // namespace

// ---- Rectangle -------------------------------------------------------------------------------

void rectangle::draw(ImDrawList* dl, const view& v, ImVec2 at) const
{
    if (!visible_)
        return;
    const ImVec2 a = v.px(at.x + x_, at.y + y_);
    const ImVec2 b = v.px(at.x + x_ + w_, at.y + y_ + h_);
    const float radius = CornerRadius * v.scale;
    if (FillColor.a)
        dl->AddRectFilled(a, b, FillColor.packed(), radius);
    if (StrokeColor.a && StrokeWidth > 0)
        dl->AddRect(a, b, StrokeColor.packed(), radius, 0, StrokeWidth * v.scale);
}

// ---- Text ------------------------------------------------------------------------------------

std::vector<std::string_view> wrapLines(const ImFont* font, float fontSize, std::string_view text, float width)
{
    // The lines are views into `text`, which the caller has to keep alive and unchanged while
    // using them.
    std::vector<std::string_view> out;
    const float scale = fontSize / font->FontSize;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        const std::string_view para =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // A width of zero or less turns wrapping off. An empty paragraph still yields a line, so
        // two newlines between a and b give three lines, the middle one empty.
        if (width <= 0 || para.empty()) {
            out.push_back(para);
        } else {
            const char* p = para.data();
            const char* end = p + para.size();
            while (p < end) {
                const char* brk = font->CalcWordWrapPositionA(scale, p, end, width);
                if (brk <= p) {
                    // Not even one character fits: take it anyway rather than loop.
                    unsigned int c = 0;
                    brk = p + std::max(1, ImTextCharFromUtf8(&c, p, end));
                }
                out.emplace_back(p, static_cast<std::size_t>(brk - p));
                p = brk;
                // Blanks at the break are dropped so that the next line does not start indented.
                // Blanks at the start of a paragraph stay.
                while (p < end) {
                    unsigned int c = 0;
                    const int len = ImTextCharFromUtf8(&c, p, end);
                    if (len <= 0 || !isBlank(c))
                        break;
                    p += len;
                }
            }
        }
        if (nl == std::string_view::npos)
            break;
        // After a final newline this equals the text's length, which find and substr accept; the
        // result then ends with one empty line.
        start = nl + 1;
    }
    return out;
}

float lineWidth(const ImFont* font, float fontSize, std::string_view line)
{
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    return font->CalcTextSizeA(fontSize, FLT_MAX, 0, line.data(), line.data() + line.size()).x;
}

std::vector<std::string_view> textLabel::lines(const ImFont* font, const view& v) const
{
    const float pad = appTheme().Size(styleSize::padding);
    // Zero tells wrapLines not to wrap. A label 308 units wide with 4 units of padding on both
    // sides wraps at 300 units, or 450 pixels at a scale of 1.5.
    const float width = Wrapping == textWrap::word ? (w_ - 2 * pad) * v.scale : 0;
    return wrapLines(font, font->FontSize, text_, width);
}

void textLabel::draw(ImDrawList* dl, const view& v, const ImFont* font, color textColor) const
{
    if (!visible_)
        return;
    const float pad = appTheme().Size(styleSize::padding);
    const float fontSize = font->FontSize;
    const ImVec2 topLeft = v.px(x_ + pad, y_ + pad);
    const float inner = (w_ - 2 * pad) * v.scale;
    float y = topLeft.y;
    for (std::string_view line : lines(font, v)) {
        float x = topLeft.x;
        if (Alignment != textAlign::leading) {
            // With 400 pixels inside and a line of 300, 100 are free: centred text starts 50
            // further right, trailing text 100. An unwrapped line wider than the label gives a
            // negative value and starts left of the padding.
            const float free = inner - lineWidth(font, fontSize, line);
            x += Alignment == textAlign::center ? free / 2 : free;
        }
        dl->AddText(font, fontSize, snapped(ImVec2(x, y)), textColor.packed(), line.data(), line.data() + line.size());
        y += fontSize;
    }
}

// ---- Hotspot ---------------------------------------------------------------------------------

void tapArea::Tapped(const pointEvent&)
{
    if (onTap)
        onTap();
}

// Sets the hover flag that frame compares with, so entering is reported once and not again while
// the pointer stays.
void tapArea::MouseIn(const pointEvent&)
{
    hover = true;
    rect.FillColor = appTheme().Color(styleColor::hotspotHover, appVariant);
    rect.Refresh();
}

void tapArea::MouseOut()
{
    hover = false;
    rect.FillColor = appTheme().Color(styleColor::hotspotIdle, appVariant);
    rect.Refresh();
}

void tapArea::MouseMoved(const pointEvent&) {}

cursorShape tapArea::Cursor() const { return cursorShape::pointingHand; }

void tapArea::frame(const view& v)
{
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiIO& io = g.IO;
    const ImRect bb(v.px(x_, y_), v.px(x_ + w_, y_ + h_));
    // Derived from this object's address, so the hotspot must not move in memory between the press
    // and the release.
    const ImGuiID id = window->GetID(this);
    // Registered without ItemSize, so the layout cursor stays where it was, and kept out of
    // keyboard navigation.
    ImGui::ItemAdd(bb, id, nullptr, ImGuiItemFlags_NoNav | ImGuiItemFlags_NoNavDefaultFocus | ImGuiItemFlags_NoTabStop);

    // Hover is our own rather than ImGui's item hover, which is withheld while another item is
    // held; IsWindowHovered still says no while a modal dialog covers the window.
    const bool over = visible_ && ImGui::IsMousePosValid(&io.MousePos) && bb.Contains(io.MousePos) &&
                      ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    // Position inside the hotspot in units: 30 pixels from its left edge at a scale of 1.5 is 20.
    const pointEvent e{(io.MousePos.x - bb.Min.x) / v.scale, (io.MousePos.y - bb.Min.y) / v.scale};
    if (over && !hover)
        MouseIn(e);
    else if (!over && hover)
        MouseOut();
    else if (over && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0))
        MouseMoved(e);

    if (over) {
        ImGui::SetHoveredID(id);
        if (Cursor() == cursorShape::pointingHand)
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // A tap is a press and a release of the primary button, both on this hotspot.
        if (io.MouseClicked[0])
            ImGui::SetActiveID(id, window);
    }
    // A release elsewhere ends the press without a tap. The active id is cleared before Tapped, so
    // the callback runs with ImGui no longer holding the hotspot.
    if (g.ActiveId == id) {
        if (!io.MouseDown[0]) {
            ImGui::ClearActiveID();
            if (over)
                Tapped(e);
        } else {
            ImGui::KeepAliveID(id);
        }
    }

    if (visible_) {
        rectangle drawn = rect;
        drawn.Move(0, 0);
        drawn.Resize(w_, h_);
        drawn.draw(window->DrawList, v, Position());
    }
}

// ---- Progress bar ----------------------------------------------------------------------------

void progressBar::draw(ImDrawList* dl, const view& v, const ImFont* font, color track, color fill, color text) const
{
    if (!shown())
        return;
    const theme& t = appTheme();
    const float barHeight = t.Size(styleSize::progressBarHeight);
    const ImVec2 a = snapped(v.px(x_, y_));
    const ImVec2 b = snapped(v.px(x_ + w_, y_ + barHeight));
    const float radius = (b.y - a.y) / 2;
    dl->AddRectFilled(a, b, track.packed(), radius);
    // Values above 1 would draw past the track. On a track 400 pixels long and 3 high, a fraction
    // of 0.005 gives 2 pixels, which the minimum below raises to 3.
    const float f = std::clamp(display_.fraction, 0.f, 1.f);
    if (f > 0) {
        // At least a round dot, so that a pass that has just begun shows it has.
        const float right = std::max(a.x + (b.x - a.x) * f, a.x + 2 * radius);
        dl->AddRectFilled(a, ImVec2(std::floor(right + 0.5f), b.y), fill.packed(), radius);
    }
    if (display_.caption.empty())
        return;
    const std::string& c = display_.caption;
    // The caption's size beside the text's, applied to the font's own size.
    const float captionScale = t.Size(styleSize::progressCaptionText) / t.Size(styleSize::text);
    float size = std::round(font->FontSize * captionScale);
    float width = lineWidth(font, size, c);
    // A caption of large figures that would overrun the bar is drawn smaller rather than cut.
    if (width > w_ * v.scale) {
        // Width grows in proportion to size: a 600-pixel caption of size 15 over a 500-pixel bar
        // shrinks to 12.5. It is measured again because the centring below needs the new width.
        size = size * w_ * v.scale / width;
        width = lineWidth(font, size, c);
    }
    const ImVec2 at = v.px(x_, y_ + barHeight + t.Size(styleSize::progressCaptionGap));
    dl->AddText(font, size, snapped(ImVec2(at.x + (w_ * v.scale - width) / 2, at.y)), text.packed(), c.data(),
                c.data() + c.size());
}

// Places a hotspot by fractions of the content area: `fx` and `fw` count against its width, `fy`
// and `fh` against its height, so an `fx` of 0.5 starts at the middle. It begins idle; frame
// changes its colour once the pointer enters.
tapArea tapBox(std::function<void()> action, float fx, float fy, float fw, float fh)
{
    tapArea t;
    t.onTap = std::move(action);
    t.hover = false;
    t.rect.FillColor = appTheme().Color(styleColor::hotspotIdle, appVariant);
    t.rect.CornerRadius = appTheme().Size(styleSize::hotspotRadius);
    // Single-precision products, as the placement table is defined.
    const float w = contentWidth, h = contentHeight;
    t.Move(fx * w, fy * h);
    t.Resize(fw * w, fh * h);
    t.rect.Resize(fw * w, fh * h);
    return t;
}

// ---- Radio group -----------------------------------------------------------------------------

void radioGroup::SetSelected(const std::string& option)
{
    // Setting the current option again ends here, so onChanged_ reports real changes and a handler
    // that sets the same value does not recurse.
    if (option == selected_)
        return;
    selected_ = option;
    if (onChanged_)
        onChanged_(selected_);
}

void radioGroup::Tap(std::size_t i)
{
    if (i >= options_.size())
        return;
    focused = static_cast<int>(i);
    // A tap on the chosen option clears the choice.
    SetSelected(options_[i] == selected_ ? std::string() : options_[i]);
}

void radioGroup::frame(const view& v, const theme& t, const ImFont* font)
{
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = window->DrawList;
    const float pad = t.Size(styleSize::padding) * v.scale;
    const float icon = t.Size(styleSize::inlineIcon) * v.scale;
    const float fs = font->FontSize;
    const float rowH = std::max(icon, fs) + 2 * pad;
    auto c = [&](styleColor id) { return t.Color(id, appVariant).packed(); };

    optionRects.assign(options_.size(), {});
    for (std::size_t i = 0; i < options_.size(); ++i) {
        const std::string& option = options_[i];
        const char* b = option.data();
        const char* e = b + option.size();
        const float textW = font->CalcTextSizeA(fs, FLT_MAX, 0, b, e).x;
        const ImVec2 pos = window->DC.CursorPos;
        const ImVec2 size(pad + icon + pad + textW + pad, rowH);
        const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
        optionRects[i] = {bb.Min, bb.Max};
        // Moves the layout cursor below this row, which is why pos is read before it. A row that
        // ItemAdd finds clipped is not drawn but has kept its space and its entry in optionRects.
        ImGui::ItemSize(size);
        const ImGuiID id = window->GetID(static_cast<int>(i));
        if (!ImGui::ItemAdd(bb, id))
            continue;
        bool hovered = false, held = false;
        // Handled before the drawing, so the tapped row shows its new state at once; rows already
        // drawn follow in the next frame.
        if (ImGui::ButtonBehavior(bb, id, &hovered, &held))
            Tap(i);

        const ImVec2 centre(pos.x + pad + icon / 2, pos.y + rowH / 2);
        const float outer = icon * 10.f / 24.f;
        const float ring = icon * 2.f / 24.f;
        if (focused == static_cast<int>(i))
            dl->AddCircleFilled(centre, icon / 2 + pad / 2, c(styleColor::focus), 32);
        else if (hovered)
            dl->AddCircleFilled(centre, icon / 2 + pad / 2, c(styleColor::hover), 32);
        const bool chosen = !selected_.empty() && selected_ == option;
        const themeIcon mark = t.Icon(chosen ? "radioButtonChecked" : "radioButton");
        dl->AddCircleFilled(centre, outer, c(styleColor::inputBackground), 32);
        // AddCircle centres its stroke on the radius, so half the ring's thickness is taken off to
        // keep the outer edge at `outer`.
        dl->AddCircle(centre, outer - ring / 2, chosen ? c(styleColor::foreground) : c(styleColor::inputBorder), 32,
                      ring);
        if (mark.shape == iconShape::radioRingWithDot)
            dl->AddCircleFilled(centre, icon * 5.f / 24.f, c(styleColor::primary), 32);
        dl->AddText(font, fs, snapped(ImVec2(pos.x + pad + icon + pad, pos.y + (rowH - fs) / 2)),
                    c(styleColor::foreground), b, e);
    }
    if (focused >= 0 && keyPressed(ImGuiKey_Space))
        Tap(static_cast<std::size_t>(focused));
}

// ---- Button ----------------------------------------------------------------------------------

ImVec2 textButton::size(const view& v, const theme& t, const ImFont* font) const
{
    const float inner = t.Size(styleSize::innerPadding) * v.scale;
    const float textW = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, label_.data(), label_.data() + label_.size()).x;
    // Two inner paddings on both sides and one above and below: text 60 pixels wide with a font of
    // 17 and an inner padding of 8 gives 92 by 33.
    return ImVec2(std::floor(textW + 4 * inner + 0.5f), std::floor(font->FontSize + 2 * inner + 0.5f));
}

void textButton::frame(const view& v, const theme& t, const ImFont* font)
{
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 sz = size(v, t, font);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, ImVec2(pos.x + sz.x, pos.y + sz.y));
    lastRect = {bb.Min, bb.Max};
    ImGui::ItemSize(sz);
    // Taken from the label, so two buttons in one window need different labels.
    const ImGuiID id = window->GetID(label_.c_str());
    if (!ImGui::ItemAdd(bb, id))
        return;
    bool hovered = false, held = false;
    bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    // The keys need the button's focus, unlike a click. A click and a key in the same frame still
    // make one tap.
    if (focused && (keyPressed(ImGuiKey_Space) || keyPressed(ImGuiKey_Enter)))
        pressed = true;

    auto c = [&](styleColor id) { return t.Color(id, appVariant).packed(); };
    const float radius = t.Size(styleSize::inputRadius) * v.scale;
    ImDrawList* dl = window->DrawList;
    dl->AddRectFilled(bb.Min, bb.Max, focused ? c(styleColor::focus) : c(styleColor::button), radius);
    if (held)
        dl->AddRectFilled(bb.Min, bb.Max, c(styleColor::pressed), radius);
    else if (hovered)
        dl->AddRectFilled(bb.Min, bb.Max, c(styleColor::hover), radius);
    const float textW = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, label_.data(), label_.data() + label_.size()).x;
    dl->AddText(font, font->FontSize, snapped(ImVec2(pos.x + (sz.x - textW) / 2, pos.y + (sz.y - font->FontSize) / 2)),
                c(styleColor::foreground), label_.data(), label_.data() + label_.size());
    // Comes after the button's fields have been read for drawing, so changes that the callback
    // makes to them show in the next frame.
    if (pressed && onTapped_)
        onTapped_();
}

} // namespace sorvan
