#pragma once

#include "camera/CameraOcclusionTimeline.h"
#include "camera/CameraOverlaySettings.h"
#include "capture/CameraOcclusionStepper.h"
#include "capture/CompositeFrameBuilder.h"
#include "capture/CursorDelayLine.h"
#include "capture/CursorOverlayRenderer.h"
#include "capture/SmoothCursorFeed.h"
#include "capture/StageSource.h"
#include "cursor/CapturedGlyph.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"
#include "render/SizedBGRAPool.h"

#include <QImage>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvel {

class StreamOutput;

// The composite writer's smooth cursor: the cursor delay line that holds composite frames back
// until the solved cursor is known for their time, the solver feed and its degradation back to
// the capture's own cursor, and the camera bubble's occlusion fade. Part of one StreamOutput,
// whose frames it composes and appends; all its state belongs to the writer's writing queue.
// Public entries enter that queue themselves (synchronously unless said otherwise).
class SmoothCursorDelay {
public:
    // The composite draws its own cursor along the solved path; frames wait in the delay line
    // until the path is known for their time. Enabled only with a capture mode and a glyph image.
    struct Configuration {
        bool enabled = false;
        std::optional<CapturedGlyph> glyph;
        std::optional<CursorCaptureMode> mode;
        double width = 0;  // size of the delayed screen copies, unless useVideoSize
        double height = 0;
        double userSize = 1;
        bool useVideoSize = true;
        CursorSolverParams solverParams;
        std::optional<double> rippleScale;  // pixels per point of window captures
        // The height (points) of the recorded display the glyph was sized for: a display that
        // changes its size later draws the glyph in proportion, as its picture is scaled.
        double glyphBoundsHeight = 0;
    };

    explicit SmoothCursorDelay(StreamOutput& output);
    SmoothCursorDelay(const SmoothCursorDelay&) = delete;
    SmoothCursorDelay& operator=(const SmoothCursorDelay&) = delete;

    // Callable from the writing queue too.
    void configureSmoothCursor(const Configuration& configuration);
    // From the cursor recorder's queue: applied later on the writing queue. The queue is the
    // writer's last member to go and drains first, so queued work never outlives this.
    void enqueueCursorEvent(const CursorRecorderEvent& event, double hostTime);
    void setCursorRecorderLiveness(std::function<std::optional<double>()> probe);
    void setCursorSessionStartHostTime(double hostTime);
    // Degradations asked from outside. The first reason wins.
    void degradeSmoothCursorForScreenOff(std::optional<double> t);
    void requestCursorDegrade(CursorDegradeDecision::Reason reason);
    std::optional<std::pair<CursorDegradeDecision::Reason, std::optional<double>>> cursorDegradeState();
    bool isCursorDelayActive();
    int64_t cursorDrainDropCount() const { return m_cursorDrainDropCount.load(); }
    // The smooth cursor was given up: why, and the last session time it was valid up to. Called
    // on the main thread.
    void setOnCursorPolishDegraded(std::function<void(CursorDegradeDecision::Reason, std::optional<double>)> fn);
    // The camera fade keyframes of the smooth cursor (empty without one).
    CameraOcclusionTimeline cameraOcclusionTimeline() const;

private:
    friend class StreamOutput;

    // A frame waiting in the delay line with everything its tick knew.
    struct DelayedFrame {
        PixelBufferRef screenRingBuffer;  // none without a screen or when no copy could be made; may be
                                          // the capture's own buffer until the cursor is drawn
        QImage cameraBuffer;
        QImage bubbleContent;  // a compact frame's: what its bubble shows of the tick's camera frame
        PixelBufferRef gradientBuffer;
        CompositeLayoutState layout;
        std::optional<CameraOverlaySettings> overlaySettings;
        std::optional<QRect> contentRect;
        std::optional<QSize> captureSize;
        double displayScale = 1;
        bool isWindowCapture = false;
        std::optional<CursorOverlayRenderer::Ripples> rippleSnapshot;
        bool isFullscreenRecovered = false;
        double tickHostTime = 0;
        MediaTime pts;
    };

