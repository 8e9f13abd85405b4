#include "platform/capture/X11FrameGrabber.h"

#include "platform/x11/X11Connection.h"

#include <xcb/composite.h>
#include <xcb/shape.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

namespace orvel {

using x11grab::Reply;

X11FrameGrabber::X11FrameGrabber(X11Connection& connection)
    : m_conn(connection)
    , m_reader(connection)
    , m_watch(connection, m_reader)
    , m_painter(connection, m_reader, m_watch)
    , m_clients(connection)
{
    xcb_connection_t* c = m_conn.connection();
    if (const auto* ext = xcb_get_extension_data(c, &xcb_composite_id); ext && ext->present) {
        Reply<xcb_composite_query_version_reply_t> v(
            xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
        m_compositeAvailable = v && (v->major_version > 0 || v->minor_version >= 2);
    }
}

X11FrameGrabber::~X11FrameGrabber()
{
    if (m_redirected) {
        xcb_composite_unredirect_subwindows(m_conn.connection(), m_conn.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        xcb_flush(m_conn.connection());
    }
}

PixelBufferPool::Memory X11FrameGrabber::sharedFrameMemory()
{
    return m_reader.sharedFrameMemory();
}

QRect X11FrameGrabber::rootRect() const
{
    const xcb_screen_t* s = m_conn.screen();
    return s ? QRect(0, 0, s->width_in_pixels, s->height_in_pixels) : QRect();
}

bool X11FrameGrabber::ensureRedirected()
{
    if (m_redirected)
        return true;
    if (!m_compositeAvailable)
        return false;
    xcb_connection_t* c = m_conn.connection();
    Reply<xcb_generic_error_t> err(xcb_request_check(
        c, xcb_composite_redirect_subwindows_checked(c, m_conn.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    m_redirected = !err;
    return m_redirected;
}

xcb_window_t X11FrameGrabber::topLevelOf(xcb_window_t window)
{
    xcb_connection_t* c = m_conn.connection();
    const xcb_window_t root = m_conn.root();
    xcb_window_t w = window;
    for (int depth = 0; depth < 32 && w != XCB_WINDOW_NONE; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!tree)
            return XCB_WINDOW_NONE;
        if (tree->parent == root || tree->parent == XCB_WINDOW_NONE)
            return w == root ? xcb_window_t(XCB_WINDOW_NONE) : w;
        w = tree->parent;
    }
    return XCB_WINDOW_NONE;
}

std::vector<xcb_window_t> X11FrameGrabber::topLevelsOf(const std::vector<uint32_t>& windows)
{
    // As topLevelOf, for all of them at once: one round trip per level of nesting instead of one
    // per window and level.
    xcb_connection_t* c = m_conn.connection();
    const xcb_window_t root = m_conn.root();
    std::vector<xcb_window_t> tops;
    std::vector<xcb_window_t> climbing(windows.begin(), windows.end());
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (int depth = 0; depth < 32 && !climbing.empty(); ++depth) {
        cookies.clear();
        for (xcb_window_t w : climbing)
            cookies.push_back(xcb_query_tree(c, w));
        size_t kept = 0;
        for (size_t i = 0; i < climbing.size(); ++i) {
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, cookies[i], nullptr));
            const xcb_window_t w = climbing[i];
            if (!tree || w == root)
                continue;
            if (tree->parent == root || tree->parent == XCB_WINDOW_NONE) {
                if (std::find(tops.begin(), tops.end(), w) == tops.end())
                    tops.push_back(w);
            } else {
                climbing[kept++] = tree->parent;
            }
        }
        climbing.resize(kept);
    }
    return tops;
}

std::optional<X11FrameGrabber::WindowState> X11FrameGrabber::windowState(xcb_window_t window)
{
    xcb_connection_t* c = m_conn.connection();
    auto geoCookie = xcb_get_geometry(c, window);
    auto attrCookie = xcb_get_window_attributes(c, window);
    auto transCookie = xcb_translate_coordinates(c, window, m_conn.root(), 0, 0);
    Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, geoCookie, nullptr));
    Reply<xcb_get_window_attributes_reply_t> attr(xcb_get_window_attributes_reply(c, attrCookie, nullptr));
    Reply<xcb_translate_coordinates_reply_t> trans(xcb_translate_coordinates_reply(c, transCookie, nullptr));
    if (!geo || !attr || !trans)
        return std::nullopt;
    WindowState s;
    s.rect = QRect(trans->dst_x, trans->dst_y, geo->width, geo->height);
    s.viewable = attr->map_state == XCB_MAP_STATE_VIEWABLE;
    return s;
}

namespace {

// What a top-level window covers on screen: the rectangles of its bounding shape (a window shaped
// to a thin band covers only that), else its whole outer rectangle. A shape of many rectangles
// (rounded corners) counts as its extent: every part of a hole is repainted correctly, a few
// rectangles only keep the repaint small.
std::vector<QRect> shapedParts(const xcb_shape_get_rectangles_reply_t* shape, const QRect& outer, int border)
{
    constexpr int kMostParts = 8;
    if (!shape)
        return {outer};
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(shape);
    const int count = xcb_shape_get_rectangles_rectangles_length(shape);
    // Shape coordinates start at the window's origin, inside its border.
    const QPoint origin = outer.topLeft() + QPoint(border, border);
    std::vector<QRect> parts;
    QRect extent;
    for (int i = 0; i < count; ++i) {
        const QRect r = QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height).translated(origin).intersected(outer);
        extent |= r;
        if (!r.isEmpty())
            parts.push_back(r);
    }
    if (count > kMostParts)
        return {extent};
    return parts;
}

} // namespace

