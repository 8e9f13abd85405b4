#pragma once

#include "platform/capture/X11GrabWindows.h"
#include "platform/media/PixelBuffer.h"

#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvel {

class X11Connection;
class X11ScreenReader;

// Watches the other programs' top-level windows for a screen grab that leaves windows out.
//
// A window just mapped (or resized) beneath or over a left-out one holds a copy of the screen as
// it was, the left-out window's pixels included, until its program paints it: those pixels count
// as unknown, and what lies beneath the window is to show there until its program has changed
// them, also where the left-out window has gone meanwhile. The root's notices say which windows
// were mapped, and which moved, resized or went; damage says when to look at a window again.
class X11WindowWatch {
public:
    using TopWindow = x11grab::TopWindow;
    using CutPart = x11grab::CutPart;

    X11WindowWatch(X11Connection& connection, X11ScreenReader& reader);
    ~X11WindowWatch();

    X11WindowWatch(const X11WindowWatch&) = delete;
    X11WindowWatch& operator=(const X11WindowWatch&) = delete;

    // The root's notices of its children (mapped, moved, resized, unmapped, gone) are added to
    // what the connection already asked of it; what it asked before is restored when the watch
    // goes.
    void askRootNotices();
    // Reads the connection's events: which watched windows the server has drawn into, and which
    // top-level windows were mapped, moved, resized, unmapped or gone. Everything else the
    // connection queues is dropped.
    void takeEvents();
    // The sequence of this grab's listing of the root's children: a map told with it or later
    // is of a window the listing may not have seen.
    void setListedAt(uint32_t sequence) { m_listedAt = sequence; }
    // Whether one of the left-out windows (of this grab or the last) changed after the reading at
    // readAt, adding those to moved; forgets the notices, and keeps cut as the last grab's.
    bool oursMovedSince(uint32_t readAt, const std::vector<xcb_window_t>& cut, std::vector<xcb_window_t>& moved);
    // The places the root's notices gave a top-level window since clearPlaces (root coordinates,
    // border included).
    QRegion placesOf(xcb_window_t window) const;
    void clearPlaces() { m_places.clear(); }
    // Looks at the windows of a grab of rect (into dst, read and not yet repainted) with
    // left-out windows in view in area: which of them hold pixels not painted yet.
    void look(const std::vector<TopWindow>& tops, const std::vector<CutPart>& cutParts, const QRect& area,
              const QRect& rect, const PixelBuffer& dst);
    // Where a window is not painted yet, in root coordinates.
    QRegion unknownOf(const TopWindow& t) const;
    // Whether the window was mapped (again) once the grab had listed the windows.
    bool mappedSinceListing(xcb_window_t window) const;
    // Windows not looked at in a grab may be unmapped and mapped afresh before the next one: all
    // are compared again at the next grab with left-out windows in view.
    void forget();

private:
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
    void watchBeneathOurs(const std::vector<TopWindow>& tops, const std::vector<CutPart>& cutParts, const QRect& rect,
                          const PixelBuffer& dst);
    void startWatching(const TopWindow& t, Watched& w, const QRegion& beneathOurs, const QRegion& overOurs,
                       const std::vector<std::pair<const TopWindow*, QRegion>>& overNow, const QRect& rect,
                       const PixelBuffer& dst);
    // Looks again at the damaged windows in doubt; forgets those gone.
    void recheckWatched();
    // What the screen showed of the left-out windows at the last grab, where no other window
    // covered them: every kSampleStep-th pixel of every kSampleStep-th row, root coordinates. A
    // window mapped over them copies the screen of that moment, which is what these recall.
    static constexpr int kSampleStep = 4;
    struct OursSeen {
        QRegion region;
        QSize grid;  // samples across and down the root
        std::vector<uint32_t> samples;
    };
    void rememberOurs(const QRegion& visible, const QRect& rect, const PixelBuffer& dst);
    // The parts of `over` (root coordinates) where a window's first contents, stale (from the
    // window's outer corner `origin`, box inside it), show ours as oursAt tells them (by root
    // position; nothing where it cannot tell).
    static QRegion copiedFromOurs(const QRegion& over, const QPoint& origin, const QRect& box, const PixelBuffer& stale,
                                  const std::function<std::optional<uint32_t>(int, int)>& oursAt);
    // As copiedFromOurs, against the current contents of the left-out window `ours`.
    QRegion copiedFromOursNow(const TopWindow& ours, const QRegion& over, const QPoint& origin, const QRect& box,
                              const PixelBuffer& stale);
    // The left-out windows' parts no other window covers.
    QRegion oursInView(const std::vector<TopWindow>& tops, const std::vector<CutPart>& cutParts) const;
    // The part of the left-out window at index among tops that no window above it hides; one not
    // painted yet hides nothing, as it shows a copy of the screen.
    QRegion shownOf(const std::vector<TopWindow>& tops, size_t index, QRegion part) const;

    X11Connection& m_conn;
    X11ScreenReader& m_reader;
    bool m_damageAvailable = false;
    uint8_t m_damageEvent = 0;
    std::unordered_map<xcb_window_t, Watched> m_watched;
    bool m_watching = false;  // a look was made (a grab that looked at nothing forgets no more)
    // The left-out windows the last look saw: kept through grabs that look at nothing.
    std::unordered_set<xcb_window_t> m_oursKnown;
    OursSeen m_oursSeen;
    bool m_rootNotices = false;
    uint32_t m_rootMaskBefore = 0;
    // The top-level windows mapped since the last grab, with the notice's sequence: one unmapped
    // and mapped again, or gone with another mapped under its id, at the same size between two
    // grabs holds a fresh copy of the screen all the same. A notice sent after this grab listed
    // the root's children is of a map the listing may not have seen: it counts for the next grab
    // too.
    std::unordered_map<xcb_window_t, uint32_t> m_mappedSince;
    uint32_t m_listedAt = 0;
    // The top-level windows moved, resized, unmapped or gone, with the notice's sequence.
    std::unordered_map<xcb_window_t, uint32_t> m_movedSince;
    std::vector<xcb_window_t> m_lastCut;  // the windows left out at the last grab
    std::unordered_map<xcb_window_t, QRegion> m_places;  // see placesOf
};

}  // namespace orvel
