#include "platform/capture/X11FrameGrabber.h"

#include "platform/capture/CaptureNotices.h"
#include "platform/media/FrameMemory.h"
#include "platform/x11/X11Connection.h"

#include <QRegion>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shape.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace orvel {

namespace {

template <typename T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Source-over of premultiplied BGRA rows.
void blendRow(uint32_t* dst, const uint32_t* src, int n)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t s = src[i];
        const uint32_t a = s >> 24;
        if (a == 255) {
            dst[i] = s;
        } else if (a != 0) {
            const uint32_t d = dst[i];
            const uint32_t inv = 255 - a;
            auto ch = [&](int shift) {
                const uint32_t v = ((s >> shift) & 0xFF) + (((d >> shift) & 0xFF) * inv + 127) / 255;
                return std::min<uint32_t>(v, 255) << shift;
            };
            dst[i] = ch(0) | ch(8) | ch(16) | (std::min<uint32_t>(a + ((d >> 24) * inv + 127) / 255, 255) << 24);
        }
    }
}

// Every screen grab passes each pixel through here: eight at a time in the compiler's generic
// vectors (which -O2 would not make of the plain loop), unaligned, the rest one by one.
void opaqueRow(uint32_t* dst, const uint32_t* src, int n)
{
    using Pixels = uint32_t __attribute__((vector_size(16), aligned(4), may_alias));
    constexpr int kLanes = int(sizeof(Pixels) / sizeof(uint32_t));
    const Pixels alpha = Pixels{} | 0xFF000000u;
    int i = 0;
    for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
        const Pixels a = *reinterpret_cast<const Pixels*>(src + i);
        const Pixels b = *reinterpret_cast<const Pixels*>(src + i + kLanes);
        *reinterpret_cast<Pixels*>(dst + i) = a | alpha;
        *reinterpret_cast<Pixels*>(dst + i + kLanes) = b | alpha;
    }
    for (; i < n; ++i)
        dst[i] = src[i] | 0xFF000000u;
}

struct AttachedSegment {
    int id;
    uint8_t* address;
    xcb_shm_seg_t seg;
};

// A new segment of bytes, attached here and in the server (which may write into it); marked for
// removal at once, so it goes with its last detach even if this process dies.
std::optional<AttachedSegment> attachSegment(xcb_connection_t* c, size_t bytes)
{
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return std::nullopt;
    // The segment goes over an address range mapped first: the X server's writes are never seen
    // by a thread sanitizer, which takes a fresh mapping as new memory but knows nothing of shmat,
    // so a segment landing where a finished thread's stack was would read as racing with it.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t span = (bytes + page - 1) / page * page;
    void* range = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void* addr = range == MAP_FAILED ? shmat(id, nullptr, 0) : shmat(id, range, SHM_REMAP);
    if (addr == reinterpret_cast<void*>(-1)) {
        if (range != MAP_FAILED)
            munmap(range, span);
        shmctl(id, IPC_RMID, nullptr);
        return std::nullopt;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    Reply<xcb_generic_error_t> err(xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(id), 0)));
    shmctl(id, IPC_RMID, nullptr);
    if (err) {
        shmdt(addr);
        return std::nullopt;  // e.g. a remote server
    }
    return AttachedSegment{id, static_cast<uint8_t*>(addr), seg};
}

void makeResident(uint8_t* memory, size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    if (madvise(memory, bytes, MADV_POPULATE_WRITE) == 0)
        return;
#endif
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (size_t at = 0; at < bytes; at += page)
        memory[at] = 0;
}

}  // namespace

// The frame memory handed out by sharedFrameMemory, by address. A segment let go is detached
// here at once and from the server at the grabber's next direct grab (or when it goes).
struct X11FrameGrabber::FrameSegments {
    std::mutex lock;
    std::unordered_map<const uint8_t*, xcb_shm_seg_t> attached;
    std::vector<xcb_shm_seg_t> released;  // still attached in the server
    bool grabberAlive = true;

    void detachReleased(xcb_connection_t* c)
    {
        std::vector<xcb_shm_seg_t> gone;
        {
            std::lock_guard l(lock);
            gone.swap(released);
        }
        for (xcb_shm_seg_t seg : gone)
            xcb_shm_detach(c, seg);
    }
};

