// The recording session: its state, construction, and the control entry points.
#include "recording/RecordingManager.h"
#include "recording/RecordingFolder.h"
#include "recording/RecordedWindowTracker.h"
#include "recording/RecordingEventFacts.h"

#include "audio/AudioFeedWriter.h"
#include "feeds/CameraFeedWriter.h"
#include "capture/FrameClock.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicrophoneCapture.h"
#include "feeds/ScreenAlphaFeedWriter.h"
#include "feeds/ScreenFeedWriter.h"
#include "capture/FullscreenRecoveryTracker.h"
#include "capture/RecordingInterruptionMarker.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "core/RecordingDurationTracker.h"
#include "core/SettingsManager.h"
#include "cursor/CursorTrackRecorder.h"
#include "cursor/RecordingEventLog.h"
#include "overlays/CountdownOverlayWindow.h"
#include "platform/MainThread.h"
#include "platform/capture/ScreenStream.h"
#include "stage/StageBackgroundRenderer.h"
#include "telemetry/ProductionLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <cmath>

namespace orvel {

double StreamingUploadProgress::fraction() const
{
    if (totalBytes <= 0)
        return 0;
    const double f = double(sentBytes) / double(totalBytes);
    if (std::isnan(f))
        return 0;
    return std::clamp(f, 0.0, 1.0);
}

int64_t StreamingUploadProgress::remainingBytes() const
{
    const int64_t r = totalBytes - sentBytes;
    return r > 0 ? r : 0;
}

RecordingManager& RecordingManager::shared()
{
    // Constructed once on first use and never destroyed: observers and the quit path may read it
    // until the process ends.
    static RecordingManager* instance = [] {
        auto* manager = new RecordingManager;
        manager->installNoticeSession();
        return manager;
    }();
    return *instance;
}

namespace {

// The stop of a window recording whose window is gone, then its notice on that display.
QCoro::Task<> stopForClosedWindow(QPointer<RecordingManager> self, uint32_t displayID)
{
    if (!self)
        co_return;
    co_await self->stopRecording();
    if (self)
        self->showWindowClosedBanner(displayID);
}

} // namespace

RecordedWindowTracker::Host RecordingManager::windowTrackerHost()
{
    return RecordedWindowTracker::Host{
        .owner = this,
        .capture = *m_capture,
        .logger = m_logger,
        .snapshot = m_snapshot,
        .contentInfo = m_currentContentInfo,
        .recordingBounds = m_currentRecordingBounds,
        .areaCaptureRect = m_currentAreaCaptureRect,
        .captureWidth = m_currentCaptureWidth,
        .captureHeight = m_currentCaptureHeight,
        .openFullscreenSegmentStart = m_openFullscreenSegmentStart,
        .smoothCursor = m_smoothCursor,
        .isScreenActive = m_isScreenActive,
        .isRecording = m_isRecording,
        .isRecordingStopping = m_isRecordingStopping,
        .recordingDisplayID = m_currentRecordingDisplayID,
        .windowListForTesting = windowListForTesting,
        .setRecordingBounds = [this](const QRectF& bounds) { setCurrentRecordingBounds(bounds); },
        .updateCaptureOutline = [this] { updateCaptureOutline(); },
        .degradeSmoothCursorForFilterChange =
            [this](CursorDegradeDecision::Reason reason) { degradeSmoothCursorForFilterChange(reason); },
        .configureStream = [this](ScreenCaptureConfiguration& configuration) { configureStream(configuration); },
        .logLayoutEvent = [this](double time, bool unframed) { logLayoutEvent(time, std::nullopt, std::nullopt, unframed); },
        .frameClockTime = [this] { return frameClockTime(); },
        .stopForClosedWindow = [this](uint32_t displayID) { stopForClosedWindow(QPointer<RecordingManager>(this), displayID); },
    };
}

RecordingManager::RecordingManager(QObject* parent)
    : QObject(parent)
    , m_logger(makeLogger(QStringLiteral("Recording")))
{
    m_windowTracker = std::make_unique<RecordedWindowTracker>(windowTrackerHost());
    m_snapshot.transcriptionLocale = SettingsManager::shared().teleprompterSpeechLocale();
    // The quit: while recording, stop the capture stream (waiting at most 1 s) before the process
    // goes. Runs on the main thread, which posts it.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QPointer<RecordingManager> self(this);
        m_willTerminateConnection = connect(app, &QCoreApplication::aboutToQuit, this, [self] {
            if (self)
                self->stopCaptureForTermination();
        });
    }

