// Tests of the launcher window under a headless ImGui: the composition's placements, the five
// hotspots and their actions, the settings dialog and its modality, the progress bar during a
// real pass, the input queue, the address check of the link opener, and the shrinking of pictures.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <imgui_internal.h>

#include "config.h"
#include "game.h"
#include "headless_ui.h"
#include "resources.h"
#include "sha256.h"
#include "testserver.h"
#include "uiqueue.h"
#include "updatefixture.h"
#include "window.h"

namespace sorvan {
namespace {

using uitest::headlessUi;

// The launcher's own theme, installed before any test runs, as the launcher does.
const defaultTheme baseTheme;
// Objects at namespace scope in one source file are built in the order they are defined, so
// baseTheme exists before this theme takes it, and this one before it is installed below.
const sorvanTheme launcherTheme(baseTheme);
// The comma expression calls setAppTheme for its effect and yields true. The variable is there
// only so that the call runs during static initialisation, before main starts a test.
const bool themeInstalled = (setAppTheme(launcherTheme), true);

// Fixture with a real launcherWindow whose actions only record what was tapped. Tests move the
// pointer, change a button or key, and draw a frame after each change, then read the counters, the
// window's widgets or ImGui's draw data. Hotspots are aimed at in units through at(), dialog
// controls in pixels through atPx().
class LauncherWindow : public ::testing::Test {
protected:
    LauncherWindow()
        : win(picture(), launcherActions{[this] { ++starts; },
                                         [this](launcherWindow& w) {
                                             // The settings action counts the tap and also opens
                                             // the real dialog, so a test can tell a second
                                             // opening from a dialog that simply stayed open.
                                             ++settingsOpened;
                                             openSettings(w);
                                         },
                                         [this](const std::string& a) { opened.push_back(a); }})
    {
        // windowedMode is global and outlives the fixture, so it is set here to keep one test's
        // choice out of the next. The first frame is drawn with the pointer away, so no hotspot
        // starts out hovered.
        windowedMode.store(true);
        ui.pointerGone();
        frame();
    }
    void frame()
    {
        // Texts are noted before the ImGui frame begins, and the window is drawn inside it. The
        // tests that build their own window keep the same order.
        win.noteTexts(ui.atlas);
        ui.frame([this] { win.frame(ui.v, ui.atlas); }, false);
    }
    void at(float x, float y)
    {
        ui.pointerAt(x, y);
        frame();
    }
    // Takes a rectangle as its two corners in pixels, the form in which the dialog records its
    // controls, and aims at its centre.
    void atPx(std::pair<ImVec2, ImVec2> r)
    {
        ui.pointerAtPx(ImVec2((r.first.x + r.second.x) / 2, (r.first.y + r.second.y) / 2));
        frame();
    }
    // Taps wherever the pointer already is, so at() or atPx() has to come first. Press and release
    // each get a frame of their own, because the widgets see one button state per frame.
    void click(int button = 0)
    {
        ui.button(true, button);
        frame();
        ui.button(false, button);
        frame();
    }
    // The middle of a hotspot, in units.
    static ImVec2 middle(const tapArea& t)
    {
        // For the start hotspot this gives 61.2 + 366 / 2 = 244.2 across and 465.075 + 112.725 / 2
        // = 521.4375 down.
        return ImVec2(t.Position().x + t.Size().x / 2, t.Position().y + t.Size().y / 2);
    }
    void clickOn(const tapArea& t)
    {
        at(middle(t).x, middle(t).y);
        click();
    }
    // The dialog is asked for in the frame that sees the release. The two frames after it draw the
    // popup, so that its option and button rectangles can be read by the tests.
    void openDialog()
    {
        clickOn(win.settings);
        frame();
        frame();
        ASSERT_TRUE(win.dialog);
    }

