#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace orvel {

// What the panel asks of the application shell. The shell fills these in when it creates the
// panel; an action left empty does nothing, except quit, which asks the application to quit.
struct MenuBarPanelActions {
    std::function<void(const std::optional<QString>& page)> showSettings; // "storage", or none: keep the page
    std::function<void()> showRecordings;
    std::function<void()> showTeleprompter;
    std::function<void()> hideTeleprompter;
    // Whether the teleprompter's window is on screen. The switch shows "on" only while it is: the
    // setting alone outlives the window (a relaunch, the end of a recording). Left empty, the
    // setting is taken as the answer.
    std::function<bool()> isTeleprompterShown;
    std::function<void()> quit;
    // Hides the panel; true forgets a dragged position (the close button).
    std::function<void(bool resetPosition)> hidePanel;
    // Whether the camera overlay configuration window is on screen (it keeps the camera running).
    std::function<bool()> isOverlayConfigWindowVisible;
};

} // namespace orvel
