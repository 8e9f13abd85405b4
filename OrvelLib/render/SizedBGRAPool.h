#pragma once

#include "platform/media/PixelBuffer.h"

#include <cstdint>
#include <memory>

namespace orvel {

class PixelBufferPool;

// BGRA buffers of whatever size is asked, from a pool rebuilt only when the size changes; it keeps
// three idle at most. Copies share the pool. One record is used by one thread at a time.
struct SizedBGRAPool {
    std::shared_ptr<PixelBufferPool> pool;
    int64_t width = 0;
    int64_t height = 0;

    PixelBufferRef makeBuffer(int64_t width, int64_t height);
};

}  // namespace orvel
