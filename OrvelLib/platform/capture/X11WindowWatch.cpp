#include "platform/capture/X11WindowWatch.h"

#include "platform/capture/X11ScreenReader.h"
#include "platform/x11/X11Connection.h"

#include <xcb/composite.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_set>
#include <utility>

namespace orvel {

using x11grab::Reply;

X11WindowWatch::X11WindowWatch(X11Connection& connection, X11ScreenReader& reader) : m_conn(connection), m_reader(reader)
{
    xcb_connection_t* c = m_conn.connection();
    if (const auto* ext = xcb_get_extension_data(c, &xcb_damage_id); ext && ext->present) {
        Reply<xcb_damage_query_version_reply_t> v(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        m_damageAvailable = v != nullptr;
        m_damageEvent = ext->first_event + XCB_DAMAGE_NOTIFY;
    }
}

X11WindowWatch::~X11WindowWatch()
{
    forget();
    if (m_rootNotices) {
        xcb_change_window_attributes(m_conn.connection(), m_conn.root(), XCB_CW_EVENT_MASK, &m_rootMaskBefore);
        xcb_flush(m_conn.connection());
    }
}

void X11WindowWatch::look(const std::vector<TopWindow>& tops, const std::vector<CutPart>& cutParts, const QRect& area,
                          const QRect& rect, const PixelBuffer& dst)
{
    watchBeneathOurs(tops, cutParts, rect, dst);
    recheckWatched();
    rememberOurs(oursInView(tops, cutParts) & area, rect, dst);
}

bool X11WindowWatch::mappedSinceListing(xcb_window_t window) const
{
    const auto mappedAt = m_mappedSince.find(window);
    return mappedAt != m_mappedSince.end() && int32_t(mappedAt->second - m_listedAt) >= 0;
}

void X11WindowWatch::askRootNotices()
{
    if (m_rootNotices)
        return;
    xcb_connection_t* c = m_conn.connection();
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_conn.root()), nullptr));
    if (!attrs)
        return;
    m_rootNotices = true;
    m_rootMaskBefore = attrs->your_event_mask;
    const uint32_t mask = attrs->your_event_mask | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (mask != m_rootMaskBefore)
        xcb_change_window_attributes(c, m_conn.root(), XCB_CW_EVENT_MASK, &mask);
}

void X11WindowWatch::takeEvents()
{
    // Damage says only that the server touched a window: exposing a window without a background
    // (a window of ours above it changing shape) reports its parts as damaged and changes none
    // of their pixels. A damaged window's contents are compared again. The root's notices say
    // which top-level windows were mapped, and which changed place or went. Everything else the
    // connection queues (errors of requests whose window went meanwhile) is of no use here.
    xcb_connection_t* c = m_conn.connection();
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        const uint8_t type = event->response_type & 0x7F;
        if (type == XCB_MAP_NOTIFY) {
            const auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (m->event == m_conn.root())
                m_mappedSince[m->window] = event->full_sequence;
        } else if (type == XCB_CONFIGURE_NOTIFY || type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY
                   || type == XCB_REPARENT_NOTIFY || type == XCB_GRAVITY_NOTIFY) {
            // All of these start with the window told and the window changed.
            const auto* n = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (n->event == m_conn.root()) {
                m_movedSince[n->window] = event->full_sequence;
                if (type == XCB_CONFIGURE_NOTIFY)
                    m_places[n->window] |= QRect(n->x, n->y, n->width + 2 * n->border_width,
                                                 n->height + 2 * n->border_width);
            }
        } else if (m_damageAvailable && type == m_damageEvent) {
            const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
            if (const auto it = m_watched.find(d->drawable); it != m_watched.end() && it->second.damage == d->damage
                && int32_t(event->full_sequence - it->second.createdAt) > 0)
                it->second.damaged = true;
        }
        std::free(event);
    }
}

bool X11WindowWatch::oursMovedSince(uint32_t readAt, const std::vector<xcb_window_t>& cut,
                                    std::vector<xcb_window_t>& moved)
{
    // A notice carries the last request of ours the server had done when it sent it: from the
    // reading on, the change came after the image.
    bool any = false;
    for (const auto& [window, sequence] : m_movedSince)
        if (int32_t(sequence - readAt) >= 0
            && (std::find(cut.begin(), cut.end(), window) != cut.end()
                || std::find(m_lastCut.begin(), m_lastCut.end(), window) != m_lastCut.end())) {
            any = true;
            moved.push_back(window);
        }
    m_movedSince.clear();
    m_lastCut = cut;
    return any;
}

