// The launcher window: its composition, the settings dialog, the link opener, and the GLFW
// application with its event-driven loop (an idle launcher sleeps in glfwWaitEvents).

#include "window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <GLFW/glfw3.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl2.h>
#include <imgui_internal.h>

#include "config.h"
#include "game.h"
#include "platform.h"
#include "uiqueue.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#ifndef GL_CLAMP_TO_EDGE
// The GL header that comes with Windows stops at OpenGL 1.1 and this constant arrived in 1.2, so
// it is defined here where the header lacks it.
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace sorvan {

// ---- Link opener -----------------------------------------------------------------------------

namespace {

// Plain ASCII comparisons rather than <cctype>: the answer does not change with the locale, and a
// negative char is simply no match.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Every '%' starts a two-digit hexadecimal escape.
bool escapesValid(std::string_view s)
{
    // The length test comes first, so the two digits are read only when they exist: "%41" passes,
    // while "%4" is refused at i + 2 >= size.
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == '%' && (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])))
            return false;
    return true;
}

// Takes an unsigned char so that the bytes of a UTF-8 host compare as 0x80 and above. A '%' is let
// through here; its two digits are checked later by escapesValid.
bool hostByteValid(unsigned char c)
{
    return c >= 0x80 || isAlpha(char(c)) || isDigit(char(c)) || c == '-' || c == '.' || c == '_' || c == '~' ||
           c == '%' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
           c == '+' || c == ',' || c == ';' || c == '=';
}

} // namespace

std::optional<webAddress> parseWebAddress(std::string_view s)
{
    // Blanks and control bytes are refused over the whole string before it is cut, so none can
    // reach any of the parts.
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7F)
            return std::nullopt;
    const std::size_t colon = s.find(':');
    // Reading s[0] relies on the two tests before it: a colon found past position 0 means the
    // string is not empty.
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(s[0]))
        return std::nullopt;
    webAddress a;
    for (char c : s.substr(0, colon)) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        a.scheme.push_back(lower(c));
    }
    if (a.scheme != "http" && a.scheme != "https")
        return std::nullopt;
    std::string_view rest = s.substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        return std::nullopt;
    rest.remove_prefix(2);
    const std::size_t authEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authEnd);
    a.rest = std::string(rest.substr(authEnd));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host = authority, port;
    // A bracketed IPv6 host has colons of its own, so the port is looked for only after the
    // closing bracket: "[::1]:80" gives host "[::1]", brackets kept, and port "80".
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        for (char c : host.substr(1, host.size() - 2))
            if (!isHex(c) && c != ':' && c != '.')
                return std::nullopt;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
        }
    } else if (const std::size_t pc = authority.rfind(':'); pc != std::string_view::npos) {
        // The cut is at the last colon. An earlier one stays in the host, where hostByteValid does
        // not accept it, so "a:b:80" is refused.
        host = authority.substr(0, pc);
        port = authority.substr(pc + 1);
        for (unsigned char c : host)
            if (!hostByteValid(c))
                return std::nullopt;
    } else {
        for (unsigned char c : host)
            if (!hostByteValid(c))
                return std::nullopt;
    }
    if (host.empty() || host == "[]")
        return std::nullopt;
    if (port.size() > 5)
        return std::nullopt;
    for (char c : port)
        if (!isDigit(c))
            return std::nullopt;
    if (!port.empty() && std::atoi(std::string(port).c_str()) > 65535)
        return std::nullopt;
    if (!escapesValid(host) || !escapesValid(a.rest))
        return std::nullopt;
    a.host = std::string(host);
    a.port = std::string(port);
    return a;
}

// Only what parses as a web address reaches the platform's opener, and it gets the text as given,
// not one put together again from the parts. A refused address or a failed opening is silent.
void openURL(const std::string& address)
{
    if (!parseWebAddress(address))
        return;
    (void)platform::openInBrowser(address);
}

// ---- Pictures --------------------------------------------------------------------------------

