// The GUI application shell, in the shape of Dear ImGui's GLFW + OpenGL 2 example: GLFW and the
// window with its GL context, then the ImGui context and its backends, then the loop (events,
// new frame, content, render, swap), then the clean-up. Unlike the example the loop is driven by
// events (an idle launcher sleeps in glfwWaitEvents), and input reaches ImGui through inputQueue.
// Sections:
//   The application      GLFW, the theme, the icon, new windows
//   The window           creation with its GL context and ImGui, one frame, the icon, the loop
//   Clean-up and the launcher's composition

#include "ui/shell.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl2.h>

#include "ui/image.h"
#include "ui/input_queue.h"
#include "platform/platform.h"
#include "ui/task_queue.h"

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace sorvan {

namespace {

std::vector<rgbaImage> iconImages(const embeddedResource& png)
{
    std::vector<rgbaImage> out;
    const rgbaImage full = decodePng(png.data, png.size);
    if (!full.pixels)
        return out;
    // A few sizes rather than the full picture: on X11 every icon pixel travels as a long.
    for (int size : {16, 24, 32, 48, 64, 128})
        if (size < full.width && size < full.height)
            out.push_back(resampleImage(full, size, size));
    if (out.empty())
        out.push_back(full);
    return out;
}

} // namespace

// ---- The application ---------------------------------------------------------------------------

application::application(std::string id) : id_(std::move(id))
{
    // GLFW names why it could not start (which display, which extension): keep it for the message.
    glfwSetErrorCallback([](int, const char* what) { std::fprintf(stderr, "sorvan-launcher: %s\n", what); });
    if (!glfwInit()) {
        std::fputs("sorvan-launcher: no display\n", stderr);
        std::_Exit(1);
    }
    float xs = 1, ys = 1;
    if (GLFWmonitor* m = glfwGetPrimaryMonitor())
        glfwGetMonitorContentScale(m, &xs, &ys);
    scale_ = xs > 0 ? xs : 1;
    uiThreadQueue().setWaker([] { glfwPostEmptyEvent(); });
}

void application::setTheme(const theme& t) { setAppTheme(t); }

void application::setIcon(const embeddedResource& png) { icon_ = png; }

appWindow& application::newWindow(std::string title)
{
    window_ = std::make_unique<appWindow>(*this, std::move(title));
    return *window_;
}

struct appWindow::native {
    GLFWwindow* window = nullptr;
    // Tasks posted for this window check it still exists when they run.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    GLFWcursor* hand = nullptr;
    ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
    inputQueue input;
    bool dirty = true;
    std::unique_ptr<glyphAtlas> atlas;
    // ImGui's atlas, ours rather than the context's, so that the first one can be built before
    // the context exists.
    std::unique_ptr<ImFontAtlas> fonts;
    bool fontsOnScreen = false; // the atlas's texture matches its last build
    GLuint background = 0;
    std::optional<float> taskbar; // the progress last shown on the taskbar button
};

// ---- The window --------------------------------------------------------------------------------

appWindow::appWindow(application& app, std::string title) : app_(app), title_(std::move(title)) {}

namespace {

appWindow::native* nativeOf(GLFWwindow* w) { return static_cast<appWindow::native*>(glfwGetWindowUserPointer(w)); }

} // namespace

void appWindow::create()
{
    native_ = std::make_unique<native>();
    native& n = *native_;
    const float s = app_.scale();

    // The glyphs of the first texts (the font system's start-up, the faces, the rasteriser) are
    // made on another thread while the native window and its GL context are being made.
    n.atlas = std::make_unique<glyphAtlas>(appTheme(), s);
    n.fonts = std::make_unique<ImFontAtlas>();
    content_->noteTexts(*n.atlas);
    std::future<void> fontsBuilt =
        std::async(std::launch::async, [atlas = n.atlas.get(), fonts = n.fonts.get()] { atlas->build(*fonts); });

    // The window and its GL context.
    const float inset = appTheme().Size(styleSize::padding);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, fixed_ ? GLFW_FALSE : GLFW_TRUE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, app_.id().c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "sorvan-launcher");
    const int w = int(std::lround((contentW_ + 2 * inset) * s));
    const int h = int(std::lround((contentH_ + 2 * inset) * s));
    n.window = glfwCreateWindow(w, h, title_.c_str(), nullptr, nullptr);
    if (!n.window) {
        std::fputs("sorvan-launcher: cannot open a window\n", stderr);
        std::_Exit(1);
    }
    glfwMakeContextCurrent(n.window);
    glfwSwapInterval(1);

    glfwSetWindowUserPointer(n.window, &n);
    glfwSetCursorPosCallback(n.window,
                             [](GLFWwindow* w, double x, double y) { nativeOf(w)->input.moved(float(x), float(y)); });
    glfwSetCursorEnterCallback(n.window, [](GLFWwindow* w, int entered) {
        if (!entered) {
            nativeOf(w)->input.left();
            return;
        }
        // GLFW reports no movement when the pointer comes back at the very pixel where it left,
        // so the position is taken on entry: the hotspot beneath lights up again.
        double x = 0, y = 0;
        glfwGetCursorPos(w, &x, &y);
        nativeOf(w)->input.moved(float(x), float(y));
    });
    glfwSetMouseButtonCallback(n.window, [](GLFWwindow* w, int button, int action, int) {
        nativeOf(w)->input.button(button, action == GLFW_PRESS);
    });
    glfwSetKeyCallback(n.window, [](GLFWwindow* w, int key, int, int action, int mods) {
        if (action == GLFW_REPEAT)
            return;
        nativeOf(w)->input.key(key, action == GLFW_PRESS, mods & GLFW_MOD_SHIFT, mods & GLFW_MOD_CONTROL,
                               mods & GLFW_MOD_ALT);
    });
    glfwSetWindowRefreshCallback(n.window, [](GLFWwindow* w) { nativeOf(w)->dirty = true; });
    glfwSetWindowFocusCallback(n.window, [](GLFWwindow* w, int) { nativeOf(w)->dirty = true; });
    glfwSetFramebufferSizeCallback(n.window, [](GLFWwindow* w, int, int) { nativeOf(w)->dirty = true; });

    // The ImGui context and its backends.
    IMGUI_CHECKVERSION();
    fontsBuilt.get();
    ImGui::CreateContext(n.fonts.get());
    ImGuiIO& io = ImGui::GetIO();
    io.FontDefault = n.atlas->regular();
    io.IniFilename = nullptr; // no state between runs
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange; // the cursor is set after each frame
    // Our callbacks feed inputQueue; the backend keeps to display size, time and key mapping.
    ImGui_ImplGlfw_InitForOpenGL(n.window, false);
    ImGui_ImplOpenGL2_Init();
    applyTheme(appTheme(), ImGui::GetStyle(), s);
    n.hand = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
}

