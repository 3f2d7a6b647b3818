// The launcher window: its composition (background, information panel, status line, five
// hotspots), the settings dialog, the link opener, and the GLFW application that shows it.
#pragma once

#include <array>
#include <cfloat>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "resources.h"
#include "theme.h"
#include "widgets.h"

namespace sorvan {

// ---- Link opener -----------------------------------------------------------------------------

struct webAddress {
    std::string scheme; // "http" or "https", lower case
    std::string host;
    std::string port;   // digits, or empty
    std::string rest;   // path, query and fragment, as written
};

// Parses an http or https address with a host; nothing for anything else.
std::optional<webAddress> parseWebAddress(std::string_view address);

// Opens `address` in the system's browser; an address that does not parse does nothing, and a
// browser that fails to start is ignored.
void openURL(const std::string& address);

inline constexpr const char* windowTitle = "소르반 — SORVAN";
inline constexpr const char* firstStatusText = "서버 정보를 불러오는 중…";

// ---- Pictures --------------------------------------------------------------------------------

// Decoded RGBA pixels, 4 bytes each, row after row.
struct rgbaImage {
    int width = 0, height = 0;
    std::shared_ptr<unsigned char> pixels;
    unsigned char* data() const { return pixels.get(); }
};

// Decodes a PNG; an empty image when the data is not one.
rgbaImage decodePng(const unsigned char* data, std::size_t size);
// Pixels of 3 (RGB, opaque) or 4 (RGBA) bytes each, row after row, owned elsewhere.
struct pixelView {
    const unsigned char* data = nullptr;
    int width = 0, height = 0, channels = 4;
};
// Area-averaging resample to `w` × `h` RGBA (meant for shrinking), a row at a time.
rgbaImage resamplePixels(const pixelView& src, int w, int h);
rgbaImage resampleImage(const rgbaImage& src, int w, int h);
// Decodes a PNG shrunk to `w` × `h` when it is larger both ways, as it is otherwise. An opaque
// picture is decoded as RGB: a third less memory to fill than RGBA, and no conversion pass.
rgbaImage decodePngShrunk(const unsigned char* data, std::size_t size, int w, int h);

// A picture from an embedded PNG, decoded in the background from the moment it is made and
// stretched to its area when drawn.
class picture : public widgetBase {
public:
    picture() = default;
    // `pixelSize`: the size at which it will be shown (resampled to it while decoding).
    picture(const embeddedResource& png, ImVec2 pixelSize);

    ImVec2 MinSize() const { return minSize_; }
    void SetMinSize(ImVec2 s) { minSize_ = s; }

    // UI thread: waits for the decoding, when still running, and hands the pixels over.
    const rgbaImage* pixels();
    // Drops the pixels once they are on the graphics side.
    void releasePixels() { image_.reset(); }
    void setTexture(ImTextureID id) { texture_ = id; }
    ImTextureID texture() const { return texture_; }
    bool hasTexture() const { return texture_ != ImTextureID(); }

    void draw(ImDrawList* dl, const view& v) const;

private:
    std::future<rgbaImage> decoded_;
    std::optional<rgbaImage> image_;
    ImTextureID texture_{};
    ImVec2 minSize_{0, 0};
};

// ---- Settings dialog -------------------------------------------------------------------------

inline constexpr const char* windowModeOption = "창 모드";
inline constexpr const char* fullScreenOption = "전체 화면";

// The radio group's change handler: window mode for exactly "창 모드", full-screen otherwise.
void settingsChanged(const std::string& option);

class settingsDialog {
public:
    settingsDialog();

    radioGroup modes;
    textButton close;

    // One frame, inside the launcher window. False once the dialog has closed.
    bool frame(const view& v, const theme& t, const glyphAtlas& fonts);
    static std::vector<std::string_view> texts();

private:
    bool opened_ = false;
    bool closing_ = false;
};

// ---- The launcher window's composition ---------------------------------------------------------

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

// ---- Input -----------------------------------------------------------------------------------

// Pointer and key events as the window system reports them, handed to ImGui one change of a
// button or key per frame: ImGui 1.86 keeps no event queue of its own, and a press and release
// that arrive together would otherwise be lost.
class inputQueue {
public:
    void moved(float x, float y);
    void left();
    void button(int index, bool down);
    void key(int code, bool down, bool shift, bool ctrl, bool alt);

    bool pending() const { return !events_.empty(); }
    // Consumes the events up to and including the next button or key change, then writes the
    // resulting pointer and key state into `io` (every frame, pending or not).
    void apply(ImGuiIO& io);

private:
    enum class kind { move, leave, button, key };
    struct event {
        kind what;
        float x = 0, y = 0;
        int code = 0;
        bool down = false;
        bool shift = false, ctrl = false, alt = false;
    };
    std::deque<event> events_;
    ImVec2 pos_{-FLT_MAX, -FLT_MAX};
    std::array<bool, 5> buttons_{};
    std::vector<std::pair<int, bool>> keys_;
    bool shift_ = false, ctrl_ = false, alt_ = false;
};

// ---- Application -----------------------------------------------------------------------------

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