    // The watchdogs are observed for the life of the process; their handlers act on the current
    // recording's report flags.
    QPointer<RecordingManager> self(this);
    m_screenContentUnavailableToken = MessageObservation(
        MessageCenter::defaultCenter().observe<ScreenContentUnavailable>([self](const ScreenContentUnavailable& m) {
            if (self)
                self->handleScreenContentUnavailable(m.consecutiveBlankFrames, m.totalBlankFrames);
        }));
    m_encoderStallToken = MessageObservation(
        MessageCenter::defaultCenter().observe<VideoEncoderStallDetected>([self](const VideoEncoderStallDetected& m) {
            if (self)
                self->handleEncoderStall(m.consecutiveDroppedTicks, m.totalDroppedTicks, m.framesWritten);
        }));
}

RecordingManager::~RecordingManager()
{
    // Only test instances are destroyed; release what a recording left running before members go.
    m_capture->stopRunning();
    m_microphone.reset();
    // A streaming upload still running would outlive its recording: end it (and its upload).
    abortStreamingUpload();
    delete m_countdownWindow;
    delete m_unpauseCountdownWindow;
}

std::optional<QString> RecordingManager::currentOutputURL() const
{
    if (!m_capture->streamOutput() || m_capture->streamOutput()->outputURL().isEmpty())
        return std::nullopt;
    // Made through the held folder; said where the user finds it.
    const QString url = m_capture->streamOutput()->outputURL();
    return m_recordingFolder ? m_recordingFolder->userPath(url) : url;
}

bool RecordingManager::hasFeedWriters() const
{
    return m_capture->hasFeedWriters();
}

TransitionAnimator RecordingManager::transitionAnimatorSnapshot()
{
    std::lock_guard lock(m_transitionLock);
    return m_transitionAnimator;
}

// --- Published setters ---

#define ORVEL_PUBLISHED_SETTER(Setter, member, signal) \
    void RecordingManager::Setter(decltype(member) v)  \
    {                                                  \
        if (member == v)                               \
            return;                                    \
        member = v;                                    \
        Q_EMIT signal();                               \
    }

ORVEL_PUBLISHED_SETTER(setIsRecording, m_isRecording, isRecordingChanged)
ORVEL_PUBLISHED_SETTER(setIsRecordingStarting, m_isRecordingStarting, isRecordingStartingChanged)
ORVEL_PUBLISHED_SETTER(setIsRecordingStopping, m_isRecordingStopping, isRecordingStoppingChanged)
ORVEL_PUBLISHED_SETTER(setIsPaused, m_isPaused, isPausedChanged)
ORVEL_PUBLISHED_SETTER(setIsRestarting, m_isRestarting, isRestartingChanged)
ORVEL_PUBLISHED_SETTER(setLastStartFailure, m_lastStartFailure, lastStartFailureChanged)
ORVEL_PUBLISHED_SETTER(setCameraDroppedAtStart, m_cameraDroppedAtStart, cameraDroppedAtStartChanged)
ORVEL_PUBLISHED_SETTER(setStreamingFinalizeProgress, m_streamingFinalizeProgress, streamingFinalizeProgressChanged)
ORVEL_PUBLISHED_SETTER(setIsUnpauseCountdownActive, m_isUnpauseCountdownActive, isUnpauseCountdownActiveChanged)
// Written out: m_isScreenActive is atomic (the frame clock's tick reads it on its own thread).
void RecordingManager::setIsScreenActive(bool v)
{
    if (m_isScreenActive == v)
        return;
    m_isScreenActive = v;
    Q_EMIT isScreenActiveChanged();
}
ORVEL_PUBLISHED_SETTER(setCaptureOutline, m_captureOutline, captureOutlineChanged)
ORVEL_PUBLISHED_SETTER(setCurrentRecordingDisplayID, m_currentRecordingDisplayID, currentRecordingDisplayIDChanged)
ORVEL_PUBLISHED_SETTER(setIsTerminating, m_isTerminating, isTerminatingChanged)

#undef ORVEL_PUBLISHED_SETTER

void RecordingManager::setCurrentRecordingBounds(const QRectF& bounds)
{
    m_currentRecordingBounds = bounds;
    updateCaptureOutline();
    if (m_capture->streamOutput())
        handOverRecordingBounds(*m_capture->streamOutput(), false);
}

// --- Control entry points ---

QCoro::Task<> RecordingManager::toggleRecording()
{
    if (isStartPending()) {
        cancelPendingStart();
        co_return;
    }
    // Between a restart's cancel and its new start nothing records, but the user stops a recording.
    if (m_isRecording || m_isRestarting)
        co_await stopRecording();
    else
        co_await startRecording();
}

