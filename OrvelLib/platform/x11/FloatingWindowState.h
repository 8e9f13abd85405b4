#pragma once

#include <cstdint>

namespace orvel {

// Window-manager hints of the program's floating notices: on every desktop, kept above normal
// windows, without a taskbar or pager entry. Sent to the root window as EWMH client messages, so
// the window must be mapped. Does nothing off X11.
struct FloatingWindowState {
    static void apply(uint32_t window);
};

} // namespace orvel