    // --- The writer's side (writing queue) ---
    bool isActive() const { return m_smoothCursor.isActive(); }
    // Whether the delayed copies have the canvas's size (and share its pool).
    bool ringIsCanvas() const;
    // A frame that will leave the line as the composite just as it is (the canvas's size, opaque,
    // nothing staged or drawn over it but the cursor) waits as the encoders' I420 picture: 1.5
    // bytes a pixel instead of 4, with the cursor blended into the planes when it leaves.
    PixelBufferRef compactFrame(const PixelBuffer& screen);
    PixelBufferPool& compactPool(int width, int height);
    // Makes the compact pictures the line and the encoders will hold, resident before the first
    // tick.
    void warmUpCompactFrames();
    // A compact frame leaving the line as the composite: itself, or a copy with the bubble on it.
    PixelBufferRef composeCompact(DelayedFrame& frame, double cameraOpacityFactor);
    PixelBufferRef makeRingBuffer();
    void enqueueDelayedFrame(MediaTime hostTime, PixelBufferRef screenFrame, const QImage& cameraFrame,
                             const StageSource& stage, const CompositeLayoutState& layout,
                             const std::optional<CameraOverlaySettings>& overlaySettings,
                             std::optional<QRect> contentRect);
    // Pausing drains the line; t (session clock) closes the cursor path.
    void drainCursorForPause(std::optional<double> t);
    void drainDelayLineAtStop();
    void discardSmoothCursor();

    void handleCursorEvent(const CursorRecorderEvent& event);
    void appendDelayedFrame(DelayedFrame frame, bool draining);
    void flushDelayLine(std::vector<DelayedFrame> entries, const char* label);
    // Leaves frame a buffer no one else holds (itself, or a copy); false when no copy could be made.
    bool makeRingBufferOwned(PixelBufferRef& frame);
    void degradeSmoothCursor(CursorDegradeDecision::Reason reason, std::optional<double> t);
    std::optional<CursorOverlayRenderer::RipplePointMapper> makeRipplePointMapper(int width, int height);
    // The glyph's size for the display's rectangle of now.
    double glyphSize();

    // Camera occlusion: a planner exists only while the smooth cursor is set up.
    void configureCameraOcclusion(bool enabled);
    void recordCameraOcclusionClick(double sessionTime);
    double stepCameraOcclusion(const std::optional<CameraOverlaySettings>& settings, const DelayedFrame& frame,
                               const std::optional<LetterboxPlacement>& placement, double t);
    void degradeCameraOcclusion(double at);

    StreamOutput& m_out;
    std::function<void(CursorDegradeDecision::Reason, std::optional<double>)> m_onCursorPolishDegraded;  // under the writer's callback lock

    std::optional<CameraOcclusionStepper> m_cameraOcclusion;
    // The feed's activity is the delay line's: frames wait only while it is active.
    SmoothCursorFeed m_smoothCursor;
    CursorDelayLine<DelayedFrame> m_cursorDelayLine;
    std::optional<CursorCaptureMode> m_cursorCaptureMode;
    std::optional<CapturedGlyph> m_cursorGlyph;
    double m_cursorUserSize = 1;
    double m_glyphBoundsHeight = 0;
    std::optional<double> m_cursorRippleScale;
    int m_ringWidth;
    int m_ringHeight;
    SizedBGRAPool m_ringPool;
    std::unique_ptr<PixelBufferPool> m_compactPool;
    int m_cursorRingHighWater = 0;
    bool m_cursorDrainInProgress = false;
    DrainReadinessBudget m_cursorDrainBudget;
    std::atomic<int64_t> m_cursorDrainDropCount{0};
};

}  // namespace orvel
