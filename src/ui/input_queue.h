// The input queue: pointer and key events held back so that ImGui sees each change in a frame.
#pragma once

#include <array>
#include <cfloat>
#include <deque>
#include <utility>
#include <vector>

#include <imgui.h>

namespace sorvan {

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

} // namespace sorvan