X11FrameGrabber::X11FrameGrabber(X11Connection& connection) : m_conn(connection)
{
    xcb_connection_t* c = m_conn.connection();
    if (const auto* ext = xcb_get_extension_data(c, &xcb_shm_id); ext && ext->present) {
        Reply<xcb_shm_query_version_reply_t> v(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        m_shmAvailable = v != nullptr;
    }
    if (const auto* ext = xcb_get_extension_data(c, &xcb_composite_id); ext && ext->present) {
        Reply<xcb_composite_query_version_reply_t> v(
            xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
        m_compositeAvailable = v && (v->major_version > 0 || v->minor_version >= 2);
    }
    if (const auto* ext = xcb_get_extension_data(c, &xcb_damage_id); ext && ext->present) {
        Reply<xcb_damage_query_version_reply_t> v(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        m_damageAvailable = v != nullptr;
        m_damageEvent = ext->first_event + XCB_DAMAGE_NOTIFY;
    }
}

X11FrameGrabber::~X11FrameGrabber()
{
    if (m_frameSegments) {
        // Buffers still out keep their memory until released; the server lets go of it now.
        std::lock_guard l(m_frameSegments->lock);
        m_frameSegments->grabberAlive = false;
        for (xcb_shm_seg_t seg : m_frameSegments->released)
            xcb_shm_detach(m_conn.connection(), seg);
        m_frameSegments->released.clear();
        for (const auto& [address, seg] : m_frameSegments->attached)
            xcb_shm_detach(m_conn.connection(), seg);
        xcb_flush(m_conn.connection());
    }
    releaseSegment();
    forgetWatched();
    if (m_rootNotices) {
        xcb_change_window_attributes(m_conn.connection(), m_conn.root(), XCB_CW_EVENT_MASK, &m_rootMaskBefore);
        xcb_flush(m_conn.connection());
    }
    if (m_redirected) {
        xcb_composite_unredirect_subwindows(m_conn.connection(), m_conn.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        xcb_flush(m_conn.connection());
    }
}

QRect X11FrameGrabber::rootRect() const
{
    const xcb_screen_t* s = m_conn.screen();
    return s ? QRect(0, 0, s->width_in_pixels, s->height_in_pixels) : QRect();
}

bool X11FrameGrabber::ensureSegment(size_t bytes)
{
    if (!m_shmAvailable)
        return false;
    if (m_shmAddr && m_shmSize >= bytes)
        return true;
    releaseSegment();
    const std::optional<AttachedSegment> segment = attachSegment(m_conn.connection(), bytes);
    if (!segment) {
        m_shmAvailable = false;  // fall back to GetImage
        return false;
    }
    m_shmId = segment->id;
    m_shmAddr = segment->address;
    m_seg = segment->seg;
    m_shmSize = bytes;
    return true;
}

PixelBufferPool::Memory X11FrameGrabber::sharedFrameMemory()
{
    if (!m_shmAvailable)
        return {};
    if (!m_frameSegments)
        m_frameSegments = std::make_shared<FrameSegments>();
    std::shared_ptr<FrameSegments> segments = m_frameSegments;
    xcb_connection_t* c = m_conn.connection();
    PixelBufferPool::Memory memory;
    memory.allocate = [segments, c](size_t bytes, bool resident) -> uint8_t* {
        bool alive = false;
        {
            std::lock_guard l(segments->lock);
            alive = segments->grabberAlive;
        }
        const std::optional<AttachedSegment> segment = alive ? attachSegment(c, bytes) : std::nullopt;
        if (!segment)
            return FrameMemory::allocate(bytes, resident);
        if (resident)
            makeResident(segment->address, bytes);
        std::lock_guard l(segments->lock);
        segments->attached.emplace(segment->address, segment->seg);
        return segment->address;
    };
    memory.release = [segments](uint8_t* address, size_t bytes) {
        {
            std::lock_guard l(segments->lock);
            const auto it = segments->attached.find(address);
            if (it != segments->attached.end()) {
                if (segments->grabberAlive)
                    segments->released.push_back(it->second);
                segments->attached.erase(it);
                shmdt(address);
                return;
            }
        }
        FrameMemory::release(address, bytes);
    };
    return memory;
}

std::optional<xcb_shm_seg_t> X11FrameGrabber::frameSegment(const PixelBuffer& dst, const QPoint& at, int width,
                                                           int height) const
{
    if (!m_frameSegments || at != QPoint(0, 0) || width != dst.width() || height != dst.height()
        || dst.stride(0) != width * 4)
        return std::nullopt;
    std::lock_guard l(m_frameSegments->lock);
    const auto it = m_frameSegments->attached.find(dst.data(0));
    if (it == m_frameSegments->attached.end())
        return std::nullopt;
    return it->second;
}

void X11FrameGrabber::releaseSegment()
{
    if (!m_shmAddr)
        return;
    xcb_shm_detach(m_conn.connection(), m_seg);
    xcb_flush(m_conn.connection());
    shmdt(m_shmAddr);
    m_shmAddr = nullptr;
    m_shmId = -1;
    m_shmSize = 0;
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

bool X11FrameGrabber::readDrawable(xcb_drawable_t drawable, const QRect& r, int depth, PixelBuffer& dst,
                                   const QPoint& at, bool blend)
{
    xcb_connection_t* c = m_conn.connection();
    const int w = r.width(), h = r.height();
    const uint8_t* src = nullptr;
    int srcStride = w * 4;
    Reply<xcb_get_image_reply_t> plain;
    if (const std::optional<xcb_shm_seg_t> seg = blend ? std::nullopt : frameSegment(dst, at, w, h)) {
        m_frameSegments->detachReleased(c);
        const auto cookie = xcb_shm_get_image(c, drawable, int16_t(r.x()), int16_t(r.y()), uint16_t(w), uint16_t(h), ~0u,
                                              XCB_IMAGE_FORMAT_Z_PIXMAP, *seg, 0);
        m_readAt = cookie.sequence;
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, nullptr));
        if (!reply)
            return false;
        // In place: the fourth byte of a depth-24 pixel is whatever the server keeps there.
        auto* pixels = reinterpret_cast<uint32_t*>(dst.data(0));
        opaqueRow(pixels, pixels, w * h);
        return true;
    }
    if (ensureSegment(size_t(w) * h * 4)) {
        const auto cookie = xcb_shm_get_image(c, drawable, int16_t(r.x()), int16_t(r.y()), uint16_t(w), uint16_t(h), ~0u,
                                              XCB_IMAGE_FORMAT_Z_PIXMAP, m_seg, 0);
        m_readAt = cookie.sequence;
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, nullptr));
        if (!reply)
            return false;
        src = m_shmAddr;
    } else {
        const auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(r.x()), int16_t(r.y()),
                                          uint16_t(w), uint16_t(h), ~0u);
        m_readAt = cookie.sequence;
        plain.reset(xcb_get_image_reply(c, cookie, nullptr));
        if (!plain || xcb_get_image_data_length(plain.get()) < w * h * 4)
            return false;
        src = xcb_get_image_data(plain.get());
        srcStride = xcb_get_image_data_length(plain.get()) / h;
    }
    for (int y = 0; y < h; ++y) {
        auto* d = reinterpret_cast<uint32_t*>(dst.data(0) + size_t(at.y() + y) * dst.stride(0)) + at.x();
        const auto* s = reinterpret_cast<const uint32_t*>(src + size_t(y) * srcStride);
        if (depth == 32 && blend)
            blendRow(d, s, w);
        else
            opaqueRow(d, s, w);
    }
    return true;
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

X11FrameGrabber::WallpaperQuery X11FrameGrabber::askWallpaper()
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

void X11FrameGrabber::dropWallpaper(const WallpaperQuery& query)
{
    for (const xcb_get_property_cookie_t& cookie : query.properties)
        xcb_discard_reply(m_conn.connection(), cookie.sequence);
    if (query.lastGeometry)
        xcb_discard_reply(m_conn.connection(), query.lastGeometry->sequence);
}

std::optional<X11FrameGrabber::RootPixmap> X11FrameGrabber::wallpaper(const WallpaperQuery& query)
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

void X11FrameGrabber::sampleRootColour(const QRegion& bareRoot, const QRect& rect, const PixelBuffer& dst)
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

bool X11FrameGrabber::paintWallpaper(const QRegion& bare, const QRect& rect, const RootPixmap& pixmap, PixelBuffer& dst)
{
    // The wallpaper tiles the root from its origin.
    const int pw = pixmap.size.width(), ph = pixmap.size.height();
    for (const QRect& r : bare) {
        const int x0 = r.left() - ((r.left() % pw) + pw) % pw;
        const int y0 = r.top() - ((r.top() % ph) + ph) % ph;
        for (int ty = y0; ty <= r.bottom(); ty += ph)
            for (int tx = x0; tx <= r.right(); tx += pw) {
                const QRect part = r.intersected(QRect(tx, ty, pw, ph));
                if (!readDrawable(pixmap.id, part.translated(-tx, -ty), 24, dst, part.topLeft() - rect.topLeft(), false))
                    return false;
            }
    }
    return true;
}

bool X11FrameGrabber::paintRootColour(const QRegion& bare, const QRect& rect, PixelBuffer& dst)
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

void X11FrameGrabber::takeEvents()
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
            if (n->event == m_conn.root())
                m_movedSince[n->window] = event->full_sequence;
        } else if (m_damageAvailable && type == m_damageEvent) {
            const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
            if (const auto it = m_watched.find(d->drawable); it != m_watched.end() && it->second.damage == d->damage
                && int32_t(event->full_sequence - it->second.createdAt) > 0)
                it->second.damaged = true;
        }
        std::free(event);
    }
}