rgbaImage decodePng(const unsigned char* data, std::size_t size)
{
    rgbaImage img;
    // stb_image takes the length as an int, hence the upper bound. An image without pixels is the
    // answer for every failure here.
    if (!data || size == 0 || size > 0x7fffffff)
        return img;
    int w = 0, h = 0, n = 0;
    // The last argument asks for four channels whatever the file holds, so the pixels are RGBA;
    // `n` receives the file's own count and is not used.
    unsigned char* px = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &n, 4);
    if (!px)
        return img;
    img.width = w;
    img.height = h;
    // The buffer came from stb_image's allocator, so it must go back through stbi_image_free.
    // Copies of the image share it, and the last one frees it.
    img.pixels.reset(px, [](unsigned char* p) { stbi_image_free(p); });
    return img;
}

namespace {

// For each output pixel along one axis, the source pixels it covers and by how much.
struct coverage {
    // Output pixel i draws on source pixels first[i] to first[i] + count[i] - 1. Its weights
    // follow those of all earlier output pixels in one flat list, so a reader must keep a running
    // offset and move it on by count[i] after each pixel.
    std::vector<int> first, count;
    std::vector<float> weight; // count[i] entries per output pixel, summing to 1
};

// Lays dstLen equal spans over srcLen pixels and weighs each source pixel by its overlap. From 3
// to 2 the spans are 1.5 long: the first takes pixels 0 and 1 at 2/3 and 1/3, the second pixels 1
// and 2 at 1/3 and 2/3. Both lengths must be positive, which resamplePixels checks.
coverage areaCoverage(int srcLen, int dstLen)
{
    coverage c;
    const double ratio = double(srcLen) / double(dstLen);
    for (int o = 0; o < dstLen; ++o) {
        const double from = o * ratio, to = std::min(double(srcLen), (o + 1) * ratio);
        const int first = std::min(srcLen - 1, int(from));
        // ceil(to) - 1 leaves out a source pixel that only begins where the span ends. The outer
        // limits keep the range inside the source and at least one pixel long when rounding shifts
        // an edge.
        const int last = std::min(srcLen - 1, std::max(first, int(std::ceil(to)) - 1));
        double total = 0;
        for (int i = first; i <= last; ++i)
            total += std::max(0.0, std::min(to, double(i + 1)) - std::max(from, double(i)));
        c.first.push_back(first);
        c.count.push_back(last - first + 1);
        for (int i = first; i <= last; ++i) {
            const double part = std::max(0.0, std::min(to, double(i + 1)) - std::max(from, double(i)));
            // Dividing by the summed overlap rather than by the ratio keeps the weights adding up
            // to 1 in spite of rounding, so flat areas keep their brightness. With no overlap at
            // all, the pixels share evenly.
            c.weight.push_back(total > 0 ? float(part / total) : 1.f / float(last - first + 1));
        }
    }
    return c;
}

} // namespace

rgbaImage resampleImage(const rgbaImage& src, int w, int h)
{
    return resamplePixels(pixelView{src.data(), src.width, src.height, 4}, w, h);
}

