// The launcher window's composition: background, information panel, status line, progress bar,
// five hotspots and, when open, the settings dialog.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include <imgui.h>

#include "ui/background.h"
#include "ui/settings_dialog.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace sorvan {

class launcherWindow;

// What the hotspots run; the defaults are the launcher's own actions.
struct launcherActions {
    std::function<void()> start;
    std::function<void(launcherWindow&)> settings;
    std::function<void(const std::string&)> openLink;
};
launcherActions defaultActions();

class launcherWindow {
public:
    // `bg` is drawn stretched over the content area.
    explicit launcherWindow(picture bg = {}, launcherActions actions = defaultActions());
    launcherWindow(const launcherWindow&) = delete;
    launcherWindow& operator=(const launcherWindow&) = delete;

    picture background;
    rectangle panel;
    textLabel status;
    progressBar progress; // beneath the status text, while a pass works
    tapArea start, settings, signUp, homePage, chat;
    std::unique_ptr<settingsDialog> dialog;

    std::array<tapArea*, 5> hotspots() { return {&start, &settings, &signUp, &homePage, &chat}; }

    // Registers the glyphs of every text that can show now.
    void noteTexts(glyphAtlas& atlas) const;
    // One ImGui frame's content (between NewFrame and Render), drawn at `v`.
    void frame(const view& v, const glyphAtlas& fonts);

private:
    launcherActions actions_;
};

// Opens the settings dialog on `window` and returns at once.
void openSettings(launcherWindow& window);

} // namespace sorvan
