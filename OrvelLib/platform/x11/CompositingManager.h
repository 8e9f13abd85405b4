#pragma once

namespace orvel {

// Whether a compositing manager runs on the X screen (it owns the _NET_WM_CM_S<n> selection).
// Without one, translucent pixels of a window show as black: windows that want to look
// see-through paint a copy of what lies beneath instead.
struct CompositingManager {
    static bool isRunning();
};

} // namespace orvel
