#include "render/SizedBGRAPool.h"

#include "platform/media/PixelBufferPool.h"

namespace orvel {

namespace {

bool ensurePool(SizedBGRAPool& p, int64_t w, int64_t h)
{
    if (!p.pool || p.width != w || p.height != h) {
        // Recorded even when creation fails; the next request tries again because there is no pool.
        p.pool.reset();
        p.width = w;
        p.height = h;
        if (w > 0 && h > 0 && w <= 16384 && h <= 16384) {
            auto made = std::make_shared<PixelBufferPool>(PixelFormat::BGRA, int(w), int(h), 3);
            if (made->isValid())
                p.pool = std::move(made);
        }
    }
    return p.pool != nullptr;
}

}  // namespace

std::function<bool()> SizedBGRAPool::reservation(int64_t w, int64_t h, int count)
{
    if (!ensurePool(*this, w, h))
        return [] { return false; };
    return pool->reservation(count);
}

PixelBufferRef SizedBGRAPool::makeBuffer(int64_t w, int64_t h)
{
    if (!ensurePool(*this, w, h))
        return nullptr;
    return pool->makeBuffer();
}

}  // namespace orvel
