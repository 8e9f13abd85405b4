#pragma once

#include <cstdint>

namespace orvel {

// Bringing another program's top-level window to the front through the window manager.
class WindowActivation {
public:
    // Raises the window and, unless one of its application's windows is already the active one,
    // asks the window manager to activate it (as a pager would, which window managers obey
    // without focus-stealing checks). False when there is no display or the window is gone.
    static bool raiseAndActivate(uint32_t windowID);
};

}  // namespace orvel
