// The launcher window's composition: where everything sits in units, what each hotspot runs,
// and one frame of it all.

#include "ui/launcher_window.h"

#include <string_view>
#include <utility>

#include "config.h"
#include "ui/placement.h"
#include "base/texts.h"
#include "game/start.h"
#include "ui/task_queue.h"
#include "ui/weblink.h"

namespace sorvan {

void openSettings(launcherWindow& window) { window.dialog = std::make_unique<settingsDialog>(); }

launcherActions defaultActions()
{
    return {[] { onStart(statusLineReporter()); }, openSettings, openURL};
}

launcherWindow::launcherWindow(picture bg, launcherActions actions)
    : background(std::move(bg)), status(statusText::loadingServerInfo), actions_(std::move(actions))
{
    const float w = contentWidth, h = contentHeight;
    background.Move(0, 0);
    background.Resize(w, h);
    background.SetMinSize(ImVec2(w, h));

    panel.FillColor = {7, 14, 28, 156};
    panel.StrokeColor = {200, 162, 90, 85};
    panel.StrokeWidth = 1;
    panel.CornerRadius = 12;
    panel.Move(placement::panel.x * w, placement::panel.y * h);
    panel.Resize(placement::panel.w * w, placement::panel.h * h);

    status.Wrapping = textWrap::word;
    status.Alignment = textAlign::center;
    status.Move(0.515f * w, 0.715f * h);
    status.Resize(0.42f * w, 0.105f * h);

    // Across the status label's text width, low in it: below two lines of status text, above
    // the panel's lower edge.
    const float pad = appTheme().Size(sizeName::padding);
    progress.Move(status.Position().x + pad, 532);
    progress.Resize(status.Size().x - 2 * pad, progressBar::barHeight);

    auto link = [this](std::string address) -> std::function<void()> {
        if (!actions_.openLink)
            return nullptr;
        return [this, address = std::move(address)] { actions_.openLink(address); };
    };
    auto placed = [](std::function<void()> action, placement::area a) {
        return tapBox(std::move(action), a.x, a.y, a.w, a.h);
    };
    start = placed(actions_.start, placement::start);
    settings = placed(actions_.settings ? std::function<void()>([this] { actions_.settings(*this); }) : nullptr,
                      placement::settings);
    signUp = placed(link(serverBaseAddress + "/signup.html"), placement::signup);
    homePage = placed(link(serverBaseAddress), placement::home);
    chat = placed(link(chatInviteAddress), placement::chat);
}

void launcherWindow::noteTexts(glyphAtlas& atlas) const
{
    atlas.addText(status.text());
    if (progress.shown())
        atlas.addText(progress.display().caption);
    if (dialog) {
        atlas.addBold();
        for (std::string_view text : settingsDialog::texts())
            atlas.addText(text);
    }
}

void launcherWindow::frame(const view& v, const glyphAtlas& fonts)
{
    const theme& t = appTheme();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.f);
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRectFullScreen();
    background.draw(dl, v);
    panel.draw(dl, v);
    status.draw(dl, v, fonts.regular(), t.Color(colorName::foreground, appVariant));
    progress.draw(dl, v, fonts.regular(), t.Color(colorName::inputBackground, appVariant),
                  t.Color(colorName::primary, appVariant), t.Color(colorName::foreground, appVariant));
    for (tapArea* h : hotspots())
        h->frame(v);
    dl->PopClipRect();

    if (dialog && !dialog->frame(v, t, fonts))
        dialog.reset();
    ImGui::End();
}

} // namespace sorvan
