#pragma once

#include "camera/CameraOcclusionTimeline.h"
#include "camera/CameraOverlaySettings.h"
#include "capture/CompositeAudioMix.h"
#include "capture/CompositeFile.h"
#include "capture/CameraOcclusionStepper.h"
#include "capture/CompositeRoutes.h"
#include "capture/CompositeFrameBuilder.h"
#include "capture/CursorDelayLine.h"
#include "capture/CursorOverlayRenderer.h"
#include "capture/EncoderStallMonitor.h"
#include "capture/FrameClockComposer.h"
#include "capture/PipelinePhaseTimes.h"
#include "capture/ScreenSampleIntake.h"
#include "capture/SmoothCursorDelay.h"
#include "capture/StageSource.h"
#include "core/RecordingBitRates.h"
#include "cursor/CapturedGlyph.h"
#include "cursor/CursorEffectsCompositor.h"
#include "platform/Logger.h"
#include "platform/SerialQueue.h"
#include "platform/capture/CaptureStream.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/FrameGrid.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "render/SizedBGRAPool.h"

#include <QDateTime>
#include <QRectF>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvel {

class FrameAnnotator;
class LetterboxFillCompositor;
class MouseTracker;

// The sink of one recording: screen frames, system audio, microphone audio and clock ticks go
// in; the composite comes out, a fragmented MP4 that grows on disk fragment by fragment (one
// every half second) and is at every moment a playable prefix of the recording. Its time origin is
// the first frame: every frame is stamped with its host time minus the first frame's.
//
// Threads: all writer and pipeline state belongs to the serial writing queue
// ("com.tavimo.orvel.writing"); callers enter it synchronously (processFrameClockTick, the
// system-audio entry, pause and resume must be called inside writingQueue().sync). Fragments are
// appended on the encoder's own thread. Setters that the main thread calls while the queue reads
// take locks.
class StreamOutput {
public:
    // What a failed set-up left unusable; the capture controller reports it as its recording error.
    enum class SetupError { outputFileUnavailable, writerUnavailable };
    static QString setupErrorText(SetupError error);

    enum class StreamOutputType { screen = 0, audio = 1, microphone = 2 };
    using RecordingContentType = CompositeFrameBuilder::ContentType;

    // bitRate: the composite's entry of the recording's RecordingBitRates.
    StreamOutput(int width, int height, VideoBitRate bitRate, double frameRate, bool includeSystemAudio,
                 bool expectsMicAudio, const QString& outputPath);
    ~StreamOutput();
    StreamOutput(const StreamOutput&) = delete;
    StreamOutput& operator=(const StreamOutput&) = delete;

    std::optional<SetupError> setupError() const { return m_setupError; }
    QString outputURL() const { return m_outputURL; }
    SerialQueue& writingQueue() { return m_writingQueue; }

    int videoWidth() const { return m_videoWidth; }
    int videoHeight() const { return m_videoHeight; }
    VideoBitRate videoBitRate() const { return m_bitRate; }

    // The composite's audio track: its live settings (mute, fade-out, the sources it waits for)
    // and the microphone's entry.
    CompositeAudioMix& audioMix() { return m_audioMix; }

    // --- Live settings (any thread) ---
    // The picture's settings belong to its compositor: the fill of window captures and its
    // full-screen state, the drawings burnt into the screen frames.
    CompositeFrameBuilder& compositor() { return m_compositor; }
    void setRecordingBounds(const QRectF& bounds, double primaryScreenHeight, double displayScale)
    {
        m_compositor.setRecordingBounds(bounds, primaryScreenHeight, displayScale);
    }
    // Click ripples: the settings (none or disabled: no ripples) and the tracker whose recent
    // clicks are drawn. Setting a tracker gives the writer a fresh ripple compositor.
    void updateCursorEffects(std::optional<CursorEffectsSettings> settings)
    {
        m_compositor.updateCursorEffects(std::move(settings));
    }
    void setMouseTracker(MouseTracker* tracker) { m_compositor.setMouseTracker(tracker); }

    // The composite's file: its size and write failure as they happen, its sync at the finish.
    CompositeFile& compositeFile() { return m_file; }

    // Where the session start, the screen frames (finished, and each one entering the cursor
    // delay line before the smoothed cursor is drawn) and the placed system audio go; nullptr:
    // nowhere. The pipeline that sets them clears them before it goes.
    void setRoutes(const CompositeRoutes* routes);

    // The slots of the frame grid the frame clock's ticks take, placed as each tick begins: the
    // feeds written from the ticks write each one at the slot the composite does.
    const std::shared_ptr<FrameGrid>& frameGrid() const { return m_frameGrid; }