QRegion X11WindowWatch::placesOf(xcb_window_t window) const
{
    const auto it = m_places.find(window);
    return it == m_places.end() ? QRegion() : it->second;
}

void X11WindowWatch::forget()
{
    for (auto& entry : m_watched)
        entry.second.settle(m_conn.connection());
    m_watched.clear();
    m_oursSeen.region = QRegion();
}

void X11WindowWatch::Watched::settle(xcb_connection_t* c)
{
    if (damage != 0)
        xcb_damage_destroy(c, damage);
    damage = 0;
    stale.reset();
    doubt.clear();
    doubtful = 0;
    unknown = {};
}

void X11WindowWatch::Watched::markUnknown()
{
    // The doubtful pixels as rows of runs, in the banded order a region is made of.
    std::vector<QRect> runs;
    for (int y = 0; y < box.height(); ++y) {
        const uint8_t* row = doubt.data() + size_t(y) * size_t(box.width());
        for (int x = 0; x < box.width();) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int from = x;
            while (x < box.width() && row[x])
                ++x;
            runs.emplace_back(box.left() + from, box.top() + y, x - from, 1);
        }
    }
    unknown = QRegion();
    unknown.setRects(runs.data(), int(runs.size()));
}

bool X11WindowWatch::readWatched(xcb_window_t window, const Watched& watched, PixelBuffer& into)
{
    return m_reader.readWindow(window, {watched.box}, 24, into, -watched.box.topLeft(), false);
}

void X11WindowWatch::watchBeneathOurs(const std::vector<TopWindow>& tops, const std::vector<CutPart>& cutParts,
                                       const QRect& rect, const PixelBuffer& dst)
{
    // Windows of other programs first seen beneath or over a left-out window: one whose contents
    // there are mostly the pixels the screen showed there (the left-out window's) has not been
    // painted since it was mapped. Those pixels stay unknown until they change; its damage,
    // watched from before its contents are first read so no paint in between is missed, says when
    // to look again. No window is judged at the first look, nor a window beneath a left-out one
    // first seen now (just mapped): one of ours mapped a moment before and not painted yet shows
    // what lies beneath it, which then looks like a copy of ours. Grabs that looked at nothing
    // between two looks change neither: a window mapped beneath ours meanwhile is judged as ever.
    xcb_connection_t* c = m_conn.connection();
    takeEvents();
    const bool firstLook = !std::exchange(m_watching, true);
    std::unordered_map<xcb_window_t, uint32_t> mapped;
    mapped.swap(m_mappedSince);
    for (const auto& [window, sequence] : mapped)
        if (int32_t(sequence - m_listedAt) >= 0)
            m_mappedSince.emplace(window, sequence);
    std::vector<CutPart> judged;
    std::unordered_set<xcb_window_t> ours;
    for (const auto& [index, part] : cutParts) {
        const xcb_window_t id = tops[index].id;
        ours.insert(id);
        if (m_oursKnown.contains(id) && !mapped.contains(id))
            judged.emplace_back(index, part);
    }
    m_oursKnown = std::move(ours);
    for (auto& entry : m_watched)
        entry.second.seen = false;
    // TopWindow down: a window mapped beneath ours together with one over them is compared with the
    // screen where the one over them shows only a copy of the screen.
    for (size_t i = tops.size(); i-- > 0;) {
        const TopWindow& t = tops[i];
        if (!t.viewable || t.cut)
            continue;
        const auto found = m_watched.find(t.id);
        if (found != m_watched.end() && found->second.size == t.outer.size() && !mapped.contains(t.id)) {
            found->second.seen = true;
            continue;
        }
        if (found != m_watched.end())
            found->second.settle(c);
        Watched& w = m_watched[t.id];
        w.size = t.outer.size();
        w.seen = true;
        if (firstLook || !m_damageAvailable)
            continue;
        // Beneath ours the copy holds them wherever the screen showed them, also where another
        // program's window lies between the two: when that one goes, the copy shows there.
        QRegion beneathOurs, overOurs;
        for (const auto& [index, part] : judged)
            if (index > i)
                beneathOurs |= shownOf(tops, index, part);
        for (const auto& [index, part] : cutParts)
            if (index <= i)
                overOurs |= part;
        beneathOurs &= t.outer;
        // Over a left-out window, the screen of the map is what the last grab saw of ours there
        // (where the window itself lay before a resize, its copy holds its own pixels), or ours
        // as they are now, the topmost of them: the last grab's image may be of a moment before
        // the screen showed them as the map copied them (a window over them taken off just
        // before, or one of ours mapped or repainted), or the last grab did not see them at all
        // (a window over them then, gone since).
        // The parts seen and not seen are judged each on its own: the latter is where a window
        // resized lay before.
        overOurs = (overOurs & t.outer) - beneathOurs;
        const QRegion seen = overOurs & m_oursSeen.region;
        std::vector<std::pair<const TopWindow*, QRegion>> overNow;
        for (QRegion left : {seen, overOurs - seen}) {
            for (auto part = cutParts.rbegin(); part != cutParts.rend() && !left.isEmpty(); ++part) {
                if (part->first > i)
                    continue;
                const QRegion beneath = left & part->second;
                left -= beneath;
                if (!beneath.isEmpty())
                    overNow.emplace_back(&tops[part->first], beneath);
            }
        }
        overOurs = seen;
        if (beneathOurs.isEmpty() && overOurs.isEmpty() && overNow.empty())
            continue;
        startWatching(t, w, beneathOurs, overOurs, overNow, rect, dst);
    }
}

