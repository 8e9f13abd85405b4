#pragma once

#include "platform/Geometry.h"

#include <cstdint>
#include <optional>

namespace orvel {

// Where things are on the X screen, in root-window coordinates (points = pixels on X11, origin at
// the top left of the root window, y downwards). Every query is one or two round trips on the
// shared connection and safe from any thread.
class DesktopGeometry {
public:
    // The pointer's position, or none without a display.
    static std::optional<PointD> pointerLocation();

    // The bounds of a display (RandR output id). 0 or an unknown id gives none, except that on a
    // server without RandR outputs display 0 is the whole root window.
    static std::optional<RectD> displayBounds(uint32_t displayID);
    // The primary output, else the first output with a mode; 0 when there is none.
    static uint32_t mainDisplayID();
    // The height of the main display (the one above), which anchors the global screen space for
    // the bottom-up coordinates of the cursor and drawing overlays; 0 without a display.
    static double mainDisplayHeight();
    // Root window size.
    static std::optional<RectD> rootBounds();

    struct WindowLookup {
        enum class Kind { bounds, unavailable, gone };
        Kind kind = Kind::unavailable;
        RectD rect;
    };
    // A top-level window's bounds in root coordinates; gone when the server no longer knows it.
    static WindowLookup lookUpWindow(uint32_t windowID);
    // The same bounds, but only while the window is mapped and viewable; none when it is hidden,
    // gone, or there is no display.
    static std::optional<RectD> viewableWindowBounds(uint32_t windowID);
};

} // namespace orvel
