// Capture set-up, geometry, stream wiring, live stream events and watchdogs: the capture half of
// the recording controller.
#include "recording/RecordingManager.h"
#include "recording/RecordingFolder.h"
#include "recording/RecordedWindowTracker.h"
#include "recording/RecordingEventFacts.h"

#include "capture/FrameClock.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicLevelController.h"
#include "audio/MicrophoneLevelTracker.h"
#include "feeds/ScreenAlphaFeedWriter.h"
#include "feeds/ScreenFeedWriter.h"
#include "camera/CameraVideoCapture.h"
#include "capture/ContentPickerManager.h"
#include "capture/RecordingInterruptionMarker.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "core/RecordingDurationTracker.h"
#include "cursor/CursorTrackRecorder.h"
#include "cursor/RecordingEventLog.h"
#include "library/RecordingsManager.h"
#include "library/StorageManager.h"
#include "platform/AwaitCallback.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "platform/capture/CaptureBackendLoader.h"
#include "platform/capture/CaptureNotices.h"
#include "platform/capture/ShareableContent.h"
#include "platform/x11/WindowActivation.h"
#include "telemetry/ProductionLog.h"
#include "telemetry/crash/CrashReporter.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <coroutine>
#include <cstdlib>
#include <utility>
#include <cstring>
#include <semaphore>

