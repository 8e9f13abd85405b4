#pragma once

#include "platform/capture/CaptureStream.h"
#include "platform/media/MediaTime.h"

#include <QRect>

#include <atomic>
#include <cstdint>
#include <optional>

namespace orvel {

class StreamOutput;

// The composite writer's screen samples as a stream attached to it directly delivers them (each
// composed and appended at its own time), and the content status of every screen frame: blank,
// idle or suspended frames are counted, a lasting loss is announced and so is its end, while the
// last good picture stands in for the missing content. Part of one StreamOutput; its state
// belongs to the writer's writing queue.
class ScreenSampleIntake {
public:
    explicit ScreenSampleIntake(StreamOutput& output) : m_out(output) {}
    ScreenSampleIntake(const ScreenSampleIntake&) = delete;
    ScreenSampleIntake& operator=(const ScreenSampleIntake&) = delete;

    // The capture status of a screen frame on the frame-clock path, where the frames themselves
    // go to the frame clock: blank content is counted and announced as on the stream's own path.
    // Any thread; the count is kept on the writing queue.
    void noteScreenFrameStatus(CaptureFrameStatus status);

private:
    friend class StreamOutput;

    // A sample past the pause gate (writing queue).
    void handleScreenSample(const CapturedFrame& sample);
    // Counts a frame without content (blank, idle, suspended, stopped) or resets the count on one
    // with content, announcing a lasting loss and its end (writing queue).
    void countScreenContent(bool hasContent);
    void handleNonContentFrame(MediaTime pts);

    StreamOutput& m_out;
    std::optional<QRect> m_currentContentRect;
    int m_consecutiveBlankFrames = 0;
    std::atomic<bool> m_screenContentMissing{false};  // the last frame counted had no content
    int64_t m_totalBlankFrames = 0;
    bool m_blankFrameWarningPosted = false;
    int m_blankFrameWarningThreshold = 150;
};

}  // namespace orvel