// Takes RGB or RGBA and gives RGBA in a buffer of its own, so the caller may free the source at
// once. Bad sizes, other channel counts or a failed allocation give an empty image.
rgbaImage resamplePixels(const pixelView& src, int w, int h)
{
    rgbaImage out;
    if (src.width <= 0 || src.height <= 0 || !src.data || w <= 0 || h <= 0 ||
        (src.channels != 3 && src.channels != 4))
        return out;
    const int ch = src.channels;
    // Widened to size_t before multiplying, so that a large picture does not overflow int.
    auto* px = static_cast<unsigned char*>(std::malloc(std::size_t(w) * std::size_t(h) * 4));
    if (!px)
        return out;
    out.width = w;
    out.height = h;
    out.pixels.reset(px, [](unsigned char* p) { std::free(p); });

    // Row by row, so that the memory needed is a few rows, not a float copy of the picture: each
    // source row is shrunk across once, into a small ring of rows that the rows below draw on.
    // Colours are averaged premultiplied, so that transparent pixels lend no colour.
    const coverage across = areaCoverage(src.width, w), down = areaCoverage(src.height, h);
    int maxDown = 1;
    for (int c : down.count)
        maxDown = std::max(maxDown, c);
    // The source rows of one output row are consecutive and fewer than the slots, so `sy %
    // ringSize` never puts two of them in the same slot.
    const int ringSize = maxDown + 1;
    std::vector<float> ring(std::size_t(ringSize) * w * 4);
    std::vector<int> ringRow(ringSize, -1);
    // Gives source row `sy` shrunk to `w` pixels, working it out only if its slot holds another
    // row. When 3 rows become 2, row 1 lends to both output rows but is shrunk once. The pointer
    // holds good until another row takes the slot.
    auto acrossRow = [&](int sy) -> const float* {
        float* dst = &ring[std::size_t(sy % ringSize) * w * 4];
        if (ringRow[sy % ringSize] == sy)
            return dst;
        ringRow[sy % ringSize] = sy;
        const unsigned char* line = src.data + std::size_t(sy) * src.width * ch;
        std::size_t at = 0;
        for (int x = 0; x < w; ++x) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int i = 0; i < across.count[x]; ++i) {
                const unsigned char* p = line + std::size_t(across.first[x] + i) * ch;
                // The alpha is part of the weight, so r, g and b gather colour times alpha, and
                // `a` gathers the average alpha from 0 to 255. A source of three channels counts
                // as opaque.
                const float wa = across.weight[at + i] * (ch == 4 ? p[3] : 255);
                r += wa * p[0];
                g += wa * p[1];
                b += wa * p[2];
                a += wa;
            }
            at += across.count[x];
            dst[x * 4 + 0] = r, dst[x * 4 + 1] = g, dst[x * 4 + 2] = b, dst[x * 4 + 3] = a;
        }
        return dst;
    };
    std::vector<float> acc(std::size_t(w) * 4);
    std::size_t downAt = 0;
    for (int y = 0; y < h; ++y) {
        std::fill(acc.begin(), acc.end(), 0.f);
        for (int j = 0; j < down.count[y]; ++j) {
            const float wy = down.weight[downAt + j];
            const float* row = acrossRow(down.first[y] + j);
            for (std::size_t k = 0; k < acc.size(); ++k)
                acc[k] += wy * row[k];
        }
        downAt += down.count[y];
        unsigned char* o = px + std::size_t(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            const float* q = &acc[std::size_t(x) * 4];
            const float a = q[3];
            // Dividing by the alpha undoes the premultiplication; adding 0.5 rounds, since the
            // cast cuts off. Opaque red and transparent green in equal parts give a = 127.5 and r
            // = 127.5 * 255, so the result is pure red at alpha 128. Zero alpha gives black
            // instead of a division by zero.
            for (int k = 0; k < 3; ++k)
                o[x * 4 + k] = static_cast<unsigned char>(a > 0 ? std::clamp(q[k] / a + 0.5f, 0.f, 255.f) : 0.f);
            o[x * 4 + 3] = static_cast<unsigned char>(std::clamp(a + 0.5f, 0.f, 255.f));
        }
    }
    return out;
}

// Reads the size from the header first and shrinks only if the target is smaller both ways;
// otherwise the picture comes back at its own size. The caller must therefore take the dimensions
// from the result, not from what it asked for.
rgbaImage decodePngShrunk(const unsigned char* data, std::size_t size, int w, int h)
{
    int sw = 0, sh = 0, comp = 0;
    if (!data || size == 0 || size > 0x7fffffff ||
        !stbi_info_from_memory(data, static_cast<int>(size), &sw, &sh, &comp))
        return {};
    if (w <= 0 || h <= 0 || w >= sw || h >= sh)
        return decodePng(data, size);
    // Where the header reports grey or RGB, three bytes a pixel are enough for the full-size
    // decode, which takes a quarter less memory; resamplePixels fills in the opaque alpha.
    const int ch = comp == 1 || comp == 3 ? 3 : 4;
    unsigned char* px = stbi_load_from_memory(data, static_cast<int>(size), &sw, &sh, &comp, ch);
    if (!px)
        return {};
    rgbaImage out = resamplePixels(pixelView{px, sw, sh, ch}, w, h);
    stbi_image_free(px);
    return out;
}