namespace orvel {

namespace {

// Debug traces: composed for diagnostics, written only by debug builds.
void trace(const Logger& log, const QString& text)
{
    if (BundleInfo::isDebugBuild())
        log.debug(text);
}

QString rectText(const QRectF& r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}


}  // namespace

// ===== Screen capture set-up =====

QCoro::Task<CaptureResult> RecordingManager::setUpScreenCapture(std::shared_ptr<ScreenFrameReceiver> receiver)
{
    m_logger.info(QStringLiteral("Setting up screen capture..."));
    std::optional<CaptureStartError> error;
    const std::optional<SelectedScreenContent> selected = co_await makeContentFilter(&error);
    if (!selected)
        co_return error;
    m_lastContentFilter = selected->filter;
    setCurrentAreaCaptureRect(selected->areaRect);
    co_return co_await createScreenStream(selected->filter, std::move(receiver));
}

QCoro::Task<ScreenFilterResolution> RecordingManager::resolveSelectionAsync()
{
    AwaitCallback<ScreenFilterResolution>::Starter start = selectionResolverForTesting;
    if (!start) {
        start = [](std::function<void(ScreenFilterResolution)> done) {
            ContentPickerManager::shared().resolveSelection(std::move(done));
        };
    }
    // A named awaiter: this compiler mishandles temporaries with destructors inside co_await.
    AwaitCallback<ScreenFilterResolution> resolved(std::move(start));
    co_return co_await resolved;
}

QCoro::Task<std::optional<SelectedScreenContent>> RecordingManager::makeContentFilter(std::optional<CaptureStartError>* error)
{
    using Kind = ScreenFilterResolution::Kind;
    // The failure is recorded before it is announced: the messages' observers read it.
    auto permissionFailure = [this, error] {
        setLastStartFailure(RecordingStartFailure::screenPermissionBroken);
        const bool previouslyGranted
            = UserDefaults::standard().boolValue("hasEverHeldScreenPermission").value_or(false);
        MessageCenter::defaultCenter().post(RecordingBlockedByPermission{previouslyGranted});
        if (error)
            *error = CaptureStartError{RecordingError::screenPermissionBroken, {}};
    };
    // A result said to carry a filter but without one counts as a transient failure.
    auto carries = [](const ScreenFilterResolution& r) {
        return (r.kind == Kind::ok || r.kind == Kind::targetGone) && r.content.has_value();
    };
    auto reasonOf = [](const ScreenFilterResolution& r) {
        return r.kind == Kind::transientFailure || !r.message.isEmpty() ? r.message
                                                                        : QStringLiteral("no content filter");
    };

    const ScreenFilterResolution first = co_await resolveSelectionAsync();
    if (first.kind == Kind::permissionBroken) {
        permissionFailure();
        co_return std::nullopt;
    }
    // A chosen window or display that is gone: the picker's filter of the fallback display is
    // recorded, without a log.
    if (carries(first)) {
        if (first.kind == Kind::ok)
            m_logger.info(QStringLiteral("Content filter built from panel screen-source selection"));
        co_return first.content;
    }

    const QString firstReason = reasonOf(first);
    trace(m_logger, QStringLiteral("Direct filter transient failure (%1) — retrying once").arg(firstReason));
    const ScreenFilterResolution retry = co_await resolveSelectionAsync();
    if (retry.kind == Kind::permissionBroken) {
        permissionFailure();
        co_return std::nullopt;
    }
    if (carries(retry))
        co_return retry.content;

    const QString retryReason = reasonOf(retry);
    setLastStartFailure(RecordingStartFailure::screenCaptureFailed);
    MessageCenter::defaultCenter().post(RecordingStartCaptureFailed{retryReason});
    CrashReporter::shared().captureMessage(
        QStringLiteral("Recording start failed — screen capture unavailable after retry"), ReporterLevel::warning,
        nlohmann::json{{"firstReason", firstReason.toStdString()}, {"retryReason", retryReason.toStdString()}});
    if (error)
        *error = CaptureStartError{RecordingError::screenCaptureUnavailable, {}};
    co_return std::nullopt;
}

QCoro::Task<CaptureResult> RecordingManager::createScreenStream(ContentFilter filter,
                                                                std::shared_ptr<ScreenFrameReceiver> receiver)
{
    // Reading the content information of a filter cannot fail on X11.
    ContentInfo info = ContentPickerManager::shared().contentInfo(filter);

    QSize captureSize;
    std::optional<QRectF> sourceRect;
    applyCaptureGeometry(info, &captureSize, &sourceRect);

    ScreenCaptureConfiguration configuration;
    configuration.width = captureSize.width();
    configuration.height = captureSize.height();
    configuration.scalesToFit = true;
    configureStream(configuration);
    if (sourceRect)
        configuration.sourceRect = *sourceRect;

    m_capture->setStreamOutput(co_await makeStreamOutput(m_currentVideoWidth, m_currentVideoHeight, 30));
    configureStreamOutputSmoothCursor();

    // The receiver is the stream's output (held by the stream) and its delegate (held weakly).
    CaptureBackend::Error backendError = CaptureBackend::Error::notAvailable;
    m_capture->setStream(CaptureBackendLoader::shared().makeStream(filter, configuration, &backendError));
    if (!m_capture->stream())
        co_return CaptureStartError{RecordingError::screenCaptureUnavailable, CaptureBackend::errorText(backendError)};
    m_capture->stream()->onScreenFrame = [receiver](const CapturedFrame& frame) { receiver->didOutputScreenFrame(frame); };
    m_capture->stream()->onAudioSample = [receiver](const SampleBuffer& buffer) { receiver->didOutputAudio(buffer); };
    std::weak_ptr<ScreenFrameReceiver> delegate = receiver;
    m_capture->stream()->onStop = [delegate](ScreenStream::Error error) {
        if (auto r = delegate.lock())
            r->didStop(error);
    };
    wireSystemAudioLoss(*m_capture->stream());
    followDisplayChanges(*m_capture->stream());
    // What the capture cannot do for this recording (the desktop beneath our windows unknown).
    CaptureNotices::setHandler([](const QString& text) { ProductionLog::shared().log(QStringLiteral("Recording"), text); });
    if (auto error = m_capture->stream()->addStreamOutput(ScreenStream::OutputType::screen))
        co_return CaptureStartError{std::nullopt, *error};
    if (m_snapshot.includeAudio) {
        if (auto error = m_capture->stream()->addStreamOutput(ScreenStream::OutputType::audio))
            co_return CaptureStartError{std::nullopt, *error};
    }
    m_logger.info(QStringLiteral("Screen capture setup completed (excluding Orvel app windows)"));
    co_return std::nullopt;
}

void RecordingManager::wireSystemAudioLoss(ScreenStream& stream)
{
    // A recording that loses the computer's sound says so in its event log and at its stop,
    // unless the sound comes back (the sound server restarted): then only its hole is a gap.
    QPointer<RecordingManager> self(this);
    stream.onSystemAudioLost = [self](const QString& reason) {
        runOnMain([self, reason] {
            if (!self || self->m_isRecordingStopping)
                return;
            ProductionLog::shared().log(QStringLiteral("Recording"), QStringLiteral("system audio lost: %1").arg(reason));
            if (RecordingEventLog* log = self->m_capture->eventLog())
                log->systemAudioInMix = false;
            self->m_soundLoss.lose(RecordingSoundLoss::Source::systemAudio,
                                   self->m_isRecording ? std::optional(self->frameClockTime()) : std::nullopt);
        });
    };
    stream.onSystemAudioRestored = [self] {
        runOnMain([self] {
            if (!self || self->m_isRecordingStopping)
                return;
            ProductionLog::shared().log(QStringLiteral("Recording"), QStringLiteral("system audio back"));
            // As the set-up has it for a recording with the computer's sound.
            if (RecordingEventLog* log = self->m_capture->eventLog())
                log->systemAudioInMix = self->m_isScreenActive && self->m_snapshot.includeAudio;
            self->m_soundLoss.restore(RecordingSoundLoss::Source::systemAudio);
        });
    };
}

void RecordingManager::followDisplayChanges(ScreenStream& stream)
{
    QPointer<RecordingManager> self(this);
    stream.onDisplayChanged = [self](const QRect& frame) {
        runOnMain([self, frame] {
            // A whole display only: an area keeps its own rectangle, and a window is followed by
            // its own tracker.
            if (!self || !self->m_currentContentInfo || self->m_currentContentInfo->type != RecordingContentType::display
                || self->m_currentAreaCaptureRect)
                return;
            const double scale = self->m_currentContentInfo->scale > 1 ? self->m_currentContentInfo->scale : 1.0;
            const QRectF points(frame.x() / scale, frame.y() / scale, frame.width() / scale, frame.height() / scale);
            // The cursor's clicks, the drawings and the outline are placed by these bounds.
            self->setCurrentRecordingBounds(points);
        });
    };
}

void RecordingManager::configureStream(ScreenCaptureConfiguration& configuration) const
{
    CaptureGeometry::configureStream(configuration, m_snapshot.quality, m_snapshot.includeAudio,
                                     m_smoothCursor.isDrawing());
}

QCoro::Task<CaptureResult> RecordingManager::startStreamCapture()
{
    if (!m_capture->stream())
        co_return CaptureStartError{std::nullopt, CaptureStream::errorText(CaptureStream::Error::notRunning)};
    if (streamStartForTesting)
        if (const std::optional<QString> error = streamStartForTesting())
            co_return CaptureStartError{std::nullopt, *error};
    if (const std::optional<QString> error = m_capture->stream()->startCapture())
        co_return CaptureStartError{std::nullopt, *error};
    co_return std::nullopt;
}

// ===== Capture geometry and cursor capture mode =====

void RecordingManager::storeCaptureSizes(const CaptureGeometry::Sizes& sizes)
{
    // Each pair is announced only when it changed.
    const auto store = [this](QSize size, int& width, int& height, void (RecordingManager::*changed)()) {
        if (width == size.width() && height == size.height())
            return;
        width = size.width();
        height = size.height();
        Q_EMIT(this->*changed)();
    };
    store(sizes.capture, m_currentCaptureWidth, m_currentCaptureHeight, &RecordingManager::captureSizeChanged);
    store(sizes.video, m_currentVideoWidth, m_currentVideoHeight, &RecordingManager::videoSizeChanged);
    store(sizes.feed, m_currentFeedWidth, m_currentFeedHeight, &RecordingManager::feedSizeChanged);
}

void RecordingManager::setCurrentAreaCaptureRect(std::optional<QRectF> v)
{
    if (m_currentAreaCaptureRect == v)
        return;
    m_currentAreaCaptureRect = v;
    Q_EMIT currentAreaCaptureRectChanged();
}

void RecordingManager::setHasReportedContentUnavailable(bool v)
{
    if (m_hasReportedContentUnavailable == v)
        return;
    m_hasReportedContentUnavailable = v;
    Q_EMIT hasReportedContentUnavailableChanged();
}

void RecordingManager::setHasReportedEncoderStall(bool v)
{
    if (m_hasReportedEncoderStall == v)
        return;
    m_hasReportedEncoderStall = v;
    Q_EMIT hasReportedEncoderStallChanged();
}

void RecordingManager::resetCursorCaptureState()
{
    // A glyph has no equality to compare by: every assignment is announced, also of none.
    m_currentCursorGlyph.reset();
    Q_EMIT currentCursorGlyphChanged();
    m_currentCursorSolverParams = CursorSolverParams{};
    const bool wasDegraded = m_smoothCursor.isDegraded();
    m_smoothCursor.reset();
    if (wasDegraded)
        Q_EMIT cursorPolishDegradedChanged();
    if (std::exchange(m_currentCursorRippleScale, std::nullopt))
        Q_EMIT currentCursorRippleScaleChanged();
}

void RecordingManager::applyCaptureGeometry(ContentInfo& info, QSize* captureSize, std::optional<QRectF>* sourceRect)
{
    const CaptureGeometry g = CaptureGeometry::decide(info, m_currentAreaCaptureRect, m_snapshot.quality, m_snapshot.canvasRatio);
    setCurrentAreaCaptureRect(g.areaRect);
    info = g.content;
    m_currentContentInfo = info;
    setCurrentRecordingDisplayID(info.displayID);
    const QSize capture = g.sizes.capture;
    const int wholeScale = int(info.scale);
    m_logger.info(QStringLiteral("Recording display %1 - logical: %2x%3, native: %4x%5, scale: %6")
                    .arg(info.displayID)
                    .arg(info.displayFrame.width())
                    .arg(info.displayFrame.height())
                    .arg(info.displayFrame.width() * wholeScale)
                    .arg(info.displayFrame.height() * wholeScale)
                    .arg(wholeScale));
    if (info.type == RecordingContentType::window)
        m_logger.info(QStringLiteral("Window recording - using content dimensions: %1x%2").arg(capture.width()).arg(capture.height()));
    m_logger.info(QStringLiteral("Final capture dimensions: %1x%2").arg(capture.width()).arg(capture.height()));
    storeCaptureSizes(g.sizes);

    // The smooth cursor draws the cursor only where its arrow could be captured.
    resetCursorCaptureState();
    if (m_snapshot.screenEnabled && g.smoothCursor) {
        CapturedGlyph glyph = CapturedGlyph::captureArrow(m_currentFeedHeight, m_currentCaptureHeight, info.scale);
        const bool captured = glyph.hasImage();
        if (captured)
            m_currentCursorGlyph = std::move(glyph);
        else
            m_currentCursorGlyph.reset();
        Q_EMIT currentCursorGlyphChanged();
        if (captured) {
            m_smoothCursor.begin(*g.smoothCursor);
            m_currentCursorRippleScale = g.rippleScale;
            if (m_currentCursorRippleScale)
                Q_EMIT currentCursorRippleScaleChanged();
        }
    }

    setCurrentRecordingBounds(g.recordedRegion);  // always recomputes the outline
    trace(m_logger, QStringLiteral("🖱️ Recording bounds: %1").arg(rectText(g.recordedRegion)));
    if (captureSize)
        *captureSize = capture;
    if (sourceRect)
        *sourceRect = g.sourceRect;
}

void RecordingManager::degradeSmoothCursorForFilterChange(CursorDegradeDecision::Reason reason)
{
    const std::shared_ptr<StreamOutput> output = m_capture->streamOutput();
    if (!output)
        return;
    output->writingQueue().sync([&] { output->smoothCursor().requestCursorDegrade(reason); });
    const bool wasDegraded = m_smoothCursor.isDegraded();
    m_smoothCursor.adoptPendingDegrade(*output, smoothCursorStreamState());
    if (m_smoothCursor.isDegraded() != wasDegraded)
        Q_EMIT cursorPolishDegradedChanged();
}

// ===== Stream output creation and wiring =====

QCoro::Task<std::shared_ptr<StreamOutput>> RecordingManager::makeStreamOutput(int width, int height, double frameRate)
{
    // The recording's file names are decided here, once: the composite's, and from it every
    // companion's (RecordingsManager::companionFileURL). They are made through the folder held
    // open from now on, wherever it is moved meanwhile; the folder that cannot be held is
    // named by its path as before.
    const QString folder = StorageManager::shared().recordingsDirectory();
    m_recordingFolder = RecordingFolder::open(folder);
    if (!m_recordingFolder)
        m_logger.error(QStringLiteral("The recordings folder could not be held open; its files are named by path"));
    const QString composite = QDir(m_recordingFolder ? m_recordingFolder->heldPath() : folder)
                                  .filePath(RecordingsManager::compositeFileName(
                                      QDateTime::currentDateTime(), QUuid::createUuid().toString(QUuid::WithoutBraces)));
    if (m_recordingFolder)
        m_recordingFolder->recordingStem = QFileInfo(RecordingsManager::companionBase(composite)).fileName();
    m_capture->decideBitRates(m_snapshot.quality, QSize(width, height));
    const VideoBitRate rate = m_capture->bitRates().composite;
    trace(m_logger, QStringLiteral("Composite %1x%2, VBR average: %3, max: %4")
                      .arg(width)
                      .arg(height)
                      .arg(rate.average)
                      .arg(rate.maximum));
    auto output = std::make_shared<StreamOutput>(width, height, rate, frameRate, m_snapshot.includeAudio,
                                                 m_snapshot.includeMicrophone, composite);
    // Without a screen stream there is no system audio to wait for.
    output->audioMix().setExpectsSystemAudioForMix(m_isScreenActive && m_snapshot.includeAudio);
    const QString url = output->outputURL();
    // The marker names the files where the next launch finds them.
    const QString markedURL = m_recordingFolder ? m_recordingFolder->userPath(url) : url;
    m_markedComposite = url.isEmpty() ? std::nullopt : std::optional<QString>(markedURL);
    RecordingInterruptionMarker::write(m_markedComposite, BundleInfo::applicationSupportDirectory());
    registerExitFinish();
    co_return output;
}

void RecordingManager::configureStreamOutputSmoothCursor()
{
    const std::shared_ptr<StreamOutput> output = m_capture->streamOutput();
    if (!output)
        return;
    StreamOutput::SmoothCursorConfiguration configuration;
    configuration.enabled = m_smoothCursor.mode().has_value();
    configuration.glyph = m_currentCursorGlyph;
    configuration.mode = m_smoothCursor.mode();
    configuration.width = m_currentFeedWidth;
    configuration.height = m_currentFeedHeight;
    configuration.userSize = 1.0;
    configuration.useVideoSize = false;
    configuration.solverParams = m_currentCursorSolverParams;
    configuration.rippleScale = m_currentCursorRippleScale;
    configuration.glyphBoundsHeight = m_currentRecordingBounds.height();
    // On the queue that reads it, waited for: the first configuration is in place before the stream
    // exists.
    output->writingQueue().sync([&] { output->smoothCursor().configureSmoothCursor(configuration); });

    QPointer<RecordingManager> self(this);
    output->smoothCursor().setOnCursorPolishDegraded([self](CursorDegradeDecision::Reason reason, std::optional<double> at) {
        auto degrade = [self, reason, at] {
            if (self)
                self->degradeSmoothCursor(reason, at);
        };
        if (isMainThread())
            degrade();
        else
            runOnMain(degrade);
    });
}

void RecordingManager::raiseRecordedWindow()
{
    if (!m_currentContentInfo || m_currentContentInfo->type != RecordingContentType::window
        || !m_currentContentInfo->windowID)
        return;
    WindowActivation::raiseAndActivate(*m_currentContentInfo->windowID);
}

void RecordingManager::wireStreamOutputEvents(const std::shared_ptr<ScreenFrameReceiver>& receiver)
{
    if (!receiver)
        return;
    QPointer<RecordingManager> self(this);
    if (m_capture->streamOutput()) {
        std::weak_ptr<StreamOutput> weakOutput = m_capture->streamOutput();
        receiver->onSystemAudioSample = [weakOutput, self](const SampleBuffer& buffer) {
            if (auto output = weakOutput.lock())
                output->writingQueue().sync([&] { output->appendSystemAudioSample(buffer); });
            // The screen feed writer is made after this wiring and before the stream starts, and
            // is released only after the stream has stopped; the copy is taken per sample.
            RecordingManager* manager = self.data();
            if (!manager)
                return;
            if (std::shared_ptr<ScreenFeedWriter> feed = manager->m_capture->screenFeedWriter())
                feed->appendAudio(buffer);  // not through its queue: a starved feed's frames hold that
        };
    }
    if (m_capture->streamOutput()) {
        // Blank content is judged here: the frames themselves reach the composite by the frame clock.
        std::weak_ptr<StreamOutput> weakOutput = m_capture->streamOutput();
        receiver->onFrameStatus = [weakOutput](CaptureFrameStatus status) {
            if (auto output = weakOutput.lock())
                output->screenIntake().noteScreenFrameStatus(status);
        };
    }
    receiver->onStreamDidStop = [self](CaptureStream::Error error) {
        if (RecordingManager* manager = self.data())
            manager->handleStreamDidStop(CaptureStream::errorText(error));
    };
}

void RecordingManager::wireStreamOutputCallbacks()
{
    QPointer<RecordingManager> self(this);
    if (m_capture->streamOutput()) {
        m_capture->streamOutput()->audioMix().setNormalizeAudioToStereo48k(true);
        m_capture->streamOutput()->compositeFile().setOnCompositeWriteFailed([self](int error) {
            if (RecordingManager* manager = self.data())
                manager->handleCompositeWriteFailed(error);
        });
        // A hole in the computer's sound, or sound that came too late for the mix, is silence in
        // the recording: the event log says where.
        m_capture->streamOutput()->audioMix().setOnAudioGap(
            [self](AudioMixBus::Source source, double at, double length, bool late) {
                const bool microphone = source == AudioMixBus::Source::microphone;
                runOnMain([self, microphone, at, length, late] {
                    RecordingEventFacts::appendAudioGap(self ? self->m_capture->eventLog() : nullptr, microphone, at,
                                                        length, late ? QStringLiteral("too late for the mix") : QString());
                });
            });
    }
    if (m_capture->frameClock()) {
        m_capture->pipeline().setSceneSource(this);
        m_skippedFrameClockTicks->store(0);
        // Counted for the stop's report of dropped frames.
        m_capture->frameClock()->onTicksSkipped = [skipped = m_skippedFrameClockTicks](int64_t count) {
            skipped->fetch_add(count);
        };
    }
}

void RecordingManager::setInitialLayout(const TransitionAnimator& animator)
{
    std::lock_guard lock(m_transitionLock);
    m_transitionAnimator = animator;
}

std::shared_ptr<MicAudioWriter> RecordingManager::makeMicAudioWriter()
{
    std::shared_ptr<MicLevelController> levelController;
    if (m_snapshot.automaticLevelControl) {
        levelController = MicLevelController::shared();
        if (levelController)
            levelController->beginSession();
    }
    auto writer = std::make_shared<MicAudioWriter>(levelController);
    writer->microphoneLevelStorage = MicrophoneLevelTracker::shared().storage();
    return writer;
}

std::shared_ptr<ScreenFeedWriter> RecordingManager::makeScreenFeedWriter(const QString& composite,
                                                                       const RecordingBitRates& rates)
{
    // The writer sets up its own serial queue ("com.tavimo.orvel.screenfeedwriter") and encoder;
    // it keeps 30 frames a second.
    return std::make_shared<ScreenFeedWriter>(RecordingsManager::companionFileURL(composite, QStringLiteral("screen.mp4")),
                                              m_currentFeedWidth,
                                              m_currentFeedHeight, rates.screenFeed.average, m_snapshot.includeAudio,
                                              rates.screenFeed.maximum);
}

std::shared_ptr<ScreenAlphaFeedWriter> RecordingManager::makeScreenAlphaFeedWriter(const QString& composite,
                                                                                 const RecordingBitRates& rates,
                                                                                 const QString& context)
{
    if (!m_snapshot.screenEnabled) {
        trace(m_logger, QStringLiteral("Screen off at start — skipping screen-alpha feed writer (%1)").arg(context));
        return nullptr;
    }
    return std::make_shared<ScreenAlphaFeedWriter>(RecordingsManager::companionFileURL(composite, QStringLiteral("screen-alpha.mov")),
                                                   m_currentFeedWidth,
                                                   m_currentFeedHeight, rates.screenAlphaFeed);
}

// ===== Live stream events =====

void RecordingManager::handleStreamDidStop(const QString& error)
{
    // Any thread: only hops to the main thread.
    QPointer<RecordingManager> self(this);
    runOnMain([self, error] {
        if (!self || !self->m_isRecording)
            return;
        trace(self->m_logger, QStringLiteral("SCStream stopped unexpectedly: %1").arg(error));
        self->handleScreenStreamLost();  // runs to its end at once: it never suspends
    });
}

void RecordingManager::handleCompositeWriteFailed(int error)
{
    // Any thread: only hops to the main thread. Recording on would only lose more: the composite
    // keeps what reached the disk, and the stop finishes every feed as far as it got.
    QPointer<RecordingManager> self(this);
    runOnMain([self, error] {
        if (!self || !self->m_isRecording || self->m_stopTaskRunning)
            return;
        const std::optional<QString> output = self->currentOutputURL();
        const QString folder = output ? QFileInfo(*output).absolutePath() : QStringLiteral("the recordings folder");
        // When it happened, on the recording's own clock: the disk may have refused the first
        // fragment long before the wait for room gave up, and the stop takes its own time after.
        // Each refusal was waited out first, as long as a full disk is.
        const std::shared_ptr<FrameClock> clock = self->m_capture->frameClock();
        const double since = self->m_capture->streamOutput()
            ? self->m_capture->streamOutput()->compositeFile().troubleSinceHostTime()
            : -1;
        const double now = clock ? clock->elapsedRecordingTime() : RecordingDurationTracker::shared().currentDuration();
        const double at = clock && since >= 0 ? std::clamp(clock->elapsedRecordingTime(since), 0.0, now) : now;
        const QString atText = QString::number(at, 'f', 1);
        QString reason = (error == ENOSPC || error == EDQUOT)
            ? QStringLiteral("the disk holding %1 is full, since %2 s into the recording").arg(folder, atText)
            : error == EROFS
            ? QStringLiteral("the disk holding %1 was read-only from %2 s into the recording and stayed so").arg(folder, atText)
            : error == EFBIG
            ? QStringLiteral("the recording reached the largest file this program may write in %1 (the file size limit, "
                             "ulimit -f) at %2 s").arg(folder, atText)
            : QStringLiteral("the recording could not be written to %1 (%2) from %3 s on")
                  .arg(folder, QString::fromLocal8Bit(std::strerror(error)), atText);
        const bool full = error == ENOSPC || error == EDQUOT;
        reason += now - at >= 0.5 ? QStringLiteral("; after waiting for %1 the recording was stopped at %2 s, keeping "
                                                   "what was written before")
                                        .arg(full ? QStringLiteral("room") : QStringLiteral("the disk to take writes again"))
                                        .arg(now, 0, 'f', 1)
                                  : QStringLiteral("; the recording was stopped there, keeping what was written");
        if (!self->m_reportedByCommand)
            self->m_logger.error(reason);
        self->m_lastRecordingFailure = reason;
        self->m_compositeWriteError = error;
        [](QPointer<RecordingManager> manager) -> QCoro::Task<> {
            if (manager)
                co_await manager->stopRecording();
        }(self);
    });
}

QCoro::Task<> RecordingManager::handleScreenStreamLost()
{
    if (!m_isRecording || !m_isScreenActive)
        co_return;

    // The smooth cursor ends as when the screen is switched off.
    m_smoothCursor.endWithScreen(m_capture->cursorTrackRecorder().get(), m_capture->streamOutput().get());

    // The stopped stream is not stopped again, only released.
    m_capture->releaseStream();
    if (m_capture->screenFrameReceiver())
        m_capture->screenFrameReceiver()->clearLatestPixelBuffer();
    {
        std::lock_guard lock(m_transitionLock);
        TransitionAnimator animator;
        animator.fromState.reset();
        animator.toState.reset();
        animator.duration = m_transitionAnimator.duration;
        animator.isAnimating = false;
        animator.currentValues = cameraOnlyLayout(m_currentVideoWidth, m_currentVideoHeight);
        animator.pendingFrom = m_transitionAnimator.pendingFrom;
        animator.pendingTo = m_transitionAnimator.pendingTo;
        animator.pendingDuration = m_transitionAnimator.pendingDuration;
        m_transitionAnimator = animator;
    }
    setIsScreenActive(false);
    MessageCenter::defaultCenter().post(ScreenToggleDidChange{false});
}

// ===== Capture outline and capture target =====

void RecordingManager::updateCaptureOutline()
{
    const bool isWindow = m_currentContentInfo && m_currentContentInfo->type == RecordingContentType::window;
    CaptureOutline outline;
    outline.rect = m_currentRecordingBounds;
    outline.isWindow = isWindow;
    outline.windowID = isWindow ? m_currentContentInfo->windowID : std::nullopt;
    setCaptureOutline(outline);  // announced only when it differs
}

ZoomTriggerTracker::ZoomCaptureFilter RecordingManager::resolveCaptureTarget(
    const std::optional<ContentInfo>& info) const
{
    return CaptureGeometry::captureTarget(info, m_currentAreaCaptureRect, CaptureBackendLoader::shared().mainDisplayID());
}

// ===== Watchdogs and termination =====

void RecordingManager::stopCaptureForTermination()
{
    if (!m_isRecording)
        return;
    if (m_capture->stream()) {
        // The stop completes on a thread of its own, so the wait never needs the main thread.
        auto stopped = std::make_shared<std::counting_semaphore<>>(0);
        m_capture->stream()->stopCapture([stopped](std::optional<QString>) { stopped->release(); });
        std::function<StopProgressWatch::Clock::time_point()> clock = captureTerminationClockForTesting;
        if (!clock)
            clock = [] { return StopProgressWatch::Clock::now(); };
        (void)acquireWithin(*stopped, captureTerminationLimit, clock);
    }
    CameraVideoCapture::shared().endRecordingMode();
}

void RecordingManager::handleScreenContentUnavailable(int64_t consecutive, int64_t total)
{
    m_logger.error(QStringLiteral("Screen content unavailable: %1 consecutive blank frames, %2 total")
                     .arg(consecutive)
                     .arg(total));
    if (m_hasReportedContentUnavailable)
        return;
    setHasReportedContentUnavailable(true);
    CrashReporter::shared().captureMessage(QStringLiteral("Screen content unavailable during recording"),
                                           ReporterLevel::warning,
                                           nlohmann::json{{"consecutiveBlankFrames", consecutive},
                                                          {"totalBlankFrames", total}});
}

void RecordingManager::handleEncoderStall(int64_t consecutive, int64_t total, int64_t framesWritten)
{
    m_logger.error(QStringLiteral("Video encoder stalled mid-recording: %1 consecutive ticks dropped (%2 total, %3 "
                                "frames written)")
                     .arg(consecutive)
                     .arg(total)
                     .arg(framesWritten));
    if (m_hasReportedEncoderStall)
        return;
    setHasReportedEncoderStall(true);
    CrashReporter::shared().captureMessage(QStringLiteral("Video encoder stalled during recording"),
                                           ReporterLevel::warning,
                                           nlohmann::json{{"consecutiveDroppedTicks", consecutive},
                                                          {"totalDroppedTicks", total},
                                                          {"framesWritten", framesWritten}});
}

}  // namespace orvel
