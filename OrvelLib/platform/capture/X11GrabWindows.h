#pragma once

// What the parts of a screen grab share (X11FrameGrabber, X11ScreenReader, X11WindowWatch,
// X11HolePainter): the top-level windows as one grab lists them, and xcb's replies.

#include <QRect>
#include <QRegion>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace orvel::x11grab {

template <typename T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// A top-level window as the grab's listing sees it, bottom to top.
struct TopWindow {
    xcb_window_t id;
    QRect outer;  // including the border, root coordinates
    int depth;
    bool viewable;
    int border;
    bool cut = false;  // left out of the grab
};

// A left-out window's index among the listed windows, with its part of the grab in view.
using CutPart = std::pair<size_t, QRegion>;

}  // namespace orvel::x11grab