// Decoding starts at once on another thread, while the window is still being set up. Only the
// pointer and length are captured, so the resource's bytes must outlive the decoding. `pixelSize`
// is in device pixels, already scaled.
picture::picture(const embeddedResource& png, ImVec2 pixelSize)
{
    const unsigned char* data = png.data;
    const std::size_t size = png.size;
    decoded_ = std::async(std::launch::async, [data, size, pixelSize] {
        // Shrunk once here rather than minified by the texture sampler on every frame.
        return decodePngShrunk(data, size, int(std::lround(pixelSize.x)), int(std::lround(pixelSize.y)));
    });
}

// The first call blocks until the decoding thread is done. get() leaves the future invalid, so
// later calls go straight to the stored image. Null means there is no usable picture.
const rgbaImage* picture::pixels()
{
    if (decoded_.valid())
        image_ = decoded_.get();
    return image_ && image_->width > 0 ? &*image_ : nullptr;
}

// Without a texture nothing is drawn, so a picture that failed to decode leaves the rest of the
// window working.
void picture::draw(ImDrawList* dl, const view& v) const
{
    if (!visible_ || !hasTexture())
        return;
    const float w = std::max(w_, minSize_.x), h = std::max(h_, minSize_.y);
    dl->AddImage(texture_, v.px(x_, y_), v.px(x_ + w, y_ + h));
}

// ---- Settings dialog -------------------------------------------------------------------------

namespace {
// Texts the dialog shows must also be listed in settingsDialog::texts(), from which the glyph
// atlas learns which characters to hold.
constexpr const char* settingsTitle = "설정";
constexpr const char* modeHeading = "실행 모드";
constexpr const char* modeHint = "창 크기는 게임 안에서 조절됩니다.";
constexpr const char* closeText = "닫기";
// OpenPopup and BeginPopupModal find each other by this one string; ImGui does not display what
// follows "##".
constexpr const char* settingsPopupId = "##settings";
} // namespace

// Any option other than the windowed one clears the flag, so a third mode would need more than
// this comparison.
void settingsChanged(const std::string& option) { windowedMode.store(option == windowModeOption); }

settingsDialog::settingsDialog()
    : modes({windowModeOption, fullScreenOption}, settingsChanged), close(closeText, [this] { closing_ = true; })
{
    // Reported to the change rule like any later choice; it sets the value the flag already has.
    modes.SetSelected(windowedMode.load() ? windowModeOption : fullScreenOption);
}

std::vector<std::string_view> settingsDialog::texts()
{
    return {settingsTitle, modeHeading, windowModeOption, fullScreenOption, modeHint, closeText};
}

// Draws the dialog for one frame and tells whether it stays open. On false, launcherWindow::frame
// destroys the object; that happens after the close button was pressed or when ImGui no longer has
// the popup open.
bool settingsDialog::frame(const view& v, const theme& t, const glyphAtlas& fonts)
{
    // OpenPopup is a single request made inside a frame, at the same ID level as the
    // BeginPopupModal below. Creating the dialog only sets up the object; its first frame opens
    // the popup.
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

    // Tab moves the keyboard focus through the options and the button.
    const int stops = static_cast<int>(modes.Options().size()) + 1;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), false)) {
        // The options are stops 0 to stops - 2, the button is the last stop, and -1 means no
        // focus. With two options there are three stops: from no focus Tab goes to 0 and Shift+Tab
        // to 2, and from the button Tab wraps round to 0.
        int current = modes.focused >= 0 ? modes.focused : close.focused ? stops - 1 : -1;
        current = ImGui::GetIO().KeyShift ? (current <= 0 ? stops - 1 : current - 1) : (current + 1) % stops;
        modes.focused = current < stops - 1 ? current : -1;
        close.focused = current == stops - 1;
    }

    const float inner = t.Size(sizeName::innerPadding) * v.scale;
    ImGui::PushFont(fonts.bold());
    ImGui::TextUnformatted(settingsTitle);
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, inner / 2));
    ImGui::TextUnformatted(modeHeading);
    // Drawing the options may itself move the focus to one of them. The button then gives it up,
    // so that the two never both show it.
    const int focusedBefore = modes.focused;
    modes.frame(v, t, fonts.regular());
    if (modes.focused != focusedBefore && modes.focused >= 0)
        close.focused = false;
    ImGui::TextUnformatted(modeHint);
    ImGui::Dummy(ImVec2(0, inner / 2));

    const ImVec2 buttonSize = close.size(v, t, fonts.regular());
    const float avail = ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x;
    // Centres the button. The floor keeps it on whole pixels, and the max keeps a button wider
    // than the dialog from being pushed out to the left.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.f, std::floor((avail - buttonSize.x) / 2)));
    close.frame(v, t, fonts.regular());
    // Tested after close.frame, whose action may have set the flag just now. The action only sets
    // a flag because the button belongs to this dialog and must not be destroyed while it is
    // running.
    if (closing_)
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return !closing_;
}

