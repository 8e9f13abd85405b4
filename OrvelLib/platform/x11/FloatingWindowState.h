#pragma once

#include <cstdint>

namespace orvel {

// Window-manager hints of the program's floating windows: on every desktop, without a taskbar or
// pager entry, and (for notices) kept above normal windows. Sent to the root window as EWMH client
// messages, so the window must be mapped. Does nothing off X11.
struct FloatingWindowState {
    static void apply(uint32_t window, bool keepAbove = true);
};

} // namespace orvel
