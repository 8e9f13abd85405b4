#include "platform/capture/X11WindowWatch.h"

#include "platform/capture/X11ScreenReader.h"
#include "platform/x11/X11Connection.h"

#include <xcb/composite.h>
#include <xcb/shape.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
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
    if (const auto* ext = xcb_get_extension_data(c, &xcb_shape_id); ext && ext->present) {
        m_shapeAvailable = true;
        m_shapeEvent = ext->first_event + XCB_SHAPE_NOTIFY;
    }
}

X11WindowWatch::~X11WindowWatch()
{
    xcb_connection_t* c = m_conn.connection();
    forget();
    for (auto& [window, ours] : m_ours)
        if (ours.damage != 0)
            xcb_damage_destroy(c, ours.damage);
    m_ours.clear();
    if (m_screenDamage != 0)
        xcb_damage_destroy(c, m_screenDamage);
    if (m_rootNotices)
        xcb_change_window_attributes(c, m_conn.root(), XCB_CW_EVENT_MASK, &m_rootMaskBefore);
    xcb_flush(c);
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
    if (m_damageAvailable) {
        m_screenDamage = xcb_generate_id(c);
        // Every drawing reported as it happens (not only where the damage grew), in order.
        xcb_damage_create(c, m_screenDamage, m_conn.root(), XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    }
}

void X11WindowWatch::takeEvents()
{
    // The root's notices say which top-level windows were mapped, and which changed place, shape
    // or went; damage, where the server drew. A window without a background that another window
    // lays bare (moved, unmapped, reshaped) is reported damaged there though nothing was drawn
    // into it: what the server reports of a window in doubt counts as its program's drawing only
    // from a reading with no such change in it (the change's notice comes with its damage).
    xcb_connection_t* c = m_conn.connection();
    bool laidBare = false;
    std::vector<std::pair<Watched*, QRect>> drawn;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        const uint8_t type = event->response_type & 0x7F;
        const EventIndex index = ++m_events;
        if (type == XCB_MAP_NOTIFY) {
            const auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (m->event == m_conn.root()) {
                m_mappedSince[m->window] = event->full_sequence;
                m_copiedAt[m->window] = index;
                m_restructured.push_back(m->window);
                laidBare = true;
            }
        } else if (type == XCB_CONFIGURE_NOTIFY || type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY
                   || type == XCB_REPARENT_NOTIFY || type == XCB_GRAVITY_NOTIFY || type == XCB_CIRCULATE_NOTIFY) {
            // All of these start with the window told and the window changed.
            const auto* n = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (n->event == m_conn.root()) {
                laidBare = true;
                m_changedAt[n->window] = index;
                if (type == XCB_CONFIGURE_NOTIFY) {
                    m_places[n->window] |= QRect(n->x, n->y, n->width + 2 * n->border_width,
                                                 n->height + 2 * n->border_width);
                    m_copiedAt[n->window] = index;
                }
                if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY || type == XCB_REPARENT_NOTIFY)
                    m_restructured.push_back(n->window);
                if (type == XCB_REPARENT_NOTIFY)
                    m_restructured.push_back(reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->parent);
            }
        } else if (m_shapeAvailable && type == m_shapeEvent) {
            laidBare = true;
            const auto* n = reinterpret_cast<const xcb_shape_notify_event_t*>(event);
            if (n->shape_kind == XCB_SHAPE_SK_BOUNDING)
                m_reshaped[n->affected_window] |= QRect(n->extents_x, n->extents_y, n->extents_width, n->extents_height);
        } else if (m_damageAvailable && type == m_damageEvent) {
            const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
            const QRect area(d->area.x, d->area.y, d->area.width, d->area.height);
            if (d->damage == m_screenDamage && m_screenDamage != 0) {
                m_screenDrawn.emplace_back(index, area);
            } else if (const auto ours = m_ours.find(d->drawable); ours != m_ours.end()) {
                if (ours->second.damage == d->damage && int32_t(event->full_sequence - ours->second.createdAt) > 0)
                    ours->second.drawn.emplace_back(index, area);
            } else if (const auto it = m_watched.find(d->drawable); it != m_watched.end()
                       && it->second.damage == d->damage && int32_t(event->full_sequence - it->second.createdAt) > 0) {
                it->second.damaged = true;
                drawn.emplace_back(&it->second, area.translated(it->second.border, it->second.border));
            }
        }
        std::free(event);
    }
    if (!laidBare)
        for (const auto& [watched, area] : drawn)
            watched->drawn |= area;
}

std::vector<xcb_window_t> X11WindowWatch::takeRestructured()
{
    return std::exchange(m_restructured, {});
}

