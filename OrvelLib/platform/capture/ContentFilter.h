#pragma once

#include <QRect>

#include <cstdint>
#include <vector>

namespace orvel {

// What a capture stream captures: a plain description the X11 stream consumes. Coordinates are
// global X11 root coordinates in pixels (one point is one pixel on X11; pointPixelScale says how
// many physical pixels the desktop's scale gives one point).
struct ContentFilter {
    enum class Style { none = 0, window = 1, display = 2, application = 3 };

    Style style = Style::none;
    uint32_t displayID = 0;  // the RandR output of a display filter
    uint32_t windowID = 0;   // the top-level client of a window filter (desktop-independent)
    QRect contentRect;       // what is captured, in root coordinates
    double pointPixelScale = 1.0;
    // Display filters: windows of excluded applications (the program's own panels and overlays)
    // never appear in frames. The process ids cover windows those applications open later.
    std::vector<uint32_t> excludedWindowIDs;
    std::vector<int32_t> excludedProcessIDs;

    friend bool operator==(const ContentFilter&, const ContentFilter&) = default;
};

} // namespace orvel
