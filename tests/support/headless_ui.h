// A headless ImGui context for the window and widget tests: no window, no GL; the pointer and
// keys are set by hand before each frame.
#pragma once

#include <cfloat>
#include <functional>

#include <imgui.h>

#include "ui/theme.h"
#include "ui/widgets.h"

namespace sorvan::uitest {

// Key indices as the GLFW backend maps them.
inline constexpr int keyTab = 258, keyEnter = 257, keySpace = 32;

class headlessUi {
public:
    explicit headlessUi(const theme& t = appTheme(), float scale = 1) : atlas(t, scale)
    {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1208 * scale, 683 * scale);
        io.IniFilename = nullptr;
        io.DeltaTime = 1.f / 60.f;
        io.KeyMap[ImGuiKey_Tab] = keyTab;
        io.KeyMap[ImGuiKey_Enter] = keyEnter;
        io.KeyMap[ImGuiKey_Space] = keySpace;
        applyTheme(t, ImGui::GetStyle(), scale);
        v.origin = ImVec2(4 * scale, 4 * scale);
        v.scale = scale;
    }
    ~headlessUi() { ImGui::DestroyContext(ctx_); }
    headlessUi(const headlessUi&) = delete;
    headlessUi& operator=(const headlessUi&) = delete;

    // One frame running `ui` (inside a full-display window when `inWindow`).
    void frame(const std::function<void()>& ui, bool inWindow = true)
    {
        ImGuiIO& io = ImGui::GetIO();
        if (atlas.needsBuild()) {
            atlas.build(*io.Fonts);
            io.FontDefault = atlas.regular();
            unsigned char* px = nullptr;
            int w = 0, h = 0;
            io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        }
        ImGui::NewFrame();
        if (inWindow) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(io.DisplaySize);
            ImGui::Begin("##root", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
        }
        ui();
        if (inWindow)
            ImGui::End();
        ImGui::Render();
    }

    // The pointer at a point in units of the content area (or in pixels with `px`).
    void pointerAt(float x, float y) { ImGui::GetIO().MousePos = v.px(x, y); }
    void pointerAtPx(ImVec2 p) { ImGui::GetIO().MousePos = p; }
    void pointerGone() { ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX); }
    void button(bool down, int index = 0) { ImGui::GetIO().MouseDown[index] = down; }
    void key(int code, bool down) { ImGui::GetIO().KeysDown[code] = down; }

    // Press and release, a frame each, with `ui` drawn in every frame.
    void click(const std::function<void()>& ui, int index = 0)
    {
        button(true, index);
        frame(ui);
        button(false, index);
        frame(ui);
    }
    void pressKey(const std::function<void()>& ui, int code)
    {
        key(code, true);
        frame(ui);
        key(code, false);
        frame(ui);
    }

    ImGuiMouseCursor cursor() const { return ImGui::GetMouseCursor(); }

    glyphAtlas atlas;
    view v;

private:
    ImGuiContext* ctx_ = nullptr;
};

} // namespace sorvan::uitest