void X11WindowWatch::startWatching(const TopWindow& t, Watched& w, const QRegion& beneathOurs, const QRegion& overOurs,
                                    const std::vector<std::pair<const TopWindow*, QRegion>>& overNow, const QRect& rect,
                                    const PixelBuffer& dst)
{
    xcb_connection_t* c = m_conn.connection();
    // A new damage object reports the whole window at once: that report (and any paint
    // before the region is emptied, which the read below sees) carries the creation's sequence.
    w.damage = xcb_generate_id(c);
    w.createdAt = xcb_damage_create(c, w.damage, t.id, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES).sequence;
    xcb_damage_subtract(c, w.damage, XCB_NONE, XCB_NONE);
    const QRegion local = beneathOurs.translated(-t.outer.topLeft());
    QRegion all = beneathOurs | overOurs;
    for (const auto& now : overNow)
        all |= now.second;
    w.box = all.translated(-t.outer.topLeft()).boundingRect();
    w.stale = PixelBuffer::create(PixelFormat::BGRA, w.box.width(), w.box.height());
    if (!w.stale || !readWatched(t.id, w, *w.stale)) {
        w.settle(c);
        return;
    }
    QRegion doubtful;  // from the window's outer corner
    if (!local.isEmpty()) {
        long same = 0, compared = 0;
        for (const QRect& r : local) {
            const QPoint onScreen = r.topLeft() + t.outer.topLeft() - rect.topLeft();
            for (int y = 0; y < r.height(); ++y) {
                const int sy = r.top() - w.box.top() + y;
                const auto* theirs =
                    reinterpret_cast<const uint32_t*>(w.stale->data(0) + size_t(sy) * w.stale->stride(0))
                    + (r.left() - w.box.left());
                const auto* screen =
                    reinterpret_cast<const uint32_t*>(dst.data(0) + size_t(onScreen.y() + y) * dst.stride(0))
                    + onScreen.x();
                for (int x = 0; x < r.width(); ++x)
                    same += ((theirs[x] ^ screen[x]) & 0xFFFFFFu) == 0;
            }
            compared += long(r.width()) * r.height();
        }
        // Every pixel there is in doubt, not only those matching ours now: where ours are
        // translucent the screen shows them over the copy, unlike the copy itself.
        if (same * 2 > compared) {
            doubtful |= local;
        } else {
            // The copy is of ours as they were at the map: where they changed since (a camera
            // picture, a level, a repaint), it no longer matches the screen, and most of it not
            // matching does not make it painted. What the last grab saw of ours is as they were
            // before the map; a part matching either, block by block, is a copy.
            const int columns = m_oursSeen.grid.width();
            doubtful |= copiedFromOurs(beneathOurs & m_oursSeen.region, t.outer.topLeft(), w.box, *w.stale,
                                       [&](int x, int y) {
                                           return std::optional<uint32_t>(
                                               m_oursSeen.samples[size_t(y / kSampleStep) * size_t(columns)
                                                                  + size_t(x / kSampleStep)]);
                                       })
                            .translated(-t.outer.topLeft());
            doubtful |= copiedFromOurs(beneathOurs & rect, t.outer.topLeft(), w.box, *w.stale,
                                       [&](int x, int y) {
                                           return std::optional<uint32_t>(reinterpret_cast<const uint32_t*>(
                                               dst.data(0) + size_t(y - rect.top()) * dst.stride(0))[x - rect.left()]);
                                       })
                            .translated(-t.outer.topLeft());
        }
    }
    if (!overOurs.isEmpty()) {
        const int columns = m_oursSeen.grid.width();
        doubtful |= copiedFromOurs(overOurs, t.outer.topLeft(), w.box, *w.stale, [&](int x, int y) {
                        return std::optional<uint32_t>(m_oursSeen.samples[size_t(y / kSampleStep) * size_t(columns)
                                                                          + size_t(x / kSampleStep)]);
                    }).translated(-t.outer.topLeft());
    }
    for (const auto& [ours, part] : overNow)
        doubtful |= copiedFromOursNow(*ours, part, t.outer.topLeft(), w.box, *w.stale).translated(-t.outer.topLeft());
    if (doubtful.isEmpty()) {
        w.settle(c);
        return;
    }
    w.doubt.assign(size_t(w.box.width()) * size_t(w.box.height()), 0);
    long count = 0;
    for (const QRect& r : doubtful) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            uint8_t* row = w.doubt.data() + size_t(y - w.box.top()) * size_t(w.box.width()) + (r.left() - w.box.left());
            std::fill(row, row + r.width(), uint8_t(1));
        }
        count += long(r.width()) * r.height();
    }
    w.doubtful = w.firstDoubtful = count;
    w.unknown = doubtful;
}

