#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel {

// Memory for whole frames, mapped from the system and given back to it when released. A frame is
// megabytes: from the allocator it would stay resident after its release once glibc's adaptive
// mmap threshold has risen past that size (the allocator then keeps it in a heap or a thread's
// arena, where only the top can be trimmed), and a recording's footprint crept up for as long as
// it ran. Small sizes (thumbnails, a cursor) come from the allocator as before. 64-byte aligned.
class FrameMemory {
public:
    // nullptr when bytes is 0 or the system refuses.
    static uint8_t* allocate(size_t bytes);
    // bytes as given to allocate; nullptr is ignored.
    static void release(uint8_t* memory, size_t bytes);
};

}  // namespace orvel