// Only creates the dialog; the window draws it from its own frame() and drops it once it reports
// itself closed.
void openSettings(launcherWindow& window) { window.dialog = std::make_unique<settingsDialog>(); }

// ---- The launcher window's composition ---------------------------------------------------------

launcherActions defaultActions()
{
    return {onStart, openSettings, openURL};
}

launcherWindow::launcherWindow(picture bg, launcherActions actions)
    : background(std::move(bg)), status(firstStatusText), actions_(std::move(actions))
{
    const float w = contentWidth, h = contentHeight;
    background.Move(0, 0);
    background.Resize(w, h);
    background.SetMinSize(ImVec2(w, h));

    panel.FillColor = {7, 14, 28, 156};
    panel.StrokeColor = {200, 162, 90, 85};
    panel.StrokeWidth = 1;
    panel.CornerRadius = 12;
    panel.Move(0.5f * w, 0.7f * h);
    panel.Resize(0.45f * w, 0.135f * h);

    status.Wrapping = textWrap::word;
    status.Alignment = textAlign::center;
    // Sits inside the panel by 0.015 of the content size on each side: 0.515 to 0.935 across
    // within 0.5 to 0.95, and 0.715 to 0.82 down within 0.7 to 0.835. Moving one means moving the
    // other.
    status.Move(0.515f * w, 0.715f * h);
    status.Resize(0.42f * w, 0.105f * h);

    // Across the status label's text width, low in it: below two lines of status text, above
    // the panel's lower edge.
    const float pad = appTheme().Size(sizeName::padding);
    // The 532 is a fixed content coordinate, not a fraction like its neighbours, so it does not
    // follow a change of contentHeight.
    progress.Move(status.Position().x + pad, 532);
    progress.Resize(status.Size().x - 2 * pad, progressBar::barHeight);

    // The actions made here and for the settings capture `this`, so the window must stay at one
    // address for life; its owners hold it through a unique_ptr. Without a handler the hotspot
    // gets an empty action.
    auto link = [this](std::string address) -> std::function<void()> {
        if (!actions_.openLink)
            return nullptr;
        return [this, address = std::move(address)] { actions_.openLink(address); };
    };
    start = tapBox(actions_.start, 0.051f, 0.689f, 0.305f, 0.167f);
    settings = tapBox(actions_.settings ? std::function<void()>([this] { actions_.settings(*this); }) : nullptr,
                      0.049f, 0.888f, 0.06f, 0.03f);
    signUp = tapBox(link(serverBaseAddress + "/signup.html"), 0.135f, 0.888f, 0.067f, 0.03f);
    homePage = tapBox(link(serverBaseAddress), 0.22f, 0.888f, 0.06f, 0.03f);
    chat = tapBox(link(chatInviteAddress), 0.3f, 0.888f, 0.06f, 0.03f);
}

// Tells the atlas which characters the coming frame needs. It runs before the first build and
// again before each frame, so whatever frame() draws has to be named here as well. The bold face
// is asked for only while the dialog is open.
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
    // Begin reads these two styles, so they are popped right after it; left in place they would
    // also strip the padding and border from the dialog.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.f);
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRectFullScreen();
    // Drawn back to front into one draw list, so this order is what puts the panel over the
    // picture and the texts over the panel.
    background.draw(dl, v);
    panel.draw(dl, v);
    status.draw(dl, v, fonts.regular(), t.Color(colorName::foreground, appVariant));
    progress.draw(dl, v, fonts.regular(), t.Color(colorName::inputBackground, appVariant),
                  t.Color(colorName::primary, appVariant), t.Color(colorName::foreground, appVariant));
    for (tapArea* h : hotspots())
        h->frame(v);
    dl->PopClipRect();

    // Runs between Begin and End so that the popup has the same parent ID in each frame. The
    // dialog is destroyed only once its frame() has returned.
    if (dialog && !dialog->frame(v, t, fonts))
        dialog.reset();
    ImGui::End();
}

