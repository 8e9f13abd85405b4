/*
 * Recycles raw pixel memory behind PixelBuffer objects. makeBuffer takes a block from the idle
 * list, or allocates one, and gives the buffer a release callback that puts the block back. The
 * idle list, counters and allocator sit in a State shared by the pool and those callbacks, guarded
 * by one mutex. Destroying the pool marks State as no longer alive, so blocks that come back later
 * are freed instead of kept.
 */
#include "platform/media/PixelBufferPool.h"

#include "platform/media/FrameMemory.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace orvel {

struct PixelBufferPool::State {
    std::mutex mutex;
    std::vector<uint8_t*> idle;
    size_t bytes = 0;
    int maximumFree = 8;
    int outstanding = 0;
    int allocations = 0;
    bool alive = true;
    Memory memory;

    ~State()
    {
        for (auto* mem : idle)
            release(mem);
    }

    // Custom allocate and release functions are called with the mutex held from take, fillIdle and
    // give, so they must not call back into the pool.
    uint8_t* allocate(bool resident)
    {
        return memory.allocate ? memory.allocate(bytes, resident) : FrameMemory::allocate(bytes, resident);
    }

    void release(uint8_t* mem)
    {
        if (memory.release)
            memory.release(mem, bytes);
        else
            FrameMemory::release(mem, bytes);
    }

    uint8_t* take()
    {
        std::lock_guard lock(mutex);
        uint8_t* mem = nullptr;
        if (!idle.empty()) {
            mem = idle.back();
            idle.pop_back();
        } else {
            mem = allocate(false);
            if (!mem)
                return nullptr;
            ++allocations;
        }
        // Counted after allocation has succeeded, so a failed take leaves outstanding unchanged.
        ++outstanding;
        return mem;
    }

    // Adds idle buffers up to count, never beyond what the pool keeps idle. Caller holds mutex.
    void fillIdle(int count, bool resident)
    {
        while (int(idle.size()) < std::min(count, maximumFree)) {
            uint8_t* mem = allocate(resident);
            if (!mem)
                return;
            idle.push_back(mem);
            ++allocations;
        }
    }

    void give(uint8_t* mem)
    {
        std::lock_guard lock(mutex);
        --outstanding;
        if (alive && int(idle.size()) < maximumFree)
            idle.push_back(mem);
        else
            release(mem);
    }
};

PixelBufferPool::PixelBufferPool(PixelFormat format, int width, int height, int minimumBufferCount, int maximumFree,
                                 Memory memory)
    : m_format(format), m_width(width), m_height(height), m_state(std::make_shared<State>())
{
    m_state->memory = std::move(memory);
    if (!isValid())
        return;
    m_state->bytes = PixelBuffer::allocationSize(format, width, height);
    // The cap is raised to the minimum, or fillIdle would stop short: a minimum of 10 with a
    // maximum of 8 keeps up to 10 idle.
    m_state->maximumFree = std::max(maximumFree, minimumBufferCount);
    std::lock_guard lock(m_state->mutex);
    m_state->fillIdle(minimumBufferCount, false);
}

PixelBufferPool::~PixelBufferPool()
{
    std::lock_guard lock(m_state->mutex);
    // Blocks still handed out are not touched here; give sees alive false and frees each one.
    m_state->alive = false;
    for (auto* mem : m_state->idle)
        m_state->release(mem);
    m_state->idle.clear();
}

bool PixelBufferPool::isValid() const
{
    return PixelBuffer::validSize(m_format, m_width, m_height);
}

PixelBufferRef PixelBufferPool::makeBuffer()
{
    if (!isValid())
        return nullptr;
    uint8_t* mem = m_state->take();
    if (!mem)
        return nullptr;
    PixelBufferRef buffer(new PixelBuffer(m_format, m_width, m_height));
    std::array<size_t, 3> offsets;
    PixelBuffer::layout(m_format, m_width, m_height, buffer->m_strides, offsets);
    for (int p = 0; p < buffer->planeCount(); ++p)
        buffer->m_planes[p] = mem + offsets[p];
    // The callback owns a reference to State, not to the pool, so the mutex and allocator still
    // exist when the last buffer goes after the pool.
    std::shared_ptr<State> state = m_state;
    buffer->m_release = [state, mem] { state->give(mem); };
    return buffer;
}

void PixelBufferPool::prefill(int count)
{
    if (!isValid())
        return;
    std::lock_guard lock(m_state->mutex);
    m_state->fillIdle(count, true);
}

int PixelBufferPool::outstandingCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->outstanding;
}

int PixelBufferPool::allocationCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->allocations;
}

}  // namespace orvel
