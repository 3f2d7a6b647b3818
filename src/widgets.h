// The launcher's widgets: the status label and the hotspot.
#pragma once

#include <string>

namespace sorvan {

// A text label; its text is changed only on the UI thread.
class textLabel {
public:
    explicit textLabel(std::string text = {}) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }

private:
    std::string text_;
};

} // namespace sorvan