    // --- Smooth cursor ---
    // The composite's own cursor drawn along the solved path, frames held back in its delay line.
    SmoothCursorDelay& smoothCursor() { return m_cursor; }
    using SmoothCursorConfiguration = SmoothCursorDelay::Configuration;

    // The screen samples of a stream attached directly, and the content status of every frame.
    ScreenSampleIntake& screenIntake() { return m_intake; }
    // The camera whose bubble is drawn over the samples of a stream attached directly (the frame
    // clock's ticks are handed their camera frame instead).
    void setCameraCapture(ScreenSampleIntake::CameraFrameSource latestFrame,
                          std::optional<CameraOverlaySettings> overlaySettings)
    {
        m_intake.setCameraCapture(std::move(latestFrame), std::move(overlaySettings));
    }

    // --- Writing-queue entries ---
    // The frame-clock tick for the screen: starts the session, ticks the audio mix, fills the
    // letterbox and scales to the canvas, appends. Camera, stage and cursor composition extend
    // this tick. Returns true only when the frame was handed to a delay line (never here).
    bool processFrameClockTick(MediaTime hostTime, PixelBufferRef screenFrame, std::optional<QRect> contentRect);
    // The full composite tick (StreamOutputCompositeTick.cpp): the screen staged on the stage
    // frame and laid out with the camera bubble. The stage frame is the canvas-sized background
    // rendered for this tick.
    bool processFrameClockTick(MediaTime hostTime, PixelBufferRef screenFrame, const QImage& cameraFrame,
                               PixelBufferRef stageFrame, const CompositeLayoutState& layout,
                               const std::optional<CameraOverlaySettings>& overlaySettings,
                               std::optional<QRect> contentRect);
    // The same tick with the stage rendered on demand: only when some of it shows (the screen is
    // staged, fading or absent); a screen that covers the canvas hides it, and the background is
    // then not drawn at all.
    using StageSource = orvel::StageSource;
    bool processFrameClockTick(MediaTime hostTime, PixelBufferRef screenFrame, const QImage& cameraFrame,
                               const StageSource& stage, const CompositeLayoutState& layout,
                               const std::optional<CameraOverlaySettings>& overlaySettings,
                               std::optional<QRect> contentRect);
    // Does once, before the frame clock starts, what the first ticks would otherwise pay for on a
    // busy machine: the first touch of the pages of the pictures the cursor delay line holds and,
    // when a stage shows or a camera bubble is drawn on pixels, of the canvases. Runs on the
    // writing queue.
    void warmUpFramePath(bool stageShows, bool cameraBubble);
    bool startSessionIfNeeded(MediaTime hostTime, bool notify);
    // A host time on the composite's own time line: seconds after its first frame (0 before it).
    double compositeTime(double hostSeconds) const;
    void noteDroppedTick();
    // Pausing drains the cursor delay line; cursorPauseTime (session clock) closes the cursor path.
    void setPaused(bool paused, std::optional<double> cursorPauseTime = std::nullopt);
    void resume(MediaTime pauseOffset);
    bool admitTimestamp(MediaTime pts);
    // The system-audio entry of the capture controller: pause gate, then the audio path.
    void appendSystemAudioSample(SampleBuffer buffer);
    // The composite encoder's own time (its thread): conversion and encoding.
    AssetWriter::VideoEncoderTimes encoderTimes() const
    {
        return m_videoWriter ? m_videoWriter->videoEncoderTimes() : AssetWriter::VideoEncoderTimes{};
    }
    // Time per phase of the frame-clock ticks of this recording (the pipeline adds its own).
    PipelinePhaseTimes& phaseTimes() { return m_phaseTimes; }
    const PipelinePhaseTimes& phaseTimes() const { return m_phaseTimes; }
    struct WriterStats {
        int64_t frameCount = 0;
        int64_t encoderNotReadyDropCount = 0;
    };
    WriterStats writerStats() const;

    // --- Entries from other threads ---
    // A composed frame at a host time; runs synchronously on the writing queue.
    void appendPixelBuffer(PixelBufferRef frame, MediaTime presentationTime);
    // The stream handler of a stream attached to this writer directly.
    void stream(const CapturedFrame& screenSample);
    void stream(const SampleBuffer& sample, StreamOutputType type);
    void streamDidStop(CaptureStream::Error error);

    std::optional<MediaTime> getSessionStartTime() const;
    // Leaves out composite media at or past this host time (the frame clock's, paused time left
    // out), whenever it reaches the writer.
    void endSession(MediaTime hostTime);
    int64_t frameCount() const { return m_frameCount.load(); }
    int64_t encoderNotReadyDropCount() const { return m_encoderNotReadyDropCount.load(); }

