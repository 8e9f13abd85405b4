#pragma once

#include "audio/EmittedAudioCursor.h"
#include "audio/StreamingResampler.h"
#include "camera/CameraOcclusionTimeline.h"
#include "camera/CameraOverlaySettings.h"
#include "capture/AudioMixBus.h"
#include "capture/CameraOcclusionStepper.h"
#include "capture/CompositeFrameBuilder.h"
#include "capture/CursorDelayLine.h"
#include "capture/CursorOverlayRenderer.h"
#include "capture/EncoderStallMonitor.h"
#include "capture/FrameClockComposer.h"
#include "capture/PipelinePhaseTimes.h"
#include "capture/SmoothCursorFeed.h"
#include "core/RecordingBitRates.h"
#include "cursor/CapturedGlyph.h"
#include "cursor/CursorEffectsCompositor.h"
#include "platform/Logger.h"
#include "platform/SerialQueue.h"
#include "platform/capture/CaptureStream.h"
#include "platform/media/AssetWriter.h"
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

class FileAppender;
class FrameAnnotator;
class LetterboxFillCompositor;
class MouseTracker;

// The sink of one recording: screen frames, system audio, microphone audio and clock ticks go
// in; the composite comes out, a fragmented MP4 that grows on disk fragment by fragment (about
// one a second) and is at every moment a playable prefix of the recording. Its time origin is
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

    // --- Live settings (any thread) ---
    void setNormalizeAudioToStereo48k(bool on) { m_normalizeAudioToStereo48k = on; }
    void setExpectsSystemAudioForMix(bool on) { m_expectsSystemAudioForMix = on; }
    void setExpectsMicAudioForMix(bool on) { m_expectsMicAudioForMix = on; }
    // The picture's settings belong to its compositor.
    void setRecordingBounds(const QRectF& bounds, double primaryScreenHeight, double displayScale)
    {
        m_compositor.setRecordingBounds(bounds, primaryScreenHeight, displayScale);
    }
    void setFullscreenRecovered(bool recovered) { m_compositor.setFullscreenRecovered(recovered); }
    // The fill compositor with the content type it serves (window captures); nullptr to remove.
    void setLetterboxFill(std::shared_ptr<LetterboxFillCompositor> compositor, std::optional<RecordingContentType> type)
    {
        m_compositor.setLetterboxFill(std::move(compositor), type);
    }
    void setSystemAudioMuted(bool muted);
    bool isSystemAudioMuted();
    void beginFadeOut();
    // Click ripples: the settings (none or disabled: no ripples) and the tracker whose recent
    // clicks are drawn. Setting a tracker gives the writer a fresh ripple compositor.
    void updateCursorEffects(std::optional<CursorEffectsSettings> settings)
    {
        m_compositor.updateCursorEffects(std::move(settings));
    }
    void setMouseTracker(MouseTracker* tracker) { m_compositor.setMouseTracker(tracker); }
    // Drawing strokes burnt into the screen frames: on gives a fresh compositor, off drops it.
    // What draws the user's drawings into the frames; none turns them off.
    void setDrawingAnnotator(std::shared_ptr<FrameAnnotator> annotator)
    {
        m_compositor.setDrawingAnnotator(std::move(annotator));
    }
    bool drawingAnnotationsEnabled() const { return m_compositor.drawingAnnotationsEnabled(); }

    // Callbacks (any thread; each is called without locks held, on the thread of its event).
    void setOnCompositeBytesWritten(std::function<void(int64_t)> fn);
    // Called once, on the writing queue, when the composite can no longer be written (errno).
    void setOnCompositeWriteFailed(std::function<void(int)> fn);
    void setOnSessionStarted(std::function<void(MediaTime)> fn);
    void setOnPostAnnotationFrame(std::function<void(PixelBufferRef, MediaTime)> fn);
    void setOnSystemAudioForSidecar(std::function<void(const std::vector<float>&, int64_t)> fn);
    // A hole in the computer's sound (its stream delivered nothing for a while, or blocks were
    // lost): where it starts on the composite's timeline and how long it is, in seconds. Called on
    // the writing queue.
    void setOnSystemAudioGap(std::function<void(double, double)> fn);
    // Each screen frame entering the cursor delay line, before the smoothed cursor is drawn.
    void setOnPreCursorFrame(std::function<void(PixelBufferRef, MediaTime)> fn);
    // The smooth cursor was given up: why, and the last session time it was valid up to. Called
    // on the main thread.
    void setOnCursorPolishDegraded(std::function<void(CursorDegradeDecision::Reason, std::optional<double>)> fn);

    // --- Smooth cursor ---
    // The composite draws its own cursor along the solved path; frames wait in the delay line
    // until the path is known for their time. Enabled only with a capture mode and a glyph image.
    struct SmoothCursorConfiguration {
        bool enabled = false;
        std::optional<CapturedGlyph> glyph;
        std::optional<CursorCaptureMode> mode;
        double width = 0;   // size of the delayed screen copies, unless useVideoSize
        double height = 0;
        double userSize = 1;
        bool useVideoSize = true;
        CursorSolverParams solverParams;
        std::optional<double> rippleScale;  // pixels per point of window captures
    };
    // Runs on the writing queue (entered synchronously; callable from it).
    void configureSmoothCursor(const SmoothCursorConfiguration& configuration);
    // From the cursor recorder's queue: applied later on the writing queue. The queue is the last
    // member to go and drains first, so queued work never outlives the members it touches.
    void enqueueCursorEvent(const CursorRecorderEvent& event, double hostTime);
    void setCursorRecorderLiveness(std::function<std::optional<double>()> probe);
    void setCursorSessionStartHostTime(double hostTime);
    // Degradations asked from outside (writing queue, entered synchronously). The first reason wins.
    void degradeSmoothCursorForScreenOff(std::optional<double> t);
    void requestCursorDegrade(CursorDegradeDecision::Reason reason);
    std::optional<std::pair<CursorDegradeDecision::Reason, std::optional<double>>> cursorDegradeState();
    bool isCursorDelayActive();
    int64_t cursorDrainDropCount() const { return m_cursorDrainDropCount.load(); }

    // The capture status of a screen frame on the frame-clock path, where the frames themselves
    // go to the frame clock: blank content is counted and announced as on the stream's own path.
    // Any thread; the count is kept on the writing queue.
    void noteScreenFrameStatus(CaptureFrameStatus status);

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
    using StageSource = std::function<PixelBufferRef()>;
    bool processFrameClockTick(MediaTime hostTime, PixelBufferRef screenFrame, const QImage& cameraFrame,
                               const StageSource& stage, const CompositeLayoutState& layout,
                               const std::optional<CameraOverlaySettings>& overlaySettings,
                               std::optional<QRect> contentRect);
    // Does once, before the frame clock starts, what the first ticks would otherwise pay for on a
    // busy machine: the first touch of the cursor-ring copies' pages and, when `composes` (a stage
    // or a camera bubble is drawn), the canvases'. Runs on the writing queue.
    void warmUpFramePath(bool composes);
    // Composes one frame from the tick's inputs with a camera opacity factor (the delay line
    // passes its occlusion factor). `placement` receives the stage placement when staged.
    PixelBufferRef composeLayoutFrame(PixelBufferRef screenFrame, const QImage& cameraFrame, PixelBufferRef stageFrame,
                                      const CompositeLayoutState& layout,
                                      const std::optional<CameraOverlaySettings>& overlaySettings,
                                      std::optional<QRect> contentRect, double cameraOpacityFactor,
                                      std::optional<LetterboxPlacement>* placement = nullptr)
    {
        return m_compositor.composeLayoutFrame(std::move(screenFrame), cameraFrame, std::move(stageFrame), layout,
                                               overlaySettings, contentRect, cameraOpacityFactor, placement);
    }
    // The camera fade keyframes of the smooth cursor (empty without one).
    CameraOcclusionTimeline cameraOcclusionTimeline() const;
    bool startSessionIfNeeded(MediaTime hostTime, bool notify);
    void tickAudioMix(MediaTime hostTime);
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
    // Adds interleaved stereo 48 kHz samples of a source at a frame of the composite timeline.
    void pushMixSamples(const std::vector<float>& samples, AudioMixBus::Source source, int64_t frame);
    // The microphone's processed buffers (48 kHz stereo float, paused time excluded): placed on the
    // composite timeline once the session has started.
    void pushMicrophoneBuffer(const SampleBuffer& buffer);
    static std::optional<std::vector<float>> floatSamples(const SampleBuffer& buffer);

    std::optional<MediaTime> getSessionStartTime() const;
    // Leaves out composite media at or past this host time (the frame clock's, paused time left
    // out), whenever it reaches the writer.
    void endSession(MediaTime hostTime);
    int64_t frameCount() const { return m_frameCount.load(); }
    int64_t encoderNotReadyDropCount() const { return m_encoderNotReadyDropCount.load(); }
    int64_t compositeBytesWritten() const { return m_compositeBytesWritten.load(); }
    bool compositeWriteFailed() const { return m_compositeWriteFailed.load(); }
    // Why the finished composite could not be synced to the disk, if so (read after the finish).
    std::optional<QString> syncFailure() const { return m_syncFailure; }

    // Finishes the composite; true only when the writer completed and the file holds every byte
    // it produced. Blocks until done (not on the writing queue).
    bool finishWriting();
    // The same on a worker thread; the completion runs there.
    void finishWriting(std::function<void(bool)> completion);
    void cancelWriting();

    // Whether a tick now would find the encoder ready (producers that pace themselves).
    bool isVideoInputReady() const { return m_videoInput && m_videoInput->isReadyForMoreMediaData(); }

    // Test seams.
    void setWarnAfterConsecutiveDrops(int n);
    MediaTime pauseTimeOffset() const;

