#pragma once

#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"

#include <QRect>
#include <QRegion>

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvel {

class X11Connection;

// Reads pixels from the X server. The screen is read through MIT-SHM (plain GetImage when the
// server has no shared memory for us); windows left out of a capture are cut from the frame by
// repainting the area they cover from the other windows' off-screen contents (XComposite), so
// what lies beneath shows, down to the desktop: the root's wallpaper pixmap (as wallpaper tools
// publish it), else the root's plain colour. Where neither can be known a left-out window stays
// in the frame rather than leaving a black hole. A window just mapped (or resized) beneath or
// over a left-out one holds a copy of the screen as it was, the left-out window's pixels
// included, until its program paints it: those pixels count as unknown, and what lies beneath
// the window shows there until its program has changed them, also where the left-out window has
// gone meanwhile. The screen is read before the windows are listed: a left-out window that moves
// or goes in between has the screen read again, and a window that goes before its pixels are
// taken lets what lay beneath it show. Used from one thread at a time.
class X11FrameGrabber {
public:
    explicit X11FrameGrabber(X11Connection& connection);
    ~X11FrameGrabber();

    X11FrameGrabber(const X11FrameGrabber&) = delete;
    X11FrameGrabber& operator=(const X11FrameGrabber&) = delete;

    // rect (root coordinates) into dst, a BGRA buffer of rect's size; excluded are window ids
    // (clients or frames: each is widened to its top-level frame) and every top-level window
    // whose _NET_WM_PID is one of excludedProcesses, looked at with each grab, so a window such a
    // process maps is left out of the first frame it could be in.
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
    bool usesSharedMemory() const { return m_shmAvailable; }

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
    struct RootPixmap {
        xcb_pixmap_t id;
        QSize size;
    };
    // The properties wallpaper tools name their pixmap in, most common first.
    static constexpr std::array<const char*, 2> kWallpaperProperties{"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"};
    struct WallpaperQuery {
        std::array<xcb_get_property_cookie_t, kWallpaperProperties.size()> properties;
        xcb_pixmap_t lastPixmap = XCB_PIXMAP_NONE;
        std::optional<xcb_get_geometry_cookie_t> lastGeometry;
    };
    WallpaperQuery askWallpaper();
    void dropWallpaper(const WallpaperQuery& query);
    std::optional<RootPixmap> wallpaper(const WallpaperQuery& query);
    void sampleRootColour(const QRegion& bareRoot, const QRect& rect, const PixelBuffer& dst);
    // The desktop into the bare parts (root coordinates) of a grab of rect; false when unknown.
    bool paintWallpaper(const QRegion& bare, const QRect& rect, const RootPixmap& pixmap, PixelBuffer& dst);
    bool paintRootColour(const QRegion& bare, const QRect& rect, PixelBuffer& dst);
    bool readDrawable(xcb_drawable_t drawable, const QRect& r, int depth, PixelBuffer& dst, const QPoint& at, bool blend);
    bool ensureSegment(size_t bytes);
    void releaseSegment();
    // The segment dst's pixels are, when the server can write a grab of its whole size into it.
    std::optional<xcb_shm_seg_t> frameSegment(const PixelBuffer& dst, const QPoint& at, int width, int height) const;
    bool ensureRedirected();
    // The process each top-level window names (_NET_WM_PID on it, on the client a window manager
    // put inside it, or one wrapper below that); 0 where none does. Known owners are remembered; a
    // window naming none is asked again for its first few grabs (a manager's frame gets its
    // client a moment after it maps).
    std::vector<int32_t> processesOf(const std::vector<xcb_window_t>& tops);
    // Reads the connection's events: which watched windows the server has drawn into since the
    // last grab, and which top-level windows were mapped, moved, resized, unmapped or gone.
    void takeEvents();
    void forgetWatched();
    xcb_window_t topLevelOf(xcb_window_t window);
    // The distinct top-level frames of those windows that still exist.
    std::vector<xcb_window_t> topLevelsOf(const std::vector<uint32_t>& windows);

    X11Connection& m_conn;
    std::function<void(Step)> m_stepObserver;
    void stepDone(Step step)
    {
        if (m_stepObserver)
            m_stepObserver(step);
    }
    bool m_shmAvailable = false;
    xcb_shm_seg_t m_seg = 0;
    int m_shmId = -1;
    uint8_t* m_shmAddr = nullptr;
    size_t m_shmSize = 0;
    struct FrameSegments;
    std::shared_ptr<FrameSegments> m_frameSegments;
    bool m_redirected = false;
    bool m_compositeAvailable = false;
    std::optional<RootPixmap> m_wallpaper;  // the pixmap named at the last grab, with its size
    std::optional<uint32_t> m_rootColour;  // 0xFFRRGGBB, last seen on the bare root
    bool m_saidDesktopUnknown = false;
    bool m_damageAvailable = false;
    uint8_t m_damageEvent = 0;
    // The top-level windows of other programs seen at the last grab that had left-out windows in
    // view, by id. A window first seen (or seen at another size, or mapped again) beneath a
    // left-out one is compared with the screen there, one over a left-out one with what the
    // screen showed of it at the last grab and with it as it is now; holding the left-out
    // window's pixels, those pixels are unknown until they change, looked at again whenever the
    // window is damaged.
    struct Watched {
        QSize size;
        xcb_damage_damage_t damage = 0;  // 0: nothing in doubt
        uint32_t createdAt = 0;  // the damage object's creation request
        bool damaged = false;
        bool seen = false;  // still there at this grab
        QRect box;  // the part in doubt's bounds, from the window's outer corner
        PixelBufferRef stale;  // the window's contents in box when first seen
        std::vector<uint8_t> doubt;  // per pixel of box: in doubt and still as first seen
        long doubtful = 0;
        long firstDoubtful = 0;
        QRegion unknown;  // the pixels in doubt, from the window's outer corner

        void settle(xcb_connection_t* c);
        void markUnknown();
    };
    bool readWatched(xcb_window_t window, const Watched& watched, PixelBuffer& into);
    // What the screen showed of the left-out windows at the last grab, where no other window
    // covered them: every kSampleStep-th pixel of every kSampleStep-th row, root coordinates. A
    // window mapped over them copies the screen of that moment, which is what these recall.
    static constexpr int kSampleStep = 4;
    struct OursSeen {
        QRegion region;
        QSize grid;  // samples across and down the root
        std::vector<uint32_t> samples;
    };
    OursSeen m_oursSeen;
    void rememberOurs(const QRegion& visible, const QRect& rect, const PixelBuffer& dst);
    // The parts of `over` (root coordinates) where a window's first contents, stale (from the
    // window's outer corner `origin`, box inside it), show ours as oursAt tells them (by root
    // position; nothing where it cannot tell).
    static QRegion copiedFromOurs(const QRegion& over, const QPoint& origin, const QRect& box, const PixelBuffer& stale,
                                  const std::function<std::optional<uint32_t>(int, int)>& oursAt);
    std::unordered_map<xcb_window_t, Watched> m_watched;
    bool m_watching = false;  // m_watched holds the windows of the last grab
    // The root's notices of its children (mapped, moved, resized, unmapped, gone) are added to
    // what this connection already asked of it, from the first grab with left-out windows; what
    // it asked before is restored when the grabber goes.
    bool m_rootNotices = false;
    uint32_t m_rootMaskBefore = 0;
    void askRootNotices();
    // The top-level windows mapped since the last grab, with the notice's sequence: one unmapped
    // and mapped again, or gone with another mapped under its id, at the same size between two
    // grabs holds a fresh copy of the screen all the same. A notice sent after this grab listed
    // the root's children is of a map the listing may not have seen: it counts for the next grab
    // too.
    std::unordered_map<xcb_window_t, uint32_t> m_mappedSince;
    uint32_t m_listedAt = 0;  // the sequence of this grab's listing of the root's children
    uint32_t m_readAt = 0;  // the sequence of the last reading of pixels
    // The top-level windows moved, resized, unmapped or gone, with the notice's sequence.
    std::unordered_map<xcb_window_t, uint32_t> m_movedSince;
    std::vector<xcb_window_t> m_lastCut;  // the windows left out at the last grab
    // Whether one of the left-out windows (of this grab or the last) changed after the reading
    // at readAt; forgets the notices.
    bool oursMovedSince(uint32_t readAt, const std::vector<xcb_window_t>& cut);

    // The steps of a grab with left-out windows in view. A top-level window as the grab sees it;
    // a cut part is a left-out window's index among them with its part of the grab in view.
    struct Top;
    using CutPart = std::pair<size_t, QRegion>;
    std::vector<Top> topsOf(const xcb_window_t* children, int count);
    // Adds to cut the windows in view owned by the excluded processes.
    void cutProcessWindows(const std::vector<Top>& tops, const QRect& area, const std::vector<int32_t>& excludedProcesses,
                           std::vector<xcb_window_t>& cut);
    QRegion holesOf(const std::vector<Top>& tops, const QRect& area, std::vector<CutPart>& cutParts);
    void watchBeneathOurs(const std::vector<Top>& tops, const std::vector<CutPart>& cutParts, const QRect& rect,
                          const PixelBuffer& dst);
    void startWatching(const Top& t, Watched& w, const QRegion& beneathOurs, const QRegion& overOurs,
                       const std::vector<std::pair<const Top*, QRegion>>& overNow, const QRect& rect,
                       const PixelBuffer& dst);
    // As copiedFromOurs, against the current contents of the left-out window `ours`.
    QRegion copiedFromOursNow(const Top& ours, const QRegion& over, const QPoint& origin, const QRect& box,
                              const PixelBuffer& stale);
    // The left-out windows' parts no other window covers.
    QRegion oursInView(const std::vector<Top>& tops, const std::vector<CutPart>& cutParts) const;
    // The part of the left-out window at index among tops that no window above it hides; one not
    // painted yet hides nothing, as it shows a copy of the screen.
    QRegion shownOf(const std::vector<Top>& tops, size_t index, QRegion part) const;
    // Looks again at the damaged windows in doubt; forgets those gone.
    void recheckWatched();
    // Where a watched window is not painted yet, in root coordinates.
    QRegion unknownOf(const Top& t) const;
    void paintDesktop(const QRegion& holes, const QRect& area, const QRect& rect, const std::vector<Top>& tops,
                      const WallpaperQuery& wallpaperQuery, PixelBuffer& dst);
    // Returns the parts that windows gone since they were listed were to fill; those windows are
    // added to gone, and windows already in it are passed over.
    QRegion repaintHoles(const QRegion& holes, const QRect& rect, const std::vector<Top>& tops, PixelBuffer& dst,
                         std::vector<xcb_window_t>& gone);
    struct Owner {
        int32_t pid = 0;
        int looks = 0;
        bool seen = false;
    };
    std::unordered_map<xcb_window_t, Owner> m_owners;
};

}  // namespace orvel
