#pragma once

#include "platform/capture/X11GrabWindows.h"
#include "platform/capture/X11HolePainter.h"
#include "platform/capture/X11ScreenReader.h"
#include "platform/capture/X11WindowWatch.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"

#include <QRect>
#include <QRegion>

#include <xcb/xcb.h>

#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvel {

class X11Connection;

// Grabs the screen, or one window, from the X server. Windows left out of a screen grab are cut
// from the frame: X11ScreenReader reads the pixels, X11WindowWatch follows the other programs'
// windows (which of them hold a copy of ours not painted over yet), and X11HolePainter paints
// what lies beneath the left-out windows into their holes.
//
// Other programs go on mapping, moving and closing windows while a grab reads the screen, lists
// the windows and repaints the holes; grabScreen alone orders those steps and settles what
// changed between them: the screen is read before the windows are listed, so a left-out window
// that moves or goes in between has the screen read again; a window that goes before its pixels
// are taken lets what lay beneath it show, as does one mapped again after the listing; one still
// moving at the third reading has what lies beneath it shown wherever it may be in that image. A
// grab that cannot list the windows fails rather than hand out the screen with ours in it. Used
// from one thread at a time.
class X11FrameGrabber {
public:
    explicit X11FrameGrabber(X11Connection& connection);
    ~X11FrameGrabber();

    X11FrameGrabber(const X11FrameGrabber&) = delete;
    X11FrameGrabber& operator=(const X11FrameGrabber&) = delete;

    // rect (root coordinates) into dst, a BGRA buffer of rect's size; excluded are window ids
    // (clients or frames: each is widened to its top-level frame) and every top-level window
    // whose _NET_WM_PID is one of excludedProcesses, looked at with each grab, so a window such a
    // process maps is left out of the first frame it could be in. False, dst undefined, when the
    // screen could not be read or its windows not listed.
    bool grabScreen(const QRect& rect, const std::vector<uint32_t>& excluded, PixelBuffer& dst,
                    const std::vector<int32_t>& excludedProcesses = {});
    // The contents of a window (its client area, even where other windows cover it), or of
    // rectInWindow inside it, into dst of that size.
    bool grabWindow(xcb_window_t window, const QRect& rectInWindow, PixelBuffer& dst);

    // Root-relative geometry of a window's client area, and whether it is viewable.
    struct WindowState {
        QRect rect;
        bool viewable = false;
    };
    std::optional<WindowState> windowState(xcb_window_t window);
    QRect rootRect() const;
    bool usesSharedMemory() const { return m_reader.usesSharedMemory(); }

    // Frame memory the X server writes into itself: a screen grab filling a whole BGRA buffer
    // of it (rows without padding) is read straight into its pixels instead of through a segment
    // of the grabber's and a copy. Memory from anywhere else is grabbed as before. Allocated on
    // the grabber's thread; released anywhere, also after the grabber is gone. Without shared
    // memory it is ordinary frame memory.
    PixelBufferPool::Memory sharedFrameMemory();

    // The steps of a grab with left-out windows in view, in order. A test acts at one of them as
    // another program would just then (mapping a window, taking one off); nothing else watches.
    enum class Step { screenRead, windowsListed, statesRead, watched, desktopPainted, holesRepainted };
    void setStepObserver(std::function<void(Step)> observer) { m_stepObserver = std::move(observer); }

private:
    using TopWindow = x11grab::TopWindow;
    using CutPart = x11grab::CutPart;

    bool ensureRedirected();
    xcb_window_t topLevelOf(xcb_window_t window);
    // The distinct top-level frames of those windows that still exist.
    std::vector<xcb_window_t> topLevelsOf(const std::vector<uint32_t>& windows);
    // The root's children as the listing has them, with their places and states.
    std::vector<TopWindow> topsOf(const xcb_window_t* children, int count);
    // The process each top-level window names (_NET_WM_PID on it, on the client a window manager
    // put inside it, or one wrapper below that); 0 where none does. Known owners are remembered; a
    // window naming none is asked again for its first few grabs (a manager's frame gets its
    // client a moment after it maps).
    std::vector<int32_t> processesOf(const std::vector<xcb_window_t>& tops);
    // Adds to cut the windows in view owned by the excluded processes.
    void cutProcessWindows(const std::vector<TopWindow>& tops, const QRect& area,
                           const std::vector<int32_t>& excludedProcesses, std::vector<xcb_window_t>& cut);
    // The parts of area the left-out windows cover; each one's own part is kept in cutParts too,
    // in stacking order, to know which windows lie beneath.
    QRegion holesOf(const std::vector<TopWindow>& tops, const QRect& area, std::vector<CutPart>& cutParts);
    void stepDone(Step step)
    {
        if (m_stepObserver)
            m_stepObserver(step);
    }

    X11Connection& m_conn;
    std::function<void(Step)> m_stepObserver;
    X11ScreenReader m_reader;
    X11WindowWatch m_watch;
    X11HolePainter m_painter;
    bool m_redirected = false;
    bool m_compositeAvailable = false;
    struct Owner {
        int32_t pid = 0;
        int looks = 0;
        bool seen = false;
    };
    std::unordered_map<xcb_window_t, Owner> m_owners;
};

}  // namespace orvel