bool X11FrameGrabber::readWatched(xcb_window_t window, const Watched& watched, PixelBuffer& into)
{
    xcb_connection_t* c = m_conn.connection();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    Reply<xcb_generic_error_t> err(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap)));
    if (err)
        return false;
    const bool ok = readDrawable(pixmap, watched.box, 24, into, {}, false);
    xcb_free_pixmap(c, pixmap);
    return ok;
}

void X11FrameGrabber::Watched::settle(xcb_connection_t* c)
{
    if (damage != 0)
        xcb_damage_destroy(c, damage);
    damage = 0;
    stale.reset();
    doubt.clear();
    doubtful = 0;
    unknown = {};
}

void X11FrameGrabber::Watched::markUnknown()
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

bool X11FrameGrabber::oursMovedSince(uint32_t readAt, const std::vector<xcb_window_t>& cut)
{
    // A notice carries the last request of ours the server had done when it sent it: from the
    // reading on, the change came after the image.
    bool moved = false;
    for (const auto& [window, sequence] : m_movedSince)
        if (int32_t(sequence - readAt) >= 0
            && (std::find(cut.begin(), cut.end(), window) != cut.end()
                || std::find(m_lastCut.begin(), m_lastCut.end(), window) != m_lastCut.end()))
            moved = true;
    m_movedSince.clear();
    return moved;
}

