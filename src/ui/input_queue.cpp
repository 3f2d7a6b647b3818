// The input queue: events go in as the window system reports them and come out one button or
// key change per frame, the pointer's moves riding along with the change they precede.

#include "ui/input_queue.h"

#include <algorithm>
#include <cstddef>

namespace sorvan {

void inputQueue::moved(float x, float y) { events_.push_back({kind::move, x, y}); }

void inputQueue::left() { events_.push_back({kind::leave}); }

void inputQueue::button(int index, bool down)
{
    if (index >= 0 && index < int(buttons_.size()))
        events_.push_back({kind::button, 0, 0, index, down});
}

void inputQueue::key(int code, bool down, bool shift, bool ctrl, bool alt)
{
    if (code >= 0 && code < int(IM_ARRAYSIZE(ImGuiIO().KeysDown)))
        events_.push_back({kind::key, 0, 0, code, down, shift, ctrl, alt});
}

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
            pos_ = ImVec2(-FLT_MAX, -FLT_MAX);
            continue;
        }
        if (e.what == kind::button) {
            buttons_[e.code] = e.down;
        } else {
            auto it = std::find_if(keys_.begin(), keys_.end(), [&](const auto& k) { return k.first == e.code; });
            if (it == keys_.end())
                keys_.emplace_back(e.code, e.down);
            else
                it->second = e.down;
            shift_ = e.shift, ctrl_ = e.ctrl, alt_ = e.alt;
        }
        break;
    }
    io.MousePos = pos_;
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        io.MouseDown[i] = buttons_[i];
    for (const auto& [code, down] : keys_)
        io.KeysDown[code] = down;
    io.KeyShift = shift_;
    io.KeyCtrl = ctrl_;
    io.KeyAlt = alt_;
}

} // namespace sorvan
