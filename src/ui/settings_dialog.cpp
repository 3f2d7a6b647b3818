// The settings dialog: an ImGui modal popup over the launcher window; its choice is the game's
// window-mode flag, set the moment an option is tapped.

#include "ui/settings_dialog.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "base/texts.h"
#include "game/start.h"
#include "ui/task_queue.h"

namespace sorvan {

namespace {
constexpr const char* settingsPopupId = "##settings";
} // namespace

void settingsChanged(const std::string& option) { windowedMode.store(option == windowModeOption); }

settingsDialog::settingsDialog(std::function<void()> fullCheck)
    : modes({windowModeOption, fullScreenOption}, settingsChanged),
      check(settingsText::fullCheck,
            [this, run = fullCheck ? std::move(fullCheck)
                                   : std::function<void()>([] { onFullCheck(statusLineReporter()); })] {
                run();
                closing_ = true; // the status line and the progress bar show the check
            }),
      close(settingsText::close, [this] { closing_ = true; })
{
    // Reported to the change rule like any later choice; it sets the value the flag already has.
    modes.SetSelected(windowedMode.load() ? windowModeOption : fullScreenOption);
}

std::vector<std::string_view> settingsDialog::texts()
{
    return {settingsText::title,     settingsText::modeHeading, windowModeOption,
            fullScreenOption,        settingsText::modeHint,    settingsText::checkHeading,
            settingsText::checkHint, settingsText::fullCheck,   settingsText::close};
}

bool settingsDialog::frame(const view& v, const theme& t, const glyphAtlas& fonts)
{
    if (!opened_) {
        ImGui::OpenPopup(settingsPopupId);
        opened_ = true;
    }
    ImGui::SetNextWindowPos(v.px(contentWidth / 2, contentHeight / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;
    if (!ImGui::BeginPopupModal(settingsPopupId, nullptr, flags))
        return false;
    // The shade takes its full colour at once rather than fading in over frames we may not draw.
    GImGui->DimBgRatio = 1.f;

    // Tab moves the keyboard focus through the options and the two buttons.
    const int options = static_cast<int>(modes.Options().size());
    const int stops = options + 2;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), false)) {
        int current = modes.focused >= 0 ? modes.focused : check.focused ? options : close.focused ? stops - 1 : -1;
        current = ImGui::GetIO().KeyShift ? (current <= 0 ? stops - 1 : current - 1) : (current + 1) % stops;
        modes.focused = current < options ? current : -1;
        check.focused = current == options;
        close.focused = current == stops - 1;
    }

    const float inner = t.Size(styleSize::innerPadding) * v.scale;
    ImGui::PushFont(fonts.bold());
    ImGui::TextUnformatted(settingsText::title);
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, inner / 2));
    ImGui::TextUnformatted(settingsText::modeHeading);
    const int focusedBefore = modes.focused;
    modes.frame(v, t, fonts.regular());
    if (modes.focused != focusedBefore && modes.focused >= 0)
        close.focused = check.focused = false;
    ImGui::TextUnformatted(settingsText::modeHint);
    ImGui::Dummy(ImVec2(0, inner));

    ImGui::TextUnformatted(settingsText::checkHeading);
    ImGui::TextUnformatted(settingsText::checkHint);
    ImGui::Dummy(ImVec2(0, inner / 4));
    check.frame(v, t, fonts.regular());
    ImGui::Dummy(ImVec2(0, inner / 2));

    const ImVec2 buttonSize = close.size(v, t, fonts.regular());
    const float avail = ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.f, std::floor((avail - buttonSize.x) / 2)));
    close.frame(v, t, fonts.regular());
    if (closing_)
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return !closing_;
}

} // namespace sorvan
