// Tests of the input queue: a press and release that arrive together still tap a hotspot of the
// launcher window, and keys with their modifiers reach ImGui.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <imgui.h>

#include "config.h"
#include "headless_ui.h"
#include "ui/input_queue.h"
#include "launcher_window_fixture.h"

namespace sorvan {
namespace {

using uitest::LauncherWindow;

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
    while (input.pending() && frames < 10) {
        input.apply(ImGui::GetIO());
        frame();
        ++frames;
    }
    EXPECT_EQ(frames, 4) << "one frame per button change, the move riding with the first";
    EXPECT_EQ(opened, (std::vector<std::string>{chatInviteAddress, chatInviteAddress}));

    input.left();
    input.apply(ImGui::GetIO());
    frame();
    EXPECT_FALSE(win.chat.hover);
}

TEST(InputQueue, KeysAndModifiersReachImGui)
{
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    inputQueue input;
    input.key(uitest::keyTab, true, true, false, false);
    input.key(uitest::keyTab, false, true, false, false);
    input.apply(io);
    EXPECT_TRUE(io.KeysDown[uitest::keyTab]);
    EXPECT_TRUE(io.KeyShift);
    input.apply(io);
    EXPECT_FALSE(io.KeysDown[uitest::keyTab]);
    input.key(100000, true, false, false, false); // out of range: ignored
    EXPECT_FALSE(input.pending());
    ImGui::DestroyContext(ctx);
}

} // namespace
} // namespace sorvan
