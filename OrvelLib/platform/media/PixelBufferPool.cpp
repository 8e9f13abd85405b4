#include "platform/media/PixelBufferPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace orvel {

struct PixelBufferPool::State {
    std::mutex mutex;
    std::vector<uint8_t*> idle;
    std::vector<uint8_t*> untouched;  // idle memory never handed out (the up-front buffers)
    size_t bytes = 0;
    int maximumFree = 8;
    int outstanding = 0;
    int allocations = 0;
    bool alive = true;

    ~State()
    {
        for (auto* mem : idle)
            std::free(mem);
    }

    size_t allocationBytes() const { return (bytes + 63) / 64 * 64; }

    uint8_t* take()
    {
        std::lock_guard lock(mutex);
        uint8_t* mem = nullptr;
        if (!idle.empty()) {
            mem = idle.back();
            idle.pop_back();
            std::erase(untouched, mem);
        } else {
            mem = static_cast<uint8_t*>(std::aligned_alloc(64, allocationBytes()));
            if (!mem)
                return nullptr;
            ++allocations;
        }
        ++outstanding;
        return mem;
    }

    // New buffers with every page written once, outside the lock: a large allocation is mapped
    // lazily, and its first writes would otherwise fault page by page on the frame path.
    bool reserve(int count)
    {
        int missing = 0;
        std::vector<uint8_t*> fresh;
        {
            std::lock_guard lock(mutex);
            if (!alive)
                return false;
            maximumFree = std::max(maximumFree, count);
            missing = count - outstanding - int(idle.size());
            // The up-front buffers are written too; they leave the idle list meanwhile.
            for (auto* mem : untouched)
                std::erase(idle, mem);
            fresh.swap(untouched);
        }
        for (auto* mem : fresh)
            std::memset(mem, 0, allocationBytes());
        int made = 0;
        for (; made < missing; ++made) {
            auto* mem = static_cast<uint8_t*>(std::aligned_alloc(64, allocationBytes()));
            if (!mem)
                break;
            std::memset(mem, 0, allocationBytes());
            fresh.push_back(mem);
        }
        std::lock_guard lock(mutex);
        allocations += made;
        for (auto* mem : fresh) {
            if (alive && int(idle.size()) < maximumFree)
                idle.push_back(mem);
            else
                std::free(mem);
        }
        return made == std::max(0, missing);
    }

    void give(uint8_t* mem)
    {
        std::lock_guard lock(mutex);
        --outstanding;
        if (alive && int(idle.size()) < maximumFree)
            idle.push_back(mem);
        else
            std::free(mem);
    }
};

PixelBufferPool::PixelBufferPool(PixelFormat format, int width, int height, int minimumBufferCount, int maximumFree)
    : m_format(format), m_width(width), m_height(height), m_state(std::make_shared<State>())
{
    if (!isValid())
        return;
    m_state->bytes = PixelBuffer::allocationSize(format, width, height);
    m_state->maximumFree = std::max(maximumFree, minimumBufferCount);
    std::vector<uint8_t*> warm;
    for (int i = 0; i < minimumBufferCount; ++i)
        if (auto* mem = m_state->take())
            warm.push_back(mem);
    for (auto* mem : warm)
        m_state->give(mem);
    m_state->untouched = m_state->idle;
}

PixelBufferPool::~PixelBufferPool()
{
    std::lock_guard lock(m_state->mutex);
    m_state->alive = false;
    m_state->untouched.clear();
    for (auto* mem : m_state->idle)
        std::free(mem);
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
    std::shared_ptr<State> state = m_state;
    buffer->m_release = [state, mem] { state->give(mem); };
    return buffer;
}

bool PixelBufferPool::reserve(int count)
{
    return reservation(count)();
}

std::function<bool()> PixelBufferPool::reservation(int count) const
{
    if (!isValid())
        return [] { return false; };
    return [state = m_state, count] { return state->reserve(count); };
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
