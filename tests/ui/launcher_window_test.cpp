// Tests of the launcher window's composition under a headless ImGui: the placements, the first
// text, the five hotspots and their actions, the progress bar during a real pass, and the content
// scale.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <imgui_internal.h>

#include "config.h"
#include "game/start.h"
#include "headless_ui.h"
#include "launcher_window_fixture.h"
#include "testserver.h"
#include "ui/task_queue.h"
#include "updatefixture.h"
#include "ui/launcher_window.h"

namespace sorvan {
namespace {

using uitest::headlessUi;
using uitest::launcherTheme;
using uitest::LauncherWindow;

// Positions and sizes are compared in layout units, without the 4-unit inset that shows up in
// drawn coordinates. Every rectangle is checked with EXPECT, so one wrong placement does not hide
// the others.
TEST_F(LauncherWindow, CompositionPlacesEverythingInUnits)
{
    struct placed {
        const char* what;
        ImVec2 pos, size;
        float x, y, w, h;
    };
    const placed table[] = {
        {"panel", win.panel.Position(), win.panel.Size(), 600, 472.5f, 540, 91.125f},
        {"status", win.status.Position(), win.status.Size(), 618, 482.62497f, 503.99997f, 70.875f},
        {"progress", win.progress.Position(), win.progress.Size(), 622, 532, 495.99997f, 24},
        {"start", win.start.Position(), win.start.Size(), 61.2f, 465.075f, 366, 112.725f},
        {"settings", win.settings.Position(), win.settings.Size(), 58.8f, 599.4f, 72, 20.25f},
        {"sign-up", win.signUp.Position(), win.signUp.Size(), 162, 599.4f, 80.4f, 20.25f},
        {"home page", win.homePage.Position(), win.homePage.Size(), 264, 599.4f, 72, 20.25f},
        {"chat", win.chat.Position(), win.chat.Size(), 360, 599.4f, 72, 20.25f},
    };
    // The tolerance of a thousandth of a unit absorbs single-precision rounding; p.what names the
    // widget in a failure.
    for (const auto& p : table) {
        EXPECT_NEAR(p.pos.x, p.x, 1e-3f) << p.what;
        EXPECT_NEAR(p.pos.y, p.y, 1e-3f) << p.what;
        EXPECT_NEAR(p.size.x, p.w, 1e-3f) << p.what;
        EXPECT_NEAR(p.size.y, p.h, 1e-3f) << p.what;
    }
    // Where single precision shows, the values are exact.
    EXPECT_EQ(win.status.Position().y, 482.62497f);
    // Between 256 and 512 neighbouring floats are about 0.00003 apart, so 503.99997 is the float
    // just below 504. EXPECT_EQ compares exactly, so reordering the layout arithmetic can break
    // this check while the tolerant one above still passes.
    EXPECT_EQ(win.status.Size().x, 503.99997f);
    EXPECT_EQ(win.status.Size().y, 70.875f);
    EXPECT_EQ(win.panel.Position().y, 472.5f);
    EXPECT_EQ(win.panel.Size().y, 91.125f);
    // The bar spans the status text's padded width exactly: its left edge and width are the
    // text's in single precision, 4 units in from each side.
    EXPECT_EQ(win.progress.Position().x, win.status.Position().x + 4);
    EXPECT_EQ(win.progress.Position().y, 532);
    EXPECT_EQ(win.progress.Size().x, win.status.Size().x - 2 * 4);

    EXPECT_EQ(win.panel.FillColor, (color{7, 14, 28, 156}));
    EXPECT_EQ(win.panel.StrokeColor, (color{200, 162, 90, 85}));
    EXPECT_EQ(win.panel.StrokeWidth, 1);
    EXPECT_EQ(win.panel.CornerRadius, 12);
    EXPECT_EQ(win.background.Size().x, 1200);
    EXPECT_EQ(win.background.MinSize().y, 675);
    EXPECT_EQ(win.status.text(), "서버 정보를 불러오는 중…");
    EXPECT_EQ(win.status.Wrapping, textWrap::word);
    EXPECT_EQ(win.status.Alignment, textAlign::center);
}

TEST_F(LauncherWindow, FirstTextIsCentredInThePanel)
{
    // The draw data read below belongs to this frame and stays valid only until the next one
    // begins.
    frame();
    const ImDrawData* dd = ImGui::GetDrawData();
    const ImU32 fg = color{231, 227, 216, 255}.packed();
    // The box starts inside out, so the first matching vertex sets both corners. If nothing
    // matches, lo.x stays above hi.x and the assertion below fails.
    ImVec2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
    for (int l = 0; l < dd->CmdListsCount; ++l)
        for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
            if (v.col == fg) {
                lo = ImMin(lo, v.pos);
                hi = ImMax(hi, v.pos);
            }
    ASSERT_LT(lo.x, hi.x) << "the text is drawn";
    // The inset is added because vertices are in window pixels: 4 + 600 + 270 = 874 at a scale of
    // 1. The 2-pixel tolerance leaves room for the blank margins inside the outermost glyphs.
    const float panelMiddle = 4 + 600 + 540 / 2.f;
    EXPECT_NEAR((lo.x + hi.x) / 2, panelMiddle, 2.f);
    EXPECT_GT(lo.y, 4 + 482.6f);
    EXPECT_LT(hi.y, 4 + 482.6f + 70.875f);
    // The lookup without fallback returns null for a missing glyph, so a replacement character
    // cannot pass for the ellipsis.
    EXPECT_EQ(ui.atlas.regular()->FindGlyphNoFallback(u'…') != nullptr, true);
}

// Vertices of the last frame drawn in `c` inside a band of rows (units).
std::size_t verticesIn(color c, const view& v, float top, float bottom)
{
    const ImDrawData* dd = ImGui::GetDrawData();
    std::size_t n = 0;
    // The packed colours include alpha, so the panel's border, the same gold at alpha 85, does not
    // count as the opaque gold of the bar. Each vertex adds 0 or 1, and both edges of the band are
    // inclusive.
    for (int l = 0; l < dd->CmdListsCount; ++l)
        for (const ImDrawVert& vert : dd->CmdLists[l]->VtxBuffer)
            n += vert.col == c.packed() && vert.pos.y >= v.px(0, top).y && vert.pos.y <= v.px(0, bottom).y;
    return n;
}

// A real start against a throttled server, drawn frame by frame: the bar and its caption show
// while the pass downloads, in the theme's gold and text colour, and are gone once it is over.
TEST_F(LauncherWindow, ProgressBarShowsWhileAPassWorksAndIsGoneAfter)
{
    test::scratchFolder dir("bar");
    test::httpTestServer server;
    const std::string body(600000, 'p');
    test::testResponse slow;
    // A copy of the body: the stream can still be running on a server thread when `body`, made
    // after the server, is destroyed.
    slow.stream = [body](std::size_t i, std::string& piece) {
        // The body goes out in 30 pieces of 20000 bytes with 20 ms before each, so the download
        // lasts at least 600 ms and spans many frames. At i = 29 the end reaches 600000, which is
        // not below the size, and the stream stops.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        piece = body.substr(i * 20000, 20000);
        return (i + 1) * 20000 < body.size();
    };
    server.serve("/patch/big.pak", slow);
    server.serve("/server.json", test::testResponse{200, R"({"ip":"10.1.2.3","port":"2000"})"});
    // The manifest has a single entry, which gives the 1/1 in the status text expected below.
    server.serve("/patch/manifest.json", test::testResponse{200, test::manifestOf({test::entryFor("big.pak", body)})});
    startSettings().serverBase = server.url();
    startSettings().installFolder = dir.path();
    // The posters reach the widgets through these global pointers, so they must be set before the
    // start or the texts and displays are dropped.
    statusLabel.store(&win.status);
    progressWidget.store(&win.progress);

    const color gold = launcherTheme.Color(styleColor::primary, appVariant);
    const color text = launcherTheme.Color(styleColor::foreground, appVariant);
    const float barTop = win.progress.Position().y;
    const float barHeight = launcherTheme.Size(styleSize::progressBarHeight);
    // With the layout's numbers, 532 lies below 482.6 + 40 = 522.6, and the caption's end at 556
    // lies above the panel's bottom at 563.6.
    ASSERT_GT(barTop, win.status.Position().y + 40) << "beneath two lines of status text";
    ASSERT_LT(barTop + 24, win.panel.Position().y + win.panel.Size().y) << "with its caption inside the panel";
    frame();
    EXPECT_EQ(verticesIn(gold, ui.v, barTop, barTop + 3), 0u) << "no bar before a start";

    onStart(statusLineReporter());
    std::size_t framesWithBar = 0;
    std::string captionSeen;
    // The deadline keeps a stuck pass from hanging the test; the assertion after the loop then
    // reports it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waiting for the queue as well as the flag lets the pass's last posts, among them the one
    // that hides the bar, reach the widgets.
    while ((launching.load() || !uiThreadQueue().empty()) && std::chrono::steady_clock::now() < deadline) {
        // Tasks run before the drawing, so the vertices, the status text and the caption examined
        // below all belong to the same state.
        uiThreadQueue().runPending();
        frame();
        if (verticesIn(gold, ui.v, barTop, barTop + barHeight) > 0) {
            ++framesWithBar;
            // The pass's own texts; its last one may show with the full bar for a moment.
            EXPECT_TRUE(win.status.text() == "업데이트 다운로드 1/1…" ||
                        win.status.text() == "업데이트 완료 (1개) — 실행합니다.")
                << win.status.text();
            EXPECT_GT(verticesIn(text, ui.v, barTop + barHeight, barTop + 24), 0u) << "the caption";
            captionSeen = win.progress.display().caption;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(launching.load());
    // Draws the final state, since the last frame of the loop could otherwise be the one examined.
    frame();
    EXPECT_GT(framesWithBar, 3u);
    // 600000 bytes / 1024 = 585.94, shown with one decimal.
    EXPECT_NE(captionSeen.find(" / 585.9 KB"), std::string::npos) << captionSeen;
    EXPECT_FALSE(win.progress.shown());
    EXPECT_EQ(verticesIn(gold, ui.v, barTop, barTop + 3), 0u) << "the bar is gone after the pass";
    // The install folder receives only big.pak, so the pass ends at the search for the game's
    // executable and starts nothing.
    EXPECT_EQ(win.status.text(), "⚠ 리니지 실행파일(linbin.exe / lin.bin)을 찾을 수 없습니다");
    EXPECT_EQ(test::contentOf(dir / "big.pak"), body);

    // The widgets go away with the fixture, so the global pointers must not outlive this test; the
    // settings are reset for the same reason, as they name its server and folder.
    statusLabel.store(nullptr);
    progressWidget.store(nullptr);
    startSettings() = launchSettings{};
}

TEST_F(LauncherWindow, LinkHotspotsOpenTheirPagesOncePerClick)
{
    struct link {
        tapArea* spot;
        std::string address;
    };
    const link links[] = {
        {&win.signUp, serverBaseAddress + "/signup.html"},
        {&win.homePage, serverBaseAddress},
        {&win.chat, chatInviteAddress},
    };
    for (const auto& l : links) {
        // Cleared for each link, so the expected lists hold only this link's clicks.
        opened.clear();
        at(middle(*l.spot).x, middle(*l.spot).y);
        EXPECT_TRUE(l.spot->hover) << l.address;
        EXPECT_EQ(l.spot->rect.FillColor, (color{200, 162, 90, 51}));
        EXPECT_EQ(ui.cursor(), ImGuiMouseCursor_Hand);
        click();
        EXPECT_EQ(opened, std::vector<std::string>{l.address});
        click(); // a double click is two taps
        EXPECT_EQ(opened, (std::vector<std::string>{l.address, l.address}));
        click(1);
        EXPECT_EQ(opened.size(), 2u) << "the secondary button does nothing";
    }
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(settingsOpened, 0);
}

// A tap needs press and release on the same hotspot. The click on the start hotspot afterwards
// shows that the abandoned press leaves nothing stuck.
TEST_F(LauncherWindow, PressOnOneHotspotAndReleaseOnAnotherRunsNeither)
{
    at(middle(win.signUp).x, middle(win.signUp).y);
    ui.button(true);
    frame();
    at(middle(win.homePage).x, middle(win.homePage).y);
    ui.button(false);
    frame();
    EXPECT_TRUE(opened.empty());
    at(middle(win.start).x, middle(win.start).y);
    click();
    EXPECT_EQ(starts, 1);
}

// Builds its own window instead of using the fixture, because here every action must be empty.
// Hover and the hand cursor must not depend on an action being present.
TEST(LauncherWindowActions, AbsentActionsLightUpAndDoNothing)
{
    headlessUi ui;
    launcherWindow win(picture(), launcherActions{});
    auto frame = [&] {
        // The texts are noted ahead of the frame so that their glyphs can be in the atlas when
        // they are drawn.
        win.noteTexts(ui.atlas);
        ui.frame([&] { win.frame(ui.v, ui.atlas); }, false);
    };
    frame();
    for (tapArea* t : win.hotspots()) {
        ui.pointerAt(t->Position().x + 5, t->Position().y + 5);
        frame();
        EXPECT_TRUE(t->hover);
        EXPECT_EQ(ui.cursor(), ImGuiMouseCursor_Hand);
        // Press and release get a frame each, so the window sees both states of the button.
        ui.button(true);
        frame();
        ui.button(false);
        frame();
        EXPECT_FALSE(win.dialog);
    }
}

TEST(LauncherWindowScaled, UnitsFollowTheContentScale)
{
    headlessUi ui(launcherTheme, 2);
    int starts = 0;
    launcherWindow win(picture(), launcherActions{[&] { ++starts; }, nullptr, nullptr});
    // Takes raw pixels: a point at u units is at (4 + u) * 2 here, so the inset scales too.
    auto frameAt = [&](float px, float py, bool down) {
        ui.pointerAtPx(ImVec2(px, py));
        ui.button(down);
        win.noteTexts(ui.atlas);
        ui.frame([&] { win.frame(ui.v, ui.atlas); }, false);
    };
    frameAt(0, 0, false);
    // The start hotspot spans (61.2, 465.075) to (427.2, 577.8) units; the inset is 4 units.
    frameAt((4 + 62) * 2, (4 + 466) * 2, false);
    EXPECT_TRUE(win.start.hover);
    frameAt((4 + 426) * 2, (4 + 577) * 2, false);
    EXPECT_TRUE(win.start.hover);
    // 428 is just past the right edge at 427.2, while 426 above was just inside it.
    frameAt((4 + 428) * 2, (4 + 577) * 2, false);
    EXPECT_FALSE(win.start.hover);
    // Pixel (104, 504) is unit (48, 248) at this scale, well outside the hotspot.
    frameAt(4 + 100, 4 + 500, false); // where the start hotspot would be at a scale of 1
    EXPECT_FALSE(win.start.hover);
    // Three frames make one tap: hover, press, release.
    frameAt((4 + 100) * 2, (4 + 500) * 2, false);
    frameAt((4 + 100) * 2, (4 + 500) * 2, true);
    frameAt((4 + 100) * 2, (4 + 500) * 2, false);
    EXPECT_EQ(starts, 1);
    // The text size of 14 units times the scale of 2.
    EXPECT_NEAR(ui.atlas.emPixels(), 28, 1e-4);
}

} // namespace
} // namespace sorvan
