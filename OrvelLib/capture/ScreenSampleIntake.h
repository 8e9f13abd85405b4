#pragma once

#include "camera/CameraOverlaySettings.h"
#include "platform/capture/CaptureStream.h"
#include "platform/media/MediaTime.h"

#include <QImage>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace orvel {

class OverlayCompositor;
class StreamOutput;

// The composite writer's screen samples as a stream attached to it directly delivers them (each
// composed and appended at its own time), and the content status of every screen frame: blank,
// idle or suspended frames are counted, a lasting loss is announced and so is its end, while the
// last good picture stands in for the missing content. Part of one StreamOutput; its state
// belongs to the writer's writing queue.
class ScreenSampleIntake {
public:
    explicit ScreenSampleIntake(StreamOutput& output);
    ~ScreenSampleIntake();
    ScreenSampleIntake(const ScreenSampleIntake&) = delete;
    ScreenSampleIntake& operator=(const ScreenSampleIntake&) = delete;

    // The capture status of a screen frame on the frame-clock path, where the frames themselves
    // go to the frame clock: blank content is counted and announced as on the stream's own path.
    // Any thread; the count is kept on the writing queue.
    void noteScreenFrameStatus(CaptureFrameStatus status);

    // The camera whose newest frame is drawn as the bubble over each screen sample, and the
    // bubble's style; no source or no settings: no bubble. Each call gets a fresh bubble
    // compositor. Any thread.
    using CameraFrameSource = std::function<QImage()>;
    void setCameraCapture(CameraFrameSource latestFrame, std::optional<CameraOverlaySettings> overlaySettings);

private:
    friend class StreamOutput;

    // A sample past the pause gate (writing queue).
    void handleScreenSample(const CapturedFrame& sample);
    // Counts a frame without content (blank, idle, suspended, stopped) or resets the count on one
    // with content, announcing a lasting loss and its end (writing queue).
    void countScreenContent(CaptureFrameStatus status);
    void handleNonContentFrame(CaptureFrameStatus status, MediaTime pts);
    // The camera bubble over a composed screen frame, from the camera's newest frame; the frame
    // itself without a camera, a camera frame or settings (writing queue).
    PixelBufferRef composeCameraBubble(PixelBufferRef frame);

    StreamOutput& m_out;
    std::optional<QRect> m_currentContentRect;
    int m_consecutiveBlankFrames = 0;
    std::atomic<bool> m_screenContentMissing{false};  // the last frame counted had no content
    int64_t m_totalBlankFrames = 0;
    bool m_blankFrameWarningPosted = false;
    int m_blankFrameWarningThreshold = 150;

    // Set from any thread, read on the writing queue.
    std::mutex m_cameraLock;
    CameraFrameSource m_cameraCapture;
    std::optional<CameraOverlaySettings> m_overlaySettings;
    std::shared_ptr<OverlayCompositor> m_overlayCompositor;
};

}  // namespace orvel
