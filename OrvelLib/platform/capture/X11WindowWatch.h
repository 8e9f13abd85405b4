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
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvel {

class X11Connection;
class X11ScreenReader;

// Follows the server's notices for a screen grab that leaves windows out: the root's children
// mapped, moved, resized, restacked, reshaped, unmapped or gone; what the server drew into the
// windows of ours (damage), into the other programs' windows in doubt, and onto the screen.
//
// A window of another program just mapped (or resized) holds a copy of the screen as it was at
// that moment until its program paints it: where one of ours was then, those are our pixels. The
// grab tells where ours may have been (it knows their places at every grab and the notices in
// between); all of the new window there is in doubt, whatever its pixels look like, except where
// the screen at that moment can only have shown what the last grab read there of one window of
// ours: that window was the topmost there then, has neither moved nor drawn there between the
// last grab and the moment of the copy (the notices come in the server's order), and nothing else
// moved, was mapped or went there. A pixel of the copy unlike that one is its program's paint.
// A pixel in doubt stays so until the window's program paints it: its pixel changes, or the
// server reports the window drawn there with no window having moved, gone or changed shape in the
// meantime (an exposure draws nothing into a window without a background, yet is reported as
// damage). What lies beneath the window shows there meanwhile.
class X11WindowWatch {
public:
    using TopWindow = x11grab::TopWindow;
    using CutPart = x11grab::CutPart;

    X11WindowWatch(X11Connection& connection, X11ScreenReader& reader);
    ~X11WindowWatch();

    X11WindowWatch(const X11WindowWatch&) = delete;
    X11WindowWatch& operator=(const X11WindowWatch&) = delete;

    // The root's notices of its children (mapped, moved, resized, unmapped, gone) are added to
    // what the connection already asked of it (what it asked before is restored when the watch
    // goes), and the screen's own damage is followed.
    void askRootNotices();
    // Reads the connection's events. Everything else the connection queues (errors of requests
    // whose window went meanwhile) is dropped. Calls nothing but xcb: safe inside a server grab.
    void takeEvents();
    // The sequence of this grab's listing of the root's children: a map told with it or later
    // is of a window the listing may not have seen.
    void setListedAt(uint32_t sequence) { m_listedAt = sequence; }
    // The root's children mapped, unmapped, gone or reparented (and the windows reparented into)
    // since the last call: whom they belong to is to be looked at afresh.
    std::vector<xcb_window_t> takeRestructured();

    // What a grab knows of the time since the one before, in root coordinates, taken at its
    // listing (inside the server grab, once the notices before it are read).
    // Events are numbered in the order the server sent them.
    using EventIndex = uint64_t;
    using Drawn = std::vector<std::pair<EventIndex, QRect>>;
    struct SinceLastGrab {
        // The places the notices gave top-level windows (border included), by window.
        std::unordered_map<xcb_window_t, QRegion> places;
        // The windows mapped since (their notices' sequences).
        std::unordered_map<xcb_window_t, uint32_t> mapped;
        // When each window mapped or configured since was last mapped or configured: a copy of the
        // screen made then.
        std::unordered_map<xcb_window_t, EventIndex> copiedAt;
        // What the server drew into each window of ours, from its origin (inside its border).
        std::unordered_map<xcb_window_t, Drawn> oursDrawn;
        // The extents of the shapes windows took, from their origins.
        std::unordered_map<xcb_window_t, QRegion> reshaped;
        // When each window was last moved, resized, restacked, unmapped or gone.
        std::unordered_map<xcb_window_t, EventIndex> changedAt;
    };
    SinceLastGrab takeSinceLastGrab();
    // The windows of ours of this grab's listing (inside the server grab): each is followed for
    // what the server draws into it from now on; those no longer listed are let go.
    void followOurs(const std::vector<xcb_window_t>& ours);
    // What the server drew onto the screen since the last call (root coordinates), each drawing
    // as it happened, in order. Called inside the server grab once the notices before it are read:
    // what the read itself draws (the windows' contents composed onto the screen) is in the next
    // call's.
    Drawn takeScreenDrawn();

    // What a look at the windows needs of the grab (root coordinates): where the screen may have
    // shown a window of ours since the last grab (by window: where it is, was, and was told to be
    // or to take shape in between; else: regions ours left, windows of ours mapped and gone in
    // between); the other programs' pixels in doubt; the windows of ours whose place, size and
    // depth are as at the last grab, and what the server drew into them since, in its order.
    struct Knowledge {
        QRegion oursWere;  // all of it
        std::unordered_map<xcb_window_t, QRegion> oursNowBy;
        std::unordered_map<xcb_window_t, QRegion> oursGoneBy;  // where it was, not where it is
        std::unordered_map<xcb_window_t, EventIndex> changedAt;  // as SinceLastGrab's
        QRegion oursWereElse;
        Drawn screenDrawn;  // what the server drew onto the screen since the last grab
        // The other programs' windows: their pixels in doubt (and, holding some, every place
        // they had since), where each one mapped, moved or resized since is now, and the places of
        // those mapped and gone meanwhile (somewhere unknown: nothing is told by its look).
        std::unordered_map<xcb_window_t, QRegion> unknownBy;
        std::unordered_map<xcb_window_t, QRegion> arrivedBy;
        QRegion flashedElse;
        bool flashedUnknown = false;
        std::unordered_map<xcb_window_t, QRegion> places;  // as SinceLastGrab's
        std::unordered_set<xcb_window_t> oursSteady;
        std::unordered_map<xcb_window_t, Drawn> oursDrawn;  // as SinceLastGrab's, root coordinates
        std::unordered_set<xcb_window_t> mapped;  // since the last grab
        std::unordered_map<xcb_window_t, EventIndex> copiedAt;  // as SinceLastGrab's
        // What the last grab read of ours (the root's size, root coordinates), and where each
        // window of ours was the topmost window then.
        const PixelBuffer* oursSeen = nullptr;
        std::unordered_map<xcb_window_t, QRegion> oursSeenBy;
        // Where each window was at the last grab (border included).
        std::unordered_map<xcb_window_t, QRect> lastOuter;
    };
    // Looks at the windows of a grab with left-out windows (their parts in cutParts) in area:
    // which of the other programs' windows hold pixels that may be ours.
    void look(const std::vector<TopWindow>& tops, const std::vector<CutPart>& cutParts, const QRect& area,
              const Knowledge& knowledge);
    // Where a window is not painted yet, in root coordinates.
    QRegion unknownOf(const TopWindow& t) const;
    // Whether the window was mapped (again) once the grab had listed the windows.
    bool mappedSinceListing(xcb_window_t window) const;
    // Forgets every window looked at: the next look takes the windows in view as painted.
    void forget();

private:
    // A window of another program whose pixels are in doubt: its contents as first seen in box
    // (from its outer corner), and per pixel of box whether it is in doubt still.
    struct Watched {
        QSize size;
        int border = 0;
        xcb_damage_damage_t damage = 0;
        uint32_t createdAt = 0;  // the damage object's creation request
        bool damaged = false;
        QRegion drawn;  // where the server drew into it since the last look, not at an exposure
        bool seen = false;  // still there at this grab
        QRect box;
        PixelBufferRef stale;
        std::vector<uint8_t> doubt;
        long doubtful = 0;
        QRegion unknown;  // the pixels in doubt, from the window's outer corner

        void settle(xcb_connection_t* c);
        void markUnknown();
    };
    // A window of ours, followed for what the server draws into it.
    struct Ours {
        xcb_damage_damage_t damage = 0;
        uint32_t createdAt = 0;
        Drawn drawn;  // from its origin, since the last grab
        bool listed = false;
    };
    bool readWatched(xcb_window_t window, const Watched& watched, PixelBuffer& into);
    // inDoubt: the window's pixels that may be a copy of ours, root coordinates.
    void startWatching(const std::vector<TopWindow>& tops, size_t index, const std::vector<CutPart>& cutParts,
                       const QRegion& inDoubt, Watched& w, const Knowledge& knowledge);
    // Looks again at the damaged windows in doubt; forgets those gone.
    void recheckWatched();

    X11Connection& m_conn;
    X11ScreenReader& m_reader;
    bool m_damageAvailable = false;
    uint8_t m_damageEvent = 0;
    bool m_shapeAvailable = false;
    uint8_t m_shapeEvent = 0;
    std::unordered_map<xcb_window_t, Watched> m_watched;
    std::unordered_map<xcb_window_t, QSize> m_known;  // the other programs' windows seen at the last look
    bool m_looked = false;  // a look was made since the watch began or forgot
    std::unordered_map<xcb_window_t, Ours> m_ours;
    std::unordered_set<xcb_window_t> m_shapeSelected;
    bool m_rootNotices = false;
    uint32_t m_rootMaskBefore = 0;
    xcb_damage_damage_t m_screenDamage = 0;
    Drawn m_screenDrawn;
    // The top-level windows mapped since the last grab, with the notice's sequence: one unmapped
    // and mapped again, or gone with another mapped under its id, at the same size between two
    // grabs holds a fresh copy of the screen all the same. A notice sent after this grab listed
    // the root's children is of a map the listing may not have seen: it counts for the next grab
    // too.
    std::unordered_map<xcb_window_t, uint32_t> m_mappedSince;
    uint32_t m_listedAt = 0;
    std::unordered_map<xcb_window_t, QRegion> m_places;
    std::unordered_map<xcb_window_t, EventIndex> m_copiedAt;
    std::unordered_map<xcb_window_t, QRegion> m_reshaped;
    std::unordered_map<xcb_window_t, EventIndex> m_changedAt;
    std::vector<xcb_window_t> m_restructured;
    EventIndex m_events = 0;
};

}  // namespace orvel
