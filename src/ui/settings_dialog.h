// The settings dialog: the modal that chooses between window mode and full screen for the game.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/texts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace sorvan {

// The two options, by their texts.
inline constexpr const char* windowModeOption = settingsText::windowMode;
inline constexpr const char* fullScreenOption = settingsText::fullScreen;

// The radio group's change handler: window mode for exactly "창 모드", full-screen otherwise.
void settingsChanged(const std::string& option);

class settingsDialog {
public:
    // `fullCheck` runs when the full-check button is pressed (the dialog then closes); by default
    // onFullCheck (see "game/start.h") reporting on the status line.
    explicit settingsDialog(std::function<void()> fullCheck = {});

    radioGroup modes;
    textButton check;
    textButton close;

    // One frame, inside the launcher window. False once the dialog has closed.
    bool frame(const view& v, const theme& t, const glyphAtlas& fonts);
    static std::vector<std::string_view> texts();

private:
    bool opened_ = false;
    bool closing_ = false;
};

} // namespace sorvan