X11WindowWatch::SinceLastGrab X11WindowWatch::takeSinceLastGrab()
{
    SinceLastGrab since;
    since.places.swap(m_places);
    // A map told with this grab's listing or after it is of a window the listing may not have
    // seen: it counts for the next grab too.
    since.mapped.swap(m_mappedSince);
    for (const auto& [window, sequence] : since.mapped)
        if (int32_t(sequence - m_listedAt) >= 0)
            m_mappedSince.emplace(window, sequence);
    since.copiedAt.swap(m_copiedAt);
    since.reshaped.swap(m_reshaped);
    since.changedAt.swap(m_changedAt);
    for (auto& [window, ours] : m_ours)
        if (!ours.drawn.empty())
            since.oursDrawn.emplace(window, std::exchange(ours.drawn, Drawn()));
    return since;
}

void X11WindowWatch::followOurs(const std::vector<xcb_window_t>& ours)
{
    if (!m_damageAvailable)
        return;
    xcb_connection_t* c = m_conn.connection();
    for (auto& entry : m_ours)
        entry.second.listed = false;
    for (const xcb_window_t window : ours) {
        Ours& o = m_ours[window];
        o.listed = true;
        if (o.damage == 0) {
            // Every drawing reported as it happens, also where it drew before: the order of a
            // drawing and another window's map tells what a copy made at the map holds.
            o.damage = xcb_generate_id(c);
            o.createdAt = xcb_damage_create(c, o.damage, window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES).sequence;
        }
    }
    for (auto it = m_ours.begin(); it != m_ours.end();) {
        if (it->second.listed) {
            ++it;
            continue;
        }
        if (it->second.damage != 0)
            xcb_damage_destroy(c, it->second.damage);
        it = m_ours.erase(it);
    }
}

X11WindowWatch::Drawn X11WindowWatch::takeScreenDrawn()
{
    return std::exchange(m_screenDrawn, Drawn());
}

bool X11WindowWatch::mappedSinceListing(xcb_window_t window) const
{
    const auto mappedAt = m_mappedSince.find(window);
    return mappedAt != m_mappedSince.end() && int32_t(mappedAt->second - m_listedAt) >= 0;
}

