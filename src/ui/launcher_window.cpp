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

// Builds the launcher's content and wires its hotspots to replaceable actions. The constructor
// lays widgets out from fractional areas and turns each action into a tap handler. For every
// frame, noteTexts registers glyphs first, then frame draws the widgets, runs the hotspots and
// lastly the dialog. The dialog pointer is the shared state: openSettings fills it, and frame
// empties it once the dialog reports it has closed.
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

    const theme& t = appTheme();
    // Areas are fractions of the content size: an x of 0.5 puts the widget's left edge halfway
    // across.
    auto placedAt = [w, h](widgetBase& widget, placement::area a) {
        widget.Move(a.x * w, a.y * h);
        widget.Resize(a.w * w, a.h * h);
    };
    panel.FillColor = t.Color(styleColor::panelFill, appVariant);
    panel.StrokeColor = t.Color(styleColor::panelStroke, appVariant);
    panel.StrokeWidth = t.Size(styleSize::panelStroke);
    panel.CornerRadius = t.Size(styleSize::panelRadius);
    placedAt(panel, placement::panel);

    status.Wrapping = textWrap::word;
    status.Alignment = textAlign::center;
    placedAt(status, placement::status);
    placedAt(progress, placement::progress);

    // An absent opener gives an empty action instead of a handler that would throw when called.
    // The handlers keep `this`, which stays valid because the window can be neither copied nor
    // moved.
    auto link = [this](std::string address) -> std::function<void()> {
        if (!actions_.openLink)
            return nullptr;
        return [this, address = std::move(address)] { actions_.openLink(address); };
    };
    auto placed = [](std::function<void()> action, placement::area a) {
        return tapBox(std::move(action), a.x, a.y, a.w, a.h);
    };
    // Read from the member, since the parameter was already moved from in the initialiser list.
    start = placed(actions_.start, placement::start);
    settings = placed(actions_.settings ? std::function<void()>([this] { actions_.settings(*this); }) : nullptr,
                      placement::settings);
    signUp = placed(link(serverBaseAddress + "/signup.html"), placement::signup);
    homePage = placed(link(serverBaseAddress), placement::home);
    chat = placed(link(chatInviteAddress), placement::chat);
}

// Must cover whatever frame can draw; a text added there needs its glyphs registered here too.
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
    // Begin has already taken both values, so popping them here leaves the dialog its own padding
    // and border.
    ImGui::PopStyleVar(2);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRectFullScreen();
    background.draw(dl, v);
    panel.draw(dl, v);
    status.draw(dl, v, fonts.regular(), t.Color(styleColor::foreground, appVariant));
    progress.draw(dl, v, fonts.regular(), t.Color(styleColor::inputBackground, appVariant),
                  t.Color(styleColor::primary, appVariant), t.Color(styleColor::foreground, appVariant));
    // Runs before the dialog check, so a tap on settings opens the dialog within this same frame.
    for (tapArea* h : hotspots())
        h->frame(v);
    dl->PopClipRect();

    // Stays before End because ImGui ties the popup's id to the current window. The dialog is
    // destroyed only after its frame returns, as its button handlers write to its own members.
    if (dialog && !dialog->frame(v, t, fonts))
        dialog.reset();
    ImGui::End();
}

} // namespace sorvan
