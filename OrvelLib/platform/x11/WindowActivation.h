#pragma once

#include <cstdint>
#include <optional>

namespace orvel {

// Bringing another program's top-level window to the front through the window manager.
class WindowActivation {
public:
    // Raises the window and, unless one of its application's windows is already the active one,
    // asks the window manager to activate it (as a pager would, which window managers obey
    // without focus-stealing checks). False when there is no display or the window is gone.
    static bool raiseAndActivate(uint32_t windowID);
    // The window the window manager names active (_NET_ACTIVE_WINDOW); absent without a display,
    // a window manager that keeps the property, or an active window.
    static std::optional<uint32_t> activeWindow();
};

}  // namespace orvel
