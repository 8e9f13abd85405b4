/*
 * Copies rectangles of X drawables into BGRA buffers, in two halves: askRead sends the request and
 * takeRead waits for the answer and finishes the pixels. The first route that fits is taken:
 * straight into the destination when its memory is a segment the server has attached, through one
 * reusable segment and a copy by rows, or as a plain GetImage reply. Pixels come out opaque unless
 * a depth-32 source is blended. The record of attached frame memory is shared, under a lock, with
 * the callbacks that allocate and release it, since buffers may be let go on other threads and
 * after the reader.
 */
#include "platform/capture/X11ScreenReader.h"

#include "platform/capture/X11GrabWindows.h"
#include "platform/media/FrameMemory.h"
#include "platform/x11/X11Connection.h"

#include <xcb/composite.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace orvel {

using x11grab::Reply;

namespace {

// Source-over of premultiplied BGRA rows.
void blendRow(uint32_t* dst, const uint32_t* src, int n)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t s = src[i];
        const uint32_t a = s >> 24;
        // A fully transparent pixel leaves dst as it is, even when its colour bits are not zero.
        if (a == 255) {
            dst[i] = s;
        } else if (a != 0) {
            const uint32_t d = dst[i];
            const uint32_t inv = 255 - a;
            auto ch = [&](int shift) {
                const uint32_t v = ((s >> shift) & 0xFF) + (((d >> shift) & 0xFF) * inv + 127) / 255;
                // The source is already multiplied by its alpha, so only dst is scaled; the 127
                // rounds to nearest. With a = 128, source 100 and dst 200: (200 * 127 + 127) / 255
                // = 100, so 200. The cap keeps a channel brighter than its alpha from carrying
                // into the next one.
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
    // Four lanes twice a turn: a row of 1366 pixels takes 170 turns (1360 pixels) and leaves 6 to
    // the loop below.
    for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
        // Both loads come before the stores at the same place, so dst may be src itself, as
        // takeRead's direct route has it.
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
    // Rounded up to whole pages: 10000 bytes with pages of 4096 make 3 pages, 12288.
    const size_t span = (bytes + page - 1) / page * page;
    void* range = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // SHM_REMAP lets the segment replace the reserved range; without a reservation the kernel
    // picks the address.
    void* addr = range == MAP_FAILED ? shmat(id, nullptr, 0) : shmat(id, range, SHM_REMAP);
    if (addr == reinterpret_cast<void*>(-1)) {
        // A failed shmat leaves the reservation mapped, so it has to be undone here.
        if (range != MAP_FAILED)
            munmap(range, span);
        shmctl(id, IPC_RMID, nullptr);
        return std::nullopt;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    // The check waits for the server's answer, so by the removal below its attach has either
    // succeeded or failed.
    Reply<xcb_generic_error_t> err(xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(id), 0)));
    shmctl(id, IPC_RMID, nullptr);
    if (err) {
        shmdt(addr);
        return std::nullopt;  // e.g. a remote server
    }
    return AttachedSegment{id, static_cast<uint8_t*>(addr), seg};
}

// Faults the pages in ahead of their first use. Where the one call is not defined or is refused, a
// zero is written into each page, so this is only for memory that holds nothing yet.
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
// here at once and from the server at the reader's next direct read (or when it goes).
struct X11ScreenReader::FrameSegments {
    // Guards the fields below, which the reader's thread and the releasing threads share.
    std::mutex lock;
    std::unordered_map<const uint8_t*, xcb_shm_seg_t> attached;
    std::vector<xcb_shm_seg_t> released;  // still attached in the server
    bool readerAlive = true;

