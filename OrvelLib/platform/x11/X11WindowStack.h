#pragma once

#include <QRect>
#include <qwindowdefs.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvel {

// Shape, stacking and pointer control of this program's own overlay windows, on the toolkit's
// own X connection so requests keep their order with the toolkit's. Every request whose failure
// matters is checked: a window that went away (BadWindow) is an answer, never the process's end.
// Without an X11 toolkit connection (offscreen) every call does nothing and reports failure.
// Windows are named by their X ids (a toolkit window's winId()).
class X11WindowStack {
public:
    enum class Result { done, windowGone, failed, unavailable };

    // An empty input region (clicks reach what lies below), or the default one again.
    static Result setInputPassThrough(WId window, bool passThrough);
    // Input only inside rects (window coordinates): clicks elsewhere reach what lies below.
    static Result setInputRegion(WId window, const std::vector<QRect>& rects);
    // The visible region in window coordinates (nothing outside it is drawn, even without a
    // compositing manager); none: the whole window.
    static Result setBoundingRegion(WId window, const std::optional<std::vector<QRect>>& rects);

    // The top-level ancestor of a client window: its window-manager frame, or itself when the
    // window is a direct child of the root.
    static std::optional<quint32> frameOf(WId client, Result* result = nullptr);
    // Restacks window just above sibling (both children of the root).
    static Result stackAbove(WId window, WId sibling);
    // Restacks window just below sibling (both children of the root).
    static Result stackBelow(WId window, WId sibling);
    // Raises window to the top of the root's children.
    static Result raise(WId window);
    // Root children bottom to top.
    static std::vector<quint32> stackingOrder();

    // An active pointer grab for window: events over this program's other windows still reach
    // them, every other pointer event comes to window. Released with ungrabPointer.
    static Result grabPointer(WId window);
    static void ungrabPointer();
    // Whether such a grab is held now: every press then goes to this program. Any thread.
    static bool holdsPointerGrab();

    // Whether a compositing manager runs on the screen (_NET_WM_CM_Sn has an owner).
    static bool hasCompositingManager();

    // Tests only: the number of rectangles of a window's input region.
    static std::optional<int> inputRectangleCount(WId window);
    // Tests only: a window's input region, as rectangles in window coordinates.
    static std::optional<std::vector<QRect>> inputRegion(WId window);
};

} // namespace orvel