namespace {

// The time on this thread's CPU clock.
int64_t threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// How long a region a window of ours left counts as ours when the screen is not drawn there.
constexpr std::chrono::milliseconds kLeftKeptFor{1000};

}  // namespace

bool X11FrameGrabber::grabScreen(const QRect& rect, const std::vector<uint32_t>& excluded, PixelBuffer& dst,
                                 const std::vector<int32_t>& excludedProcesses)
{
    if (dst.format() != PixelFormat::BGRA || dst.width() != rect.width() || dst.height() != rect.height())
        return false;
    const QRect area = rect.intersected(rootRect());
    if (area != rect) {
        dst.fill(0xFF000000);  // parts outside the screen stay black
        if (area.isEmpty())
            return true;
    }
    if (excluded.empty() && excludedProcesses.empty())
        return m_reader.read(m_conn.root(), area, 24, dst, area.topLeft() - rect.topLeft(), false);
    using Clock = std::chrono::steady_clock;
    const auto startedAt = Clock::now();
    const int64_t cpuAt = threadCpuNs();
    const bool made = grabLeavingOut(rect, area, excluded, dst, excludedProcesses);
    const int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - startedAt).count();
    ++m_times.grabs;
    m_times.cpuNs += threadCpuNs() - cpuAt;
    m_times.wallNs += wall;
    m_times.wallMaxNs = std::max(m_times.wallMaxNs, wall);
    if (!made)
        ++m_times.noFrame;
    return made;
}

