#include "render/SizedBGRAPool.h"

#include "platform/media/PixelBufferPool.h"

namespace orvel {

PixelBufferRef SizedBGRAPool::makeBuffer(int64_t w, int64_t h)
{
    if (!pool || width != w || height != h) {
        // Recorded even when creation fails; the next request tries again because there is no pool.
        pool.reset();
        width = w;
        height = h;
        if (w > 0 && h > 0 && w <= 16384 && h <= 16384) {
            // Few kept idle: the ring copies come in bursts (a busy feed, a repeated frame), and
            // 8 MB frames left idle here after one stay resident while the capture's own pool
            // grows for the next.
            auto p = std::make_shared<PixelBufferPool>(PixelFormat::BGRA, int(w), int(h), 3, 3);
            if (p->isValid())
                pool = std::move(p);
        }
        if (!pool)
            return nullptr;
    }
    return pool->makeBuffer();
}

}  // namespace orvel