void X11FrameGrabber::askRootNotices()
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

void X11FrameGrabber::forgetWatched()
{
    for (auto& entry : m_watched)
        entry.second.settle(m_conn.connection());
    m_watched.clear();
    m_watching = false;
    m_oursSeen.region = QRegion();
}

struct X11FrameGrabber::Top {
    xcb_window_t id;
    QRect outer;  // including the border, root coordinates
    int depth;
    bool viewable;
    int border;
    bool cut = false;  // left out of the grab
};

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
        X11FrameGrabber& grabber;
        bool keep = false;
        ~ForgetUnlessKept()
        {
            if (!keep)
                grabber.forgetWatched();
        }
    } forget{*this};
    if (excluded.empty() && excludedProcesses.empty())
        return readDrawable(m_conn.root(), area, 24, dst, area.topLeft() - rect.topLeft(), false);
    askRootNotices();

    // The screen is read first, the windows listed after: a left-out window moved, resized,
    // unmapped or gone in between leaves its pixels in the image where the listing no longer has
    // it. Told so by the root's notices, the grab reads the screen again (a window dragged along
    // for a while: the third reading is kept whatever happened meanwhile).
    constexpr int kReadings = 3;
    xcb_connection_t* c = m_conn.connection();
    std::vector<Top> tops;
    std::vector<xcb_window_t> cut;
    std::vector<CutPart> cutParts;
    QRegion holes;
    std::optional<WallpaperQuery> wallpaperQuery;
    for (int reading = 1;; ++reading) {
        if (wallpaperQuery)
            dropWallpaper(*wallpaperQuery);
        if (!readDrawable(m_conn.root(), area, 24, dst, area.topLeft() - rect.topLeft(), false))
            return false;
        const uint32_t readAt = m_readAt;
        stepDone(Step::screenRead);
        // The frames of the excluded windows, the root's children and the wallpaper's properties,
        // asked together so they cost round trips only for the levels of nesting.
        const auto treeCookie = xcb_query_tree(c, m_conn.root());
        m_listedAt = treeCookie.sequence;
        wallpaperQuery = askWallpaper();
        cut = topLevelsOf(excluded);
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
        if ((cut.empty() && excludedProcesses.empty()) || !tree) {
            dropWallpaper(*wallpaperQuery);
            return true;
        }
        stepDone(Step::windowsListed);
        tops = topsOf(xcb_query_tree_children(tree.get()), xcb_query_tree_children_length(tree.get()));
        if (!excludedProcesses.empty())
            cutProcessWindows(tops, area, excludedProcesses, cut);
        for (Top& t : tops)
            t.cut = std::find(cut.begin(), cut.end(), t.id) != cut.end();
        stepDone(Step::statesRead);
        cutParts.clear();
        holes = holesOf(tops, area, cutParts);
        takeEvents();
        const bool moved = oursMovedSince(readAt, cut);
        m_lastCut = cut;
        if (!moved || reading == kReadings)
            break;
    }
    if (cut.empty() || holes.isEmpty() || !ensureRedirected()) {
        dropWallpaper(*wallpaperQuery);
        return true;
    }
    forget.keep = true;
    watchBeneathOurs(tops, cutParts, rect, dst);
    recheckWatched();
    rememberOurs(oursInView(tops, cutParts) & area, rect, dst);
    // A window's pixels still unknown are repainted wherever they show, also where the left-out
    // window they copied has moved off or closed since.
    QRegion repaint = holes;
    for (const Top& t : tops)
        if (t.viewable && !t.cut)
            repaint |= unknownOf(t) & area;
    stepDone(Step::watched);
    paintDesktop(repaint, area, rect, tops, *wallpaperQuery, dst);
    stepDone(Step::desktopPainted);
    std::vector<xcb_window_t> gone;
    QRegion lost = repaintHoles(repaint, rect, tops, dst, gone);
    stepDone(Step::holesRepainted);
    // A window mapped again after the listing (taken off and put straight back), or mapped between
    // the listing and the look at its state, holds a fresh copy of the screen, ours included, which
    // the repaint has just read as its pixels. The notices of what the server did before a read
    // come ahead of its reply: told so, what lies beneath it shows there in this frame, and the
    // next grab looks at it afresh.
    takeEvents();
    for (const Top& t : tops) {
        const auto mappedAt = m_mappedSince.find(t.id);
        if (!t.viewable || t.cut || mappedAt == m_mappedSince.end() || int32_t(mappedAt->second - m_listedAt) < 0
            || std::find(gone.begin(), gone.end(), t.id) != gone.end())
            continue;
        const QRegion part = repaint & t.outer;
        if (part.isEmpty())
            continue;
        gone.push_back(t.id);
        lost |= part;
    }
    if (!lost.isEmpty()) {
        // What lay beneath the windows gone meanwhile shows there instead, from the desktop up.
        if (!m_wallpaper || !paintWallpaper(lost, rect, *m_wallpaper, dst))
            paintRootColour(lost, rect, dst);
        repaintHoles(lost, rect, tops, dst, gone);
    }
    return true;
}

