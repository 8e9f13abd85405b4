#pragma once

#include "camera/CameraOverlaySettings.h"
#include "capture/ContentInfo.h"
#include "capture/ScreenFilterGate.h"
#include "core/CanvasAspectRatio.h"
#include "core/MessageCenter.h"
#include "core/RecordingQuality.h"
#include "core/StageBackground.h"
#include "cursor/CapturedGlyph.h"
#include "cursor/CursorTrackTypes.h"
#include "platform/Logger.h"
#include "platform/PoolTask.h"
#include "platform/capture/ContentFilter.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "recording/CameraBubbleVisibility.h"
#include "recording/CaptureGeometry.h"
#include "recording/CaptureStartError.h"
#include "recording/RecordingCapture.h"
#include "recording/RecordedWindowTracker.h"
#include "recording/RecordingHandOff.h"
#include "recording/RecordingMicrophone.h"
#include "recording/RecordingSettingsSnapshot.h"
#include "recording/RecordingSoundLoss.h"
#include "recording/SmoothCursorDegradation.h"
#include "recording/StopProgressWatch.h"
#include "recording/TransitionAnimator.h"
#include "render/CaptureDimensions.h"
#include "render/ZoomTriggerTracker.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvel {

class StreamingUploadSession;

// The slot of a recording's streaming upload. The composite writer's byte hook reads it on its own
// queue, so it is shared with the hook and may outlive the controller; its lock is held only to
// copy or swap the reference, never while the session's own lock is taken.
struct StreamingUploadSlot {
    std::mutex lock;
    std::shared_ptr<StreamingUploadSession> session;
};

class AudioFeedWriter;
class CameraFeedWriter;
class CountdownOverlayWindow;
class CursorTrackRecorder;
class WindowClosedBanner;
class FrameClock;
class FullscreenRecoveryTracker;
class MicAudioWriter;
class RecordingFolder;
class ScreenAlphaFeedWriter;
class ScreenStream;
struct ScreenCaptureConfiguration;
class ScreenFeedWriter;
class ScreenFrameReceiver;
class StageBackgroundRenderer;
class StreamOutput;
struct MicDeviceChanged;
struct RecordingEventLog;

// Bytes of the composite sent by the streaming upload while it is being finalized.
struct StreamingUploadProgress {
    int64_t sentBytes = 0;
    int64_t totalBytes = 0;
    double fraction() const;
    int64_t remainingBytes() const;
    friend bool operator==(const StreamingUploadProgress&, const StreamingUploadProgress&) = default;
};

// Result of the capture set-up and start steps: the error, or nothing.
using CaptureResult = std::optional<CaptureStartError>;

