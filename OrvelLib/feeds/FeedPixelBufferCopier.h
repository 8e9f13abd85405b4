#pragma once

#include "platform/media/PixelBuffer.h"

#include <memory>

namespace orvel {

class PixelBufferPool;

// Copies frames for the feed writers into buffers of its own pool, so the feeds never hold the
// frame pipeline's buffers. The pool is made again when the frame size changes. One thread at a
// time.
class FeedPixelBufferCopier {
public:
    FeedPixelBufferCopier();
    ~FeedPixelBufferCopier();

    // A BGRA copy of the frame (its first plane when the source is planar), or nullptr.
    PixelBufferRef copy(const PixelBufferRef& source);

private:
    std::unique_ptr<PixelBufferPool> m_pool;
    int m_poolWidth = 0;
    int m_poolHeight = 0;
};

} // namespace orvel