// ---- Input -----------------------------------------------------------------------------------

void inputQueue::moved(float x, float y) { events_.push_back({kind::move, x, y}); }

void inputQueue::left() { events_.push_back({kind::leave}); }

void inputQueue::button(int index, bool down)
{
    if (index >= 0 && index < int(buttons_.size()))
        events_.push_back({kind::button, 0, 0, index, down});
}

void inputQueue::key(int code, bool down, bool shift, bool ctrl, bool alt)
{
    // GLFW reports a key it does not know as -1. That is dropped here, as apply() uses the code as
    // an index into KeysDown.
    if (code >= 0 && code < int(IM_ARRAYSIZE(ImGuiIO().KeysDown)))
        events_.push_back({kind::key, 0, 0, code, down, shift, ctrl, alt});
}

// Takes events up to and including the first press or release and leaves the rest for later
// frames. Otherwise a press and release arriving together would cancel out before ImGui saw the
// click. Of move, press, release, move, the first frame takes the first two, the second the
// release and the third the last move.
void inputQueue::apply(ImGuiIO& io)
{
    while (!events_.empty()) {
        const event e = events_.front();
        events_.pop_front();
        if (e.what == kind::move) {
            pos_ = ImVec2(e.x, e.y);
            continue;
        }
        if (e.what == kind::leave) {
            // ImGui's own value for "no mouse", so nothing stays lit after the pointer has left.
            pos_ = ImVec2(-FLT_MAX, -FLT_MAX);
            continue;
        }
        if (e.what == kind::button) {
            buttons_[e.code] = e.down;
        } else {
            // A released key keeps its entry with `down` false, so that the loop below clears it
            // in KeysDown.
            auto it = std::find_if(keys_.begin(), keys_.end(), [&](const auto& k) { return k.first == e.code; });
            if (it == keys_.end())
                keys_.emplace_back(e.code, e.down);
            else
                it->second = e.down;
            shift_ = e.shift, ctrl_ = e.ctrl, alt_ = e.alt;
        }
        break;
    }
    // The whole state is written each time, even when no event was waiting. renderFrame calls this
    // after the backend's NewFrame and before ImGui's, so these are the values ImGui reads.
    io.MousePos = pos_;
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        io.MouseDown[i] = buttons_[i];
    for (const auto& [code, down] : keys_)
        io.KeysDown[code] = down;
    io.KeyShift = shift_;
    io.KeyCtrl = ctrl_;
    io.KeyAlt = alt_;
}

// ---- Application -----------------------------------------------------------------------------

namespace {

// Only sizes below the picture's own are made, so nothing is enlarged: a 40 by 40 picture gives
// 16, 24 and 32. One of 16 or less is passed on as it is, and one that cannot be decoded gives an
// empty list.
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
    // One scale for the whole run, taken from the primary monitor, or 1 when there is none. Window
    // size, fonts and the background's pixel size all derive from it.
    scale_ = xs > 0 ? xs : 1;
    // A task posted from another thread has to wake a loop asleep in glfwWaitEvents; GLFW allows
    // this call from any thread. Without it the task would wait for the next input event.
    uiThreadQueue().setWaker([] { glfwPostEmptyEvent(); });
}

application::~application()
{
    // The window goes first: its destructor still calls GLFW and needs the GL context, both gone
    // after glfwTerminate.
    window_.reset();
    glfwTerminate();
}

void application::setTheme(const theme& t) { setAppTheme(t); }

// Only remembered here; startIcon reads it after the first frame, so it must be set before
// showAndRun.
void application::setIcon(const embeddedResource& png) { icon_ = png; }

