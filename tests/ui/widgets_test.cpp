// Tests of the widgets: hotspot placement and states, tap semantics under a headless ImGui,
// line breaking and centring of labels, the progress bar, the radio group's tap rule and the
// button.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "headless_ui.h"
#include "ui/widgets.h"

namespace sorvan {
namespace {

using uitest::headlessUi;

// The widgets draw in the installed theme's colours and sizes: the launcher's, installed before
// any test runs, as the launcher does.
const defaultTheme baseTheme;
// Globals of one source file are constructed in the order they are declared, so baseTheme exists
// before this theme is built on it, and this theme before the next line installs it. Keep the
// three in that order.
const sorvanTheme launcherTheme(baseTheme);
// The comma expression turns the call into an initialiser, so it runs during start-up; the stored
// true carries no information.
const bool themeInstalled = (setAppTheme(launcherTheme), true);

// ---- tapBox and the hotspot's own operations --------------------------------------------------

TEST(TapBox, PlacesByThirtyTwoBitProducts)
{
    // The first four numbers are fractions of a 1200 × 675 area, the last four the units they
    // become: 0.051 × 1200 = 61.2 across and 0.167 × 675 = 112.725 down.
    struct placement {
        float fx, fy, fw, fh;
        float x, y, w, h; // the products rounded to float, as written out by hand
    };
    const placement cases[] = {
        {0.051f, 0.689f, 0.305f, 0.167f, 61.2f, 465.075f, 366.f, 112.725f},
        {0.049f, 0.888f, 0.06f, 0.03f, 58.8f, 599.4f, 72.f, 20.25f},
        {0.135f, 0.888f, 0.067f, 0.03f, 162.f, 599.4f, 80.4f, 20.25f},
        // 0.715 × 675 is 482.62497 in single precision but 482.625 in double.
        {0.515f, 0.715f, 0.42f, 0.105f, 618.f, 482.62497f, 503.99997f, 70.875f},
    };
    for (const auto& c : cases) {
        const tapArea t = tapBox(nullptr, c.fx, c.fy, c.fw, c.fh);
        EXPECT_NEAR(t.Position().x, c.x, 1e-3f);
        EXPECT_NEAR(t.Position().y, c.y, 1e-3f);
        EXPECT_NEAR(t.Size().x, c.w, 1e-3f);
        EXPECT_NEAR(t.Size().y, c.h, 1e-3f);
        // Exactly the float product, never a double product rounded afterwards.
        volatile float fx = c.fx, fy = c.fy, fw = c.fw, fh = c.fh;
        // Reading the volatile copies stops the compiler from folding the expected product at
        // build time. The comparison is exact, where the checks above allow a thousandth, because
        // a product rounded from double can differ by a single float step.
        EXPECT_EQ(t.Position().x, fx * 1200.f);
        EXPECT_EQ(t.Position().y, fy * 675.f);
        EXPECT_EQ(t.Size().x, fw * 1200.f);
        EXPECT_EQ(t.Size().y, fh * 675.f);
    }
    const tapArea status = tapBox(nullptr, 0.515f, 0.715f, 0.42f, 0.105f);
    EXPECT_EQ(status.Position().y, 482.62497f);
    // Proves the case can tell the two apart: the double product rounds to 482.625, one float step
    // above the 482.62497 wanted.
    EXPECT_NE(status.Position().y, static_cast<float>(0.715 * 675.0));
    EXPECT_EQ(status.Size().x, 503.99997f);
}

// Calls the pointer handlers directly, with no frame drawn, so state and fill are checked apart
// from ImGui's hit testing. The lit fill has alpha 51 of 255, a fifth opaque; idle is alpha 0.
TEST(TapArea, StartsIdleAndSwitchesFillWithThePointer)
{
    int taps = 0;
    tapArea t = tapBox([&] { ++taps; }, 0.1f, 0.1f, 0.1f, 0.1f);
    EXPECT_FALSE(t.hover);
    EXPECT_EQ(t.rect.FillColor.a, 0);
    EXPECT_EQ(t.rect.CornerRadius, 8);
    EXPECT_EQ(t.rect.StrokeColor.a, 0);
    EXPECT_EQ(t.Cursor(), cursorShape::pointingHand);

    t.MouseIn({});
    EXPECT_TRUE(t.hover);
    EXPECT_EQ(t.rect.FillColor, (color{200, 162, 90, 51}));
    t.MouseMoved({3, 4});
    EXPECT_TRUE(t.hover);
    EXPECT_EQ(t.rect.FillColor, (color{200, 162, 90, 51}));
    t.Tapped({});
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(t.hover); // a tap does not change the state
    t.MouseOut();
    EXPECT_FALSE(t.hover);
    EXPECT_EQ(t.rect.FillColor.a, 0);

    tapArea absent = tapBox(nullptr, 0, 0, 0.1f, 0.1f);
    absent.Tapped({}); // nothing to run, nothing happens
}

// ---- Tap semantics under ImGui ---------------------------------------------------------------

class HotspotFrames : public ::testing::Test {
protected:
    // The default member initialisers, draw among them, have run before this body, so draw can be
    // used here. It captures the fixture rather than the hotspots' values, and so sees what is
    // assigned to a and b below and what a test changes later.
    HotspotFrames()
    {
        a = tapBox([this] { ++tapsA; }, 0.1f, 0.1f, 0.1f, 0.1f); // (120, 67.5) 120 × 67.5
        b = tapBox([this] { ++tapsB; }, 0.3f, 0.1f, 0.1f, 0.1f); // (360, 67.5)
        ui.pointerGone();
        ui.frame(draw); // nothing is hovered in the very first frame
    }
    // Takes the same units as the hotspots' placement and draws one frame, so the hover state read
    // afterwards belongs to the new position.
    void at(float x, float y)
    {
        ui.pointerAt(x, y);
        ui.frame(draw);
    }
    headlessUi ui;
    tapArea a, b;
    int tapsA = 0, tapsB = 0;
    // Both hotspots go through the same frame, a first, so a press or release is offered to the
    // two of them together.
    std::function<void()> draw = [this] {
        a.frame(ui.v);
        b.frame(ui.v);
    };
};

TEST_F(HotspotFrames, HoverLightsUpAndShowsTheHand)
{
    at(10, 10);
    EXPECT_FALSE(a.hover);
    EXPECT_NE(ui.cursor(), ImGuiMouseCursor_Hand);
    at(150, 100);
    EXPECT_TRUE(a.hover);
    EXPECT_EQ(a.rect.FillColor, (color{200, 162, 90, 51}));
    EXPECT_EQ(ui.cursor(), ImGuiMouseCursor_Hand);
    at(160, 110); // moving inside keeps it lit
    EXPECT_TRUE(a.hover);
    // This point lies past b as well, which ends at x = 480 and y = 135, so neither hotspot is
    // lit.
    at(500, 300); // leaving makes it transparent at once
    EXPECT_FALSE(a.hover);
    EXPECT_EQ(a.rect.FillColor.a, 0);
    EXPECT_NE(ui.cursor(), ImGuiMouseCursor_Hand);
    // Moving the pointer in and out must not count as a tap on either.
    EXPECT_EQ(tapsA + tapsB, 0);
}

TEST_F(HotspotFrames, LitFillIsDrawnOverTheWholeArea)
{
    at(150, 100);
    // ImGui keeps the draw data of the last rendered frame until the next one begins, so it must
    // be read before another call to frame.
    const ImDrawData* dd = ImGui::GetDrawData();
    const ImU32 lit = color{200, 162, 90, 51}.packed();
    // The bounds start inside out, so the first matching vertex sets both corners; if none
    // matches, the checks below fail.
    ImVec2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
    // The mask drops the alpha byte, because ImGui gives the outer vertices of an anti-aliased
    // edge the same colour with alpha 0. Comparing whole colours alone would miss that fringe.
    for (int l = 0; l < dd->CmdListsCount; ++l)
        for (const ImDrawVert& vtx : dd->CmdLists[l]->VtxBuffer)
            if (vtx.col == lit || ((vtx.col & 0x00FFFFFF) == (lit & 0x00FFFFFF))) {
                lo = ImMin(lo, vtx.pos);
                hi = ImMax(hi, vtx.pos);
            }
    // (120, 67.5) 120 × 67.5 units, shifted by the 4-unit inset; anti-aliased fringe ±1 px.
    EXPECT_NEAR(lo.x, 124, 1.0);
    EXPECT_NEAR(lo.y, 71.5, 1.0);
    // Left edge plus width: 4 + 120 + 120 = 244. Likewise the bottom is 4 + 67.5 + 67.5 = 139.
    EXPECT_NEAR(hi.x, 244, 1.0);
    EXPECT_NEAR(hi.y, 139, 1.0);
}

TEST_F(HotspotFrames, ClickIsPressAndReleaseOnTheSameHotspot)
{
    at(150, 100);
    ui.click(draw);
    EXPECT_EQ(tapsA, 1);
    EXPECT_EQ(tapsB, 0);

    // Pressed on one, released on the other: neither runs.
    ui.button(true);
    // A frame runs after each change of the button, so ImGui sees the press on a and the release
    // on b as separate events at separate places.
    ui.frame(draw);
    at(400, 100);
    EXPECT_TRUE(b.hover) << "another hotspot lights up while the button is held";
    ui.button(false);
    ui.frame(draw);
    EXPECT_EQ(tapsA, 1);
    EXPECT_EQ(tapsB, 0);

    // Pressed outside any hotspot and released on one: nothing either.
    at(10, 10);
    ui.button(true);
    ui.frame(draw);
    at(400, 100);
    ui.button(false);
    ui.frame(draw);
    EXPECT_EQ(tapsB, 0);
}

// The second click comes straight after the first and must count as a tap of its own, not be
// swallowed as part of a double click.
TEST_F(HotspotFrames, DoubleClickIsTwoTaps)
{
    at(400, 100);
    ui.click(draw);
    ui.click(draw);
    EXPECT_EQ(tapsB, 2);
}

TEST_F(HotspotFrames, SecondaryButtonAndKeysDoNothing)
{
    at(400, 100);
    // ImGui numbers the buttons 0 left, 1 right and 2 middle, so these two clicks are the right
    // and the middle one.
    ui.click(draw, 1);
    ui.click(draw, 2);
    ui.pressKey(draw, uitest::keySpace);
    ui.pressKey(draw, uitest::keyEnter);
    EXPECT_EQ(tapsB, 0);
    EXPECT_TRUE(b.hover);
}

TEST_F(HotspotFrames, HiddenHotspotTakesNothing)
{
    at(150, 100);
    // The hotspot was lit by the frame before. The next frame must clear that although the pointer
    // has not moved, or a hidden area would stay lit.
    a.Hide();
    ui.frame(draw);
    EXPECT_FALSE(a.hover);
    ui.click(draw);
    EXPECT_EQ(tapsA, 0);
}

TEST_F(HotspotFrames, AbsentActionStillLightsUp)
{
    // The action is removed after construction, so the click below reaches a hotspot with nothing
    // to call; hover and cursor must not depend on there being one.
    a.onTap = nullptr;
    at(150, 100);
    EXPECT_TRUE(a.hover);
    EXPECT_EQ(ui.cursor(), ImGuiMouseCursor_Hand);
    ui.click(draw);
    EXPECT_TRUE(a.hover);
}

// ---- Lines and labels --------------------------------------------------------------------------

class Text : public ::testing::Test {
protected:
    Text()
    {
        // The text is registered and a frame run before the font is fetched. Keep this order: the
        // tests measure with this font and need its glyphs.
        ui.atlas.addText("서버에 접속할 수 없습니다. 잠시 후 다시 시도해 주세요. 가나다라마바사아자차카타파하");
        ui.frame([] {});
        font = ui.atlas.regular();
    }
    headlessUi ui;
    ImFont* font = nullptr;
};

TEST_F(Text, LineFeedStartsANewLine)
{
    // A width of 0 sets no limit, so only the line feed breaks the text and the blank inside each
    // line stays.
    const auto lines = wrapLines(font, font->FontSize, "첫 줄\n둘째 줄", 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "첫 줄");
    EXPECT_EQ(lines[1], "둘째 줄");
    // Empty text still yields one line, and two line feeds in a row keep the empty line between
    // them, which makes three.
    EXPECT_EQ(wrapLines(font, font->FontSize, "", 100).size(), 1u);
    EXPECT_EQ(wrapLines(font, font->FontSize, "a\n\nb", 100).size(), 3u);
}

TEST_F(Text, LongTextBreaksBetweenWordsToFit)
{
    const std::string text = "서버에 접속할 수 없습니다. 잠시 후 다시 시도해 주세요.";
    const float width = 120;
    const auto lines = wrapLines(font, font->FontSize, text, width);
    ASSERT_GT(lines.size(), 2u);
    std::string joined;
    for (std::string_view l : lines) {
        EXPECT_LE(lineWidth(font, font->FontSize, l), width) << l;
        ASSERT_FALSE(l.empty());
        EXPECT_NE(l.front(), ' ') << "a line never starts with the blank it broke at";
        joined += std::string(l);
        // Puts back the one blank dropped at a break, unless the line still ends in one. As the
        // text has single blanks between words, the result equals it once the trailing blank is
        // trimmed.
        if (joined.back() != ' ')
            joined += ' ';
    }
    while (joined.back() == ' ')
        joined.pop_back();
    EXPECT_EQ(joined, text) << "only the blanks at breaks are dropped";
    // A word longer than the line is cut rather than lost.
    const auto cut = wrapLines(font, font->FontSize, "가나다라마바사아자차카타파하", 60);
    EXPECT_GT(cut.size(), 1u);
}

TEST_F(Text, CentredLabelDrawsEachLineAroundItsMiddle)
{
    textLabel label("짧은 줄\n조금 더 긴 두 번째 줄");
    label.Wrapping = textWrap::word;
    label.Alignment = textAlign::center;
    label.Move(100, 200);
    label.Resize(300, 80);
    ui.atlas.addText(label.text());
    ui.frame([&] { label.draw(ImGui::GetWindowDrawList(), ui.v, ui.atlas.regular(), {255, 255, 255, 255}); });

    // Group the text's vertices by line and check that each line's middle is the label's.
    const ImDrawData* dd = ImGui::GetDrawData();
    const float lineH = ui.atlas.regular()->FontSize;
    const float top = 4 + 200 + 4; // inset + y + padding
    // Each span starts inside out, so a line that drew nothing keeps its low end above its high
    // end and fails the ASSERT_LT below.
    std::vector<std::pair<float, float>> span(2, {FLT_MAX, -FLT_MAX});
    for (int l = 0; l < dd->CmdListsCount; ++l)
        for (const ImDrawVert& vtx : dd->CmdLists[l]->VtxBuffer) {
            const int line = int((vtx.pos.y - top) / lineH);
            if (line < 0 || line > 1)
                continue;
            span[line].first = std::min(span[line].first, vtx.pos.x);
            span[line].second = std::max(span[line].second, vtx.pos.x);
        }
    // Inset, plus the label's x, plus half its width of 300: 254. Two pixels of tolerance are left
    // because a glyph's ink need not fill its advance evenly.
    const float middle = 4 + 100 + 150;
    for (const auto& [lo, hi] : span) {
        ASSERT_LT(lo, hi);
        EXPECT_NEAR((lo + hi) / 2, middle, 2.0);
    }
    // The second line is the longer text, so a wider span shows that the lines were centred
    // separately and in the right order.
    EXPECT_GT(span[1].second - span[1].first, span[0].second - span[0].first);
}

// ---- Radio group and button --------------------------------------------------------------------

// ---- Progress bar ------------------------------------------------------------------------------

// Where the bar's fill and the caption land, in pixels, for one display.
struct barDrawing {
    float fillRight = -1; // -1: no fill drawn
    // Inside out until a caption vertex is seen, so the first one sets both ends.
    float textLeft = FLT_MAX, textRight = -FLT_MAX;
    std::size_t vertices = 0;
};

TEST_F(Text, ProgressBarFillsItsFractionAndKeepsTheCaptionWithinItsWidth)
{
    // The three colours must differ, because a vertex is assigned to the fill or the caption by
    // its exact packed colour. The zero-alpha fringe of an anti-aliased edge does not match and is
    // left out of the measurement.
    const color track{12, 14, 19, 255}, fill{200, 162, 90, 255}, ink{231, 227, 216, 255};
    progressBar bar;
    bar.Move(100, 50);
    bar.Resize(400, appTheme().Size(styleSize::progressBarHeight));
    // Shows one state and measures it: the caption's characters are registered before the frame
    // that draws them, then the vertices of that frame are sorted by colour. The same bar serves
    // each call, so a state must fully replace the one before.
    auto draw = [&](const progressDisplay& d) {
        bar.set(d);
        ui.atlas.addText(d.caption);
        ui.frame([&] { bar.draw(ImGui::GetWindowDrawList(), ui.v, ui.atlas.regular(), track, fill, ink); });
        barDrawing out;
        const ImDrawData* dd = ImGui::GetDrawData();
        for (int l = 0; l < dd->CmdListsCount; ++l)
            for (const ImDrawVert& vert : dd->CmdLists[l]->VtxBuffer) {
                ++out.vertices;
                if (vert.col == fill.packed())
                    out.fillRight = std::max(out.fillRight, vert.pos.x);
                if (vert.col == ink.packed()) {
                    out.textLeft = std::min(out.textLeft, vert.pos.x);
                    out.textRight = std::max(out.textRight, vert.pos.x);
                }
            }
        return out;
    };
    // The bar runs from x = 100 to 100 + 400 = 500; both ends are converted to pixels, the unit of
    // the vertices.
    const float left = ui.v.px(100, 0).x, right = ui.v.px(500, 0).x;

    EXPECT_EQ(draw(progressDisplay{false, 0.5f, "12.3 MB / 85.0 MB"}).vertices, 0u) << "hidden: nothing";
    EXPECT_EQ(draw(progressDisplay{true, 0.f, "0 B / 85.0 MB"}).fillRight, -1) << "nothing done: the track only";
    // 0.25 must end a quarter of the way along, while 1.5 is held to 1 and stops at the right end.
    for (float f : {0.25f, 0.5f, 1.f, 1.5f}) {
        const barDrawing d = draw(progressDisplay{true, f, "12.3 MB / 85.0 MB · 6.1 MB/s · 약 14초 남음"});
        EXPECT_NEAR(d.fillRight, left + (right - left) * std::min(f, 1.f), 1.f) << f;
        EXPECT_NEAR((d.textLeft + d.textRight) / 2, (left + right) / 2, 2.f) << "the caption is centred";
    }
    const barDrawing wide = draw(progressDisplay{
        true, 0.5f,
        "파일 1023.9 MB / 1.07 GB · 전체 12.34 GB / 15.00 GB · 12.3 MB/s · 약 1시간 5분 남음 · 약 1시간 5분 남음"});
    EXPECT_GE(wide.textLeft, left - 1) << "a caption too wide for the bar is drawn smaller";
    EXPECT_LE(wide.textRight, right + 1);
}

TEST(RadioGroup, TapRuleAndReports)
{
    std::vector<std::string> reported;
    radioGroup g({"창 모드", "전체 화면"}, [&](const std::string& s) { reported.push_back(s); });
    g.SetSelected("창 모드");
    g.SetSelected("창 모드"); // no change, no report
    g.Tap(1);                 // the other option
    g.Tap(1);                 // the chosen one again: cleared
    g.Tap(0);
    g.Tap(7); // no such option
    // Six calls give four reports: the repeated SetSelected and Tap(7) add none, and clearing
    // reports an empty string.
    const std::vector<std::string> expected = {"창 모드", "전체 화면", "", "창 모드"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(g.Selected(), "창 모드");
    EXPECT_EQ(g.focused, 0);
}

TEST(RadioGroup, TapsAndTheSpaceKeyUnderImGui)
{
    headlessUi ui;
    std::vector<std::string> reported;
    radioGroup g({"창 모드", "전체 화면"}, [&](const std::string& s) { reported.push_back(s); });
    ui.atlas.addText("창 모드 전체 화면");
    auto draw = [&] { g.frame(ui.v, appTheme(), ui.atlas.regular()); };
    ui.frame(draw);
    ui.frame(draw);
    // The rectangles are filled in by drawing, so frames come first, and the size is asserted
    // before index 1 is read.
    ASSERT_EQ(g.optionRects.size(), 2u);
    // A copy, so the frames drawn later cannot change the point aimed at. The values are pixels,
    // hence pointerAtPx below.
    const auto [lo, hi] = g.optionRects[1];
    EXPECT_GT(lo.y, g.optionRects[0].second.y - 1) << "one above the other";
    ui.pointerAtPx(ImVec2((lo.x + hi.x) / 2, (lo.y + hi.y) / 2));
    ui.frame(draw);
    ui.click(draw);
    EXPECT_EQ(reported, std::vector<std::string>{"전체 화면"});
    EXPECT_EQ(g.focused, 1);
    // With the pointer away, the key alone can cause the next report, and it must act on the
    // focused option.
    ui.pointerGone();
    ui.pressKey(draw, uitest::keySpace); // the focused option, tapped again: cleared
    EXPECT_EQ(reported, (std::vector<std::string>{"전체 화면", ""}));
    EXPECT_EQ(g.Selected(), "");
}

TEST(TextButton, RunsOnClickAndOnKeysWhenFocused)
{
    headlessUi ui;
    int taps = 0;
    textButton b("닫기", [&] { ++taps; });
    ui.atlas.addText("닫기");
    auto draw = [&] { b.frame(ui.v, appTheme(), ui.atlas.regular()); };
    ui.frame(draw);
    ui.frame(draw);
    ui.pressKey(draw, uitest::keySpace);
    EXPECT_EQ(taps, 0) << "keys reach only a focused button";
    const auto [lo, hi] = b.lastRect;
    ui.pointerAtPx(ImVec2((lo.x + hi.x) / 2, (lo.y + hi.y) / 2));
    ui.frame(draw);
    ui.click(draw);
    EXPECT_EQ(taps, 1);
    // Focus is set by hand, so the key check does not depend on whether the click gave it.
    b.focused = true;
    ui.pressKey(draw, uitest::keyEnter);
    EXPECT_EQ(taps, 2);
}

} // namespace
} // namespace sorvan
