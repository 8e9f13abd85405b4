/*
 * Holds the newest screen frame and content rectangle under one lock, so the delivering thread can
 * replace them while another reads. Frame status, audio and the stream's end bypass that state and
 * go straight to the callbacks that are set.
 */
#include "capture/ScreenFrameReceiver.h"

namespace orvel {

ScreenFrameReceiver::ScreenFrameReceiver() = default;
ScreenFrameReceiver::~ScreenFrameReceiver() = default;

void ScreenFrameReceiver::didOutputScreenFrame(const CapturedFrame& frame)
{
    if (onFrameStatus)
        onFrameStatus(frame.status);
    // A frame without a buffer leaves the stored picture and rectangle as they were.
    if (!frame.buffer)
        return;
    std::lock_guard lock(m_lock);
    m_latestPixelBuffer = frame.buffer;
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