void X11WindowWatch::forget()
{
    for (auto& entry : m_watched)
        entry.second.settle(m_conn.connection());
    m_watched.clear();
    m_known.clear();
    m_looked = false;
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

void X11WindowWatch::look(const std::vector<TopWindow>& tops, const std::vector<CutPart>& cutParts, const QRect& area,
                          const Knowledge& knowledge)
{
    // Windows of other programs first seen (mapped, or at another size) since the last look hold
    // a copy of the screen of that moment until their programs paint them. At the first look
    // (the watch just began) every window is taken as painted: none was mapped while it looked.
    xcb_connection_t* c = m_conn.connection();
    takeEvents();
    const bool firstLook = !std::exchange(m_looked, true);
    for (auto& entry : m_watched)
        entry.second.seen = false;
    std::unordered_map<xcb_window_t, QSize> known;
    std::unordered_set<xcb_window_t> viewable;
    for (size_t i = 0; i < tops.size(); ++i) {
        const TopWindow& t = tops[i];
        if (!t.viewable)
            continue;
        // A change of its shape may lay bare a window beneath it: told so, its damage there is no
        // paint.
        viewable.insert(t.id);
        if (m_shapeAvailable && m_shapeSelected.insert(t.id).second)
            xcb_shape_select_input(c, t.id, 1);
        if (t.cut)
            continue;
        known.emplace(t.id, t.outer.size());
        const auto before = m_known.find(t.id);
        const bool fresh =
            before == m_known.end() || before->second != t.outer.size() || knowledge.mapped.contains(t.id);
        const auto found = m_watched.find(t.id);
        if (!fresh) {
            if (found != m_watched.end())
                found->second.seen = true;
            continue;
        }
        // Mapped (again), its copy is of the screen where ours may have been. Only resized, with
        // its corner where it was, it keeps its own pixels where it lay (in doubt where they
        // were) and holds a copy of the screen where it grew.
        QRegion inDoubt = knowledge.oursWere & t.outer;
        const auto last = knowledge.lastOuter.find(t.id);
        if (!knowledge.mapped.contains(t.id) && last != knowledge.lastOuter.end()
            && last->second.topLeft() == t.outer.topLeft()) {
            inDoubt -= last->second;
            if (found != m_watched.end())
                inDoubt |= found->second.unknown.translated(t.outer.topLeft()) & t.outer;
        }
        if (found != m_watched.end()) {
            found->second.settle(c);
            m_watched.erase(found);
        }
        if (firstLook || !t.outer.intersects(area))
            continue;
        Watched w;
        w.size = t.outer.size();
        w.border = t.border;
        w.seen = true;
        startWatching(tops, i, cutParts, inDoubt, w, knowledge);
        if (w.doubtful > 0)
            m_watched.emplace(t.id, std::move(w));
    }
    m_known = std::move(known);
    std::erase_if(m_shapeSelected, [&](xcb_window_t w) { return !viewable.contains(w); });
    recheckWatched();
}

void X11WindowWatch::startWatching(const std::vector<TopWindow>& tops, size_t index,
                                    const std::vector<CutPart>& cutParts, const QRegion& inDoubt, Watched& w,
                                    const Knowledge& knowledge)
{
    // In doubt: all of inDoubt, except where the screen at the copy can only have shown what the
    // last grab read of one window of ours (the topmost there then and now, neither moved nor drawn
    // there before the copy, nothing else moved, mapped or gone there): a copy holds exactly that,
    // and a pixel unlike it is the program's paint. Anywhere else a pixel's look says nothing.
    xcb_connection_t* c = m_conn.connection();
    const TopWindow& t = tops[index];
    const QRegion& doubt = inDoubt;
    if (doubt.isEmpty())
        return;
    if (m_damageAvailable) {
        // Watched from before its contents are first read, so no paint in between is missed.
        w.damage = xcb_generate_id(c);
        w.createdAt = xcb_damage_create(c, w.damage, t.id, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES).sequence;
        xcb_damage_subtract(c, w.damage, XCB_NONE, XCB_NONE);
    }
    w.box = doubt.translated(-t.outer.topLeft()).boundingRect();
    w.stale = PixelBuffer::create(PixelFormat::BGRA, w.box.width(), w.box.height());
    if (!w.stale || !readWatched(t.id, w, *w.stale)) {
        w.settle(c);  // gone since the listing: the grab's repaint finds it so
        return;
    }
    // The moment of the copy: the window's map, or the change of its size. The window itself
    // moved since then: its copy was made elsewhere.
    const auto copied = knowledge.copiedAt.find(t.id);
    const std::optional<EventIndex> copiedAt =
        copied == knowledge.copiedAt.end() ? std::nullopt : std::optional<EventIndex>(copied->second);
    bool movedItself = false;
    if (const auto own = knowledge.places.find(t.id); own != knowledge.places.end())
        movedItself = !(own->second - t.outer).isEmpty();
    w.doubt.assign(size_t(w.box.width()) * size_t(w.box.height()), 0);
    long count = 0;
    const QPoint origin = t.outer.topLeft() + w.box.topLeft();  // of the box, root coordinates
    for (const QRect& r : doubt) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            uint8_t* row = w.doubt.data() + size_t(y - origin.y()) * size_t(w.box.width()) + (r.left() - origin.x());
            std::fill(row, row + r.width(), uint8_t(1));
        }
        count += long(r.width()) * r.height();
    }
    // A pixel of the copy unlike what the window of ours there showed at the copy's moment is the
    // program's paint: what it showed is what the last grab read there (it was the topmost there
    // then and drew nothing there before the copy), or its contents now (it drew nothing there
    // since the copy).
    auto clearUnlike = [&](const QRegion& where, const PixelBuffer& pixels, const QPoint& pixelsAt) {
        for (const QRect& r : where)
            for (int y = r.top(); y <= r.bottom(); ++y) {
                const auto* theirs = reinterpret_cast<const uint32_t*>(w.stale->data(0)
                                                                       + size_t(y - origin.y()) * w.stale->stride(0))
                    + (r.left() - origin.x());
                const auto* shown = reinterpret_cast<const uint32_t*>(pixels.data(0)
                                                                      + size_t(y - pixelsAt.y()) * pixels.stride(0))
                    + (r.left() - pixelsAt.x());
                uint8_t* row = w.doubt.data() + size_t(y - origin.y()) * size_t(w.box.width()) + (r.left() - origin.x());
                for (int x = 0; x < r.width(); ++x)
                    if (row[x] && ((theirs[x] ^ shown[x]) & 0xFFFFFFu) != 0) {
                        row[x] = 0;
                        --count;
                    }
            }
    };
    for (const auto& [oursIndex, part] : cutParts) {
        if (movedItself || knowledge.flashedUnknown)
            break;
        const TopWindow& o = tops[oursIndex];
        if (o.depth == 32 || !knowledge.oursSteady.contains(o.id))
            continue;  // a translucent one showed what lay beneath it too
        // Where the screen at the copy showed this window of ours, or a window of another program
        // over it (its paint, not ours: one whose pixels may be a copy is left out here, as is
        // every window that came since), and no other window of ours was or may have been.
        QRegion base = part & doubt;
        for (size_t above = oursIndex + 1; above < tops.size() && !base.isEmpty(); ++above)
            if (above != index && tops[above].viewable)
                base -= tops[above].outer;
        base -= knowledge.oursWereElse;
        base -= knowledge.flashedElse;
        for (const auto& [window, region] : knowledge.oursNowBy)
            if (window != o.id)
                base -= region;
        // Where another of ours went from before the copy, and the screen was drawn there after it
        // went and before the copy, it showed no more of it.
        for (const auto& [window, region] : knowledge.oursGoneBy) {
            if (window == o.id)
                continue;
            QRegion redrawn;
            const auto left = knowledge.changedAt.find(window);
            if (copiedAt && left != knowledge.changedAt.end() && left->second < *copiedAt)
                for (const auto& [at, rect] : knowledge.screenDrawn)
                    if (at > left->second && at < *copiedAt)
                        redrawn |= rect;
            base -= region - redrawn;
        }
        for (const auto* by : {&knowledge.unknownBy, &knowledge.arrivedBy})
            for (const auto& [window, region] : *by)
                if (window != t.id)
                    base -= region;
        if (base.isEmpty())
            continue;
        const auto drawnBy = knowledge.oursDrawn.find(o.id);
        auto drawnWhere = [&](const std::function<bool(EventIndex)>& when) {
            QRegion where;
            if (drawnBy != knowledge.oursDrawn.end())
                for (const auto& [at, rect] : drawnBy->second)
                    if (when(at))
                        where |= rect;
            return where;
        };
        // As the last grab read it.
        QRegion fromSeen;
        if (const auto seenBy = knowledge.oursSeenBy.find(o.id);
            knowledge.oursSeen && seenBy != knowledge.oursSeenBy.end()) {
            fromSeen = (base & seenBy->second)
                - drawnWhere([&](EventIndex at) { return !copiedAt || at < *copiedAt; });
            clearUnlike(fromSeen, *knowledge.oursSeen, QPoint(0, 0));
        }
        // As it is now.
        if (!copiedAt)
            continue;
        QRegion fromNow = (base - fromSeen) - drawnWhere([&](EventIndex at) { return at > *copiedAt; });
        if (fromNow.isEmpty())
            continue;
        const QRect bounds = fromNow.boundingRect();
        const PixelBufferRef pixels = PixelBuffer::create(PixelFormat::BGRA, bounds.width(), bounds.height());
        if (!pixels
            || !m_reader.readWindow(o.id, {bounds.translated(-o.outer.topLeft())}, 24, *pixels,
                                    o.outer.topLeft() - bounds.topLeft(), false))
            continue;
        // What it drew since the listing, up to the read just made.
        takeEvents();
        if (const auto now = m_ours.find(o.id); now != m_ours.end())
            for (const auto& [at, rect] : now->second.drawn)
                fromNow -= rect.translated(o.outer.topLeft() + QPoint(o.border, o.border));
        clearUnlike(fromNow, *pixels, bounds.topLeft());
    }
    if (count <= 0) {
        w.settle(c);
        return;
    }
    w.doubtful = count;
    w.markUnknown();
}

