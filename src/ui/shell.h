// The GUI application shell: GLFW, the OpenGL 2 context, ImGui's backends and the UI thread's
// event loop around the launcher window's content.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/resources.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui/launcher_window.h"

namespace sorvan {

class appWindow;

// The GUI application: window system, theme, icon, the UI thread's event loop.
class application {
public:
    explicit application(std::string id);
    ~application();
    application(const application&) = delete;
    application& operator=(const application&) = delete;

    const std::string& id() const { return id_; }
    // The display's content scale (1 on a plain display).
    float scale() const { return scale_; }

    // Installs `t` as the application's theme.
    void setTheme(const theme& t);
    // The icon that windows take. Its sizes are made after the first frame is on screen, so
    // that the work does not compete with the window's creation.
    void setIcon(const embeddedResource& png);

    appWindow& newWindow(std::string title);

private:
    friend class appWindow;
    std::string id_;
    float scale_ = 1;
    std::optional<embeddedResource> icon_;
    std::unique_ptr<appWindow> window_;
};

// The one top-level window. The native window is made when it is shown.
class appWindow {
public:
    appWindow(application& app, std::string title);
    ~appWindow();

    void setFixedSize(bool fixed) { fixed_ = fixed; }
    // Content size in units; the window adds the theme's 4-unit inset on every side.
    void resize(float w, float h) { contentW_ = w, contentH_ = h; }
    void setContent(std::unique_ptr<launcherWindow> content) { content_ = std::move(content); }

    // Shows the window and runs the event loop until it is closed.
    void showAndRun();

    struct native; // the GLFW window and what hangs on it

private:
    void create();
    void renderFrame();
    // Makes the icon's sizes on a thread of their own and sets them from the UI thread.
    void startIcon();

    application& app_;
    std::string title_;
    bool fixed_ = false;
    float contentW_ = contentWidth, contentH_ = contentHeight;
    std::unique_ptr<launcherWindow> content_;
    std::unique_ptr<native> native_;
};

// Composes the launcher's content (background, panel, status line, hotspots), sets it on
// `window` and makes its label the status line.
launcherWindow& composeLauncher(application& app, appWindow& window);

// Ends the process at once: a task blocked in a network call or a download must not hold it.
[[noreturn]] void endProcess();

} // namespace sorvan