QRegion X11WindowWatch::copiedFromOurs(const QRegion& over, const QPoint& origin, const QRect& box,
                                        const PixelBuffer& stale,
                                        const std::function<std::optional<uint32_t>(int, int)>& oursAt)
{
    // The copy was made when the window was mapped, a moment apart from what it is compared with:
    // a part of ours that changed in between (a ticking timer, a level meter) no longer matches.
    // Mostly matching as a whole, all of it is in doubt; else the blocks mostly matching are (a
    // program that painted part of its window before this grab).
    constexpr int kBlock = 16;
    constexpr int kStep = kSampleStep;
    struct Tally {
        int same = 0;
        int compared = 0;
    };
    std::unordered_map<uint64_t, Tally> blocks;
    Tally whole;
    for (const QRect& r : over) {
        const int x0 = (r.left() + kStep - 1) / kStep * kStep;
        const int y0 = (r.top() + kStep - 1) / kStep * kStep;
        for (int y = y0; y <= r.bottom(); y += kStep) {
            const auto* theirs = reinterpret_cast<const uint32_t*>(
                stale.data(0) + size_t(y - origin.y() - box.top()) * stale.stride(0));
            for (int x = x0; x <= r.right(); x += kStep) {
                const std::optional<uint32_t> ours = oursAt(x, y);
                if (!ours)
                    continue;
                const bool same = ((theirs[x - origin.x() - box.left()] ^ *ours) & 0xFFFFFFu) == 0;
                Tally& b = blocks[(uint64_t(uint32_t(y / kBlock)) << 32) | uint32_t(x / kBlock)];
                b.same += same;
                ++b.compared;
                whole.same += same;
                ++whole.compared;
            }
        }
    }
    if (whole.compared == 0)
        return {};
    if (whole.same * 2 > whole.compared)
        return over;
    QRegion copied;
    for (const auto& [key, b] : blocks)
        if (b.same * 2 > b.compared)
            copied |= QRect(int(key & 0xFFFFFFFFu) * kBlock, int(key >> 32) * kBlock, kBlock, kBlock);
    return copied & over;
}

QRegion X11WindowWatch::copiedFromOursNow(const TopWindow& ours, const QRegion& over, const QPoint& origin, const QRect& box,
                                           const PixelBuffer& stale)
{
    // Ours as they are now stand in for the screen of the map: their opaque pixels are what the
    // screen showed.
    const QRect bounds = over.boundingRect();
    const PixelBufferRef now = PixelBuffer::create(PixelFormat::BGRA, bounds.width(), bounds.height());
    if (!now)
        return {};
    now->fill(0);
    // Blended over nothing: a translucent window's pixels keep their alpha.
    if (!m_reader.readWindow(ours.id, {bounds.translated(-ours.outer.topLeft())}, ours.depth, *now,
                             ours.outer.topLeft() - bounds.topLeft(), true))
        return {};
    return copiedFromOurs(over, origin, box, stale, [&](int x, int y) -> std::optional<uint32_t> {
        const uint32_t px = reinterpret_cast<const uint32_t*>(now->data(0) + size_t(y - bounds.top()) * now->stride(0))[x - bounds.left()];
        if (ours.depth == 32 && (px >> 24) != 0xFF)
            return std::nullopt;
        return px;
    });
}