void X11WindowWatch::recheckWatched()
{
    // A pixel in doubt is its program's once it changed, or once the server reported drawing
    // there with nothing laid bare meanwhile; only when none is left in doubt is the window
    // settled.
    xcb_connection_t* c = m_conn.connection();
    for (auto it = m_watched.begin(); it != m_watched.end();) {
        Watched& w = it->second;
        if (!w.seen) {
            w.settle(c);
            it = m_watched.erase(it);
            continue;
        }
        if (w.doubtful > 0 && (w.damaged || !w.drawn.isEmpty() || w.damage == 0)) {
            // Reported afresh from here on, also where it was drawn before; read after that.
            if (w.damage != 0)
                xcb_damage_subtract(c, w.damage, XCB_NONE, XCB_NONE);
            const PixelBufferRef now = PixelBuffer::create(PixelFormat::BGRA, w.box.width(), w.box.height());
            if (now && readWatched(it->first, w, *now)) {
                const long before = w.doubtful;
                const QRegion painted = w.drawn.translated(-w.box.topLeft()) & QRect(QPoint(0, 0), w.box.size());
                for (const QRect& r : painted)
                    for (int y = r.top(); y <= r.bottom(); ++y) {
                        uint8_t* doubt = w.doubt.data() + size_t(y) * size_t(w.box.width());
                        for (int x = r.left(); x <= r.right(); ++x)
                            if (doubt[x]) {
                                doubt[x] = 0;
                                --w.doubtful;
                            }
                    }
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
                if (w.doubtful <= 0) {
                    w.settle(c);
                    it = m_watched.erase(it);
                    continue;
                }
                if (w.doubtful != before)
                    w.markUnknown();
            }
        }
        w.damaged = false;
        w.drawn = QRegion();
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
