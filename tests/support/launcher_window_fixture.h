// The launcher window under a headless ImGui with the launcher's own theme, its actions counted:
// the fixture of the composition, settings dialog and input queue tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "game/start.h"
#include "headless_ui.h"
#include "ui/theme.h"
#include "ui/launcher_window.h"

namespace sorvan::uitest {

// The launcher's own theme, installed before any test runs, as the launcher does.
const defaultTheme baseTheme;
const sorvanTheme launcherTheme(baseTheme);
const bool themeInstalled = (setAppTheme(launcherTheme), true);

class LauncherWindow : public ::testing::Test {
protected:
    LauncherWindow()
        : win(picture(), launcherActions{[this] { ++starts; },
                                         [this](launcherWindow& w) {
                                             ++settingsOpened;
                                             openSettings(w);
                                         },
                                         [this](const std::string& a) { opened.push_back(a); }})
    {
        windowedMode.store(true);
        ui.pointerGone();
        frame();
    }
    void frame()
    {
        win.noteTexts(ui.atlas);
        ui.frame([this] { win.frame(ui.v, ui.atlas); }, false);
    }
    void at(float x, float y)
    {
        ui.pointerAt(x, y);
        frame();
    }
    void atPx(std::pair<ImVec2, ImVec2> r)
    {
        ui.pointerAtPx(ImVec2((r.first.x + r.second.x) / 2, (r.first.y + r.second.y) / 2));
        frame();
    }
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
        return ImVec2(t.Position().x + t.Size().x / 2, t.Position().y + t.Size().y / 2);
    }
    void clickOn(const tapArea& t)
    {
        at(middle(t).x, middle(t).y);
        click();
    }
    void openDialog()
    {
        clickOn(win.settings);
        frame();
        frame();
        ASSERT_TRUE(win.dialog);
    }

    headlessUi ui;
    launcherWindow win;
    int starts = 0, settingsOpened = 0;
    std::vector<std::string> opened;
};

} // namespace sorvan::uitest