void X11WindowWatch::rememberOurs(const QRegion& visible, const QRect& rect, const PixelBuffer& dst)
{
    const xcb_screen_t* screen = m_conn.screen();
    const QRect root = screen ? QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels) : QRect();
    const QSize grid((root.width() + kSampleStep - 1) / kSampleStep, (root.height() + kSampleStep - 1) / kSampleStep);
    if (grid != m_oursSeen.grid) {
        m_oursSeen.grid = grid;
        m_oursSeen.samples.assign(size_t(grid.width()) * size_t(grid.height()), 0);
    }
    const QRegion kept = visible & root & rect;
    for (const QRect& r : kept) {
        const int x0 = (r.left() + kSampleStep - 1) / kSampleStep * kSampleStep;
        const int y0 = (r.top() + kSampleStep - 1) / kSampleStep * kSampleStep;
        for (int y = y0; y <= r.bottom(); y += kSampleStep) {
            const auto* screen =
                reinterpret_cast<const uint32_t*>(dst.data(0) + size_t(y - rect.top()) * dst.stride(0));
            uint32_t* seen = m_oursSeen.samples.data() + size_t(y / kSampleStep) * size_t(grid.width());
            for (int x = x0; x <= r.right(); x += kSampleStep)
                seen[x / kSampleStep] = screen[x - rect.left()];
        }
    }
    m_oursSeen.region = kept;
}

QRegion X11WindowWatch::oursInView(const std::vector<TopWindow>& tops, const std::vector<CutPart>& cutParts) const
{
    // A window over ours not painted yet shows a copy of ours, which a window mapped over it next
    // copies in turn.
    QRegion visible;
    for (const auto& [index, part] : cutParts)
        visible |= shownOf(tops, index, part);
    return visible;
}

QRegion X11WindowWatch::shownOf(const std::vector<TopWindow>& tops, size_t index, QRegion part) const
{
    for (size_t above = index + 1; above < tops.size() && !part.isEmpty(); ++above)
        if (tops[above].viewable && !tops[above].cut)
            part -= QRegion(tops[above].outer) - unknownOf(tops[above]);
    return part;
}

void X11WindowWatch::recheckWatched()
{
    xcb_connection_t* c = m_conn.connection();
    for (auto it = m_watched.begin(); it != m_watched.end();) {
        Watched& w = it->second;
        if (!w.seen) {
            w.settle(c);
            it = m_watched.erase(it);
            continue;
        }
        if (w.damaged && w.doubtful > 0) {
            // Pixels no longer as first seen were painted. Nearly all of them painted, the few
            // left are the program's own pixels that happen to match.
            const PixelBufferRef now = PixelBuffer::create(PixelFormat::BGRA, w.box.width(), w.box.height());
            if (now && readWatched(it->first, w, *now)) {
                const long before = w.doubtful;
                for (int y = 0; y < w.box.height(); ++y) {
                    const auto* was = reinterpret_cast<const uint32_t*>(w.stale->data(0) + size_t(y) * w.stale->stride(0));
                    const auto* is = reinterpret_cast<const uint32_t*>(now->data(0) + size_t(y) * now->stride(0));
                    uint8_t* doubt = w.doubt.data() + size_t(y) * size_t(w.box.width());
                    for (int x = 0; x < w.box.width(); ++x)
                        if (doubt[x] && ((was[x] ^ is[x]) & 0xFFFFFFu) != 0) {
                            doubt[x] = 0;
                            --w.doubtful;
                        }
                }
                if (w.doubtful * 32 <= w.firstDoubtful)
                    w.settle(c);
                else if (w.doubtful != before)
                    w.markUnknown();
            }
        }
        w.damaged = false;
        ++it;
    }
}

QRegion X11WindowWatch::unknownOf(const TopWindow& t) const
{
    const auto it = m_watched.find(t.id);
    if (it == m_watched.end() || it->second.unknown.isEmpty())
        return {};
    return it->second.unknown.translated(t.outer.topLeft());
}

}  // namespace orvel