    // The order of these members matters: ui is built before win and destroyed after it, so the
    // window never outlives the interface it is drawn with.
    headlessUi ui;
    launcherWindow win;
    // The counters and the list are initialised after win, although the actions given to win
    // capture them through this. That holds as long as no action runs while win is being
    // constructed.
    int starts = 0, settingsOpened = 0;
    std::vector<std::string> opened;
};

TEST_F(LauncherWindow, CompositionPlacesEverythingInUnits)
{
    struct placed {
        const char* what;
        ImVec2 pos, size;
        float x, y, w, h;
    };
    // The expected figures are in units on a background of 1200 by 675. The panel, for instance,
    // starts at 0.5 and 0.7 of it (600 and 472.5) and spans 0.45 by 0.135 (540 by 91.125). The
    // status text is inset by 18 and 10.125 on each side, which leaves 504 by 70.875.
    const placed table[] = {
        {"panel", win.panel.Position(), win.panel.Size(), 600, 472.5f, 540, 91.125f},
        {"status", win.status.Position(), win.status.Size(), 618, 482.62497f, 503.99997f, 70.875f},
        {"start", win.start.Position(), win.start.Size(), 61.2f, 465.075f, 366, 112.725f},
        {"settings", win.settings.Position(), win.settings.Size(), 58.8f, 599.4f, 72, 20.25f},
        {"sign-up", win.signUp.Position(), win.signUp.Size(), 162, 599.4f, 80.4f, 20.25f},
        {"home page", win.homePage.Position(), win.homePage.Size(), 264, 599.4f, 72, 20.25f},
        {"chat", win.chat.Position(), win.chat.Size(), 360, 599.4f, 72, 20.25f},
    };
    for (const auto& p : table) {
        EXPECT_NEAR(p.pos.x, p.x, 1e-3f) << p.what;
        EXPECT_NEAR(p.pos.y, p.y, 1e-3f) << p.what;
        EXPECT_NEAR(p.size.x, p.w, 1e-3f) << p.what;
        EXPECT_NEAR(p.size.y, p.h, 1e-3f) << p.what;
    }
    // Where single precision shows, the values are exact.
    EXPECT_EQ(win.status.Position().y, 482.62497f);
    // This is the float just below 504, since neighbouring values there lie about 0.00003 apart.
    // The tolerance of 1e-3 in the table cannot tell the two apart, but this comparison does.
    EXPECT_EQ(win.status.Size().x, 503.99997f);
    EXPECT_EQ(win.status.Size().y, 70.875f);
    EXPECT_EQ(win.panel.Position().y, 472.5f);
    EXPECT_EQ(win.panel.Size().y, 91.125f);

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
    frame();
    const ImDrawData* dd = ImGui::GetDrawData();
    // The text is found by its exact packed colour. The loop grows a bounding box around the
    // matching vertices. The box starts inverted, so if nothing matches, lo.x stays above hi.x and
    // the assertion after the loop fails.
    const ImU32 fg = color{231, 227, 216, 255}.packed();
    ImVec2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
    for (int l = 0; l < dd->CmdListsCount; ++l)
        for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
            if (v.col == fg) {
                lo = ImMin(lo, v.pos);
                hi = ImMax(hi, v.pos);
            }
    ASSERT_LT(lo.x, hi.x) << "the text is drawn";
    // The composition is inset by 4, so the middle lies at 4 + 600 + 270 = 874 pixels at a scale
    // of 1. The two vertical checks then keep the text inside the status label, from about 486.6
    // to 557.5.
    const float panelMiddle = 4 + 600 + 540 / 2.f;
    EXPECT_NEAR((lo.x + hi.x) / 2, panelMiddle, 2.f);
    EXPECT_GT(lo.y, 4 + 482.6f);
    EXPECT_LT(hi.y, 4 + 482.6f + 70.875f);
    // The first status text ends in an ellipsis. Looking it up without the fallback proves that
    // the font has the glyph itself and draws no substitute.
    EXPECT_EQ(ui.atlas.regular()->FindGlyphNoFallback(u'…') != nullptr, true);
}

// Vertices of the last frame drawn in `c` inside a band of rows (units).
std::size_t verticesIn(color c, const view& v, float top, float bottom)
{
    const ImDrawData* dd = ImGui::GetDrawData();
    std::size_t n = 0;
    // Each comparison adds 0 or 1. Both edges of the band count as inside, and the colour must
    // match exactly, alpha included, so a vertex faded to another alpha is not counted. Only rows
    // matter, hence the x of 0.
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
    // The 600000 bytes go out as 30 pieces of 20000 with 20 ms before each, so the download lasts
    // at least 0.6 s and many frames fall within it. The last piece (i = 29) is handed over in the
    // same call that returns false, and the file comparison at the end relies on its being sent.
    slow.stream = [&body](std::size_t i, std::string& piece) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        piece = body.substr(i * 20000, 20000);
        return (i + 1) * 20000 < body.size();
    };
    server.serve("/patch/big.pak", slow);
    server.serve("/server.json", test::testResponse{200, R"({"ip":"10.1.2.3","port":"2000"})"});
    server.serve("/patch/manifest.json",
                 test::testResponse{200, test::manifestOf({test::entryFor("big.pak", body)})});
    // The settings and the two widget pointers are global. They point the start at this server and
    // folder and at this fixture's widgets, and are put back at the end of the test, before those
    // widgets are destroyed.
    launchSettingsForTests().serverBase = server.url();
    launchSettingsForTests().installFolder = dir.path();
    statusLabel.store(&win.status);
    progressWidget.store(&win.progress);