    // Finishes the composite; true only when the writer completed and the file holds every byte
    // it produced. Blocks until done (not on the writing queue).
    bool finishWriting();
    // The same on a worker thread; the completion runs there.
    void finishWriting(std::function<void(bool)> completion);
    void cancelWriting();

    // Test seams.
    // Whether a tick now would find the encoder ready: a synthetic producer paces itself by it.
    bool isVideoInputReadyForTesting() const { return m_videoInput && m_videoInput->isReadyForMoreMediaData(); }
    void setWarnAfterConsecutiveDrops(int n);
    MediaTime pauseTimeOffset() const;

private:
    friend class SmoothCursorDelay;
    friend class ScreenSampleIntake;

    // A stage drawn before the tick.
    class DrawnStage final : public StageSource {
    public:
        explicit DrawnStage(const PixelBufferRef& frame) : m_frame(frame) {}
        PixelBufferRef renderStage() const override { return m_frame; }

    private:
        const PixelBufferRef& m_frame;
    };

    // Steps shared by the composite ticks: the gate, session start and audio mix; then the
    // encoder check that costs a tick when the encoder is busy.
    bool beginTick(MediaTime hostTime);
    bool videoInputReadyForTick();
    // Ripples and drawings burnt into a screen frame at capture size, then handed to the screen feed.
    PixelBufferRef annotateScreenFrame(PixelBufferRef frame, std::optional<QRect> contentRect, MediaTime hostTime);
    void postAnnotationFrame(const PixelBufferRef& frame, MediaTime hostTime);
    // Keeps the composed frame as the last good one and appends it at its tick's time.
    void appendComposedFrame(const PixelBufferRef& frame, MediaTime hostTime);

    // The composite tick once begun, with the stage decided.
    bool composeTick(MediaTime hostTime, PixelBufferRef screenFrame, const QImage& cameraFrame, PixelBufferRef stageFrame,
                     const CompositeLayoutState& layout, const std::optional<CameraOverlaySettings>& overlaySettings,
                     std::optional<QRect> contentRect);
    // The screen-only tick once begun.
    bool screenOnlyTick(MediaTime hostTime, PixelBufferRef screenFrame, std::optional<QRect> contentRect);

    void setUpFileWriter(const QString& outputPath);
    bool appendToWriter(const PixelBufferRef& frame, MediaTime presentationTime);
    bool sessionStarted() const;
    MediaTime firstFrameTime() const;

    const int m_videoWidth;
    const int m_videoHeight;
    const VideoBitRate m_bitRate;
    const double m_videoFrameRate;
    const std::shared_ptr<FrameGrid> m_frameGrid;
    const bool m_includeSystemAudio;
    const bool m_attachesAudioTrack;
    Logger m_logger;

    std::unique_ptr<AssetWriter> m_videoWriter;
    AssetWriterInput* m_videoInput = nullptr;
    std::optional<SetupError> m_setupError;
    QString m_outputURL;

    // The composite file: appended by the encoder thread, closed after the writer completed.
    CompositeFile m_file;

    mutable std::mutex m_callbackLock;
    const CompositeRoutes* m_routes = nullptr;
    // The routes set now (any thread).
    const CompositeRoutes* currentRoutes() const;

    // What each tick draws: the picture's live settings, annotation and composition.
    CompositeFrameBuilder m_compositor;

    // The audio track (its writer input once set up).
    CompositeAudioMix m_audioMix;

    // Frame pipeline (writing queue).
    PixelBufferRef m_lastGoodPixelBuffer;
    EncoderStallMonitor m_encoderStallMonitor;
    PipelinePhaseTimes m_phaseTimes;
    std::atomic<int64_t> m_frameCount{0};
    std::atomic<int64_t> m_encoderNotReadyDropCount{0};

    // Session (written on the writing queue; read elsewhere under the lock).
    mutable std::mutex m_sessionLock;
    bool m_isFirstFrame = true;
    MediaTime m_firstFrameTime = MediaTime::zero();

    // The smooth cursor and the direct stream's screen samples (writing queue).
    SmoothCursorDelay m_cursor{*this};
    ScreenSampleIntake m_intake{*this};

    // Pause (writing queue).
    bool m_isPaused = false;
    MediaTime m_pauseTimeOffset = MediaTime::zero();
    MediaTime m_pauseStartTime = MediaTime::zero();
    bool m_needsPauseOffsetUpdate = false;

    std::atomic<bool> m_isWritingFinished{false};
    std::thread m_finishThread;
    SerialQueue m_writingQueue{"com.tavimo.orvel.writing"};
};

}  // namespace orvel
