#pragma once

#include "platform/capture/ScreenGrabTimes.h"
#include "platform/capture/X11GrabWindows.h"
#include "platform/capture/X11HolePainter.h"
#include "platform/capture/X11OwnClients.h"
#include "platform/capture/X11ScreenReader.h"
#include "platform/capture/X11WindowWatch.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"

#include <QRect>
#include <QRegion>

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvel {

class X11Connection;

// Grabs the screen, or one window, from the X server. Windows left out of a screen grab are cut
// from the frame by knowing where they are, never by what their pixels look like:
//
// - Which windows are left out: every top-level window (a window manager's frame with the client
//   it holds, override-redirect menus, tooltips and popups) made by a connection of a left-out
//   process, told by the window's id (the client's resource-id base, as the server's X-Resource
//   extension names each client's process: X11OwnClients), and the windows named.
// - Where they are at the instant the pixels are read: the windows are listed, their places and
//   shapes asked and the screen read inside one grab of the server, on the grabber's own
//   connection, so nothing can map, move, resize or repaint between the listing and the read.
//   The server is held for the listing and the read's request only: nothing of the toolkit, no
//   lock and no wait on anything but this connection's replies runs meanwhile, and the grab is
//   let go on every path out (a scope guard).
// - What lies beneath them: X11HolePainter paints it from the other windows' off-screen contents
//   (XComposite) down to the desktop; a window of another program that may hold a copy of ours
//   (X11WindowWatch) lets what lies beneath it show there. Where what lies beneath cannot be known
//   (no wallpaper, no plain root colour), no frame is made.
// - Where ours were: a region a window of ours has just left (unmapped, moved, shrunk) may keep
//   its pixels on the screen until the server (or a compositing manager) draws what lies beneath
//   there; it counts as ours, painted from beneath, until the screen is drawn there (damage), for
//   a second at most.
//
// A grab that cannot list the windows makes no frame: the stream keeps its last good one rather
// than the screen with ours in it. Used from one thread at a time.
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

    // The steps of a grab with left-out windows, in order: before the server is grabbed, once it
    // is let go with the windows listed and the screen read, and at the repaint's steps. A test
    // acts at one of them as another program would just then (mapping a window, taking one off,
    // one of ours repainting); nothing else watches. Never called while the server is grabbed.
    enum class Step { beforeGrab, screenRead, watched, desktopPainted, holesRepainted };
    void setStepObserver(std::function<void(Step)> observer) { m_stepObserver = std::move(observer); }

    // What the grabs with left-out windows cost so far: the server held (from the grab's request
    // to the last reply of what was asked under it), the grab's own thread's CPU and wall time,
    // and the grabs that made no frame.
    using GrabTimes = ScreenGrabTimes;
    const GrabTimes& grabTimes() const { return m_times; }
    // Whether the server names each client's process (X-Resource): else the processes' windows
    // are known by the process they name (_NET_WM_PID) and this process's own connections.
    bool knowsClients() const { return m_clients.available(); }
    // A test of a server without X-Resource: the processes' windows by _NET_WM_PID alone.
    void setClientIdsUsed(bool used) { m_clients.setUsed(used); }

private:
    using TopWindow = x11grab::TopWindow;
    using CutPart = x11grab::CutPart;

    // What one grab's listing under the server grab found, with the screen read into dst.
    struct Listing {
        std::vector<TopWindow> tops;
        std::vector<CutPart> cutParts;
        QRegion holes;
        X11HolePainter::WallpaperQuery wallpaper;
        X11WindowWatch::SinceLastGrab since;
        X11WindowWatch::Drawn screenDrawn;
        std::vector<uint32_t> ownBases;  // the left-out processes' clients
    };
    bool grabLeavingOut(const QRect& rect, const QRect& area, const std::vector<uint32_t>& excluded, PixelBuffer& dst,
                        const std::vector<int32_t>& excludedProcesses);
    // Grabs the server, lists the root's children with their places, states and (for ours)
    // shapes, reads area of the screen into dst at its place in rect, and lets the server go.
    bool listAndRead(const QRect& area, const QRect& rect, PixelBuffer& dst, const std::vector<xcb_window_t>& excludedTops,
                     const std::vector<int32_t>& excludedProcesses, Listing& listing);
    // The clients each of those root children holds (itself; for a window manager's frame, the
    // client windows inside it, told by WM_STATE), asked now (inside the server grab).
    void resolveClients(const std::vector<xcb_window_t>& tops);
    // Where ours were since the last grab, what cannot be told apart, the regions ours left.
    X11WindowWatch::Knowledge knowledgeOf(const Listing& listing, const QRect& area);
    // Keeps what the screen showed where ours were the topmost windows (before the repaint).
    void rememberOursSeen(const Listing& listing, const QRect& area, const QRect& rect, const PixelBuffer& dst);
    bool ensureRedirected();
    xcb_window_t topLevelOf(xcb_window_t window);
    // The distinct top-level frames of those windows that still exist.
    std::vector<xcb_window_t> topLevelsOf(const std::vector<uint32_t>& windows);
    // The process each top-level window names (_NET_WM_PID on it, on the client a window manager
    // put inside it, or one wrapper below that); 0 where none does. Known owners are remembered; a
    // window naming none is asked again for its first few grabs (a manager's frame gets its
    // client a moment after it maps).
    std::vector<int32_t> processesOf(const std::vector<xcb_window_t>& tops);
    // Adds to cut the windows in view owned by the excluded processes.
    void cutProcessWindows(const std::vector<TopWindow>& tops, const QRect& area,
                           const std::vector<int32_t>& excludedProcesses, std::vector<xcb_window_t>& cut);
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
    X11OwnClients m_clients;
    bool m_redirected = false;
    bool m_compositeAvailable = false;
    GrabTimes m_times;
    // The root's children's clients (see resolveClients), forgotten when the child is mapped,
    // unmapped, gone or reparented into.
    std::unordered_map<xcb_window_t, std::vector<xcb_window_t>> m_clientsOf;
    // The last grab's listing by window (with the left-out ones), and where ours were in it.
    std::unordered_map<xcb_window_t, TopWindow> m_lastTops;
    QRegion m_oursLast;
    std::unordered_map<xcb_window_t, QRegion> m_lastParts;  // each of ours at the last grab
    bool m_listedBefore = false;
    PixelBufferRef m_oursSeen;  // see rememberOursSeen, root coordinates
    std::unordered_map<xcb_window_t, QRegion> m_oursSeenBy;
    // Regions a window of ours left, counted as ours until the screen is drawn there.
    struct Left {
        QRegion region;
        std::chrono::steady_clock::time_point since;
        bool fresh = true;  // added at this grab: what was drawn before does not clear it
    };
    std::vector<Left> m_left;
    struct Owner {
        int32_t pid = 0;
        int looks = 0;
        bool seen = false;
    };
    std::unordered_map<xcb_window_t, Owner> m_owners;
};

}  // namespace orvel