// Replaces any earlier window, which is destroyed, so a reference from a previous call is no
// longer valid.
appWindow& application::newWindow(std::string title)
{
    window_ = std::make_unique<appWindow>(*this, std::move(title));
    return *window_;
}

// GLFW keeps this object's address as the window's user pointer, so it must not move while the
// window exists.
struct appWindow::native {
    GLFWwindow* window = nullptr;
    // Tasks posted for this window check it still exists when they run.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    GLFWcursor* hand = nullptr;
    ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
    inputQueue input;
    // Starts true and is set by the refresh, focus and size callbacks, which never draw
    // themselves; the loop in showAndRun clears it and draws.
    bool dirty = true;
    std::unique_ptr<glyphAtlas> atlas;
    // ImGui's atlas, ours rather than the context's, so that the first one can be built before
    // the context exists.
    std::unique_ptr<ImFontAtlas> fonts;
    bool fontsOnScreen = false; // the atlas's texture matches its last build
    GLuint background = 0;
    std::optional<float> taskbar; // the progress last shown on the taskbar button
};

appWindow::appWindow(application& app, std::string title) : app_(app), title_(std::move(title)) {}

appWindow::~appWindow()
{
    // The backends go before the context they are attached to, and the window with its GL context
    // last. The font atlas is ours, so DestroyContext leaves it alone and it is freed with native_
    // afterwards.
    if (native_ && native_->window) {
        ImGui_ImplOpenGL2_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        glfwDestroyWindow(native_->window);
    }
}

namespace {

// GLFW takes plain function pointers, so the callbacks capture nothing and find their state
// through this pointer, set in create().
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
    // Must come before the thread starts: from there until fontsBuilt.get() the worker is using
    // both atlases.
    content_->noteTexts(*n.atlas);
    std::future<void> fontsBuilt =
        std::async(std::launch::async, [atlas = n.atlas.get(), fonts = n.fonts.get()] { atlas->build(*fonts); });

    const float inset = appTheme().Size(sizeName::padding);

    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, fixed_ ? GLFW_FALSE : GLFW_TRUE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, app_.id().c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "sorvan-launcher");
    // The padding is added on both sides before scaling: a content width of 800 with a padding of
    // 4 at scale 1.5 gives 1212 pixels. renderFrame shifts the content by the same padding.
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
    glfwSetCursorPosCallback(n.window, [](GLFWwindow* w, double x, double y) {
        nativeOf(w)->input.moved(float(x), float(y));
    });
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
        // Repeats are dropped because ImGui makes its own from how long a key is held.
        if (action == GLFW_REPEAT)
            return;
        nativeOf(w)->input.key(key, action == GLFW_PRESS, mods & GLFW_MOD_SHIFT, mods & GLFW_MOD_CONTROL,
                               mods & GLFW_MOD_ALT);
    });
    glfwSetWindowRefreshCallback(n.window, [](GLFWwindow* w) { nativeOf(w)->dirty = true; });
    glfwSetWindowFocusCallback(n.window, [](GLFWwindow* w, int) { nativeOf(w)->dirty = true; });
    glfwSetFramebufferSizeCallback(n.window, [](GLFWwindow* w, int, int) { nativeOf(w)->dirty = true; });

    IMGUI_CHECKVERSION();
    // Waits for the worker and passes on anything it threw. The context takes this atlas on the
    // next line, so the build has to be finished here.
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