void appWindow::renderFrame()
{
    native& n = *native_;
    ImGuiIO& io = ImGui::GetIO();
    launcherWindow& content = *content_;

    // New glyphs and pictures go to the graphics side between frames.
    content.noteTexts(*n.atlas);
    if (n.atlas->needsBuild()) {
        n.atlas->build(*io.Fonts);
        io.FontDefault = n.atlas->regular();
        n.fontsOnScreen = false;
    }
    if (!n.fontsOnScreen) {
        ImGui_ImplOpenGL2_DestroyFontsTexture();
        ImGui_ImplOpenGL2_CreateFontsTexture();
        io.Fonts->ClearTexData();
        n.fontsOnScreen = true;
    }
    if (!content.background.hasTexture()) {
        if (const rgbaImage* img = content.background.pixels()) {
            glGenTextures(1, &n.background);
            glBindTexture(GL_TEXTURE_2D, n.background);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img->width, img->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img->data());
            content.background.setTexture(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(n.background)));
        }
        content.background.releasePixels();
    }

    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    n.input.apply(io);
    ImGui::NewFrame();
    const float s = app_.scale();
    const float inset = appTheme().Size(styleSize::padding);
    content.frame(view{ImVec2(inset * s, inset * s), s}, *n.atlas);
    ImGui::Render();

    int fw = 0, fh = 0;
    glfwGetFramebufferSize(n.window, &fw, &fh);
    glViewport(0, 0, fw, fh);
    const color bg = appTheme().Color(styleColor::background, appVariant);
    glClearColor(bg.r / 255.f, bg.g / 255.f, bg.b / 255.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(n.window);

    // The taskbar button follows the bar, as Windows programs show a download.
    const std::optional<float> bar =
        content.progress.shown() ? std::optional<float>(content.progress.display().fraction) : std::nullopt;
    if (bar != n.taskbar) {
        platform::showTaskbarProgress(n.window, bar);
        n.taskbar = bar;
    }

    const ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
    if (cursor != n.cursor) {
        glfwSetCursor(n.window, cursor == ImGuiMouseCursor_Hand ? n.hand : nullptr);
        n.cursor = cursor;
    }
}