    void detachReleased(xcb_connection_t* c)
    {
        std::vector<xcb_shm_seg_t> gone;
        {
            std::lock_guard l(lock);
            // Swapped out so that releasing threads do not wait while the requests are made.
            gone.swap(released);
        }
        for (xcb_shm_seg_t seg : gone)
            xcb_shm_detach(c, seg);
    }
};

X11ScreenReader::X11ScreenReader(X11Connection& connection) : m_conn(connection)
{
    xcb_connection_t* c = m_conn.connection();
    if (const auto* ext = xcb_get_extension_data(c, &xcb_shm_id); ext && ext->present) {
        Reply<xcb_shm_query_version_reply_t> v(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        m_shmAvailable = v != nullptr;
    }
}

X11ScreenReader::~X11ScreenReader()
{
    if (m_frameSegments) {
        // Buffers still out keep their memory until released; the server lets go of it now.
        std::lock_guard l(m_frameSegments->lock);
        // Set under the same lock as the detaches: a release coming later finds it false and
        // queues nothing, as no reader is left to send the detach.
        m_frameSegments->readerAlive = false;
        for (xcb_shm_seg_t seg : m_frameSegments->released)
            xcb_shm_detach(m_conn.connection(), seg);
        m_frameSegments->released.clear();
        // The entries stay in the map, because release still tells by them which addresses need
        // shmdt and which are FrameMemory's.
        for (const auto& [address, seg] : m_frameSegments->attached)
            xcb_shm_detach(m_conn.connection(), seg);
        xcb_flush(m_conn.connection());
    }
    releaseSegment();
}

bool X11ScreenReader::ensureSegment(size_t bytes)
{
    if (!m_shmAvailable)
        return false;
    // The segment only grows: after a 1920x1080 read (8294400 bytes) smaller ones reuse it.
    if (m_shmAddr && m_shmSize >= bytes)
        return true;
    // This drops the pixels of a read asked but not yet taken, one reason why reads may not
    // overlap.
    releaseSegment();
    const std::optional<AttachedSegment> segment = attachSegment(m_conn.connection(), bytes);
    if (!segment) {
        // Not set again for this reader: later reads do not retry, and sharedFrameMemory gives
        // empty callbacks. Frame buffers already attached keep their direct route.
        m_shmAvailable = false;  // fall back to GetImage
        return false;
    }
    m_shmId = segment->id;
    m_shmAddr = segment->address;
    m_seg = segment->seg;
    m_shmSize = bytes;
    return true;
}

PixelBufferPool::Memory X11ScreenReader::sharedFrameMemory()
{
    if (!m_shmAvailable)
        return {};
    if (!m_frameSegments)
        m_frameSegments = std::make_shared<FrameSegments>();
    // The callbacks hold the record itself and not the reader, so they still work once it is gone.
    std::shared_ptr<FrameSegments> segments = m_frameSegments;
    xcb_connection_t* c = m_conn.connection();
    PixelBufferPool::Memory memory;
    memory.allocate = [segments, c](size_t bytes, bool resident) -> uint8_t* {
        bool alive = false;
        {
            std::lock_guard l(segments->lock);
            alive = segments->readerAlive;
        }
        // A failed attach costs only this buffer its direct route; m_shmAvailable stays as it was.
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
                // The detach request is left to the reader, since this may run on another thread.
                if (segments->readerAlive)
                    segments->released.push_back(it->second);
                // Erased under the same lock as the shmdt: the address may come back with a new
                // segment, and emplace would keep the old entry.
                segments->attached.erase(it);
                shmdt(address);
                return;
            }
        }
        FrameMemory::release(address, bytes);
    };
    return memory;
}

std::optional<xcb_shm_seg_t> X11ScreenReader::frameSegment(const PixelBuffer& dst, const QPoint& at, int width,
                                                           int height) const
{
    // The server writes rows packed from the segment's start, so the read must cover the buffer
    // exactly: a width of 1366 needs a stride of 5464.
    if (!m_frameSegments || at != QPoint(0, 0) || width != dst.width() || height != dst.height()
        || dst.stride(0) != width * 4)
        return std::nullopt;
    std::lock_guard l(m_frameSegments->lock);
    const auto it = m_frameSegments->attached.find(dst.data(0));
    if (it == m_frameSegments->attached.end())
        return std::nullopt;
    return it->second;
}

void X11ScreenReader::releaseSegment()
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

bool X11ScreenReader::read(xcb_drawable_t drawable, const QRect& r, int depth, PixelBuffer& dst,
                           const QPoint& at, bool blend)
{
    PendingRead pending = askRead(drawable, r, depth, dst, at, blend);
    return takeRead(pending);
}

