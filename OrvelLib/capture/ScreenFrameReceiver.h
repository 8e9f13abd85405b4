#pragma once

#include "platform/capture/CaptureStream.h"
#include "platform/media/SampleBuffer.h"

#include <QRect>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace orvel {

// The capture stream's output: keeps only the newest screen frame and content rectangle for the
// frame clock to pick up; system audio and the stream's end are handed on through callbacks.
//
// Frames of the X11 capture stream come from its own reference-counted pool, so holding the
// newest one costs the stream one buffer of its queue depth and no copy is needed.
class ScreenFrameReceiver {
public:
    ScreenFrameReceiver();
    ~ScreenFrameReceiver();

    // Called on the delivering thread without the lock held.
    std::function<void(const SampleBuffer&)> onSystemAudioSample;
    std::function<void(CaptureStream::Error)> onStreamDidStop;
    // Every frame's capture status, frames without content included (they carry no buffer).
    std::function<void(CaptureFrameStatus)> onFrameStatus;

    // Entry points for the stream (connect them to CaptureStream::onFrame and onStop, and to the
    // system audio capture).
    void didOutputScreenFrame(const CapturedFrame& frame);
    void didOutputAudio(const SampleBuffer& buffer);
    void didStop(CaptureStream::Error error);

    PixelBufferRef latestPixelBuffer() const;
    std::optional<QRect> currentContentRect() const;
    // Drops the newest frame (the stream that made it is gone); the content rectangle stays.
    void clearLatestPixelBuffer();

private:
    mutable std::mutex m_lock;
    PixelBufferRef m_latestPixelBuffer;
    std::optional<QRect> m_currentContentRect;
};

}  // namespace orvel