void appWindow::startIcon()
{
    if (!app_.icon_)
        return;
    const embeddedResource png = *app_.icon_;
    std::weak_ptr<bool> alive = native_->alive;
    GLFWwindow* window = native_->window;
    std::thread([png, alive, window] {
        auto icons = std::make_shared<std::vector<rgbaImage>>(iconImages(png));
        uiThreadQueue().post([icons, alive, window] {
            if (alive.expired() || icons->empty())
                return;
            std::vector<GLFWimage> images;
            for (const rgbaImage& i : *icons)
                images.push_back({i.width, i.height, i.data()});
            glfwSetWindowIcon(window, int(images.size()), images.data());
        });
    }).detach();
}

void appWindow::showAndRun()
{
    if (!content_)
        content_ = std::make_unique<launcherWindow>();
    create();
    native& n = *native_;
    glfwShowWindow(n.window);
    bool iconStarted = false;

    // A few frames after every event or task (one after a progress update, which only redraws):
    // hover, cursor and auto-sized dialogs settle over
    // more than one frame. Otherwise the loop sleeps in glfwWaitEvents.
    constexpr int settleFrames = 3;
    int settle = settleFrames;
    while (!glfwWindowShouldClose(n.window)) {
        if (settle > 0 || n.input.pending() || n.dirty)
            glfwPollEvents();
        else
            glfwWaitEvents();
        if (glfwWindowShouldClose(n.window))
            break;
        bool settleAfter = false;
        if (uiThreadQueue().runPending(&settleAfter) > 0)
            settle = std::max(settle, settleAfter ? settleFrames : 1);
        if (n.input.pending() || n.dirty) {
            n.dirty = false;
            settle = settleFrames;
        }
        if (settle > 0) {
            renderFrame();
            if (!n.input.pending())
                --settle;
            if (!iconStarted) {
                iconStarted = true;
                startIcon();
            }
        }
    }
    glfwHideWindow(n.window);
}

// Clean-up, in the reverse order of the set-up.
// ---- Clean-up and the launcher's composition ------------------------------------------------------

appWindow::~appWindow()
{
    if (native_ && native_->window) {
        ImGui_ImplOpenGL2_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        glfwDestroyWindow(native_->window);
    }
}

application::~application()
{
    window_.reset();
    glfwTerminate();
}

launcherWindow& composeLauncher(application& app, appWindow& window)
{
    const float s = app.scale();
    auto content = std::make_unique<launcherWindow>(picture(bgPng, ImVec2(contentWidth * s, contentHeight * s)));
    launcherWindow& ref = *content;
    statusLabel.store(&ref.status);
    progressWidget.store(&ref.progress);
    window.setContent(std::move(content));
    return ref;
}

void endProcess()
{
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace sorvan