void RecordingManager::cancelPendingStart()
{
    if (!isStartPending())
        return;
    if (!m_isRecordingStarting) {
        // The start is in a step that waits on other threads (the storage check, the screen's
        // set-up): it gives up, and removes what it built, when that step returns.
        m_startCancelled = true;
        return;
    }
    if (m_countdownWindow && m_countdownWindow->countdownState().isActive())
        m_countdownWindow->countdownState().finish();
    dismissCountdownWindow(m_countdownWindow);
    setIsRecordingStarting(false);
    tearDownAfterFailedStart();
}

QCoro::Task<> RecordingManager::stopRecording()
{
    if (m_isUnpauseCountdownActive)
        cancelUnpauseCountdown();
    QPointer<RecordingManager> self(this);
    // A restart tests no flag once it has begun: a stop chain run beside its set-up tore down a
    // recording that was still being built (a stream not yet running, writers not yet writing:
    // an empty composite). The stop waits for the restart to end, then stops what it left
    // running; a restart that failed has left nothing to stop.
    if (m_isRestarting) {
        // Named: GCC 12 destroys the temporaries of a co_await in a condition twice.
        QCoro::Task<bool> restartEnded = waitForRestartToEnd();
        if (!co_await std::move(restartEnded))
            co_return;
    }
    if (!m_isRecording || m_isRecordingStopping)
        co_return;
    setIsRecordingStopping(true);
    const auto startedAt = std::chrono::steady_clock::now();
    m_stopTaskRunning = true;
    co_await performStop(startedAt);
    if (!self)
        co_return;
    m_stopTaskRunning = false;
    Q_EMIT stopChainFinished();
}

