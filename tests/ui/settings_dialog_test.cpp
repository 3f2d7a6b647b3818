// Tests of the settings dialog, opened from the launcher window under a headless ImGui: its
// modality, the choice and the window-mode flag, Tab and the keys, and the change rule.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <imgui_internal.h>

#include "game/start.h"
#include "headless_ui.h"
#include "launcher_window_fixture.h"
#include "ui/settings_dialog.h"
#include "ui/launcher_window.h"

namespace sorvan {
namespace {

using uitest::LauncherWindow;

TEST_F(LauncherWindow, SettingsDialogIsModal)
{
    openDialog();
    EXPECT_EQ(settingsOpened, 1);
    const ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
    ASSERT_NE(modal, nullptr);
    // Centred over the window.
    EXPECT_NEAR(modal->Pos.x + modal->Size.x / 2, 4 + 600, 1.f);
    EXPECT_NEAR(modal->Pos.y + modal->Size.y / 2, 4 + 337.5f, 1.f);
    // The hotspots beneath get neither hover nor taps.
    for (tapArea* t : win.hotspots()) {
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
    EXPECT_EQ(GImGui->DimBgRatio, 1.f) << "the shade shows at once, not after a fade";

    // "닫기" closes it, and the hotspots answer again.
    atPx(win.dialog->close.lastRect);
    click();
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
    click();
    EXPECT_EQ(win.dialog->modes.Selected(), "");
    EXPECT_FALSE(windowedMode.load());
    atPx(win.dialog->close.lastRect);
    click();
    frame();
    openDialog();
    EXPECT_EQ(win.dialog->modes.Selected(), "전체 화면");

    // The space key taps the focused option.
    atPx(win.dialog->modes.optionRects[0]);
    click();
    EXPECT_TRUE(windowedMode.load());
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
    settingsDialog& d = *win.dialog;
    auto tab = [&] {
        ui.key(uitest::keyTab, true);
        frame();
        ui.key(uitest::keyTab, false);
        frame();
    };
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
    EXPECT_TRUE(d.check.focused) << "the full-check button comes after the options";
    EXPECT_FALSE(d.close.focused);
    tab();
    EXPECT_FALSE(d.check.focused);
    EXPECT_TRUE(d.close.focused);
    ui.key(uitest::keySpace, true);
    frame();
    ui.key(uitest::keySpace, false);
    frame();
    frame();
    EXPECT_FALSE(win.dialog) << "space on the focused button closes the dialog";
    EXPECT_FALSE(windowedMode.load());
}

// The full-check button runs the check (here a stand-in) once and closes the dialog, so that the
// status line and the progress bar show the check.
TEST_F(LauncherWindow, TheFullCheckButtonRunsTheCheckAndClosesTheDialog)
{
    openDialog();
    int checks = 0;
    win.dialog = std::make_unique<settingsDialog>([&checks] { ++checks; });
    frame();
    auto key = [&](int k) {
        ui.key(k, true);
        frame();
        ui.key(k, false);
        frame();
    };
    key(uitest::keyTab);
    key(uitest::keyTab);
    key(uitest::keyTab);
    ASSERT_TRUE(win.dialog);
    EXPECT_TRUE(win.dialog->check.focused);
    key(uitest::keySpace);
    frame();
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(win.dialog) << "the dialog closes for the check";
    EXPECT_TRUE(windowedMode.load()) << "the display mode is untouched";
}

TEST(SettingsChanged, OnlyTheWindowModeTextMeansWindowMode)
{
    const struct {
        const char* text;
        bool windowed;
    } cases[] = {{"창 모드", true}, {"전체 화면", false}, {"", false}, {"창 모드 ", false}, {"창모드", false}};
    for (const auto& c : cases) {
        windowedMode.store(!c.windowed);
        settingsChanged(c.text);
        EXPECT_EQ(windowedMode.load(), c.windowed) << '"' << c.text << '"';
    }
    windowedMode.store(true);
}

} // namespace
} // namespace sorvan