    const color gold = launcherTheme.Color(colorName::primary, appVariant);
    const color text = launcherTheme.Color(colorName::foreground, appVariant);
    const float barTop = win.progress.Position().y;
    // Together the two bounds leave the bar a narrow place: its top must lie below 482.6 + 40 =
    // 522.6 units and above 472.5 + 91.125 - 24 = 539.6.
    ASSERT_GT(barTop, win.status.Position().y + 40) << "beneath two lines of status text";
    ASSERT_LT(barTop + 24, win.panel.Position().y + win.panel.Size().y) << "with its caption inside the panel";
    frame();
    EXPECT_EQ(verticesIn(gold, ui.v, barTop, barTop + 3), 0u) << "no bar before a start";

    onStart();
    std::size_t framesWithBar = 0;
    std::string captionSeen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The test plays the UI thread. It goes on while the queue still holds work even after
    // launching has turned false, so the last posted updates are applied too. The deadline turns a
    // hang into a failed assertion below.
    while ((launching.load() || !uiThreadQueue().empty()) && std::chrono::steady_clock::now() < deadline) {
        // Posted updates run before the frame is drawn, so the drawn bar and the texts checked
        // next belong to the same state.
        uiThreadQueue().runPending();
        frame();
        if (verticesIn(gold, ui.v, barTop, barTop + progressBar::barHeight) > 0) {
            ++framesWithBar;
            // The pass's own texts; its last one may show with the full bar for a moment.
            EXPECT_TRUE(win.status.text() == "업데이트 다운로드 1/1…" ||
                        win.status.text() == "업데이트 완료 (1개) — 실행합니다.")
                << win.status.text();
            EXPECT_GT(verticesIn(text, ui.v, barTop + progressBar::barHeight, barTop + 24), 0u) << "the caption";
            // Each frame with a bar overwrites this, so the last caption is the one checked. Its
            // total is 600000 / 1024 = 585.9 KB.
            captionSeen = win.progress.display().caption;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Tells a finished start from a loop that ran into its deadline. One more frame is then drawn,
    // so the checks for an absent bar look at the final state.
    ASSERT_FALSE(launching.load());
    frame();
    EXPECT_GT(framesWithBar, 3u);
    EXPECT_NE(captionSeen.find(" / 585.9 KB"), std::string::npos) << captionSeen;
    EXPECT_FALSE(win.progress.shown());
    EXPECT_EQ(verticesIn(gold, ui.v, barTop, barTop + 3), 0u) << "the bar is gone after the pass";
    // The folder holds nothing but the downloaded big.pak. The start therefore gets past the
    // update, finds no game to run and ends with this message, which replaces the text of the
    // finished pass.
    EXPECT_EQ(win.status.text(), "⚠ 리니지 실행파일(linbin.exe / lin.bin)을 찾을 수 없습니다");
    EXPECT_EQ(test::contentOf(dir / "big.pak"), body);

    statusLabel.store(nullptr);
    progressWidget.store(nullptr);
    launchSettingsForTests() = launchSettings{};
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
        // The list is emptied for each link, so the expected contents count only the clicks made
        // on that link.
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
    // Hovering and clicking the links must not set off the other two actions.
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(settingsOpened, 0);
}

TEST_F(LauncherWindow, PressOnOneHotspotAndReleaseOnAnotherRunsNeither)
{
    // The press lands on one hotspot and the pointer moves before the release. A tap needs both on
    // the same hotspot, so neither address is opened.
    at(middle(win.signUp).x, middle(win.signUp).y);
    ui.button(true);
    frame();
    at(middle(win.homePage).x, middle(win.homePage).y);
    ui.button(false);
    frame();
    EXPECT_TRUE(opened.empty());
    // An ordinary click afterwards still works, which shows that the abandoned press left no state
    // behind.
    at(middle(win.start).x, middle(win.start).y);
    click();
    EXPECT_EQ(starts, 1);
}

TEST(LauncherWindowActions, AbsentActionsLightUpAndDoNothing)
{
    headlessUi ui;
    // No action is given, so a tap finds nothing to call. The hotspots must still show hover and
    // the hand cursor, and the settings hotspot opens no dialog, since opening it is the work of
    // its action.
    launcherWindow win(picture(), launcherActions{});
    auto frame = [&] {
        win.noteTexts(ui.atlas);
        ui.frame([&] { win.frame(ui.v, ui.atlas); }, false);
    };
    frame();
    for (tapArea* t : win.hotspots()) {
        // Five units in from the corner lies inside even the lowest hotspots, which are 20.25
        // units high.
        ui.pointerAt(t->Position().x + 5, t->Position().y + 5);
        frame();
        EXPECT_TRUE(t->hover);
        EXPECT_EQ(ui.cursor(), ImGuiMouseCursor_Hand);
        ui.button(true);
        frame();
        ui.button(false);
        frame();
        EXPECT_FALSE(win.dialog);
    }
}

TEST_F(LauncherWindow, SettingsDialogIsModal)
{
    openDialog();
    EXPECT_EQ(settingsOpened, 1);
    // ImGui itself must regard the dialog as a modal popup, because that is what keeps input from
    // the widgets beneath it. Its centre is expected at half of 1200 by 675, plus the inset of 4.
    const ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
    ASSERT_NE(modal, nullptr);
    // Centred over the window.
    EXPECT_NEAR(modal->Pos.x + modal->Size.x / 2, 4 + 600, 1.f);
    EXPECT_NEAR(modal->Pos.y + modal->Size.y / 2, 4 + 337.5f, 1.f);
    // The hotspots beneath get neither hover nor taps.
    for (tapArea* t : win.hotspots()) {
        // Each hotspot is really clicked, the settings one included, so the unchanged counters
        // below also show that no second dialog is opened over the first.
        at(middle(*t).x, middle(*t).y);
        EXPECT_FALSE(t->hover);
        EXPECT_NE(ui.cursor(), ImGuiMouseCursor_Hand);
        click();
    }
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_TRUE(win.dialog);
    const ImVec4 shade = ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg];
    EXPECT_EQ(shade.w, 102 / 255.f);
    // ImGui normally raises this ratio over several frames. The value 1 means the shade of
    // 102/255, or 0.4, is already at full strength.
    EXPECT_EQ(GImGui->DimBgRatio, 1.f) << "the shade shows at once, not after a fade";

    // "닫기" closes it, and the hotspots answer again.
    atPx(win.dialog->close.lastRect);
    click();
    // The release asks for the close, and the popup is gone from ImGui's stack only after a
    // further frame.
    frame();
    EXPECT_FALSE(win.dialog);
    EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
    clickOn(win.start);
    EXPECT_EQ(starts, 1);
}

TEST_F(LauncherWindow, SettingsChoiceFollowsTheFlag)
{
    openDialog();
    EXPECT_EQ(win.dialog->modes.Selected(), "창 모드") << "first opening after start-up";
    EXPECT_EQ(win.dialog->modes.Options(), (std::vector<std::string>{"창 모드", "전체 화면"}));

    // Choosing full-screen takes effect at once, before closing.
    atPx(win.dialog->modes.optionRects[1]);
    click();
    EXPECT_FALSE(windowedMode.load());
    EXPECT_EQ(win.dialog->modes.Selected(), "전체 화면");
    atPx(win.dialog->close.lastRect);
    click();
    frame();
    ASSERT_FALSE(win.dialog);

    // The selection is made from windowedMode when the dialog opens, not remembered from the
    // previous dialog.
    openDialog();
    EXPECT_EQ(win.dialog->modes.Selected(), "전체 화면");
    // Tapping the chosen option clears it: still full-screen.
    atPx(win.dialog->modes.optionRects[1]);
    click();
    EXPECT_EQ(win.dialog->modes.Selected(), "");
    EXPECT_FALSE(windowedMode.load());

    // Window mode, then tapping it again: cleared, which means full-screen.
    atPx(win.dialog->modes.optionRects[0]);
    click();
    EXPECT_TRUE(windowedMode.load());
    // The pointer has not moved, so this is a second tap on the option just chosen. It clears the
    // selection, and an empty selection counts as full-screen.
    click();
    EXPECT_EQ(win.dialog->modes.Selected(), "");
    EXPECT_FALSE(windowedMode.load());
    atPx(win.dialog->close.lastRect);
    click();
    frame();
    openDialog();
    // The empty selection did not survive the closing: the flag was false, so the new dialog shows
    // full-screen as chosen.
    EXPECT_EQ(win.dialog->modes.Selected(), "전체 화면");

    // The space key taps the focused option.
    atPx(win.dialog->modes.optionRects[0]);
    click();
    EXPECT_TRUE(windowedMode.load());
    // The click before gave the option the focus. Space then acts as a second tap, which clears
    // the choice and turns window mode off.
    ui.key(uitest::keySpace, true);
    frame();
    ui.key(uitest::keySpace, false);
    frame();
    EXPECT_FALSE(windowedMode.load());
    EXPECT_EQ(win.dialog->modes.Selected(), "");
}

TEST_F(LauncherWindow, TabWalksTheDialogAndKeysWorkWhereTheFocusIs)
{
    openDialog();
    // This reference is good only while the dialog is open. After the final space closes it, the
    // test looks at win.dialog instead.
    settingsDialog& d = *win.dialog;
    // A key needs a frame while down and another once up, just as a mouse button does. Without the
    // frame between them the press could go unseen.
    auto tab = [&] {
        ui.key(uitest::keyTab, true);
        frame();
        ui.key(uitest::keyTab, false);
        frame();
    };
    // The focus runs from none (-1) to option 0, option 1 and then the close button, where the
    // options lose it and return to -1. A space therefore acts on one control at a time.
    EXPECT_EQ(d.modes.focused, -1) << "nothing has the focus before a tap or a Tab";
    tab();
    EXPECT_EQ(d.modes.focused, 0);
    tab();
    EXPECT_EQ(d.modes.focused, 1);
    ui.key(uitest::keySpace, true);
    frame();
    ui.key(uitest::keySpace, false);
    frame();
    EXPECT_FALSE(windowedMode.load()) << "space on the focused option chooses it";
    tab();
    EXPECT_EQ(d.modes.focused, -1);
    EXPECT_TRUE(d.close.focused);
    ui.key(uitest::keySpace, true);
    frame();
    ui.key(uitest::keySpace, false);
    frame();
    frame();
    EXPECT_FALSE(win.dialog) << "space on the focused button closes the dialog";
    EXPECT_FALSE(windowedMode.load());
}

TEST(LauncherWindowScaled, UnitsFollowTheContentScale)
{
    // At a scale of 2 a point in units lies at (4 + unit) * 2 pixels, because the inset is scaled
    // as well. For x = 62 that is 132.
    headlessUi ui(launcherTheme, 2);
    int starts = 0;
    launcherWindow win(picture(), launcherActions{[&] { ++starts; }, nullptr, nullptr});
    // Sets the pointer and the button together and then draws one frame. A click therefore takes
    // three calls at the same spot: move, press, release.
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
    frameAt((4 + 428) * 2, (4 + 577) * 2, false);
    EXPECT_FALSE(win.start.hover);
    // These 104 by 504 pixels are 104 / 2 - 4 = 48 and 504 / 2 - 4 = 248 in units, well above and
    // to the left of the hotspot. An unscaled hit test would report a hover here.
    frameAt(4 + 100, 4 + 500, false); // where the start hotspot would be at a scale of 1
    EXPECT_FALSE(win.start.hover);
    frameAt((4 + 100) * 2, (4 + 500) * 2, false);
    frameAt((4 + 100) * 2, (4 + 500) * 2, true);
    frameAt((4 + 100) * 2, (4 + 500) * 2, false);
    EXPECT_EQ(starts, 1);
    // 28 pixels at this scale are 14 units.
    EXPECT_NEAR(ui.atlas.emPixels(), 28, 1e-4);
}

TEST(EndProcess, EndsAtOnceWhileAThreadIsBlocked)
{
    // The threadsafe style runs the statement in a freshly started copy of the test program, so
    // the thread made there does not depend on the state of a process forked halfway.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
            endProcess();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SettingsChanged, OnlyTheWindowModeTextMeansWindowMode)
{
    const struct {
        const char* text;
        bool windowed;
    } cases[] = {{"창 모드", true}, {"전체 화면", false}, {"", false}, {"창 모드 ", false}, {"창모드", false}};
    for (const auto& c : cases) {
        // The flag is first set to the opposite of the expected value, so a call that leaves it
        // alone fails in every row. The rows with an extra or a missing space show that the text
        // is compared whole.
        windowedMode.store(!c.windowed);
        settingsChanged(c.text);
        EXPECT_EQ(windowedMode.load(), c.windowed) << '"' << c.text << '"';
    }
    // Window mode is put back because the flag is shared with later tests.
    windowedMode.store(true);
}

// ---- Input queue -------------------------------------------------------------------------------

TEST_F(LauncherWindow, PressAndReleaseArrivingTogetherStillTap)
{
    inputQueue input;
    const ImVec2 target = ui.v.px(middle(win.chat).x, middle(win.chat).y);
    // A move, a press and a release, then a second click, all before the next frame.
    input.moved(target.x, target.y);
    input.button(0, true);
    input.button(0, false);
    input.button(0, true);
    input.button(0, false);
    int frames = 0;
    // Each apply() hands over events up to the next button change and leaves the rest queued. All
    // at once, a press and its release would cancel out before a frame saw them. The limit of 10
    // ends the loop if the queue never empties.
    while (input.pending() && frames < 10) {
        input.apply(ImGui::GetIO());
        frame();
        ++frames;
    }
    EXPECT_EQ(frames, 4) << "one frame per button change, the move riding with the first";
    EXPECT_EQ(opened, (std::vector<std::string>{chatInviteAddress, chatInviteAddress}));

    // Once the pointer has left the window, the next frame must drop the hover that the clicks
    // left on the hotspot.
    input.left();
    input.apply(ImGui::GetIO());
    frame();
    EXPECT_FALSE(win.chat.hover);
}

TEST(InputQueue, KeysAndModifiersReachImGui)
{
    // ImGui makes a new context current only if there is none, so this test relies on no other
    // context being alive, and it destroys its own at the end.
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    inputQueue input;
    input.key(uitest::keyTab, true, true, false, false);
    input.key(uitest::keyTab, false, true, false, false);
    // The press and the release of one key are kept apart like those of a button: the first
    // apply() stops before the release, and the second one delivers it.
    input.apply(io);
    EXPECT_TRUE(io.KeysDown[uitest::keyTab]);
    EXPECT_TRUE(io.KeyShift);
    input.apply(io);
    EXPECT_FALSE(io.KeysDown[uitest::keyTab]);
    // The key number serves as an index into KeysDown, so one beyond the array must never reach
    // it. It is dropped on entry, which is why nothing is pending.
    input.key(100000, true, false, false, false); // out of range: ignored
    EXPECT_FALSE(input.pending());
    ImGui::DestroyContext(ctx);
}

// ---- Address check -----------------------------------------------------------------------------

TEST(ParseWebAddress, AcceptsWebAddressesWithAHost)
{
    const struct {
        const char* text;
        const char* scheme;
        const char* host;
        const char* port;
        const char* rest;
    } good[] = {
        {"http://127.0.0.1:8088", "http", "127.0.0.1", "8088", ""},
        {"http://127.0.0.1:8088/signup.html", "http", "127.0.0.1", "8088", "/signup.html"},
        {"https://open.kakao.com/o/sorvan", "https", "open.kakao.com", "", "/o/sorvan"},
        {"HTTPS://Example.com?q=1#top", "https", "Example.com", "", "?q=1#top"},
        {"http://user:pw@host.example/a%20b", "http", "host.example", "", "/a%20b"},
        {"http://[::1]:8088/", "http", "[::1]", "8088", "/"},
        {"http://소르반.kr/", "http", "소르반.kr", "", "/"},
    };
    // The scheme comes back in lower case, the host as written and with its brackets for IPv6. A
    // name and password before the host are left out. The port stays text, empty if none is given,
    // and rest keeps path, query and fragment together.
    for (const auto& g : good) {
        const auto a = parseWebAddress(g.text);
        ASSERT_TRUE(a) << g.text;
        EXPECT_EQ(a->scheme, g.scheme) << g.text;
        EXPECT_EQ(a->host, g.host) << g.text;
        EXPECT_EQ(a->port, g.port) << g.text;
        EXPECT_EQ(a->rest, g.rest) << g.text;
    }
    // The link hotspots open these very addresses, so the check has to accept them.
    EXPECT_TRUE(parseWebAddress(serverBaseAddress));
    EXPECT_TRUE(parseWebAddress(serverBaseAddress + "/signup.html"));
    EXPECT_TRUE(parseWebAddress(chatInviteAddress));
}

TEST(ParseWebAddress, RefusesEverythingElse)
{
    // Among the near misses are a port with a letter, a port above 65535, percent signs without
    // two hexadecimal digits after them, an unclosed IPv6 bracket, and a scheme that starts with a
    // digit. Spaces and line breaks are refused in the host and in the path alike.
    const char* bad[] = {
        "",
        "not an address",
        "127.0.0.1:8088",
        "ftp://example.com/",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "mailto:a@example.com",
        "http:example.com",
        "http://",
        "http:///path",
        "http://:8088/",
        "http://host:80a/",
        "http://host:99999/",
        "http://exa mple.com/",
        "http://example.com/a b",
        "http://example.com/\n",
        "http://example.com/%zz",
        "http://example.com/%4",
        "http://ex<ample.com/",
        "http://[::1/",
        "1http://example.com",
    };
    for (const char* b : bad)
        EXPECT_FALSE(parseWebAddress(b)) << '"' << b << '"';
}

} // namespace
// ---- Pictures --------------------------------------------------------------------------------

std::vector<unsigned char> bytesOf(const rgbaImage& img)
{
    // Four bytes a pixel without padding between rows. The cast comes first, so the whole product
    // is computed in std::size_t rather than int.
    return {img.data(), img.data() + std::size_t(img.width) * img.height * 4};
}

TEST(ResamplePixels, AveragesAreasAndTransparentPixelsLendNoColour)
{
    struct row {
        const char* name;
        std::vector<unsigned char> src; // RGBA
        int sw, sh;
        std::vector<unsigned char> want; // one RGBA pixel
    };
    // Colours are weighted by alpha. In the second row alpha is (255 + 0) / 2, rounded to 128,
    // while the clear green has weight 0 and the red stays 255. In the third the weights add up to
    // 0, and the result is plain zero instead of a division by it.
    const std::vector<row> rows = {
        {"red and blue columns", {255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255}, 2, 2, {128, 0, 128, 255}},
        {"red beside clear green", {255, 0, 0, 255, 0, 255, 0, 0}, 2, 1, {255, 0, 0, 128}},
        {"all clear", {9, 9, 9, 0, 7, 7, 7, 0}, 2, 1, {0, 0, 0, 0}},
        {"three thirds", {30, 60, 90, 255, 60, 90, 120, 255, 90, 120, 150, 255}, 3, 1, {60, 90, 120, 255}},
    };
    for (const row& r : rows) {
        const rgbaImage out = resamplePixels(pixelView{r.src.data(), r.sw, r.sh, 4}, 1, 1);
        ASSERT_EQ(out.width, 1) << r.name;
        EXPECT_EQ(bytesOf(out), r.want) << r.name;
    }
}

// An opaque picture shrunk from RGB gives the very bytes it gives from RGBA.
TEST(ResamplePixels, RgbAndOpaqueRgbaShrinkAlike)
{
    // Most of these ratios are not whole, such as 7 to 3 or 10 to 4, so source pixels are shared
    // between neighbouring results and any difference in rounding would show. The last picture is
    // a single row.
    const struct { int sw, sh, w, h; } sizes[] = {{7, 5, 3, 2}, {23, 13, 16, 9}, {10, 10, 4, 4}, {33, 1, 5, 1}};
    for (const auto& z : sizes) {
        std::vector<unsigned char> rgb, rgba;
        for (int i = 0; i < z.sw * z.sh; ++i) {
            // The casts wrap modulo 256, so i = 7 gives 7 * 37 = 259, stored as 3. This yields
            // varied but repeatable colours.
            const unsigned char px[3] = {static_cast<unsigned char>(i * 37), static_cast<unsigned char>(i * 91 + 5),
                                         static_cast<unsigned char>(255 - i * 13)};
            rgb.insert(rgb.end(), px, px + 3);
            rgba.insert(rgba.end(), px, px + 3);
            rgba.push_back(255);
        }
        const rgbaImage a = resamplePixels(pixelView{rgb.data(), z.sw, z.sh, 3}, z.w, z.h);
        const rgbaImage b = resamplePixels(pixelView{rgba.data(), z.sw, z.sh, 4}, z.w, z.h);
        ASSERT_EQ(a.width, z.w);
        ASSERT_EQ(a.height, z.h);
        EXPECT_EQ(bytesOf(a), bytesOf(b)) << z.sw << "x" << z.sh << " to " << z.w << "x" << z.h;
    }
    // Input that cannot be used, here a null pointer and then an unknown pixel size, gives an
    // image of width 0 instead of a failure of another kind.
    EXPECT_EQ(resamplePixels(pixelView{nullptr, 4, 4, 3}, 2, 2).width, 0);
    const unsigned char two[8] = {};
    EXPECT_EQ(resamplePixels(pixelView{two, 2, 1, 2}, 1, 1).width, 0) << "two bytes a pixel is no format of ours";
}

TEST(DecodePngShrunk, TheBackgroundShrinksAsItsRgbaDecodeDoes)
{
    const rgbaImage full = decodePng(bgPng.data, bgPng.size);
    ASSERT_EQ(full.width, 1672);
    // Decoding to RGBA and then shrinking is the reference. The direct way must match it in each
    // of its 1200 * 675 * 4 = 3240000 bytes.
    const rgbaImage viaRgba = resampleImage(full, 1200, 675);
    const rgbaImage shrunk = decodePngShrunk(bgPng.data, bgPng.size, 1200, 675);
    ASSERT_EQ(shrunk.width, 1200);
    ASSERT_EQ(shrunk.height, 675);
    EXPECT_TRUE(bytesOf(shrunk) == bytesOf(viaRgba));

    // Not smaller both ways (a display scale of 1.5): the picture as it is.
    const rgbaImage asIs = decodePngShrunk(bgPng.data, bgPng.size, 1800, 900);
    EXPECT_EQ(asIs.width, 1672);
    EXPECT_EQ(asIs.height, 941);
    // Ten bytes end just after the 8-byte PNG signature, before the header with the picture's size
    // is complete.
    EXPECT_EQ(decodePngShrunk(bgPng.data, 10, 100, 100).width, 0) << "a cut-off PNG";
}

} // namespace sorvan
