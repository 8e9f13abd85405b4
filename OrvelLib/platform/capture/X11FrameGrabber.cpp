#include "platform/capture/X11FrameGrabber.h"

#include "platform/x11/X11Connection.h"

#include <xcb/composite.h>
#include <xcb/shape.h>

#include <algorithm>
#include <utility>

namespace orvel {

using x11grab::Reply;

X11FrameGrabber::X11FrameGrabber(X11Connection& connection)
    : m_conn(connection), m_reader(connection), m_watch(connection, m_reader), m_painter(connection, m_reader, m_watch)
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
    // Windows not looked at in this grab may be unmapped and mapped afresh before the next one:
    // all are compared again when there are left-out windows in view.
    struct ForgetUnlessKept {
        X11WindowWatch& watch;
        bool keep = false;
        ~ForgetUnlessKept()
        {
            if (!keep)
                watch.forget();
        }
    } forget{m_watch};
    if (excluded.empty() && excludedProcesses.empty())
        return m_reader.read(m_conn.root(), area, 24, dst, area.topLeft() - rect.topLeft(), false);
    m_watch.askRootNotices();

    // The screen is read first, the windows listed after: a left-out window moved, resized,
    // unmapped or gone in between leaves its pixels in the image where the listing no longer has
    // it. Told so by the root's notices, the grab reads the screen again. One still moving at the
    // third reading lies in that image at one of the places it had since the listing before (there,
    // or where the notices moved it): what lies beneath it is painted into all of them. A frame
    // whose windows cannot be listed is not made: the stream keeps the last good one rather than
    // the screen with ours in it.
    constexpr int kReadings = 3;
    xcb_connection_t* c = m_conn.connection();
    std::vector<TopWindow> tops;
    std::vector<xcb_window_t> cut;
    std::vector<CutPart> cutParts;
    QRegion holes;
    std::optional<X11HolePainter::WallpaperQuery> wallpaperQuery;
    std::vector<TopWindow> listedBefore;
    QRegion wasThere;  // where windows of ours still moving at the last reading may lie in it
    m_watch.clearPlaces();
    for (int reading = 1;; ++reading) {
        if (wallpaperQuery)
            m_painter.dropWallpaper(*wallpaperQuery);
        if (!m_reader.read(m_conn.root(), area, 24, dst, area.topLeft() - rect.topLeft(), false))
            return false;
        const uint32_t readAt = m_reader.lastReadAt();
        stepDone(Step::screenRead);
        // The frames of the excluded windows, the root's children and the wallpaper's properties,
        // asked together so they cost round trips only for the levels of nesting.
        const auto treeCookie = xcb_query_tree(c, m_conn.root());
        m_watch.setListedAt(treeCookie.sequence);
        wallpaperQuery = m_painter.askWallpaper();
        cut = topLevelsOf(excluded);
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
        if (!tree) {
            m_painter.dropWallpaper(*wallpaperQuery);
            return false;
        }
        if (cut.empty() && excludedProcesses.empty()) {
            m_painter.dropWallpaper(*wallpaperQuery);
            return true;
        }
        stepDone(Step::windowsListed);
        listedBefore = std::move(tops);
        tops = topsOf(xcb_query_tree_children(tree.get()), xcb_query_tree_children_length(tree.get()));
        if (!excludedProcesses.empty())
            cutProcessWindows(tops, area, excludedProcesses, cut);
        for (TopWindow& t : tops)
            t.cut = std::find(cut.begin(), cut.end(), t.id) != cut.end();
        stepDone(Step::statesRead);
        cutParts.clear();
        holes = holesOf(tops, area, cutParts);
        m_watch.takeEvents();
        std::vector<xcb_window_t> moving;
        if (!m_watch.oursMovedSince(readAt, cut, moving))
            break;
        if (reading == kReadings) {
            for (const xcb_window_t w : moving) {
                wasThere |= m_watch.placesOf(w);
                for (const std::vector<TopWindow>* listing : {&listedBefore, &tops})
                    for (const TopWindow& t : *listing)
                        if (t.id == w && t.viewable)
                            wasThere |= t.outer;
            }
            wasThere &= area;
            break;
        }
    }
    if (holes.isEmpty() && wasThere.isEmpty()) {
        m_painter.dropWallpaper(*wallpaperQuery);
        return true;
    }
    // Without the other windows' contents the holes cannot be repainted: no frame rather than
    // the screen with ours in it.
    if (!ensureRedirected()) {
        m_painter.dropWallpaper(*wallpaperQuery);
        return false;
    }
    forget.keep = true;
    m_watch.look(tops, cutParts, area, rect, dst);
    // A window's pixels still unknown are repainted wherever they show, also where the left-out
    // window they copied has moved off or closed since.
    QRegion repaint = holes | wasThere;
    for (const TopWindow& t : tops)
        if (t.viewable && !t.cut)
            repaint |= m_watch.unknownOf(t) & area;
    stepDone(Step::watched);
    m_painter.paintDesktop(repaint, area, rect, tops, *wallpaperQuery, dst);
    stepDone(Step::desktopPainted);
    std::vector<xcb_window_t> gone;
    QRegion lost = m_painter.repaintHoles(repaint, rect, tops, dst, gone);
    stepDone(Step::holesRepainted);
    // A window mapped again after the listing (taken off and put straight back), or mapped between
    // the listing and the look at its state, holds a fresh copy of the screen, ours included, which
    // the repaint has just read as its pixels. The notices of what the server did before a read
    // come ahead of its reply: told so, what lies beneath it shows there in this frame, and the
    // next grab looks at it afresh.
    m_watch.takeEvents();
    for (const TopWindow& t : tops) {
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
    m_painter.paintLost(lost, rect, tops, dst, gone);
    return true;
}

std::vector<x11grab::TopWindow> X11FrameGrabber::topsOf(const xcb_window_t* children, int count)
{
    xcb_connection_t* c = m_conn.connection();
    std::vector<TopWindow> tops;
    tops.reserve(size_t(count));
    std::vector<xcb_get_geometry_cookie_t> geo(static_cast<size_t>(count));
    std::vector<xcb_get_window_attributes_cookie_t> attr(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        geo[size_t(i)] = xcb_get_geometry(c, children[i]);
        attr[size_t(i)] = xcb_get_window_attributes(c, children[i]);
    }
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geo[size_t(i)], nullptr));
        Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attr[size_t(i)], nullptr));
        if (!g || !a)
            continue;
        const bool viewable = a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
        tops.push_back({children[i], QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width),
                        g->depth, viewable, g->border_width});
    }
    return tops;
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

QRegion X11FrameGrabber::holesOf(const std::vector<TopWindow>& tops, const QRect& area, std::vector<CutPart>& cutParts)
{
    // Overlapping holes are merged, so a translucent window is blended into each pixel once. Each
    // left-out window's own part is kept too, in stacking order, to know which windows lie beneath.
    xcb_connection_t* c = m_conn.connection();
    QRegion holes;
    std::vector<std::pair<size_t, xcb_shape_get_rectangles_cookie_t>> shapes;
    for (size_t i = 0; i < tops.size(); ++i) {
        const TopWindow& t = tops[i];
        if (t.viewable && t.cut && t.outer.intersects(area))
            shapes.emplace_back(i, xcb_shape_get_rectangles(c, t.id, XCB_SHAPE_SK_BOUNDING));
    }
    for (const auto& [index, cookie] : shapes) {
        Reply<xcb_shape_get_rectangles_reply_t> shape(xcb_shape_get_rectangles_reply(c, cookie, nullptr));
        QRegion part;
        for (const QRect& r : shapedParts(shape.get(), tops[index].outer, tops[index].border))
            part |= r.intersected(area);
        holes |= part;
        cutParts.emplace_back(index, part);
    }
    return holes;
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