bool X11FrameGrabber::grabLeavingOut(const QRect& rect, const QRect& area, const std::vector<uint32_t>& excluded,
                                     PixelBuffer& dst, const std::vector<int32_t>& excludedProcesses)
{
    m_watch.askRootNotices();
    stepDone(Step::beforeGrab);
    // The frames of the windows named, before the server is grabbed (a round trip per level of
    // nesting); the processes' windows are told by their ids under the grab.
    const std::vector<xcb_window_t> excludedTops = topLevelsOf(excluded);
    Listing listing;
    if (!listAndRead(area, rect, dst, excludedTops, excludedProcesses, listing))
        return false;
    stepDone(Step::screenRead);

    const X11WindowWatch::Knowledge knowledge = knowledgeOf(listing, area);
    QRegion left;
    for (const Left& l : m_left)
        left |= l.region;
    left &= area;
    // Without the other windows' contents what lies beneath ours cannot be painted: no frame
    // rather than the screen with ours in it.
    const bool needsRepaint = !listing.holes.isEmpty() || !left.isEmpty();
    if ((needsRepaint || !knowledge.oursWere.isEmpty()) && !ensureRedirected()) {
        m_painter.dropWallpaper(listing.wallpaper);
        return false;
    }
    m_watch.look(listing.tops, listing.cutParts, area, knowledge);
    rememberOursSeen(listing, area, rect, dst);
    // A window's pixels still unknown are repainted wherever they show, also where the left-out
    // window they copied has moved off or closed since.
    QRegion repaint = listing.holes | left;
    for (const TopWindow& t : listing.tops)
        if (t.viewable && !t.cut)
            repaint |= m_watch.unknownOf(t) & area;
    stepDone(Step::watched);
    if (repaint.isEmpty()) {
        m_painter.dropWallpaper(listing.wallpaper);
        return true;
    }
    if (!m_painter.paintDesktop(repaint, area, rect, listing.tops, listing.wallpaper, dst))
        return false;  // what lies beneath ours cannot be known there
    stepDone(Step::desktopPainted);
    std::vector<xcb_window_t> gone;
    QRegion lost = m_painter.repaintHoles(repaint, rect, listing.tops, dst, gone);
    stepDone(Step::holesRepainted);
    // A window mapped again after the listing (taken off and put straight back) holds a fresh
    // copy of the screen, ours included, which the repaint has just read as its pixels. The
    // notices of what the server did before a read come ahead of its reply: told so, what lies
    // beneath it shows there in this frame, and the next grab looks at it afresh.
    m_watch.takeEvents();
    for (const TopWindow& t : listing.tops) {
        if (!t.viewable || t.cut || !m_watch.mappedSinceListing(t.id)
            || std::find(gone.begin(), gone.end(), t.id) != gone.end())
            continue;
        const QRegion part = repaint & t.outer;
        if (part.isEmpty())
            continue;
        gone.push_back(t.id);
        lost |= part;
    }
    // What lay beneath the windows gone meanwhile shows there instead.
    return m_painter.paintLost(lost, rect, listing.tops, dst, gone);
}