std::vector<X11FrameGrabber::Top> X11FrameGrabber::topsOf(const xcb_window_t* children, int count)
{
    xcb_connection_t* c = m_conn.connection();
    std::vector<Top> tops;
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

void X11FrameGrabber::cutProcessWindows(const std::vector<Top>& tops, const QRect& area,
                                        const std::vector<int32_t>& excludedProcesses, std::vector<xcb_window_t>& cut)
{
    // The excluded processes' windows as they are now: one mapped since the list of excluded
    // windows was last made is left out all the same.
    std::vector<xcb_window_t> inView;
    for (const Top& t : tops)
        if (t.viewable && t.outer.intersects(area) && std::find(cut.begin(), cut.end(), t.id) == cut.end())
            inView.push_back(t.id);
    const std::vector<int32_t> owners = processesOf(inView);
    for (size_t i = 0; i < inView.size(); ++i)
        if (owners[i] != 0
            && std::find(excludedProcesses.begin(), excludedProcesses.end(), owners[i]) != excludedProcesses.end())
            cut.push_back(inView[i]);
}

QRegion X11FrameGrabber::holesOf(const std::vector<Top>& tops, const QRect& area, std::vector<CutPart>& cutParts)
{
    // Overlapping holes are merged, so a translucent window is blended into each pixel once. Each
    // left-out window's own part is kept too, in stacking order, to know which windows lie beneath.
    xcb_connection_t* c = m_conn.connection();
    QRegion holes;
    std::vector<std::pair<size_t, xcb_shape_get_rectangles_cookie_t>> shapes;
    for (size_t i = 0; i < tops.size(); ++i) {
        const Top& t = tops[i];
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

void X11FrameGrabber::watchBeneathOurs(const std::vector<Top>& tops, const std::vector<CutPart>& cutParts,
                                       const QRect& rect, const PixelBuffer& dst)
{
    // Windows of other programs first seen beneath or over a left-out window: one whose contents
    // there are mostly the pixels the screen showed there (the left-out window's) has not been
    // painted since it was mapped. Those pixels stay unknown until they change; its damage,
    // watched from before its contents are first read so no paint in between is missed, says when
    // to look again. The windows there at the first look are taken as painted: one of ours mapped
    // a moment before and not painted yet shows what lies beneath it, which then looks like a
    // copy of ours.
    xcb_connection_t* c = m_conn.connection();
    takeEvents();
    const bool firstLook = !std::exchange(m_watching, true);
    std::unordered_map<xcb_window_t, uint32_t> mapped;
    mapped.swap(m_mappedSince);
    for (const auto& [window, sequence] : mapped)
        if (int32_t(sequence - m_listedAt) >= 0)
            m_mappedSince.emplace(window, sequence);
    for (auto& entry : m_watched)
        entry.second.seen = false;
    // Top down: a window mapped beneath ours together with one over them is compared with the
    // screen where the one over them shows only a copy of the screen.
    for (size_t i = tops.size(); i-- > 0;) {
        const Top& t = tops[i];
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
        for (const auto& [index, part] : cutParts) {
            if (index > i)
                beneathOurs |= shownOf(tops, index, part);
            else
                overOurs |= part;
        }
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
        std::vector<std::pair<const Top*, QRegion>> overNow;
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

void X11FrameGrabber::startWatching(const Top& t, Watched& w, const QRegion& beneathOurs, const QRegion& overOurs,
                                    const std::vector<std::pair<const Top*, QRegion>>& overNow, const QRect& rect,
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
        if (same * 2 > compared)
            doubtful |= local;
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

QRegion X11FrameGrabber::copiedFromOurs(const QRegion& over, const QPoint& origin, const QRect& box,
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

QRegion X11FrameGrabber::copiedFromOursNow(const Top& ours, const QRegion& over, const QPoint& origin, const QRect& box,
                                           const PixelBuffer& stale)
{
    // Ours as they are now stand in for the screen of the map: their opaque pixels are what the
    // screen showed.
    xcb_connection_t* c = m_conn.connection();
    const QRect bounds = over.boundingRect();
    const PixelBufferRef now = PixelBuffer::create(PixelFormat::BGRA, bounds.width(), bounds.height());
    if (!now)
        return {};
    now->fill(0);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    Reply<xcb_generic_error_t> err(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, ours.id, pixmap)));
    if (err)
        return {};
    // Blended over nothing: a translucent window's pixels keep their alpha.
    const bool read = readDrawable(pixmap, bounds.translated(-ours.outer.topLeft()), ours.depth, *now, {}, true);
    xcb_free_pixmap(c, pixmap);
    if (!read)
        return {};
    return copiedFromOurs(over, origin, box, stale, [&](int x, int y) -> std::optional<uint32_t> {
        const uint32_t px = reinterpret_cast<const uint32_t*>(now->data(0) + size_t(y - bounds.top()) * now->stride(0))[x - bounds.left()];
        if (ours.depth == 32 && (px >> 24) != 0xFF)
            return std::nullopt;
        return px;
    });
}

void X11FrameGrabber::rememberOurs(const QRegion& visible, const QRect& rect, const PixelBuffer& dst)
{
    const QRect root = rootRect();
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

QRegion X11FrameGrabber::oursInView(const std::vector<Top>& tops, const std::vector<CutPart>& cutParts) const
{
    // A window over ours not painted yet shows a copy of ours, which a window mapped over it next
    // copies in turn.
    QRegion visible;
    for (const auto& [index, part] : cutParts)
        visible |= shownOf(tops, index, part);
    return visible;
}

QRegion X11FrameGrabber::shownOf(const std::vector<Top>& tops, size_t index, QRegion part) const
{
    for (size_t above = index + 1; above < tops.size() && !part.isEmpty(); ++above)
        if (tops[above].viewable && !tops[above].cut)
            part -= QRegion(tops[above].outer) - unknownOf(tops[above]);
    return part;
}

void X11FrameGrabber::recheckWatched()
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

QRegion X11FrameGrabber::unknownOf(const Top& t) const
{
    const auto it = m_watched.find(t.id);
    if (it == m_watched.end() || it->second.unknown.isEmpty())
        return {};
    return it->second.unknown.translated(t.outer.topLeft());
}

void X11FrameGrabber::paintDesktop(const QRegion& holes, const QRect& area, const QRect& rect,
                                   const std::vector<Top>& tops, const WallpaperQuery& wallpaperQuery, PixelBuffer& dst)
{
    // Where a hole has no opaque window of another program beneath or above it, the desktop shows
    // there: the root's wallpaper pixmap, else its plain colour as seen on the bare root. A window
    // not painted yet hides nothing.
    QRegion bare = holes;
    for (const Top& t : tops)
        if (t.viewable && !t.cut && t.depth != 32 && t.outer.intersects(bare.boundingRect()))
            bare -= QRegion(t.outer) - unknownOf(t);
    if (bare.isEmpty()) {
        dropWallpaper(wallpaperQuery);
        return;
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
        for (const Top& t : tops)
            if (t.viewable && !t.cut && t.depth != 32)
                bareRoot -= t.outer;
        sampleRootColour(bareRoot, rect, dst);
        painted = paintRootColour(bare, rect, dst);
    }
    if (!painted && !m_saidDesktopUnknown) {
        m_saidDesktopUnknown = true;  // once per capture
        CaptureNotices::tell(QStringLiteral("desktop beneath the program's windows unknown (no wallpaper pixmap on the "
                                            "root, no plain root colour in view): they stay in the frames where no "
                                            "other window lies beneath them"));
    }
}

QRegion X11FrameGrabber::repaintHoles(const QRegion& holes, const QRect& rect, const std::vector<Top>& tops,
                                      PixelBuffer& dst, std::vector<xcb_window_t>& gone)
{
    // Repaint the holes bottom to top from the windows that are not left out, naming each
    // window's pixmap once; a window's parts not painted yet let what lies beneath show.
    xcb_connection_t* c = m_conn.connection();
    std::vector<QRect> parts;
    QRegion lost;
    for (const Top& t : tops) {
        if (!t.viewable || t.cut || std::find(gone.begin(), gone.end(), t.id) != gone.end())
            continue;
        parts.clear();
        const QRegion unknown = unknownOf(t);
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
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        Reply<xcb_generic_error_t> err(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, t.id, pixmap)));
        bool read = !err;
        for (size_t i = 0; i < parts.size() && read; ++i)
            read = readDrawable(pixmap, parts[i].translated(-t.outer.topLeft()), t.depth, dst,
                                parts[i].topLeft() - rect.topLeft(), true);
        if (!err)
            xcb_free_pixmap(c, pixmap);
        if (!read) {
            // Unmapped or gone since the listing: the hole there still holds the image's pixels.
            gone.push_back(t.id);
            for (const QRect& part : parts)
                lost |= part;
        }
    }
    return lost;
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
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    Reply<xcb_generic_error_t> err(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, top, pixmap)));
    if (err)
        return false;
    const bool ok = readDrawable(pixmap, have, 24, dst, have.topLeft() - want.topLeft(), false);
    xcb_free_pixmap(c, pixmap);
    return ok;
}

}  // namespace orvel
