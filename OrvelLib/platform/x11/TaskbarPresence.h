#pragma once

#include <cstdint>

namespace orvel {

// Whether a window of the program has a taskbar entry: the window manager's skip-taskbar state,
// sent to the root window as an EWMH client message, so the window must be mapped. Does nothing
// off X11.
struct TaskbarPresence {
    static void apply(uint32_t window, bool shown);
};

} // namespace orvel