bool X11FrameGrabber::listAndRead(const QRect& area, const QRect& rect, PixelBuffer& dst,
                                  const std::vector<xcb_window_t>& excludedTops,
                                  const std::vector<int32_t>& excludedProcesses, Listing& listing)
{
    using Clock = std::chrono::steady_clock;
    xcb_connection_t* c = m_conn.connection();
    const xcb_window_t root = m_conn.root();
    // Held from here until let go: on every way out of this function, the server is released.
    struct ServerHold {
        xcb_connection_t* c;
        bool held = true;
        explicit ServerHold(xcb_connection_t* conn) : c(conn) { xcb_grab_server(c); }
        ~ServerHold() { release(); }
        void release()
        {
            if (!std::exchange(held, false))
                return;
            xcb_ungrab_server(c);
            xcb_flush(c);
        }
    };
    const auto grabbedAt = Clock::now();
    ServerHold hold(c);
    const auto treeCookie = xcb_query_tree(c, root);
    m_watch.setListedAt(treeCookie.sequence);
    const X11OwnClients::Query clientsQuery = excludedProcesses.empty() ? X11OwnClients::Query{} : m_clients.ask();
    listing.wallpaper = m_painter.askWallpaper();
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
    std::optional<std::vector<uint32_t>> bases = m_clients.take(clientsQuery, excludedProcesses);
    if (!tree) {
        m_painter.dropWallpaper(listing.wallpaper);
        return false;
    }
    // Every notice the server sent before the grab is read by now (its events come ahead of the
    // replies): whom a window mapped, reparented or gone since belongs to is looked at afresh.
    m_watch.takeEvents();
    for (const xcb_window_t w : m_watch.takeRestructured())
        m_clientsOf.erase(w);
    listing.since = m_watch.takeSinceLastGrab();
    listing.screenDrawn = m_watch.takeScreenDrawn();
    // The screen's read goes first: nothing changes while the server is held, and the listing's
    // requests need no answer before it.
    X11ScreenReader::PendingRead image = m_reader.askRead(root, area, 24, dst, area.topLeft() - rect.topLeft(), false);

    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_window_t> unresolved;
    for (int i = 0; i < count; ++i)
        if (!m_clientsOf.contains(children[i]))
            unresolved.push_back(children[i]);
    if (!unresolved.empty())
        resolveClients(unresolved);
    // The clients of the left-out processes: as the server names them (X-Resource), else this
    // process's own connections.
    std::vector<uint32_t>& ownBases = listing.ownBases;
    ownBases = bases.value_or(std::vector<uint32_t>{});
    const int32_t self = int32_t(::getpid());
    if (std::find(excludedProcesses.begin(), excludedProcesses.end(), self) != excludedProcesses.end())
        for (const uint32_t base : X11Connection::processConnectionBases())
            ownBases.push_back(base);
    auto ours = [&](xcb_window_t top) {
        if (std::find(excludedTops.begin(), excludedTops.end(), top) != excludedTops.end())
            return true;
        const auto it = m_clientsOf.find(top);
        if (it == m_clientsOf.end())
            return false;
        for (const xcb_window_t client : it->second)
            if (std::find(ownBases.begin(), ownBases.end(), m_clients.baseOf(client)) != ownBases.end())
                return true;
        return false;
    };
    std::vector<xcb_get_geometry_cookie_t> geo(static_cast<size_t>(count));
    std::vector<xcb_get_window_attributes_cookie_t> attr(static_cast<size_t>(count));
    std::vector<std::optional<xcb_shape_get_rectangles_cookie_t>> shapes(static_cast<size_t>(count));
    std::vector<xcb_window_t> oursListed;
    for (int i = 0; i < count; ++i) {
        geo[size_t(i)] = xcb_get_geometry(c, children[i]);
        attr[size_t(i)] = xcb_get_window_attributes(c, children[i]);
        if (ours(children[i])) {
            shapes[size_t(i)] = xcb_shape_get_rectangles(c, children[i], XCB_SHAPE_SK_BOUNDING);
            oursListed.push_back(children[i]);
        }
    }
    // What the server draws into ours is followed from this instant.
    m_watch.followOurs(oursListed);
    std::vector<TopWindow>& tops = listing.tops;
    auto takeStates = [&] {
        tops.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geo[size_t(i)], nullptr));
            Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attr[size_t(i)], nullptr));
            if (!g || !a)
                continue;
            TopWindow t{children[i],
                        QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width),
                        g->depth,
                        a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        g->border_width};
            t.cut = shapes[size_t(i)].has_value();
            tops.push_back(t);
        }
    };
    if (!m_clients.available() && !excludedProcesses.empty()) {
        // Without the server's word on clients, the processes' windows are those naming them
        // (_NET_WM_PID), looked at under the grab as well.
        takeStates();
        std::vector<xcb_window_t> cut;
        for (const TopWindow& t : tops)
            if (t.cut)
                cut.push_back(t.id);
        const size_t before = cut.size();
        cutProcessWindows(tops, area, excludedProcesses, cut);
        for (size_t k = before; k < cut.size(); ++k)
            for (int i = 0; i < count; ++i)
                if (children[i] == cut[k] && !shapes[size_t(i)])
                    shapes[size_t(i)] = xcb_shape_get_rectangles(c, children[i], XCB_SHAPE_SK_BOUNDING);
        for (TopWindow& t : tops)
            t.cut = std::find(cut.begin(), cut.end(), t.id) != cut.end();
        hold.release();
    } else {
        hold.release();
        takeStates();
    }
    const bool read = m_reader.takeRead(image);
    // The shapes of ours; overlapping holes are merged, so a translucent window is blended into
    // each pixel once. Each one's own part is kept too, in stacking order, to know which windows
    // lie beneath.
    size_t index = 0;
    for (int i = 0; i < count; ++i) {
        Reply<xcb_shape_get_rectangles_reply_t> shape(
            shapes[size_t(i)] ? xcb_shape_get_rectangles_reply(c, *shapes[size_t(i)], nullptr) : nullptr);
        while (index < tops.size() && tops[index].id != children[i])
            ++index;
        if (index == tops.size() || !shapes[size_t(i)])
            continue;
        const TopWindow& t = tops[index];
        if (!t.viewable || !t.outer.intersects(area))
            continue;
        QRegion part;
        for (const QRect& r : shapedParts(shape.get(), t.outer, t.border))
            part |= r.intersected(area);
        listing.holes |= part;
        listing.cutParts.emplace_back(index, part);
    }
    const int64_t held = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - grabbedAt).count();
    m_times.serverHeldNs += held;
    m_times.serverHeldMaxNs = std::max(m_times.serverHeldMaxNs, held);
    if (!read)
        m_painter.dropWallpaper(listing.wallpaper);
    return read;
}