// The recording session controller: the one object that owns a recording from the trigger to the
// saved files. Its session half (start, countdown, pause, restart, stop, hand-off) and its capture
// half (screen, camera, microphone, cursor set-up, live control, teardown) share one set of
// properties. Main thread only; the objects it owns for a recording run on their own queues and
// are reached by synchronous calls onto those queues. Asynchronous operations are coroutines on
// the Qt event loop.
class RecordingManager : public QObject, private CapturePipeline::SceneSource {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isRecordingStarting READ isRecordingStarting NOTIFY isRecordingStartingChanged)
    Q_PROPERTY(bool isRecordingStopping READ isRecordingStopping NOTIFY isRecordingStoppingChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(bool isRestarting READ isRestarting NOTIFY isRestartingChanged)
    Q_PROPERTY(bool isUnpauseCountdownActive READ isUnpauseCountdownActive NOTIFY isUnpauseCountdownActiveChanged)
    Q_PROPERTY(bool isScreenActive READ isScreenActive NOTIFY isScreenActiveChanged)
    Q_PROPERTY(bool isTerminating READ isTerminating NOTIFY isTerminatingChanged)
    Q_PROPERTY(bool cameraDroppedAtStart READ cameraDroppedAtStart NOTIFY cameraDroppedAtStartChanged)

public:
    // The outline of the recorded region that the recording border draws.
    struct CaptureOutline {
        QRectF rect;
        bool isWindow = false;
        std::optional<uint32_t> windowID;
        friend bool operator==(const CaptureOutline&, const CaptureOutline&) = default;
    };

    // What restoring a composite from its unedited copy came to.
    struct RestoreOutcome {
        enum class Kind { refused, failed, done, dropped };  // dropped: by a quit (dropRestores)
        Kind kind = Kind::done;
        QString message;  // failed
    };

    // The decision about one recording's transcription.
    struct TranscriptionPlan {
        enum class SkipReason { disabled, noMicrophone, micFileMissing, engineUnavailable, localeUnsupported };
        std::optional<QString> localeIdentifier;  // transcribe with it
        std::optional<SkipReason> skipReason;     // or skip
        static TranscriptionPlan decide(bool enabled, bool includeMicrophone, bool micFileMissing,
                                        bool engineAvailable, const std::optional<QString>& supportedLocale);
    };

    static RecordingManager& shared();

    // The fade a stop plays before its instant: a recording asked to stop at t ends at t plus this
    // (a timed recording's fade ends at its end).
    static constexpr std::chrono::milliseconds stopFadeDuration{200};
    // When to ask for the stop of a recording meant to last `length`, its closing fade included.
    static std::chrono::milliseconds stopRequestAfter(std::chrono::milliseconds length)
    {
        return std::max(length - std::min(stopFadeDuration, length / 2), std::chrono::milliseconds(0));
    }

    explicit RecordingManager(QObject* parent = nullptr);
    ~RecordingManager() override;

    // --- Published state ---
    bool isRecording() const { return m_isRecording; }
    bool isRecordingStarting() const { return m_isRecordingStarting; }
    bool isRecordingStopping() const { return m_isRecordingStopping; }
    bool isPaused() const { return m_isPaused; }
    bool isRestarting() const { return m_isRestarting; }
    // A start was asked for and is not recording yet, its first steps included (the storage check,
    // the settings, the screen's set-up), before isRecordingStarting is published: a stop or a
    // cancel then cancels it, as it cancels a start that counts down.
    bool isStartPending() const { return !m_isRecording && (m_isRecordingStarting || m_startInProgress); }
    std::optional<RecordingStartFailure> lastStartFailure() const { return m_lastStartFailure; }
    // Why the last recording ended by itself because its composite could not be written (a full
    // disk, a folder gone); empty otherwise. Cleared when a recording starts.
    std::optional<QString> lastRecordingFailure() const { return m_lastRecordingFailure; }
    // What sound the last recording lacked to its end (a microphone or the computer's sound lost
    // and not captured again); empty otherwise. Set at the stop, cleared when a recording starts.
    std::optional<QString> lastRecordingSoundLoss() const { return m_lastRecordingSoundLoss; }
    // A command that runs the recording and reports its end itself (--record-for): its lines say
    // what the stop failed at and what sound was lost, so the stop does not also log those texts
    // to the same standard error; and it names the composite on standard output, so an exit in
    // the middle of the recording (the display gone) names what was kept there too.
    void setReportedByCommand(bool reported) { m_reportedByCommand = reported; }
    // The composite the last recording left on disk: finished, or kept for the next launch to
    // finish when the stop could not (it plays to its last whole fragment). Set at the stop.
    std::optional<QString> lastRecordingKeptComposite() const { return m_lastRecordingKeptComposite; }
    // The last recording's length at its stop instant, on its own clock (0 before any stop).
    double lastRecordingLength() const { return m_lastRecordingLength; }
    // How much of the running (or stopping) recording is on disk (the size of its files, and how
    // many) and what the process has written: a stop that still works changes it.
    StopProgressWatch::OnDisk stopProgress() const;
    bool cameraDroppedAtStart() const { return m_cameraDroppedAtStart; }
    std::optional<StreamingUploadProgress> streamingFinalizeProgress() const { return m_streamingFinalizeProgress; }
    // The same, when the finishing upload is the given recording's.
    std::optional<StreamingUploadProgress> streamingFinalizeProgressFor(const QString& compositeURL) const
    {
        return m_streamingFinalizeURL == compositeURL ? m_streamingFinalizeProgress : std::nullopt;
    }
    bool isUnpauseCountdownActive() const { return m_isUnpauseCountdownActive; }
    bool isScreenActive() const { return m_isScreenActive; }
    std::optional<CaptureOutline> captureOutline() const { return m_captureOutline; }
    uint32_t currentRecordingDisplayID() const { return m_currentRecordingDisplayID; }
    bool isTerminating() const { return m_isTerminating; }
    // The area of an area recording, in global points; none for a display or a window.
    std::optional<QRectF> currentAreaCaptureRect() const { return m_currentAreaCaptureRect; }
    // This recording has sent its one reporter event for blank content, or for a stalled encoder.
    bool hasReportedContentUnavailable() const { return m_hasReportedContentUnavailable; }
    bool hasReportedEncoderStall() const { return m_hasReportedEncoderStall; }
    // The smooth cursor gave way to the system's cursor in this recording.
    bool cursorPolishDegraded() const { return m_smoothCursor.isDegraded(); }
    // The arrow the smooth cursor draws and its ripples' scale (pixels per point); none without
    // the smooth cursor.
    const std::optional<CapturedGlyph>& currentCursorGlyph() const { return m_currentCursorGlyph; }
    std::optional<double> currentCursorRippleScale() const { return m_currentCursorRippleScale; }
    // The drawing setting as the running recording follows it.
    bool currentDrawingAnnotationsEnabled() const { return m_snapshot.drawingAnnotationsEnabled; }

    // Read-only views used by the shell, the overlays and tests.
    StreamOutput* currentStreamOutput() const { return m_capture->streamOutput().get(); }
    std::optional<QString> currentOutputURL() const;
    const std::optional<ContentInfo>& contentInfo() const { return m_currentContentInfo; }
    QRectF recordingBounds() const { return m_currentRecordingBounds; }
    QSize videoSize() const { return {m_currentVideoWidth, m_currentVideoHeight}; }
    QSize captureSize() const { return {m_currentCaptureWidth, m_currentCaptureHeight}; }
    QSize feedSize() const { return {m_currentFeedWidth, m_currentFeedHeight}; }
    CountdownOverlayWindow* activeCountdownWindow() const { return m_countdownWindow; }
    // The running recording's capture objects (empty between recordings) and its window tracking.
    const RecordingCapture& recordingCapture() const { return *m_capture; }
    const RecordedWindowTracker& recordedWindowTracker() const { return *m_windowTracker; }
    RecordedWindowTracker& recordedWindowTracker() { return *m_windowTracker; }
    // The settings the running recording was started with, as live changes have since updated them.
    const RecordingSettingsSnapshot& settingsSnapshot() const { return m_snapshot; }
    // The camera bubble of the running recording as the overlay settings show or hide it.
    const CameraBubbleVisibility& cameraBubbleVisibility() const { return m_cameraBubble; }
    CountdownOverlayWindow* activeUnpauseCountdownWindow() const { return m_unpauseCountdownWindow; }

    // --- Control entry points (main thread; none reports to its caller) ---
    QCoro::Task<> toggleRecording();
    void cancelPendingStart();
    QCoro::Task<> stopRecording();
    // A recording meant to last `length` of recording time: its files end there, however late the
    // main loop gets to the stop (the writers leave out what they receive after it). Returns how
    // long from now to ask for the stop so that its closing fade ends there.
    std::chrono::milliseconds endRecordingAt(std::chrono::milliseconds length);
    void togglePause();
    QCoro::Task<> cancelRecording();
    void cancelCountdown();
    QCoro::Task<bool> stopForTermination();

    QCoro::Task<> startRecording();
    QCoro::Task<> restartRecording();

    void pauseRecording();
    void resumeRecording();
    void startUnpauseCountdown();
    void cancelUnpauseCountdown();

    // --- Hand-off and actions on a finished recording ---
    void startTranscription(const QString& compositeURL, const std::optional<QString>& micAudioURL);
    // At launch: the transcriptions an earlier run handed over but ended before (their notes in
    // the recordings folders of the storage settings) are made now, or said to be lost. Only the
    // one instance of the program does this.
    void resumeInterruptedTranscriptions();
    // Writes the note of a transcription due for a recording (with the recording's settings), which
    // the attempt removes when it ends and a launch takes up when it is still there.
    void notePendingTranscription(const QString& compositeURL, const std::optional<QString>& micAudioURL);
    void resumeInterruptedTranscriptions(const QStringList& recordingsFolders);
    void openReviewEditor(const QString& compositeURL, const std::optional<QString>& eventsURL, double duration);
    QCoro::Task<> autoUploadIfNeeded(const QString& compositeURL, const std::vector<FeedFile>& feeds,
                                     const std::optional<QString>& eventsURL,
                                     const std::optional<QString>& streamedUploadId,
                                     const std::optional<QString>& transcriptLocale);
    bool shouldAutoUpload() const;
    void discardRecording(const QString& compositeURL);
    // Queues the edit as an upload carrying it or as a local bake; false when it was dropped.
    QCoro::Task<bool> applyEdits(const QString& compositeURL, const std::optional<QString>& eventsURL,
                                 const UploadEditPayload& payload);
    // The apply handler of an editor of that recording: completes the edit from the event log and
    // the settings, queues it and answers through the reply.
    EditorApply makeEditorApply(const QString& compositeURL, const std::optional<QString>& eventsURL, QSizeF canvas);
    QCoro::Task<> waitForRemoteMedia(const QString& compositeURL);
    static void uploadRecording(const QString& compositeURL);
    QCoro::Task<RestoreOutcome> restoreCompositeFromRaw(const QString& compositeURL);
    // Restores under way (restoreCompositeFromRaw): a quit waits for them as for an apply.
    static int restoresRunning();
    // Drops the restores under way (a quit that does not wait for them): each stops within a tenth
    // of a second, leaves the edited recording as it is and removes its working files. One already
    // swapping its checked files in is past dropping and finishes. The dropped recordings' file
    // names, in order.
    static QStringList dropRestores();
    // The composite uploaded while it is written (RecordingManagerHandOff.cpp).
    void startStreamingUploadIfNeeded(const std::optional<QString>& outputURL);
    void abortStreamingUpload();
    QCoro::Task<std::optional<QString>> finishStreamingUpload(const QString& compositeURL,
                                                              std::optional<QSizeF> outputDimensions,
                                                              double duration);
    std::optional<int64_t> streamingTailAtStop(const std::optional<QString>& compositeURL) const;
    static std::vector<QString> feedSourceNames(const std::vector<FeedFile>& feeds);

    // --- Capture control used by the session and the overlays ---
    void updateCaptureOutline();
    ZoomTriggerTracker::ZoomCaptureFilter resolveCaptureTarget(const std::optional<ContentInfo>& info) const;
    void handleScreenContentUnavailable(int64_t consecutive, int64_t total);
    void handleEncoderStall(int64_t consecutive, int64_t total, int64_t framesWritten);
    void stopCaptureForTermination();
    // Registered as an exit handler once a recording has files: see RecordingManagerStop.cpp.
    static void registerExitFinish();
    void finishFilesAtExit();

    // The canvas of a recording without the screen: the quality's pixel area at the ratio.
    static QSize noScreenCanvas(RecordingQuality quality, CanvasAspectRatio ratio);
    // The camera-only starting layout for an output of w x h.
    static TransitionAnimator::LayoutState cameraOnlyLayout(double width, double height);

    // The shell's drawing overlay, shown or hidden with the drawing setting while a recording
    // runs (unset: no overlay, the strokes still reach the frames).
    std::function<void(bool visible)> drawingOverlayVisibility;
    // The shell's windows around a recording (outline, drawing overlay), made ahead of the
    // capture on a turn of the main loop early in the start, while the start waits on other
    // threads, rather than on the start's own line when it announces itself.
    std::function<void()> prepareRecordingWindows;
    // The tray program's AppDelegate.presentMenuBarPanel(): the panel comes forward at its kept
    // place when it is not shown. Installed by the tray program's shell; unset: no such program.
    std::function<void()> presentMenuBarPanel;

    // --- Test seams ---
    // Stand-ins for the content picker's selection resolution and the window server's on-screen
    // window list (capture set-up and window tracking); unset: the real ones.
    std::function<void(std::function<void(ScreenFilterResolution)>)> selectionResolverForTesting;
    std::function<std::vector<OnScreenWindowInfo>()> windowListForTesting;
    // Answers in place of the screen stream's start (an error text fails that start), for a
    // display that goes away between the set-up and the start; unset: the stream answers.
    std::function<std::optional<QString>()> streamStartForTesting;
    // How long the quit-time stop may write nothing before it is given up (15 s), how often that
    // is looked at, and stand-ins for the clock and for stopProgress(); unset: the real ones.
    std::chrono::milliseconds terminationStopLimit{15000};
    std::chrono::milliseconds terminationStopLookInterval{1000};
    std::function<StopProgressWatch::Clock::time_point()> terminationClockForTesting;
    std::function<StopProgressWatch::OnDisk()> terminationProgressForTesting;
    // How long termination waits for the screen stream to confirm its stop (1 s), and a stand-in
    // for the clock that wait is read on; unset: the real one.
    std::chrono::milliseconds captureTerminationLimit{1000};
    std::function<StopProgressWatch::Clock::time_point()> captureTerminationClockForTesting;
    // The services of the hand-off (upload queue, editor, transcription); replaced by tests and
    // by the subsystems when they are installed.
    HandOffServices& handOff() { return m_handOff; }
    // The event log that the start set up (until the stop's teardown clears it).
    const RecordingEventLog* eventLogForTesting() const { return m_capture->eventLog(); }
    TransitionAnimator transitionAnimatorSnapshot();
    FrameClock* frameClockForTesting() const { return m_capture->frameClock().get(); }
    const RecordingMicrophone* microphoneForTesting() const { return m_microphone.get(); }
    bool hasFeedWriters() const;

Q_SIGNALS:
    void isRecordingChanged();
    void restoresRunningChanged();
    void isRecordingStartingChanged();
    void isRecordingStoppingChanged();
    void isPausedChanged();
    void isRestartingChanged();
    void lastStartFailureChanged();
    void cameraDroppedAtStartChanged();
    void streamingFinalizeProgressChanged();
    void isUnpauseCountdownActiveChanged();
    void isScreenActiveChanged();
    void captureOutlineChanged();
    void currentRecordingDisplayIDChanged();
    void isTerminatingChanged();
    void currentAreaCaptureRectChanged();
    void captureSizeChanged();
    void videoSizeChanged();
    void feedSizeChanged();
    void isTogglingScreenChanged();
    void hasReportedContentUnavailableChanged();
    void hasReportedEncoderStallChanged();
    void cursorPolishDegradedChanged();
    void currentDrawingAnnotationsEnabledChanged();
    void cursorTrackRecorderChanged();
    void currentCursorGlyphChanged();
    void currentCursorRippleScaleChanged();
    // Internal: the stop chain started by stopRecording has ended; the quit-time race has a result.
    void stopChainFinished();
    void terminationRaceEnded();

private:
    // Published setters: store, then notify only when the value changed.
    void setIsRecording(bool v);
    void setIsRecordingStarting(bool v);
    void setIsRecordingStopping(bool v);
    void setIsPaused(bool v);
    void setIsRestarting(bool v);
    void setLastStartFailure(std::optional<RecordingStartFailure> v);
    void setCameraDroppedAtStart(bool v);
    void setStreamingFinalizeProgress(std::optional<StreamingUploadProgress> v);
    void setIsUnpauseCountdownActive(bool v);
    void setIsScreenActive(bool v);
    void setCaptureOutline(std::optional<CaptureOutline> v);
    void setCurrentRecordingDisplayID(uint32_t v);
    void setCurrentAreaCaptureRect(std::optional<QRectF> v);
    void setIsTogglingScreen(bool v);
    void setHasReportedContentUnavailable(bool v);
    void setHasReportedEncoderStall(bool v);
    // The cursor track recorder discarded (stopped, its track dropped), announced when there was one.
    void discardCursorTrackRecorder();
    // Always recomputes the outline, and hands the bounds to the stream output when there is one.
    void setCurrentRecordingBounds(const QRectF& bounds);
    // A recorded display that changes its rectangle (RandR) moves the recording's bounds with it.
    void followDisplayChanges(ScreenStream& stream);
    // The stream's computer sound lost and back: noted for the event log and the stop.
    void wireSystemAudioLoss(ScreenStream& stream);
    void setIsTerminating(bool v);

    // ===== Session half (RecordingManager.cpp, RecordingManagerStart.cpp, RecordingManagerStop.cpp,
    // RecordingManagerPause.cpp, RecordingManagerRestart.cpp) =====
    // Whether the screen being recorded leaves some of the canvas to the stage.
    bool screenLeavesStageVisible() const;
    // Start set-up (both paths) and its tail; leaves the camera set-up task, when one was made, in
    // m_cameraSetUpTask for the start sequence to wait on.
    QCoro::Task<> takeStartSettings();
    QCoro::Task<bool> startScreenStream();
    QCoro::Task<bool> awaitFramePathReady();
    QCoro::Task<> runStartSetUp(bool screenPath);
    void runStartSetUpTail();
    // The start's checks and logs before and after its set-up.
    bool passStorageGate();
    void logStartSettings();
    void logRecordingStarted();
    // The restart's steps around its set-up (RecordingManagerRestart.cpp).
    void failRestart(const QString& description);
    // A stop or a cancel asked while a restart runs waits for its end (the restart tests no flag
    // once it has begun); false when the controller went meanwhile.
    QCoro::Task<bool> waitForRestartToEnd();
    // The pause asked for during a restart, applied to the restarted recording once it runs.
    void applyPauseAfterRestart();
    // The cancel of a running recording, without the wait for a restart (the restart's own).
    QCoro::Task<> discardRunningRecording();
    // A start cancelled in its first steps: what they built is removed. True when it was.
    bool abandonCancelledStart();
    void discardForRestart();
    void followSourcesAfterRestart();
    QCoro::Task<> runCameraSetUpTask(QPointer<RecordingManager> self, std::shared_ptr<StreamOutput> output);
    void makeFeedWriters(const QString& contextLabel);
    void createEventLog();
    void placeCountdownWindow(CountdownOverlayWindow* window);
    CountdownOverlayWindow* makeCountdownWindow();
    void dismissCountdownWindow(CountdownOverlayWindow*& window);
    void startClockAndTrackers();
    void markRecordingStarted();
    void refreshStorageUsage();
    QCoro::Task<> performStop(std::chrono::steady_clock::time_point startedAt);
    QCoro::Task<bool> awaitCompositeSession();
    // The stop's steps, in order (RecordingManagerStop.cpp).
    struct StopState;
    void closeEventLogAtStop(double recordingTime);
    // Says, at the stop, what sound the recording lost for good.
    void noteSoundLossAtStop(double recordingTime);
    void closeCursorTrackAtStop(double recordingTime);
    void takeStopSnapshot(StopState& stop);
    void releaseAfterFailedStreamStop(const QString& error);
    void recordCompositeOutcome(StopState& stop, StreamOutput& output);
    QCoro::Task<> finishFeeds(StopState& stop);
    void announceStop(const StopState& stop, const QString& markerFolder);
    static bool compositeLeftForRepair(const StopState& stop);
    void noteStopFailure(const QString& reason);
    // The paths the stop hands on, as the user finds them (its files were made through the held
    // folder).
    void giveUserPaths(StopState& stop) const;
    QCoro::Task<> handOffStoppedRecording(const StopState& stop, std::chrono::steady_clock::time_point startedAt);
    void logStartFailure(const CaptureStartError& error);
    double frameClockTime() const;
    void appendMediaEvent(const char* type);
    void clearRecordingFlags();
    void releaseAfterFailedRestart();
    // Releases the composite writer and every feed writer of the recording. With deleteFiles the
    // composite is cancelled and every file they wrote is removed; the composite's path is
    // returned. Without it, the audio feeds are still cancelled (they remove their own partial
    // files) and the other files stay.
    std::optional<QString> releaseWriters(bool deleteFiles);
    // The microphone writer, its level control's session ended (the input volume put back).
    void releaseMicAudioWriter();
    void wireMicAudioWriterRoutes();

    // ===== Capture half: set-up, geometry and wiring (RecordingManagerCapture.cpp) =====
    QCoro::Task<CaptureResult> setUpScreenCapture(std::shared_ptr<ScreenFrameReceiver> receiver);
    QCoro::Task<std::optional<SelectedScreenContent>> makeContentFilter(std::optional<CaptureStartError>* error);
    QCoro::Task<ScreenFilterResolution> resolveSelectionAsync();
    QCoro::Task<CaptureResult> createScreenStream(ContentFilter filter, std::shared_ptr<ScreenFrameReceiver> receiver);
    QCoro::Task<CaptureResult> startStreamCapture();
    void storeCaptureSizes(const CaptureGeometry::Sizes& sizes);
    // The fixed properties of every stream configuration (frame interval, queue depth, cursor,
    // audio); the caller sets the size and any source rectangle.
    void configureStream(ScreenCaptureConfiguration& configuration) const;
    QCoro::Task<std::shared_ptr<StreamOutput>> makeStreamOutput(int width, int height, double frameRate);
    void configureStreamOutputSmoothCursor();
    void resetCursorCaptureState();
    void applyCaptureGeometry(ContentInfo& info, QSize* captureSize, std::optional<QRectF>* sourceRect);
    void degradeSmoothCursorForFilterChange(CursorDegradeDecision::Reason reason);
    void raiseRecordedWindow();
    void wireStreamOutputEvents(const std::shared_ptr<ScreenFrameReceiver>& receiver);
    void wireStreamOutputCallbacks();
    void setInitialLayout(const TransitionAnimator& animator);
    std::shared_ptr<MicAudioWriter> makeMicAudioWriter();
    // Feed writers named after the composite at that path.
    std::shared_ptr<ScreenFeedWriter> makeScreenFeedWriter(const QString& composite, const RecordingBitRates& rates);
    std::shared_ptr<ScreenAlphaFeedWriter> makeScreenAlphaFeedWriter(const QString& composite,
                                                                   const RecordingBitRates& rates,
                                                                   const QString& context);
    // Live stream events and the stream's end (also RecordingManagerCapture.cpp).
    void handleStreamDidStop(const QString& error);
    void handleCompositeWriteFailed(int error);
    QCoro::Task<> handleScreenStreamLost();
    // Window tracking while recording (bounds, replacement, closing, full screen) is its own
    // class, made with the controller; it sees the controller's state through its host.
    std::unique_ptr<RecordedWindowTracker> m_windowTracker;
    RecordedWindowTracker::Host windowTrackerHost();

    // ===== The frame clock's tick (RecordingManagerTick.cpp); runs on the clock's thread =====
    // The session's side of each tick of the capture pipeline: its live layout and bubble.
    std::optional<CapturePipeline::Scene> sceneForTick(double t) override;

    // ===== Teardown and smooth-cursor degradation (RecordingManagerTeardown.cpp) =====
    // The stream's stop error, or nothing.
    QCoro::Task<std::optional<QString>> tearDownCapture();
    void tearDownAfterFailedStart();
    void degradeSmoothCursor(CursorDegradeDecision::Reason reason, std::optional<double> at);
    // The stream as a smooth-cursor degrade finds it now.
    SmoothCursorDegradation::StreamState smoothCursorStreamState() const;

    // ===== Sources: microphone, camera, cursor, drawing, settings observation (RecordingManagerSources.cpp) =====
    std::unique_ptr<RecordingMicrophone> startMicrophone();
    void handleMicDeviceChanged(const MicDeviceChanged& message);
    void rebuildMicrophone(const QString& reason);
    void startAudioSettingsObservation(const std::shared_ptr<StreamOutput>& output);
    void applyAudioSettings(const std::shared_ptr<StreamOutput>& output);
    QCoro::Task<bool> setUpCameraOverlay(std::shared_ptr<StreamOutput> output);
    void applyCameraOverlayVisibility(const std::shared_ptr<StreamOutput>& output);
    void handleCameraLost(const std::shared_ptr<StreamOutput>& output);
    QCoro::Task<> setUpCursorEffects(std::shared_ptr<StreamOutput> output);
    void setUpDrawingAnnotations(const std::shared_ptr<StreamOutput>& output);
    void setUpCursorTrackRecorder(const CursorCaptureMode& mode, FrameClock& clock);

    // ===== Event log facts and layout (RecordingManagerLayout.cpp) =====
    void logRecordingSetup();
    void logLayoutEvent(std::optional<double> timing, std::optional<double> transitionDuration = std::nullopt,
                        std::optional<QString> easing = std::nullopt, bool unframed = false);
    // The current layout for the event log: screen and camera slots by the present state.
    TransitionAnimator::LayoutState currentLayoutState();

    // ===== Properties (one set for both halves) =====
    bool m_isRecording = false;
    bool m_isRecordingStarting = false;
    bool m_isRecordingStopping = false;
    bool m_isPaused = false;
    bool m_isRestarting = false;
    std::optional<RecordingStartFailure> m_lastStartFailure;
    std::optional<QString> m_lastRecordingFailure;
    std::optional<QString> m_lastRecordingSoundLoss;
    bool m_reportedByCommand = false;
    // The system's error that stopped the composite's writes (a full or read-only disk, the file
    // size limit), when one did: what the stop names as the cause of what it could not finish.
    std::optional<int> m_compositeWriteError;
    // The composite the interruption marker names, while the recording runs: each layout event
    // rewrites the marker with the layouts so far.
    std::optional<QString> m_markedComposite;
    // The composite the last recording left on disk, finished or for the next launch to finish.
    std::optional<QString> m_lastRecordingKeptComposite;
    RecordingSoundLoss m_soundLoss;
    double m_lastRecordingLength = 0;
    // The camera stopped for good during this recording: its bubble stays hidden.
    bool m_cameraLost = false;
    bool m_cameraDroppedAtStart = false;
    // The objects the running recording is captured and written with (empty between recordings).
    const std::unique_ptr<RecordingCapture> m_capture = std::make_unique<RecordingCapture>();
    // The recordings folder the running recording's files are made in, held open from the
    // start until its stop has handed them on.
    std::shared_ptr<RecordingFolder> m_recordingFolder;
    std::optional<ContentFilter> m_lastContentFilter;
    std::optional<QRectF> m_currentAreaCaptureRect;
    std::optional<StreamingUploadProgress> m_streamingFinalizeProgress;
    std::optional<QString> m_streamingFinalizeURL;
    // The streaming upload of the running recording, shared with the composite writer's byte hook.
    const std::shared_ptr<StreamingUploadSlot> m_streamingUploadSession = std::make_shared<StreamingUploadSlot>();
    QCoro::Task<> runStreamingUploadStart(QString folderHashedId, QString outputURL);
    QCoro::Task<> watchStreamedUploadSettle(QString compositeURL);
    // Settings-following work of a recording: connections to the settings store that end with it.
    std::vector<QMetaObject::Connection> m_overlaySettingsTask;
    std::vector<QMetaObject::Connection> m_cursorEffectsSettingsTask;
    std::vector<QMetaObject::Connection> m_audioSettingsTask;
    std::vector<QMetaObject::Connection> m_drawingAnnotationsSettingsTask;
    CountdownOverlayWindow* m_countdownWindow = nullptr;
    CountdownOverlayWindow* m_unpauseCountdownWindow = nullptr;
    bool m_isUnpauseCountdownActive = false;
    // The settings this recording runs with, taken when it starts or restarts.
    RecordingSettingsSnapshot m_snapshot;
    std::unique_ptr<RecordingMicrophone> m_microphone;
    std::shared_ptr<MicAudioWriter> m_micAudioWriter;
    std::shared_ptr<StageBackgroundRenderer> m_gradientRenderer;
    PoolTask<void> m_stageWarmUp;  // the stage's first render, made during the start's set-up
    std::optional<CapturedGlyph> m_currentCursorGlyph;
    CursorSolverParams m_currentCursorSolverParams;
    std::optional<double> m_currentCursorRippleScale;
    SmoothCursorDegradation m_smoothCursor;
    // Atomic: the frame clock's tick reads it on its own thread (RecordingManagerTick.cpp).
    std::atomic<bool> m_isScreenActive{true};
    MessageObservation m_screenContentUnavailableToken;
    MessageObservation m_encoderStallToken;
    MessageObservation m_micDeviceChangedToken;
    bool m_hasReportedContentUnavailable = false;
    bool m_hasReportedEncoderStall = false;
    // Frame-clock ticks skipped because the clock fell far behind (set on the clock's thread).
    std::shared_ptr<std::atomic<int64_t>> m_skippedFrameClockTicks = std::make_shared<std::atomic<int64_t>>(0);
    QRectF m_currentRecordingBounds;
    std::optional<ContentInfo> m_currentContentInfo;
    std::optional<CaptureOutline> m_captureOutline;
    int m_currentVideoWidth = 1920;
    int m_currentVideoHeight = 1080;
    int m_currentCaptureWidth = 1920;
    int m_currentCaptureHeight = 1080;
    int m_currentFeedWidth = 1920;
    int m_currentFeedHeight = 1080;
    std::optional<double> m_openFullscreenSegmentStart;
    uint32_t m_currentRecordingDisplayID = 0;
    Logger m_logger;
    bool m_isTerminating = false;
    // A stop chain started by stopRecording runs (it signals stopChainFinished when it ends).
    bool m_stopTaskRunning = false;
    // The recording time where a timed recording ends (endRecordingAt), in seconds.
    std::optional<double> m_timedEnd;
    bool m_isTogglingScreen = false;
    // Guards the live layout between the main thread and the frame clock's tick.
    std::mutex m_transitionLock;
    TransitionAnimator m_transitionAnimator;
    std::optional<double> m_transitionStartTime;
    // The camera bubble's settings (the tick reads them) and fades.
    CameraBubbleVisibility m_cameraBubble;

    HandOffServices m_handOff;
    // Set while a start runs, from its first step: a second start is refused until it ends.
    bool m_startInProgress = false;
    // A stop or cancel reached that start before it published isRecordingStarting: it gives up at
    // its next step.
    bool m_startCancelled = false;
    // Pause or resume asked while a restart runs (absent: neither): the restarted recording begins
    // unpaused, then takes it.
    std::optional<bool> m_pauseAfterRestart;
    // Quit: the application's about-to-quit signal stops the capture stream while recording.
    QMetaObject::Connection m_willTerminateConnection;
    // The running unpause countdown's generation: a countdown that was cancelled finds it changed.
    uint64_t m_unpauseCountdownGeneration = 0;
    std::unique_ptr<QCoro::Task<>> m_cameraSetUpTask;

    // --- sources ---
    // The recording bounds, primary screen height and display scale for the stream output.
    void handOverRecordingBounds(StreamOutput& output, bool trace);

    // ===== Live control and notices (RecordingManagerLive.cpp) =====
public:
    // The banner of the last recording that stopped because its window closed.
    WindowClosedBanner* windowClosedBanner() const { return m_windowClosedBanner.get(); }
    // Shows that banner on the display that was recorded (after the stop has finished).
    void showWindowClosedBanner(uint32_t displayID);
    // Switches the screen off (the stream runs on through the half-second fade, then goes) or on
    // again (a new stream and receiver). Ignored while not recording, restarting or switching.
    QCoro::Task<> toggleScreen();
    bool isTogglingScreenNow() const { return m_isTogglingScreen; }
    // How long the stream outlives a switch-off.
    std::chrono::milliseconds screenTeardownDelay{500};

private:
    void disableScreen();
    QCoro::Task<> enableScreen();
    void tearDownScreenAfterDisable(uint64_t generation);
    // Stops a stream that is being replaced, its stop handler cleared first so its end is not
    // taken for the loss of the new one.
    static void retireScreenStream(std::unique_ptr<ScreenStream> oldStream,
                                   const std::shared_ptr<ScreenFrameReceiver>& oldReceiver);
    // The pending teardown of a switch-off: a switch-on moves the generation on, which cancels it.
    std::unique_ptr<QTimer> m_screenTeardownTask;
    uint64_t m_screenTeardownGeneration = 0;
    // The recording's notices read the recorded display and the camera drop from this session.
    void installNoticeSession();
    std::shared_ptr<WindowClosedBanner> m_windowClosedBanner;  // shared: the type stays incomplete here
};

}  // namespace orvel
