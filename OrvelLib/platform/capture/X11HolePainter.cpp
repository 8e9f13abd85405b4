#include "platform/capture/X11HolePainter.h"

#include "platform/capture/CaptureNotices.h"
#include "platform/capture/X11ScreenReader.h"
#include "platform/capture/X11WindowWatch.h"
#include "platform/x11/X11Connection.h"

#include <algorithm>

namespace orvel {

using x11grab::Reply;

X11HolePainter::X11HolePainter(X11Connection& connection, X11ScreenReader& reader, const X11WindowWatch& watch)
    : m_conn(connection), m_reader(reader), m_watch(watch)
{
}

X11HolePainter::WallpaperQuery X11HolePainter::askWallpaper()
{
    xcb_connection_t* c = m_conn.connection();
    WallpaperQuery q;
    for (size_t i = 0; i < q.properties.size(); ++i)
        q.properties[i] =
            xcb_get_property(c, 0, m_conn.root(), m_conn.atom(kWallpaperProperties[i]), XCB_ATOM_PIXMAP, 0, 1);
    if (m_wallpaper) {
        q.lastPixmap = m_wallpaper->id;
        q.lastGeometry = xcb_get_geometry(c, m_wallpaper->id);
    }
    return q;
}

void X11HolePainter::dropWallpaper(const WallpaperQuery& query)
{
    for (const xcb_get_property_cookie_t& cookie : query.properties)
        xcb_discard_reply(m_conn.connection(), cookie.sequence);
    if (query.lastGeometry)
        xcb_discard_reply(m_conn.connection(), query.lastGeometry->sequence);
}

std::optional<X11HolePainter::RootPixmap> X11HolePainter::wallpaper(const WallpaperQuery& query)
{
    // The properties, and the size of the pixmap they named last time, are asked with every grab
    // that needs the desktop, beside the other requests: a new wallpaper of another size may come
    // under the same id (a setter's connection ends, the next gets its ids). Only a pixmap not
    // named before costs a round trip of its own.
    xcb_connection_t* c = m_conn.connection();
    std::array<std::optional<xcb_pixmap_t>, kWallpaperProperties.size()> named;
    for (size_t i = 0; i < query.properties.size(); ++i) {
        Reply<xcb_get_property_reply_t> prop(xcb_get_property_reply(c, query.properties[i], nullptr));
        if (prop && prop->format == 32 && xcb_get_property_value_length(prop.get()) >= 4)
            named[i] = *static_cast<const uint32_t*>(xcb_get_property_value(prop.get()));
    }
    Reply<xcb_get_geometry_reply_t> lastGeometry(
        query.lastGeometry ? xcb_get_geometry_reply(c, *query.lastGeometry, nullptr) : nullptr);
    m_wallpaper.reset();
    for (const std::optional<xcb_pixmap_t>& pixmap : named) {
        if (!pixmap)
            continue;
        Reply<xcb_get_geometry_reply_t> fresh;
        const xcb_get_geometry_reply_t* geo = nullptr;
        if (query.lastPixmap == *pixmap) {
            geo = lastGeometry.get();
        } else {
            fresh.reset(xcb_get_geometry_reply(c, xcb_get_geometry(c, *pixmap), nullptr));
            geo = fresh.get();
        }
        // The setter may have freed it since (a new wallpaper): then it has no geometry.
        if (geo && geo->width > 0 && geo->height > 0 && (geo->depth == 24 || geo->depth == 32)) {
            m_wallpaper = RootPixmap{*pixmap, QSize(geo->width, geo->height)};
            break;
        }
    }
    return m_wallpaper;
}

void X11HolePainter::sampleRootColour(const QRegion& bareRoot, const QRect& rect, const PixelBuffer& dst)
{
    // The root shows its background wherever no window covers it. A plain colour reads the same
    // in each 2 x 2 block and across the blocks; a pattern (a bitmap set without the property
    // wallpaper tools set) does not, and then it cannot be repainted. Most blocks must agree, so
    // one odd block (a pointer drawn into the image) does not lose the colour.
    constexpr int kMostSamples = 8;
    std::vector<uint32_t> plain;
    int patterned = 0;
    for (const QRect& r : bareRoot) {
        if (int(plain.size()) + patterned >= kMostSamples)
            break;
        const QRect local = r.translated(-rect.topLeft());
        const QRect block = QRect(local.center(), QSize(2, 2)).intersected(local);
        std::optional<uint32_t> colour;
        bool uniform = true;
        for (int y = block.top(); y <= block.bottom(); ++y)
            for (int x = block.left(); x <= block.right(); ++x) {
                const uint32_t px = reinterpret_cast<const uint32_t*>(dst.data(0) + size_t(y) * dst.stride(0))[x] | 0xFF000000u;
                uniform = uniform && (!colour || *colour == px);
                colour = px;
            }
        if (uniform && colour)
            plain.push_back(*colour);
        else
            ++patterned;
    }
    const int seen = int(plain.size()) + patterned;
    if (seen == 0)
        return;  // no bare root in view: the colour seen last holds
    std::optional<uint32_t> best;
    int bestCount = 0;
    for (uint32_t c : plain)
        if (const int n = int(std::count(plain.begin(), plain.end(), c)); n > bestCount) {
            best = c;
            bestCount = n;
        }
    if (best && bestCount * 4 >= seen * 3)
        m_rootColour = best;
    else
        m_rootColour.reset();
}

bool X11HolePainter::paintWallpaper(const QRegion& bare, const QRect& rect, const RootPixmap& pixmap, PixelBuffer& dst)
{
    // The wallpaper tiles the root from its origin.
    const int pw = pixmap.size.width(), ph = pixmap.size.height();
    for (const QRect& r : bare) {
        const int x0 = r.left() - ((r.left() % pw) + pw) % pw;
        const int y0 = r.top() - ((r.top() % ph) + ph) % ph;
        for (int ty = y0; ty <= r.bottom(); ty += ph)
            for (int tx = x0; tx <= r.right(); tx += pw) {
                const QRect part = r.intersected(QRect(tx, ty, pw, ph));
                if (!m_reader.read(pixmap.id, part.translated(-tx, -ty), 24, dst, part.topLeft() - rect.topLeft(), false))
                    return false;
            }
    }
    return true;
}

bool X11HolePainter::paintRootColour(const QRegion& bare, const QRect& rect, PixelBuffer& dst)
{
    if (!m_rootColour)
        return false;
    for (const QRect& r : bare) {
        const QRect local = r.translated(-rect.topLeft());
        for (int y = local.top(); y <= local.bottom(); ++y) {
            auto* d = reinterpret_cast<uint32_t*>(dst.data(0) + size_t(y) * dst.stride(0)) + local.left();
            std::fill(d, d + local.width(), *m_rootColour);
        }
    }
    return true;
}

bool X11HolePainter::paintDesktop(const QRegion& holes, const QRect& area, const QRect& rect,
                                   const std::vector<TopWindow>& tops, const WallpaperQuery& wallpaperQuery, PixelBuffer& dst)
{
    // Where a hole has no opaque window of another program beneath or above it, the desktop shows
    // there: the root's wallpaper pixmap, else its plain colour as seen on the bare root. A window
    // not painted yet hides nothing.
    QRegion bare = holes;
    for (const TopWindow& t : tops)
        if (t.viewable && !t.cut && t.depth != 32 && t.outer.intersects(bare.boundingRect()))
            bare -= QRegion(t.outer) - m_watch.unknownOf(t);
    if (bare.isEmpty()) {
        dropWallpaper(wallpaperQuery);
        return true;
    }
    bool painted = false;
    if (const std::optional<RootPixmap> pixmap = wallpaper(wallpaperQuery)) {
        painted = paintWallpaper(bare, rect, *pixmap, dst);
        if (!painted)
            m_wallpaper.reset();  // freed under its name: looked at afresh next time
    }
    if (!painted) {
        // The root shows where no opaque window lies and none of ours is drawn (an outline
        // or overlay of ours covers only its shape; translucent windows mostly let the root
        // through, and the colour is taken by majority).
        QRegion bareRoot = QRegion(area) - holes;
        for (const TopWindow& t : tops)
            if (t.viewable && !t.cut && t.depth != 32)
                bareRoot -= t.outer;
        sampleRootColour(bareRoot, rect, dst);
        painted = paintRootColour(bare, rect, dst);
    }
    if (!painted && !m_saidDesktopUnknown) {
        m_saidDesktopUnknown = true;  // once per capture
        CaptureNotices::tell(QStringLiteral("desktop beneath the program's windows unknown (no wallpaper pixmap on the "
                                            "root, no plain root colour in view): frames where it shows beneath them "
                                            "are not made"));
    }
    return painted;
}

QRegion X11HolePainter::repaintHoles(const QRegion& holes, const QRect& rect, const std::vector<TopWindow>& tops,
                                      PixelBuffer& dst, std::vector<xcb_window_t>& gone)
{
    // Repaint the holes bottom to top from the windows that are not left out, naming each
    // window's pixmap once; a window's parts not painted yet let what lies beneath show.
    std::vector<QRect> parts, inWindow;
    QRegion lost;
    for (const TopWindow& t : tops) {
        if (!t.viewable || t.cut || std::find(gone.begin(), gone.end(), t.id) != gone.end())
            continue;
        parts.clear();
        const QRegion unknown = m_watch.unknownOf(t);
        for (const QRect& hole : holes)
            if (QRect part = t.outer.intersected(hole); !part.isEmpty()) {
                if (unknown.isEmpty()) {
                    parts.push_back(part);
                } else {
                    for (const QRect& known : QRegion(part) - unknown)
                        parts.push_back(known);
                }
            }
        if (parts.empty())
            continue;
        inWindow.clear();
        for (const QRect& part : parts)
            inWindow.push_back(part.translated(-t.outer.topLeft()));
        if (!m_reader.readWindow(t.id, inWindow, t.depth, dst, t.outer.topLeft() - rect.topLeft(), true)) {
            // Unmapped or gone since the listing: the hole there still holds the image's pixels.
            gone.push_back(t.id);
            for (const QRect& part : parts)
                lost |= part;
        }
    }
    return lost;
}

bool X11HolePainter::paintLost(const QRegion& lost, const QRect& rect, const std::vector<TopWindow>& tops,
                               PixelBuffer& dst, std::vector<xcb_window_t>& gone)
{
    if (lost.isEmpty())
        return true;
    if ((!m_wallpaper || !paintWallpaper(lost, rect, *m_wallpaper, dst)) && !paintRootColour(lost, rect, dst))
        return false;
    repaintHoles(lost, rect, tops, dst, gone);
    return true;
}

}  // namespace orvel