void X11FrameGrabber::resolveClients(const std::vector<xcb_window_t>& tops)
{
    // A root child is a client itself (it carries WM_STATE, or no window manager put it in a
    // frame), or a manager's frame holding its client a level or two down, the first window
    // there carrying WM_STATE. A client's own subwindows are not looked into: a tray or a
    // terminal embedding another program's window is the embedder's.
    xcb_connection_t* c = m_conn.connection();
    const xcb_atom_t wmState = m_conn.atom("WM_STATE");
    struct Looking {
        xcb_window_t top;
        std::vector<xcb_window_t> level;
    };
    std::vector<Looking> looking;
    std::vector<xcb_get_property_cookie_t> ownState;
    for (const xcb_window_t top : tops) {
        m_clientsOf[top] = {top};
        looking.push_back({top, {top}});
    }
    // The top itself: a client (nothing further), else its children are looked at.
    for (int depth = 0; depth < 3 && !looking.empty(); ++depth) {
        std::vector<std::vector<xcb_get_property_cookie_t>> states(looking.size());
        std::vector<std::vector<xcb_query_tree_cookie_t>> trees(looking.size());
        for (size_t k = 0; k < looking.size(); ++k)
            for (const xcb_window_t w : looking[k].level) {
                states[k].push_back(xcb_get_property(c, 0, w, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
                trees[k].push_back(xcb_query_tree(c, w));
            }
        std::vector<Looking> deeper;
        for (size_t k = 0; k < looking.size(); ++k) {
            std::vector<xcb_window_t> clients, next;
            for (size_t j = 0; j < looking[k].level.size(); ++j) {
                Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(c, states[k][j], nullptr));
                Reply<xcb_query_tree_reply_t> sub(xcb_query_tree_reply(c, trees[k][j], nullptr));
                if (state && state->type != XCB_ATOM_NONE) {
                    clients.push_back(looking[k].level[j]);
                    continue;
                }
                if (sub) {
                    const xcb_window_t* kids = xcb_query_tree_children(sub.get());
                    next.insert(next.end(), kids, kids + xcb_query_tree_children_length(sub.get()));
                }
            }
            std::vector<xcb_window_t>& known = m_clientsOf[looking[k].top];
            known.insert(known.end(), clients.begin(), clients.end());
            if (clients.empty() && !next.empty())
                deeper.push_back({looking[k].top, std::move(next)});
        }
        looking = std::move(deeper);
    }
}

void X11FrameGrabber::rememberOursSeen(const Listing& listing, const QRect& area, const QRect& rect, const PixelBuffer& dst)
{
    // What this grab read where each window of ours was the topmost window: the next grab's watch
    // knows from it what a copy of the screen made meanwhile holds there.
    m_oursSeenBy.clear();
    if (listing.cutParts.empty())
        return;
    const QRect root = rootRect();
    if (!m_oursSeen || m_oursSeen->width() != root.width() || m_oursSeen->height() != root.height())
        m_oursSeen = PixelBuffer::create(PixelFormat::BGRA, root.width(), root.height());
    if (!m_oursSeen)
        return;
    for (const auto& [index, part] : listing.cutParts) {
        QRegion shown = part & area;
        for (size_t above = index + 1; above < listing.tops.size() && !shown.isEmpty(); ++above)
            if (listing.tops[above].viewable)
                shown -= listing.tops[above].outer;
        if (shown.isEmpty())
            continue;
        for (const QRect& r : shown)
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::memcpy(m_oursSeen->data(0) + size_t(y) * m_oursSeen->stride(0) + size_t(r.left()) * 4,
                            dst.data(0) + size_t(y - rect.top()) * dst.stride(0) + size_t(r.left() - rect.left()) * 4,
                            size_t(r.width()) * 4);
        m_oursSeenBy[listing.tops[index].id] |= shown;
    }
}

X11WindowWatch::Knowledge X11FrameGrabber::knowledgeOf(const Listing& listing, const QRect& area)
{
    // Where the screen may have shown ours since the last grab: where each is now and was then,
    // the places and shapes the notices gave it in between, the regions they left and still count
    // as theirs, and a window of ours mapped and gone between the two grabs (its place asked now;
    // unknown, all of the screen).
    X11WindowWatch::Knowledge k;
    const auto now = std::chrono::steady_clock::now();
    std::unordered_map<xcb_window_t, const TopWindow*> listed;
    for (const TopWindow& t : listing.tops)
        listed.emplace(t.id, &t);
    std::unordered_map<xcb_window_t, QRegion> partsNow;
    for (const auto& [index, part] : listing.cutParts)
        partsNow[listing.tops[index].id] |= part;
    const QRegion oursNow = listing.holes;
    k.places = listing.since.places;
    for (const auto& [window, extents] : listing.since.reshaped)
        if (const auto it = listed.find(window); it != listed.end())
            k.places[window] |= extents.translated(it->second->outer.topLeft()
                                                   + QPoint(it->second->border, it->second->border));
    auto oursThenOrNow = [&](xcb_window_t window) {
        const auto it = listed.find(window);
        return (it != listed.end() && it->second->cut) || m_lastParts.contains(window);
    };
    for (const auto& [window, part] : partsNow)
        k.oursNowBy[window] |= part;
    for (const auto& [window, part] : m_lastParts)
        k.oursGoneBy[window] |= part;
    for (const auto& [window, places] : k.places) {
        if (!oursThenOrNow(window))
            continue;
        // Restacked where it was (its place and shape as they were) it covered what it covers.
        const auto it = listed.find(window);
        const auto last = m_lastTops.find(window);
        const bool stayed = it != listed.end() && last != m_lastTops.end() && last->second.outer == it->second->outer
            && (places - it->second->outer).isEmpty() && !listing.since.reshaped.contains(window);
        if (!stayed)
            k.oursGoneBy[window] |= places;
    }
    for (auto& [window, region] : k.oursGoneBy)
        if (const auto now = partsNow.find(window); now != partsNow.end())
            region -= now->second;
    k.changedAt = listing.since.changedAt;
    k.screenDrawn = listing.screenDrawn;
    for (const TopWindow& t : listing.tops) {
        const auto was = m_lastTops.find(t.id);
        const bool mapped = listing.since.mapped.contains(t.id);
        const auto places = k.places.find(t.id);
        if (t.cut && t.viewable && !mapped && was != m_lastTops.end() && was->second.cut && was->second.viewable
            && was->second.outer == t.outer && was->second.depth == t.depth
            && (places == k.places.end() || (places->second - t.outer).isEmpty())
            && !listing.since.reshaped.contains(t.id))
            k.oursSteady.insert(t.id);
        if (!t.cut && t.viewable) {
            if (const QRegion unknown = m_watch.unknownOf(t); !unknown.isEmpty())
                k.unknownBy.emplace(t.id, unknown | (places == k.places.end() ? QRegion() : places->second));
            if (mapped || was == m_lastTops.end() || !was->second.viewable || was->second.outer != t.outer
                || places != k.places.end())
                k.arrivedBy.emplace(t.id, QRegion(t.outer) | (places == k.places.end() ? QRegion() : places->second));
        }
    }
    // Mapped since the last grab and no longer in view: where it was is asked now.
    bool flashedNowhere = false;
    for (const auto& [window, sequence] : listing.since.mapped) {
        const auto it = listed.find(window);
        if (it != listed.end() && it->second->viewable)
            continue;
        const auto was = m_lastTops.find(window);
        const bool oursBefore = was != m_lastTops.end() && was->second.cut;
        const bool ours = oursBefore
            || std::find(listing.ownBases.begin(), listing.ownBases.end(), m_clients.baseOf(window)) != listing.ownBases.end();
        std::optional<QRect> where;
        if (it != listed.end())
            where = it->second->outer;
        else if (const std::optional<WindowState> state = windowState(window))
            where = state->rect;
        if (ours && where)
            k.oursWereElse |= *where;
        else if (ours)
            flashedNowhere = true;
        else if (where)
            k.flashedElse |= *where;  // another program's
        else
            k.flashedUnknown = true;
    }
    if (flashedNowhere)
        k.oursWereElse |= area;
    for (const auto& [window, drawn] : listing.since.oursDrawn)
        if (const auto it = listed.find(window); it != listed.end()) {
            const QPoint origin = it->second->outer.topLeft() + QPoint(it->second->border, it->second->border);
            X11WindowWatch::Drawn& into = k.oursDrawn[window];
            for (const auto& [at, rect] : drawn)
                into.emplace_back(at, rect.translated(origin));
        }
    k.copiedAt = listing.since.copiedAt;
    for (const auto& [window, sequence] : listing.since.mapped)
        k.mapped.insert(window);
    if (m_oursSeen) {
        k.oursSeen = m_oursSeen.get();
        k.oursSeenBy = m_oursSeenBy;
    }
    for (const auto& [window, top] : m_lastTops)
        k.lastOuter.emplace(window, top.outer);

    // The regions ours left: counted as theirs until the screen is drawn there; added now, what was
    // drawn before this grab does not count.
    for (Left& l : m_left) {
        if (!l.fresh)
            for (const auto& [at, rect] : listing.screenDrawn)
                if (l.region.intersects(rect))
                    l.region -= rect;
        l.fresh = false;
        l.region -= oursNow;
    }
    std::erase_if(m_left, [&](const Left& l) { return l.region.isEmpty() || now - l.since > kLeftKeptFor; });
    // The regions left before are ours wherever a copy was made since; those left since the last
    // grab, where the screen was not drawn again before the copy (the watch tells).
    for (const Left& l : m_left)
        k.oursWereElse |= l.region;
    QRegion wereAnywhere = k.oursWereElse;
    for (const auto* by : {&k.oursNowBy, &k.oursGoneBy})
        for (const auto& [window, region] : *by)
            wereAnywhere |= region;
    if (const QRegion leftNow = (wereAnywhere - oursNow - k.oursWereElse) & area; m_listedBefore && !leftNow.isEmpty())
        m_left.push_back({leftNow, now, true});
    k.oursWere = wereAnywhere & area;

    m_oursLast = oursNow;
    m_lastParts = std::move(partsNow);
    m_listedBefore = true;
    m_lastTops.clear();
    for (const TopWindow& t : listing.tops)
        m_lastTops.emplace(t.id, t);
    return k;
}

std::vector<int32_t> X11FrameGrabber::processesOf(const std::vector<xcb_window_t>& tops)
{
    constexpr int kLooksWithoutOwner = 8;
    const xcb_atom_t pidAtom = m_conn.atom("_NET_WM_PID");
    std::vector<int32_t> pids(tops.size(), 0);
    for (auto& entry : m_owners)
        entry.second.seen = false;
    struct Pending {
        size_t index;
        xcb_window_t window;
    };
    std::vector<Pending> level;
    for (size_t i = 0; i < tops.size(); ++i) {
        Owner& owner = m_owners[tops[i]];
        owner.seen = true;
        if (owner.pid != 0) {
            pids[i] = owner.pid;
        } else if (owner.looks < kLooksWithoutOwner && pidAtom != XCB_ATOM_NONE) {
            ++owner.looks;
            level.push_back({i, tops[i]});
        }
    }
    std::erase_if(m_owners, [](const auto& entry) { return !entry.second.seen; });
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<xcb_window_t> windows;
        windows.reserve(level.size());
        for (const Pending& p : level)
            windows.push_back(p.window);
        const std::vector<std::optional<int32_t>> named = m_conn.processesNamedBy(windows);
        std::vector<Pending> unnamed;
        for (size_t i = 0; i < level.size(); ++i) {
            if (named[i]) {
                const int32_t pid = *named[i];
                if (pids[level[i].index] == 0 && pid != 0) {
                    pids[level[i].index] = pid;
                    m_owners[tops[level[i].index]].pid = pid;
                }
            } else if (pids[level[i].index] == 0) {
                unnamed.push_back(level[i]);
            }
        }
        if (depth == 2)
            break;
        windows.clear();
        for (const Pending& p : unnamed)
            windows.push_back(p.window);
        const std::vector<std::vector<xcb_window_t>> children = m_conn.childrenOf(windows);
        level.clear();
        for (size_t i = 0; i < unnamed.size(); ++i)
            for (xcb_window_t child : children[i])
                level.push_back({unnamed[i].index, child});
    }
    return pids;
}

