#include "platform/image/ImagePool.h"

#include "platform/media/FrameMemory.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace orvel {

namespace {
// Free buffers kept for reuse; more than this are released when they come back.
constexpr size_t kMaximumFree = 8;
}

struct ImagePool::State {
    std::mutex mutex;
    int minimum = 3;
    int width = 0;
    int height = 0;
    int generation = 0;
    std::vector<uchar*> free;

    size_t bytes() const { return size_t(width) * 4 * size_t(height); }
    void releaseFree()
    {
        for (uchar* p : free)
            FrameMemory::release(p, bytes());
        free.clear();
    }
};

namespace {

struct Lease {
    std::shared_ptr<ImagePool::State> state;
    uchar* memory;
    size_t bytes;
    int generation;
};

void returnLease(void* info)
{
    auto* lease = static_cast<Lease*>(info);
    {
        std::lock_guard lock(lease->state->mutex);
        if (lease->generation == lease->state->generation
            && lease->state->free.size() < std::max<size_t>(kMaximumFree, size_t(lease->state->minimum))) {
            lease->state->free.push_back(lease->memory);
            lease->memory = nullptr;
        }
    }
    FrameMemory::release(lease->memory, lease->bytes);
    delete lease;
}

} // namespace

ImagePool::ImagePool(int minimumBufferCount)
    : m_state(std::make_shared<State>())
{
    m_state->minimum = minimumBufferCount;
}

ImagePool::~ImagePool()
{
    std::lock_guard lock(m_state->mutex);
    ++m_state->generation;
    m_state->releaseFree();
}

QImage ImagePool::take(int w, int h)
{
    if (w <= 0 || h <= 0 || w > 32768 || h > 32768)
        return {};
    const qsizetype stride = qsizetype(w) * 4;
    uchar* memory = nullptr;
    int generation;
    {
        std::lock_guard lock(m_state->mutex);
        if (w != m_state->width || h != m_state->height) {
            ++m_state->generation;
            m_state->releaseFree();
            m_state->width = w;
            m_state->height = h;
        }
        generation = m_state->generation;
        if (!m_state->free.empty()) {
            memory = m_state->free.back();
            m_state->free.pop_back();
        }
    }
    if (!memory) {
        memory = FrameMemory::allocate(size_t(stride) * size_t(h));
        if (!memory)
            return {};
    }
    auto* lease = new Lease { m_state, memory, size_t(stride) * size_t(h), generation };
    QImage img(memory, w, h, stride, QImage::Format_ARGB32_Premultiplied, &returnLease, lease);
    if (img.isNull()) {
        returnLease(lease);
        return {};
    }
    return img;
}

int ImagePool::width() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->width;
}

int ImagePool::height() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->height;
}

void ImagePool::clear()
{
    std::lock_guard lock(m_state->mutex);
    ++m_state->generation;
    m_state->releaseFree();
    m_state->width = m_state->height = 0;
}

} // namespace orvel
