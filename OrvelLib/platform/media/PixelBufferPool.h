#pragma once

#include "platform/media/PixelBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace orvel {

// Hands out buffers of one format and size and takes their memory back when the last reference
// to a buffer goes, so a steady frame path allocates no pixel memory. Thread-safe; buffers may
// outlive the pool (their memory is then freed instead of reused).
class PixelBufferPool {
public:
    // Where the pixels come from when not from FrameMemory (memory shared with another process,
    // say). release takes back what allocate gave, on any thread, also after the pool is gone.
    struct Memory {
        std::function<uint8_t*(size_t bytes, bool resident)> allocate;
        std::function<void(uint8_t* memory, size_t bytes)> release;
    };

    // minimumBufferCount buffers are allocated up front; the pool keeps at most maximumFree idle.
    PixelBufferPool(PixelFormat format, int width, int height, int minimumBufferCount = 3, int maximumFree = 8,
                    Memory memory = {});
    ~PixelBufferPool();

    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    // False when the size is not valid for the format; makeBuffer then gives nullptr.
    bool isValid() const;
    PixelFormat format() const { return m_format; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    PixelBufferRef makeBuffer();
    // Makes up to count buffers idle and resident (no more than the pool keeps idle), for a
    // consumer that will hold that many from its start.
    void prefill(int count);

    // Buffers of this pool alive now (handed out and not yet released).
    int outstandingCount() const;
    // Allocations made over the pool's life (grows only when no idle memory was left).
    int allocationCount() const;

private:
    struct State;
    PixelFormat m_format;
    int m_width;
    int m_height;
    std::shared_ptr<State> m_state;
};

}  // namespace orvel
