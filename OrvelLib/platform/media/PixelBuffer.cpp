/*
 * Keeps a picture of one to three planes (BGRA, NV12 or I420) in memory and copies, converts and
 * scales it with libyuv. Size check, plane layout and allocation size share the same arithmetic,
 * so create() can place all planes in one block, while wrap() adopts planes that someone else laid
 * out. Either way a release callback, run by the destructor, gives the memory back. Each buffer
 * also keeps a small keyed cache of things made from its pixels; fill() and copyPixels() empty it
 * through pixelsChanged() before they write.
 */
#include "platform/media/PixelBuffer.h"

#include "platform/media/FrameMemory.h"

#include <algorithm>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <cstdlib>
#include <cstring>

namespace orvel {

namespace {
constexpr int kAlign = 64;
// Rounds up to the next multiple of 64: 400 gives 463 / 64 = 7, so 448; 448 stays 448.
int alignUp(int v) { return (v + kAlign - 1) / kAlign * kAlign; }
}  // namespace

bool PixelBuffer::validSize(PixelFormat format, int width, int height)
{
    // The upper bound also keeps the int arithmetic of the strides small: the widest BGRA row is
    // 16384 * 4 = 65536 bytes.
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
        return false;
    // NV12 and I420 store chroma at half width and half height, so odd sizes would lose a column
    // or row in the divisions by 2.
    if (format != PixelFormat::BGRA && ((width & 1) || (height & 1)))
        return false;
    return true;
}

// Places the planes one after another, each row padded to 64 bytes. I420 at 100x50 gets strides
// 128, 64, 64 and offsets 0, 6400, 8000; allocationSize() then adds the last plane, 64 * 25, for
// 9600 bytes.
void PixelBuffer::layout(PixelFormat format, int width, int height, std::array<int, 3>& strides,
                         std::array<size_t, 3>& offsets)
{
    strides = {0, 0, 0};
    offsets = {0, 0, 0};
    switch (format) {
    case PixelFormat::BGRA:
        strides[0] = alignUp(width * 4);
        break;
    case PixelFormat::NV12:
        strides[0] = alignUp(width);
        // The chroma row holds width / 2 pairs of two bytes, so it is as long as a luma row.
        strides[1] = alignUp(width);
        offsets[1] = size_t(strides[0]) * height;
        break;
    case PixelFormat::I420:
        strides[0] = alignUp(width);
        strides[1] = strides[2] = alignUp(width / 2);
        offsets[1] = size_t(strides[0]) * height;
        offsets[2] = offsets[1] + size_t(strides[1]) * (height / 2);
        break;
    }
}

size_t PixelBuffer::allocationSize(PixelFormat format, int width, int height)
{
    std::array<int, 3> strides;
    std::array<size_t, 3> offsets;
    layout(format, width, height, strides, offsets);
    switch (format) {
    case PixelFormat::BGRA: return size_t(strides[0]) * height;
    case PixelFormat::NV12: return offsets[1] + size_t(strides[1]) * (height / 2);
    case PixelFormat::I420: return offsets[2] + size_t(strides[2]) * (height / 2);
    }
    return 0;
}

PixelBuffer::PixelBuffer(PixelFormat format, int width, int height)
    : m_format(format), m_width(width), m_height(height)
{
}

PixelBuffer::~PixelBuffer()
{
    if (m_release)
        m_release();
}

PixelBufferRef PixelBuffer::create(PixelFormat format, int width, int height)
{
    if (!validSize(format, width, height))
        return nullptr;
    const size_t bytes = allocationSize(format, width, height);
    // Nothing is built until the memory is there, so a failed allocation simply gives null.
    uint8_t* mem = FrameMemory::allocate(bytes);
    if (!mem)
        return nullptr;
    PixelBufferRef buffer(new PixelBuffer(format, width, height));
    std::array<size_t, 3> offsets;
    layout(format, width, height, buffer->m_strides, offsets);
    for (int p = 0; p < buffer->planeCount(); ++p)
        buffer->m_planes[p] = mem + offsets[p];
    // The size travels with the pointer because FrameMemory::release() needs both.
    buffer->m_release = [mem, bytes] { FrameMemory::release(mem, bytes); };
    return buffer;
}

// Uses the caller's planes in place, without a copy, so they must stay valid until release runs.
// Ownership passes in every case: a refused size calls release at once, so the caller must not
// free the planes after a null result.
PixelBufferRef PixelBuffer::wrap(PixelFormat format, int width, int height,
                                 const std::array<uint8_t*, 3>& planes, const std::array<int, 3>& strides,
                                 Release release)
{
    if (!validSize(format, width, height)) {
        if (release)
            release();
        return nullptr;
    }
    PixelBufferRef buffer(new PixelBuffer(format, width, height));
    buffer->m_planes = planes;
    buffer->m_strides = strides;
    buffer->m_release = std::move(release);
    return buffer;
}

int PixelBuffer::planeCount() const
{
    switch (m_format) {
    case PixelFormat::BGRA: return 1;
    case PixelFormat::NV12: return 2;
    case PixelFormat::I420: return 3;
    }
    return 1;
}

int PixelBuffer::planeHeight(int plane) const
{
    return plane == 0 ? m_height : m_height / 2;
}

// Counts the bytes of a row that carry pixels, without the padding that the stride includes.
int PixelBuffer::planeRowBytes(int plane) const
{
    switch (m_format) {
    case PixelFormat::BGRA: return m_width * 4;
    case PixelFormat::NV12: return m_width;
    case PixelFormat::I420: return plane == 0 ? m_width : m_width / 2;
    }
    return 0;
}

QImage PixelBuffer::imageView() const
{
    if (m_format != PixelFormat::BGRA)
        return QImage();
    // The QImage borrows the pixels, so this buffer must outlive it and any image that still
    // shares its data.
    return QImage(m_planes[0], m_width, m_height, m_strides[0], QImage::Format_ARGB32_Premultiplied);
}

void PixelBuffer::fill(uint32_t argb)
{
    if (m_format != PixelFormat::BGRA)
        return;
    pixelsChanged();
    libyuv::ARGBRect(m_planes[0], m_strides[0], 0, 0, m_width, m_height, argb);
}

bool PixelBuffer::copyPixels(const PixelBuffer& from)
{
    if (from.m_format != m_format || from.m_width != m_width || from.m_height != m_height)
        return false;
    pixelsChanged();
    // Goes row by row since the strides may differ, as with a wrapped source; padding is not
    // copied.
    for (int p = 0; p < planeCount(); ++p) {
        const int rowBytes = planeRowBytes(p);
        for (int y = 0; y < planeHeight(p); ++y)
            std::memcpy(m_planes[p] + size_t(y) * m_strides[p], from.m_planes[p] + size_t(y) * from.m_strides[p],
                        rowBytes);
    }
    return true;
}

// The copy has memory and strides of its own, even when this buffer wraps foreign planes, and
// starts with no derived entries. Null if the allocation fails.
PixelBufferRef PixelBuffer::clone() const
{
    auto copy = create(m_format, m_width, m_height);
    if (copy)
        copy->copyPixels(*this);
    return copy;
}

// Returns the cached value for key, or runs make for it. The cache holds values weakly, so an
// entry lives only as long as some user keeps it. make runs unlocked and may ask for another key,
// but asking this buffer for the same key would wait for itself.
PixelBuffer::Derived PixelBuffer::derived(uint64_t key, const std::function<Derived()>& make) const
{
    auto find = [&] {
        return std::find_if(m_derived.begin(), m_derived.end(), [&](const DerivedEntry& e) { return e.key == key; });
    };
    std::unique_lock lock(m_derivedLock);
    // A second consumer of the frame waits for the picture being made instead of making the same
    // one beside it; a picture of another key never waits for this one.
    for (auto it = find(); it != m_derived.end(); it = find()) {
        if (!it->making) {
            if (Derived value = it->value.lock())
                return value;
            m_derived.erase(it);  // every user let it go
            break;
        }
        // The search starts afresh after each wake-up, as the list may have changed. If the entry
        // is gone, because make gave nothing or the pixels changed, this caller makes the value
        // itself.
        m_derivedMade.wait(lock);
    }
    // The placeholder is what makes later callers with this key wait.
    m_derived.push_back({key, {}, true});
    // Finding the key again is not enough afterwards: if pixelsChanged() cleared the list, another
    // caller may have put in a new placeholder for the same key, which must not receive a value
    // made from old pixels.
    const uint64_t generation = m_pixelsGeneration;
    lock.unlock();
    Derived value = make();
    lock.lock();
    // Pixels changed meanwhile: the picture is this caller's alone.
    if (auto it = find(); generation == m_pixelsGeneration && it != m_derived.end()) {
        if (value) {
            it->value = value;
            it->making = false;
        } else {
            m_derived.erase(it);
        }
    }
    m_derivedMade.notify_all();
    return value;
}

void PixelBuffer::pixelsChanged()
{
    std::lock_guard lock(m_derivedLock);
    m_derived.clear();
    // Tells a make() still running that its result must not enter the cache.
    ++m_pixelsGeneration;
    // Waiters find their entry gone and go on to make their own.
    m_derivedMade.notify_all();
}

// Converts between equal sizes only. What libyuv calls ARGB is B, G, R, A in memory order, hence
// its use for BGRA; its functions return 0 on success.
bool convertPixels(const PixelBuffer& src, PixelBuffer& dst)
{
    if (src.width() != dst.width() || src.height() != dst.height())
        return false;
    const int w = src.width(), h = src.height();
    using F = PixelFormat;
    if (src.format() == dst.format())
        return dst.copyPixels(src);
    if (src.format() == F::BGRA && dst.format() == F::I420)
        return libyuv::ARGBToI420(src.data(0), src.stride(0), dst.data(0), dst.stride(0), dst.data(1), dst.stride(1),
                                  dst.data(2), dst.stride(2), w, h) == 0;
    if (src.format() == F::BGRA && dst.format() == F::NV12)
        return libyuv::ARGBToNV12(src.data(0), src.stride(0), dst.data(0), dst.stride(0), dst.data(1), dst.stride(1),
                                  w, h) == 0;
    if (src.format() == F::I420 && dst.format() == F::BGRA)
        return libyuv::I420ToARGB(src.data(0), src.stride(0), src.data(1), src.stride(1), src.data(2), src.stride(2),
                                  dst.data(0), dst.stride(0), w, h) == 0;
    if (src.format() == F::NV12 && dst.format() == F::BGRA)
        return libyuv::NV12ToARGB(src.data(0), src.stride(0), src.data(1), src.stride(1), dst.data(0), dst.stride(0),
                                  w, h) == 0;
    if (src.format() == F::NV12 && dst.format() == F::I420)
        return libyuv::NV12ToI420(src.data(0), src.stride(0), src.data(1), src.stride(1), dst.data(0), dst.stride(0),
                                  dst.data(1), dst.stride(1), dst.data(2), dst.stride(2), w, h) == 0;
    if (src.format() == F::I420 && dst.format() == F::NV12)
        return libyuv::I420ToNV12(src.data(0), src.stride(0), src.data(1), src.stride(1), src.data(2), src.stride(2),
                                  dst.data(0), dst.stride(0), dst.data(1), dst.stride(1), w, h) == 0;
    return false;
}

// Stretches the part of srcRect that lies inside src over the whole of dst. Clipping changes the
// proportions: x -10 with width 50 leaves x 0 with width 40, still spread over the full width of
// dst.
bool scaleBGRA(const PixelBuffer& src, const QRect& srcRect, PixelBuffer& dst)
{
    if (src.format() != PixelFormat::BGRA || dst.format() != PixelFormat::BGRA)
        return false;
    const QRect r = srcRect.intersected(QRect(0, 0, src.width(), src.height()));
    if (r.isEmpty())
        return false;
    const uint8_t* origin = src.data(0) + size_t(r.y()) * src.stride(0) + size_t(r.x()) * 4;
    // Equal sizes need no filtering, so the rows are copied as they are.
    if (r.width() == dst.width() && r.height() == dst.height()) {
        libyuv::ARGBCopy(origin, src.stride(0), dst.data(0), dst.stride(0), r.width(), r.height());
        return true;
    }
    return libyuv::ARGBScale(origin, src.stride(0), r.width(), r.height(), dst.data(0), dst.stride(0), dst.width(),
                             dst.height(), libyuv::kFilterBilinear) == 0;
}

}  // namespace orvel