X11ScreenReader::PendingRead X11ScreenReader::askRead(xcb_drawable_t drawable, const QRect& r, int depth,
                                                      PixelBuffer& dst, const QPoint& at, bool blend)
{
    xcb_connection_t* c = m_conn.connection();
    const int w = r.width(), h = r.height();
    PendingRead pending;
    pending.rect = r;
    pending.depth = depth;
    // Only the address is kept, so dst has to live until takeRead.
    pending.dst = &dst;
    pending.at = at;
    pending.blend = blend;
    // Blending needs dst's old pixels, which a direct read would overwrite.
    if (const std::optional<xcb_shm_seg_t> seg = blend ? std::nullopt : frameSegment(dst, at, w, h)) {
        m_frameSegments->detachReleased(c);
        pending.kind = PendingRead::Kind::frameSegment;
        pending.sequence = xcb_shm_get_image(c, drawable, int16_t(r.x()), int16_t(r.y()), uint16_t(w), uint16_t(h), ~0u,
                                             XCB_IMAGE_FORMAT_Z_PIXMAP, *seg, 0)
                               .sequence;
    } else if (ensureSegment(size_t(w) * h * 4)) {
        pending.kind = PendingRead::Kind::segment;
        pending.sequence = xcb_shm_get_image(c, drawable, int16_t(r.x()), int16_t(r.y()), uint16_t(w), uint16_t(h), ~0u,
                                             XCB_IMAGE_FORMAT_Z_PIXMAP, m_seg, 0)
                               .sequence;
    } else {
        pending.kind = PendingRead::Kind::plain;
        pending.sequence = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(r.x()), int16_t(r.y()),
                                         uint16_t(w), uint16_t(h), ~0u)
                               .sequence;
    }
    m_readAt = pending.sequence;
    return pending;
}

bool X11ScreenReader::takeRead(PendingRead& pending)
{
    xcb_connection_t* c = m_conn.connection();
    // A second take, or one of a default PendingRead, returns false instead of waiting for a reply
    // that will not come.
    const PendingRead::Kind kind = std::exchange(pending.kind, PendingRead::Kind::none);
    if (kind == PendingRead::Kind::none)
        return false;
    PixelBuffer& dst = *pending.dst;
    const int w = pending.rect.width(), h = pending.rect.height();
    const uint8_t* src = nullptr;
    int srcStride = w * 4;
    Reply<xcb_get_image_reply_t> plain;
    if (kind == PendingRead::Kind::frameSegment) {
        // The reply carries no pixels; it tells that the server has finished writing them, so they
        // are not touched before it.
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, {pending.sequence}, nullptr));
        if (!reply)
            return false;
        // In place: the fourth byte of a depth-24 pixel is whatever the server keeps there.
        auto* pixels = reinterpret_cast<uint32_t*>(dst.data(0));
        opaqueRow(pixels, pixels, w * h);
        return true;
    }
    if (kind == PendingRead::Kind::segment) {
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, {pending.sequence}, nullptr));
        if (!reply)
            return false;
        src = m_shmAddr;
    } else {
        plain.reset(xcb_get_image_reply(c, {pending.sequence}, nullptr));
        if (!plain || xcb_get_image_data_length(plain.get()) < w * h * 4)
            return false;
        src = xcb_get_image_data(plain.get());
        srcStride = xcb_get_image_data_length(plain.get()) / h;
    }
    for (int y = 0; y < h; ++y) {
        // With at (10, 5) and a stride of 7680, the first row starts at byte 5 * 7680 + 10 * 4 =
        // 38440.
        auto* d = reinterpret_cast<uint32_t*>(dst.data(0) + size_t(pending.at.y() + y) * dst.stride(0)) + pending.at.x();
        const auto* s = reinterpret_cast<const uint32_t*>(src + size_t(y) * srcStride);
        // Only at depth 32 is the fourth byte an alpha to blend by.
        if (pending.depth == 32 && pending.blend)
            blendRow(d, s, w);
        else
            opaqueRow(d, s, w);
    }
    return true;
}

bool X11ScreenReader::readWindow(xcb_window_t window, const std::vector<QRect>& parts, int depth, PixelBuffer& dst,
                                 const QPoint& offset, bool blend)
{
    xcb_connection_t* c = m_conn.connection();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    Reply<xcb_generic_error_t> err(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap)));
    // Fails too for a window that is not redirected or not viewable.
    if (err)
        return false;
    bool ok = true;
    // A part at (20, 30) with offset (-20, -30) lands at dst's corner. The first failure ends the
    // loop, leaving earlier parts written.
    for (size_t i = 0; i < parts.size() && ok; ++i)
        ok = read(pixmap, parts[i], depth, dst, parts[i].topLeft() + offset, blend);
    // Frees only the name given here; the window keeps its contents.
    xcb_free_pixmap(c, pixmap);
    return ok;
}

}  // namespace orvel
