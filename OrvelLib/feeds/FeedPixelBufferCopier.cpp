/*
 * Duplicates a frame's first plane into a buffer from a pool that lives across calls. The pool and
 * its recorded size change together and without a lock, so calls must not overlap.
 */
#include "feeds/FeedPixelBufferCopier.h"

#include "platform/media/PixelBufferPool.h"

#include <algorithm>
#include <cstring>

namespace orvel {

FeedPixelBufferCopier::FeedPixelBufferCopier() = default;
// Defined here, where PixelBufferPool is a complete type, as the unique_ptr needs to delete it.
FeedPixelBufferCopier::~FeedPixelBufferCopier() = default;

PixelBufferRef FeedPixelBufferCopier::copy(const PixelBufferRef& source)
{
    if (!source)
        return nullptr;
    const int w = source->width();
    const int h = source->height();
    if (!m_pool || w != m_poolWidth || h != m_poolHeight) {
        auto pool = std::make_unique<PixelBufferPool>(PixelFormat::BGRA, w, h, 1, 8);
        // Checked before the members change, so a failed size change leaves the old pool still
        // matching its recorded size.
        if (!pool->isValid())
            return nullptr;
        m_pool = std::move(pool);
        m_poolWidth = w;
        m_poolHeight = h;
    }
    PixelBufferRef copy = m_pool->makeBuffer();
    if (!copy)
        return nullptr;
    // Only plane 0 exists in both buffers (the copies are BGRA); rows are copied one by one when
    // the strides differ.
    const uint8_t* src = source->data(0);
    uint8_t* dst = copy->data(0);
    if (!src || !dst)
        return copy;
    const int srcStride = source->stride(0);
    const int dstStride = copy->stride(0);
    const int rows = std::min(source->planeHeight(0), copy->planeHeight(0));
    if (srcStride == dstStride) {
        std::memcpy(dst, src, size_t(srcStride) * size_t(rows));
    } else {
        // The shorter stride keeps both sides in bounds: with strides 5120 and 5184, each row
        // copies 5120 bytes.
        const size_t rowBytes = size_t(std::min(srcStride, dstStride));
        for (int y = 0; y < rows; ++y)
            std::memcpy(dst + size_t(y) * dstStride, src + size_t(y) * srcStride, rowBytes);
    }
    return copy;
}

} // namespace orvel