void X11FrameGrabber::cutProcessWindows(const std::vector<TopWindow>& tops, const QRect& area,
                                        const std::vector<int32_t>& excludedProcesses, std::vector<xcb_window_t>& cut)
{
    // The excluded processes' windows as they are now: one mapped since the list of excluded
    // windows was last made is left out all the same.
    std::vector<xcb_window_t> inView;
    for (const TopWindow& t : tops)
        if (t.viewable && t.outer.intersects(area) && std::find(cut.begin(), cut.end(), t.id) == cut.end())
            inView.push_back(t.id);
    const std::vector<int32_t> owners = processesOf(inView);
    for (size_t i = 0; i < inView.size(); ++i)
        if (owners[i] != 0
            && std::find(excludedProcesses.begin(), excludedProcesses.end(), owners[i]) != excludedProcesses.end())
            cut.push_back(inView[i]);
}

bool X11FrameGrabber::grabWindow(xcb_window_t window, const QRect& rectInWindow, PixelBuffer& dst)
{
    if (dst.format() != PixelFormat::BGRA || dst.width() != rectInWindow.width()
        || dst.height() != rectInWindow.height())
        return false;
    xcb_connection_t* c = m_conn.connection();
    const xcb_window_t top = topLevelOf(window);
    if (top == XCB_WINDOW_NONE || !ensureRedirected())
        return false;
    auto state = windowState(window);
    if (!state || !state->viewable)
        return false;
    Reply<xcb_get_geometry_reply_t> topGeo(xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr));
    Reply<xcb_translate_coordinates_reply_t> inTop(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, top, 0, 0), nullptr));
    if (!topGeo || !inTop)
        return false;
    // The window pixmap covers the frame including its border.
    const QPoint origin(inTop->dst_x + topGeo->border_width, inTop->dst_y + topGeo->border_width);
    const QRect pixmapRect(0, 0, topGeo->width + 2 * topGeo->border_width, topGeo->height + 2 * topGeo->border_width);
    const QRect want = rectInWindow.translated(origin);
    const QRect have = want.intersected(pixmapRect).intersected(QRect(origin, state->rect.size()));
    if (have != want)
        dst.fill(0xFF000000);
    if (have.isEmpty())
        return true;
    return m_reader.readWindow(top, {have}, 24, dst, -want.topLeft(), false);
}

}  // namespace orvel