// Draws one frame: uploads whatever is new, feeds the input, lays out the content, renders and
// swaps. It needs the context from create() and runs on the UI thread.
void appWindow::renderFrame()
{
    native& n = *native_;
    ImGuiIO& io = ImGui::GetIO();
    launcherWindow& content = *content_;

    // New glyphs and pictures go to the graphics side between frames.
    content.noteTexts(*n.atlas);
    // Done before NewFrame, as ImGui locks the atlas during a frame. The default font is fetched
    // again since a build may make new font objects.
    if (n.atlas->needsBuild()) {
        n.atlas->build(*io.Fonts);
        io.FontDefault = n.atlas->regular();
        n.fontsOnScreen = false;
    }
    if (!n.fontsOnScreen) {
        ImGui_ImplOpenGL2_DestroyFontsTexture();
        ImGui_ImplOpenGL2_CreateFontsTexture();
        // The texture now lives on the graphics side, so the copy in memory can go; the glyph
        // metrics stay.
        io.Fonts->ClearTexData();
        n.fontsOnScreen = true;
    }
    if (!content.background.hasTexture()) {
        // The first frame may wait here for the decoding thread. Once the texture is uploaded, GL
        // has its own copy and the pixels are released below.
        if (const rgbaImage* img = content.background.pixels()) {
            glGenTextures(1, &n.background);
            glBindTexture(GL_TEXTURE_2D, n.background);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img->width, img->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         img->data());
            content.background.setTexture(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(n.background)));
        }
        content.background.releasePixels();
    }

    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    n.input.apply(io);
    ImGui::NewFrame();
    const float s = app_.scale();
    const float inset = appTheme().Size(sizeName::padding);
    // The view's origin lies one scaled padding in from the corner, so content coordinate (0, 0)
    // starts inside the window's margin.
    content.frame(view{ImVec2(inset * s, inset * s), s}, *n.atlas);
    ImGui::Render();

    int fw = 0, fh = 0;
    // Asked for in pixels, as the window's size in screen coordinates can differ from it.
    glfwGetFramebufferSize(n.window, &fw, &fh);
    glViewport(0, 0, fw, fh);
    const color bg = appTheme().Color(colorName::background, appVariant);
    glClearColor(bg.r / 255.f, bg.g / 255.f, bg.b / 255.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(n.window);

    // The taskbar button follows the bar, as Windows programs show a download.
    const std::optional<float> bar =
        content.progress.shown() ? std::optional<float>(content.progress.display().fraction) : std::nullopt;
    // The platform is called only on a change. A hidden bar is an empty optional, which differs
    // from a fraction of 0, so hiding it is passed on too.
    if (bar != n.taskbar) {
        platform::showTaskbarProgress(n.window, bar);
        n.taskbar = bar;
    }

    const ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
    if (cursor != n.cursor) {
        // A null cursor brings back the default arrow, so every shape but the hand shows as the
        // arrow.
        glfwSetCursor(n.window, cursor == ImGuiMouseCursor_Hand ? n.hand : nullptr);
        n.cursor = cursor;
    }
}

// Decodes and shrinks the icon on a thread of its own, then posts the result back, because GLFW
// sets window icons only from the main thread.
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
            // `alive` expires with the window's native state, and then the raw window pointer must
            // not be used. The task and the window's destruction share the UI thread, so the
            // window cannot go between this test and the call below.
            if (alive.expired() || icons->empty())
                return;
            // These entries only borrow the pixels; the shared `icons` keeps them until GLFW has
            // copied them.
            std::vector<GLFWimage> images;
            for (const rgbaImage& i : *icons)
                images.push_back({i.width, i.height, i.data()});
            glfwSetWindowIcon(window, int(images.size()), images.data());
        });
    }).detach();
}

// Creates and shows the window, then runs the event loop until it is closed. Posted tasks, input
// and drawing all take their turn in this loop, so a long task holds up the display.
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
        // max rather than assignment, so that a progress update, which asks for one frame, does
        // not cut short the settling after a click.
        if (uiThreadQueue().runPending(&settleAfter) > 0)
            settle = std::max(settle, settleAfter ? settleFrames : 1);
        if (n.input.pending() || n.dirty) {
            n.dirty = false;
            settle = settleFrames;
        }
        if (settle > 0) {
            renderFrame();
            // Frames that leave input queued are not counted. With a press and a release waiting,
            // the first frame takes the press and `settle` stays 3; the second takes the release
            // and lowers it to 2, then two more run: four in all.
            if (!n.input.pending())
                --settle;
            // Started after the first frame so that the icon's work does not delay it.
            if (!iconStarted) {
                iconStarted = true;
                startIcon();
            }
        }
    }
    glfwHideWindow(n.window);
}

// Publishes pointers to the status label and the progress bar for code elsewhere. Moving the
// unique_ptr does not move the window, so these and the returned reference stay good for as long
// as `window` keeps this content.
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
    // _Exit neither flushes stdio nor runs destructors, so pending output is written here first.
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace sorvan