private:
    // A frame waiting in the cursor delay line with everything its tick knew.
    struct DelayedFrame {
        PixelBufferRef screenRingBuffer;  // none without a screen or when no copy could be made; may be
                                          // the capture's own buffer until the cursor is drawn
        QImage cameraBuffer;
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

    // Steps shared by the composite ticks: the gate, session start and audio mix; then the
    // encoder check that costs a tick when the encoder is busy.
    bool beginTick(MediaTime hostTime);
    bool videoInputReadyForTick();
    // Ripples and drawings burnt into a screen frame at capture size, then handed to the screen feed.
    PixelBufferRef annotateScreenFrame(PixelBufferRef frame, std::optional<QRect> contentRect, MediaTime hostTime);
    void postAnnotationFrame(const PixelBufferRef& frame, MediaTime hostTime);
    // Keeps the composed frame as the last good one and appends it at its tick's time.
    void appendComposedFrame(const PixelBufferRef& frame, MediaTime hostTime);

    // Cursor delay line (writing queue).
    void enqueueDelayedFrame(MediaTime hostTime, PixelBufferRef screenFrame, const QImage& cameraFrame,
                             const StageSource& stage, const CompositeLayoutState& layout,
                             const std::optional<CameraOverlaySettings>& overlaySettings,
                             std::optional<QRect> contentRect);
    void appendDelayedFrame(DelayedFrame frame, bool draining);
    void flushDelayLine(std::vector<DelayedFrame> entries, const char* label);
    // Leaves frame a buffer no one else holds (itself, or a copy); false when no copy could be made.
    bool makeRingBufferOwned(PixelBufferRef& frame);
    void drainDelayLineAtStop();
    void drainCursorForPause(std::optional<double> t);
    void handleCursorEvent(const CursorRecorderEvent& event);
    void degradeSmoothCursor(CursorDegradeDecision::Reason reason, std::optional<double> t);
    void discardSmoothCursor();
    PixelBufferRef makeRingBuffer();
    std::optional<CursorOverlayRenderer::RipplePointMapper> makeRipplePointMapper(int width, int height);
    // The composite tick once begun, with the stage decided.
    bool composeTick(MediaTime hostTime, PixelBufferRef screenFrame, const QImage& cameraFrame, PixelBufferRef stageFrame,
                     const CompositeLayoutState& layout, const std::optional<CameraOverlaySettings>& overlaySettings,
                     std::optional<QRect> contentRect);
    // The screen-only tick once begun.
    bool screenOnlyTick(MediaTime hostTime, PixelBufferRef screenFrame, std::optional<QRect> contentRect);

    // Camera occlusion (writing queue): a planner exists only while the smooth cursor is set up.
    void configureCameraOcclusion(bool enabled);
    void recordCameraOcclusionClick(double sessionTime);
    double stepCameraOcclusion(const std::optional<CameraOverlaySettings>& settings, const DelayedFrame& frame,
                               const std::optional<LetterboxPlacement>& placement, double t);
    void degradeCameraOcclusion(double at);

    void setUpFileWriter(const QString& outputPath);
    void appendSegment(const uint8_t* data, size_t size);
    void failCompositeWrite(int error);
    void handleScreenSample(const CapturedFrame& sample);
    // Counts a frame without content (blank, idle, suspended, stopped) or resets the count on one
    // with content, announcing a lasting loss and its end (writing queue).
    void countScreenContent(bool hasContent);
    void handleNonContentFrame(CaptureFrameStatus status, MediaTime pts);
    void processSystemAudio(SampleBuffer buffer);
    void applySystemAudioFades(SampleBuffer& buffer);
    void mixSystemAudio(const SampleBuffer& buffer);
    void writeMixedAudio(bool final);
    void finishAudioMix();
    bool appendToWriter(const PixelBufferRef& frame, MediaTime presentationTime);
    bool sessionStarted() const;
    MediaTime firstFrameTime() const;

    const int m_videoWidth;
    const int m_videoHeight;
    const VideoBitRate m_bitRate;
    const double m_videoFrameRate;
    const bool m_includeSystemAudio;
    const bool m_attachesAudioTrack;
    std::atomic<bool> m_normalizeAudioToStereo48k{false};
    std::atomic<bool> m_expectsSystemAudioForMix{true};
    std::atomic<bool> m_expectsMicAudioForMix{false};
    Logger m_logger;

    std::unique_ptr<AssetWriter> m_videoWriter;
    AssetWriterInput* m_videoInput = nullptr;
    AssetWriterInput* m_audioInput = nullptr;
    std::optional<SetupError> m_setupError;
    QString m_outputURL;

    // The composite file: appended by the encoder thread, closed after the writer completed.
    int m_fd = -1;
    // Appends to m_fd, riding out a disk that is full for a while.
    std::unique_ptr<FileAppender> m_appender;
    std::atomic<int64_t> m_compositeBytesWritten{0};
    std::atomic<bool> m_compositeWriteFailed{false};
    std::optional<QString> m_syncFailure;

    mutable std::mutex m_callbackLock;
    std::function<void(int64_t)> m_onCompositeBytesWritten;
    std::function<void(int)> m_onCompositeWriteFailed;
    std::function<void(MediaTime)> m_onSessionStarted;
    std::function<void(PixelBufferRef, MediaTime)> m_onPostAnnotationFrame;
    std::function<void(const std::vector<float>&, int64_t)> m_onSystemAudioForSidecar;
    std::function<void(double, double)> m_onSystemAudioGap;
    std::function<void(PixelBufferRef, MediaTime)> m_onPreCursorFrame;
    std::function<void(CursorDegradeDecision::Reason, std::optional<double>)> m_onCursorPolishDegraded;

    // What each tick draws: the picture's live settings, annotation and composition.
    CompositeFrameBuilder m_compositor;

    // Audio mix.
    std::mutex m_audioMixLock;
    std::unique_ptr<AudioMixBus> m_audioMixBus;
    SerialQueue m_mixerQueue{"com.tavimo.orvel.audiomixer"};
    bool m_systemAudioMuted = false;           // mixer queue
    int64_t m_totalAudioSamplesWritten = 0;    // mixer queue
    bool m_fadeOutStarted = false;             // mixer queue
    int64_t m_fadeOutSampleCount = 0;          // mixer queue
    static constexpr int64_t kFadeInSamples = 7200;
    static constexpr int64_t kFadeOutSamples = 9600;
    StreamingResampler m_systemAudioResampler{48000};  // writing queue
    EmittedAudioCursor m_systemAudioCursor;            // writing queue
    // Audio that arrives before the first frame is handled, kept (up to a second) because the
    // first tick may run late and the session then starts at a time before it: replayed at the
    // session's start, each block that ends after it.
    std::deque<SampleBuffer> m_earlySystemAudio;  // writing queue
    std::mutex m_earlyMicLock;
    std::deque<SampleBuffer> m_earlyMicAudio;     // under m_earlyMicLock
    static void keepEarlyAudio(std::deque<SampleBuffer>& store, SampleBuffer buffer);
    void replayEarlyAudio(MediaTime sessionStart);

    // Frame pipeline (writing queue).
    std::optional<QRect> m_currentContentRect;
    PixelBufferRef m_lastGoodPixelBuffer;
    int m_consecutiveBlankFrames = 0;
    std::atomic<bool> m_screenContentMissing{false};  // the last frame counted had no content
    int64_t m_totalBlankFrames = 0;
    bool m_blankFrameWarningPosted = false;
    int m_blankFrameWarningThreshold = 150;
    EncoderStallMonitor m_encoderStallMonitor;
    PipelinePhaseTimes m_phaseTimes;
    std::atomic<int64_t> m_frameCount{0};
    std::atomic<int64_t> m_encoderNotReadyDropCount{0};

    // Session (written on the writing queue; read elsewhere under the lock).
    mutable std::mutex m_sessionLock;
    bool m_isFirstFrame = true;
    MediaTime m_firstFrameTime = MediaTime::zero();

    // Camera occlusion (writing queue; StreamOutputCompositeTick.cpp).
    std::optional<CameraOcclusionStepper> m_cameraOcclusion;

    // Smooth cursor (writing queue). The feed's activity is the delay line's: frames wait only
    // while it is active.
    SmoothCursorFeed m_smoothCursor;
    CursorDelayLine<DelayedFrame> m_cursorDelayLine;
    std::optional<CursorCaptureMode> m_cursorCaptureMode;
    std::optional<CapturedGlyph> m_cursorGlyph;
    double m_cursorUserSize = 1;
    std::optional<double> m_cursorRippleScale;
    int m_ringWidth;
    int m_ringHeight;
    SizedBGRAPool m_ringPool;
    int m_cursorRingHighWater = 0;
    bool m_cursorDrainInProgress = false;
    DrainReadinessBudget m_cursorDrainBudget;
    std::atomic<int64_t> m_cursorDrainDropCount{0};

    // Pause (writing queue).
    bool m_isPaused = false;
    MediaTime m_pauseTimeOffset = MediaTime::zero();
    MediaTime m_pauseStartTime = MediaTime::zero();
    bool m_needsPauseOffsetUpdate = false;
    // The system audio's first block after a pause joins it across the pause: not a gap.
    bool m_systemAudioAcrossPause = false;

    std::atomic<bool> m_isWritingFinished{false};
    std::thread m_finishThread;
    SerialQueue m_writingQueue{"com.tavimo.orvel.writing"};
};

}  // namespace orvel
