#include "platform/media/FrameMemory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace orvel {

namespace {
// Below this a mapping's page rounding and system calls cost more than the allocator's keeping.
constexpr size_t kMappedFrom = 256 * 1024;
constexpr size_t kAlign = 64;
}

uint8_t* FrameMemory::allocate(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    if (bytes < kMappedFrom)
        return static_cast<uint8_t*>(std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign));
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<uint8_t*>(memory);
}

void FrameMemory::release(uint8_t* memory, size_t bytes)
{
    if (!memory)
        return;
    if (bytes < kMappedFrom)
        std::free(memory);
    else
        munmap(memory, bytes);
}

}  // namespace orvel