QCoro::Task<bool> RecordingManager::waitForRestartToEnd()
{
    QPointer<RecordingManager> self(this);
    while (self && self->m_isRestarting) {
        co_await qCoro(this, &RecordingManager::isRestartingChanged);
        // The restart clears its flag before its last steps (the start announcement, the pause
        // asked meanwhile, or the failure's release and message): those run before the caller.
        if (self)
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    co_return bool(self);
}

void RecordingManager::togglePause()
{
    if (m_isUnpauseCountdownActive) {
        cancelUnpauseCountdown();
        return;
    }
    if (m_isRestarting) {
        // Against what the user sees: the old recording's pause until the restart drops it.
        m_pauseAfterRestart = !m_pauseAfterRestart.value_or(m_isPaused);
        return;
    }
    if (!m_isPaused) {
        pauseRecording();
        return;
    }
    if (SettingsManager::shared().countdownDuration() == CountdownDuration::off)
        resumeRecording();
    else
        startUnpauseCountdown();
}

void RecordingManager::cancelCountdown()
{
    if (m_isRecordingStarting && !m_isRecording) {
        cancelPendingStart();
        return;
    }
    if (m_isUnpauseCountdownActive)
        cancelUnpauseCountdown();
}

void RecordingManager::clearRecordingFlags()
{
    setIsRecording(false);
    setIsRecordingStopping(false);
    setIsPaused(false);
    m_timedEnd.reset();
    RecordingDurationTracker::shared().reset();
}

QCoro::Task<> RecordingManager::cancelRecording()
{
    if (isStartPending()) {
        cancelPendingStart();
        co_return;
    }
    // As a stop does: a cancel run beside a restart's set-up tore down what the restart was still
    // building (its stream asked to stop before the restart started it). The cancel waits for the
    // restart to end, then discards the recording it left running.
    if (m_isRestarting) {
        QCoro::Task<bool> restartEnded = waitForRestartToEnd();
        if (!co_await std::move(restartEnded))
            co_return;
    }
    co_await discardRunningRecording();
}

QCoro::Task<> RecordingManager::discardRunningRecording()
{
    if (m_isUnpauseCountdownActive)
        cancelUnpauseCountdown();
    if (!m_isRecording || m_isRecordingStopping)
        co_return;
    setIsRecordingStopping(true);

    QPointer<RecordingManager> self(this);
    const std::optional<QString> teardownError = co_await tearDownCapture();
    if (!self)
        co_return;
    const QString folder = BundleInfo::applicationSupportDirectory();
    if (teardownError) {
        // Nothing is deleted: the files stay on disk as they are.
        clearRecordingFlags();
        MessageCenter::defaultCenter().post(RecordingDidStop{std::nullopt, true});
        RecordingInterruptionMarker::clear(folder);
        m_logger.error(QStringLiteral("Failed to cancel recording: %1").arg(*teardownError));
        ProductionLog::shared().log(QStringLiteral("Recording"), QStringLiteral("cancel failed: %1").arg(*teardownError));
        co_return;
    }

    abortStreamingUpload();
    const std::optional<QString> compositeURL = releaseWriters(true);
    m_lastContentFilter.reset();
    if (compositeURL) {
        m_logger.info(QStringLiteral("Deleted cancelled recording: %1").arg(QFileInfo(*compositeURL).fileName()));
    }

    clearRecordingFlags();
    MessageCenter::defaultCenter().post(RecordingDidStop{std::nullopt, true});
    RecordingInterruptionMarker::clear(folder);
    m_logger.info(QStringLiteral("Recording cancelled and discarded"));
    ProductionLog::shared().log(QStringLiteral("Recording"),
                                QStringLiteral("cancelled %1")
                                    .arg(compositeURL ? QFileInfo(*compositeURL).fileName() : QStringLiteral("none")));
}

QCoro::Task<bool> RecordingManager::stopForTermination()
{
    setIsTerminating(true);
    QPointer<RecordingManager> self(this);

    // The race: whichever comes first, the stop's end or the limit, settles the result once.
    auto result = std::make_shared<std::optional<bool>>();
    auto settle = [self, result](bool value) {
        if (*result)
            return;
        *result = value;
        if (self)
            Q_EMIT self->terminationRaceEnded();
    };
    // The limit is judged by what the stop writes, not by the wall clock: under load or on a slow
    // disk a stop may need longer than the limit and still finish, while one that writes nothing
    // for the limit is given up (the next launch repairs what it left).
    std::function<StopProgressWatch::Clock::time_point()> clock = terminationClockForTesting;
    if (!clock)
        clock = [] { return StopProgressWatch::Clock::now(); };
    std::function<StopProgressWatch::OnDisk()> progress = terminationProgressForTesting;
    if (!progress)
        progress = [this] { return stopProgress(); };
    auto watch = std::make_shared<StopProgressWatch>(terminationStopLimit, clock(), progress());
    auto* limit = new QTimer(this);
    limit->setTimerType(Qt::PreciseTimer);
    connect(limit, &QTimer::timeout, this, [settle, watch, clock, progress] {
        if (watch->stuck(clock(), progress()))
            settle(false);
    });
    limit->start(terminationStopLookInterval);

    [](QPointer<RecordingManager> self, std::function<void(bool)> settle) -> QCoro::Task<> {
        if (self) {
            if (self->m_stopTaskRunning)
                co_await qCoro(self.data(), &RecordingManager::stopChainFinished);
            else
                co_await self->stopRecording();
        }
        settle(true);
    }(self, settle);

    if (!*result)
        co_await qCoro(this, &RecordingManager::terminationRaceEnded);
    limit->stop();
    limit->deleteLater();
    const bool finished = result->value_or(false);
    if (!finished) {
        const double seconds = std::chrono::duration<double>(terminationStopLimit).count();
        ProductionLog::shared().log(QStringLiteral("Recording"),
                                    QStringLiteral("terminate-time stop exceeded %1 seconds — launch recovery will "
                                                   "repair the recording")
                                        .arg(seconds, 0, 'f', 1));
    }
    co_return finished;
}

void RecordingManager::releaseMicAudioWriter()
{
    // The input volume stays as the level control left it (only the stop ends the session, for
    // its report); the next start begins a session of its own.
    m_micAudioWriter.reset();
    m_capture->pipeline().setMicAudioWriter(nullptr);
}

std::optional<QString> RecordingManager::releaseWriters(bool deleteFiles)
{
    releaseMicAudioWriter();
    return m_capture->releaseWriters(deleteFiles);
}

void RecordingManager::wireMicAudioWriterRoutes()
{
    m_capture->pipeline().setMicAudioWriter(m_micAudioWriter);
    if (!m_micAudioWriter)
        return;
    QPointer<RecordingManager> self(this);
    m_micAudioWriter->onProcessedSample = [self](const SampleBuffer& b) {
        if (self)
            self->m_capture->pipeline().routeProcessedMicSample(b);
    };
    m_micAudioWriter->onRawSample = [self](const SampleBuffer& b) {
        if (self)
            self->m_capture->pipeline().routeRawMicSample(b);
    };
    // Silence fills a hole in the microphone's audio in every form: the event log says where.
    m_micAudioWriter->onGap = [self](int64_t startFrame, int64_t frameCount) {
        runOnMain([self, startFrame, frameCount] {
            RecordingEventFacts::appendAudioGap(self ? self->m_capture->eventLog() : nullptr, true,
                                                double(startFrame) / 48000.0, double(frameCount) / 48000.0,
                                                QStringLiteral("the microphone delivered nothing"));
        });
    };
}

double RecordingManager::frameClockTime() const
{
    return m_capture->frameClockTime();
}

void RecordingManager::appendMediaEvent(const char* type)
{
    if (m_capture->eventLog())
        m_capture->eventLog()->mediaEvents.push_back({frameClockTime(), type});
}

}  // namespace orvel
