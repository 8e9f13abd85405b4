#include "capture/ScreenFrameReceiver.h"

#include "platform/media/PixelBufferPool.h"

#include <cstring>

namespace orvel {

ScreenFrameReceiver::ScreenFrameReceiver(bool copyFrames) : m_copyFrames(copyFrames) {}
ScreenFrameReceiver::~ScreenFrameReceiver() = default;

PixelBufferRef ScreenFrameReceiver::copyToPool(const PixelBuffer& source)
{
    if (m_failCopies || source.format() != PixelFormat::BGRA)
        return nullptr;
    const int w = source.width(), h = source.height();
    if (!m_copyPool || m_copyPool->width() != w || m_copyPool->height() != h) {
        m_copyPool.reset();
        auto pool = std::make_unique<PixelBufferPool>(PixelFormat::BGRA, w, h, 3);
        if (!pool->isValid())
            return nullptr;
        m_copyPool = std::move(pool);
    }
    PixelBufferRef copy = m_copyPool->makeBuffer();
    if (!copy)
        return nullptr;
    const size_t rowBytes = size_t(std::min(source.stride(0), copy->stride(0)));
    for (int y = 0; y < h; ++y)
        std::memcpy(copy->data(0) + size_t(y) * copy->stride(0), source.data(0) + size_t(y) * source.stride(0),
                    std::min(rowBytes, size_t(w) * 4));
    return copy;
}

void ScreenFrameReceiver::didOutputScreenFrame(const CapturedFrame& frame)
{
    if (onFrameStatus)
        onFrameStatus(frame.status);
    if (!frame.buffer)
        return;
    m_loggedFormat = true;
    // A frame that could not be copied is dropped: the previous frame and rectangle stay, and
    // no half-made buffer is ever published.
    PixelBufferRef copy = m_copyFrames ? copyToPool(*frame.buffer) : frame.buffer;
    if (!copy)
        return;
    std::lock_guard lock(m_lock);
    m_latestPixelBuffer = std::move(copy);
    if (frame.contentRect)
        m_currentContentRect = frame.contentRect;
}

void ScreenFrameReceiver::didOutputAudio(const SampleBuffer& buffer)
{
    if (onSystemAudioSample)
        onSystemAudioSample(buffer);
}

void ScreenFrameReceiver::didStop(CaptureStream::Error error)
{
    if (onStreamDidStop)
        onStreamDidStop(error);
}

PixelBufferRef ScreenFrameReceiver::latestPixelBuffer() const
{
    std::lock_guard lock(m_lock);
    return m_latestPixelBuffer;
}

std::optional<QRect> ScreenFrameReceiver::currentContentRect() const
{
    std::lock_guard lock(m_lock);
    return m_currentContentRect;
}

void ScreenFrameReceiver::clearLatestPixelBuffer()
{
    std::lock_guard lock(m_lock);
    m_latestPixelBuffer.reset();
}

}  // namespace orvel
