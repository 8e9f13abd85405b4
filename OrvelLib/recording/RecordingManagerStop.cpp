// The stop chain: a running recording becomes finished files, then is handed on.
#include "recording/RecordingManager.h"

#include "audio/AudioFeedWriter.h"
#include "audio/CameraFeedWriter.h"
#include "audio/FrameClock.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicLevelController.h"
#include "audio/ScreenAlphaFeedWriter.h"
#include "audio/ScreenFeedWriter.h"
#include "camera/CameraVideoCapture.h"
#include "capture/RecordingInterruptionMarker.h"
#include "capture/StreamOutput.h"
#include "platform/capture/ScreenStream.h"
#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "core/RecordingDurationTracker.h"
#include "core/RecordingMode.h"
#include "core/SettingsManager.h"
#include "cursor/CursorTrackPayload.h"
#include "cursor/CursorTrackRecorder.h"
#include "cursor/RecordingEventLog.h"
#include "library/RecordingsManager.h"
#include "telemetry/MachineIdentity.h"
#include "telemetry/ProductionLog.h"
#include "telemetry/RecordingQualityReport.h"
#include "telemetry/TelemetryService.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QFileInfo>
#include <QUrl>

#include <QFuture>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace orvel {

namespace {

// The shortest text that reads back as the same single-precision value.
QString shortestFloat(float value)
{
    for (int precision = 1; precision <= 9; ++precision) {
        const QString text = QString::number(double(value), 'g', precision);
        if (text.toFloat() == value)
            return text;
    }
    return QString::number(double(value), 'g', 9);
}

QString volumeText(const std::optional<float>& volume)
{
    return volume ? shortestFloat(*volume) : QStringLiteral("na");
}

QString boolWord(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Links the microphone feed to its sidecar, or copies it where no link can be made.
bool linkOrCopy(const QString& source, const QString& target)
{
    QFile::remove(target);
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    return QFile::copy(source, target);
}

// Runs a blocking finish on a worker thread so the main loop keeps running while it completes.
// Callers pass a named job: this compiler mishandles lambda temporaries inside co_await. The
// finishers have their own pool: a finish may block on work queued to the global one.
QCoro::Task<> runOffMain(std::function<void()> job)
{
    static QThreadPool* const finishers = [] {
        auto* pool = new QThreadPool;  // lives as long as the program: a finish may run at exit
        pool->setMaxThreadCount(8);
        return pool;
    }();
    QFuture<void> finished = QtConcurrent::run(finishers, std::move(job));
    co_await finished;
}

// Finishes a feed writer off the main thread; true when its file was completed.
template <typename Writer>
QCoro::Task<bool> finishFeed(std::shared_ptr<Writer> writer)
{
    auto ok = std::make_shared<bool>(false);
    std::function<void()> job = [writer, ok] { *ok = writer->finish(); };
    co_await runOffMain(job);
    co_return *ok;
}

}  // namespace

namespace {

QtMessageHandler previousMessageHandler = nullptr;

// Qt's X11 platform says this just before it calls exit(1): the files are finished while every
// static object the recording's threads use is still there.
void watchForTheDisplayGoingAway(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"))
        && QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        RecordingManager::shared().finishFilesAtExit();
}

} // namespace

void RecordingManager::registerExitFinish()
{
    static std::once_flag once;
    std::call_once(once, [] {
        previousMessageHandler = qInstallMessageHandler(watchForTheDisplayGoingAway);
        // Any other exit(): runs before the static destructors of what was built before the first
        // recording (not of what was built since, hence the message watch above).
        std::atexit([] { RecordingManager::shared().finishFilesAtExit(); });
    });
}

// exit() during a recording: Qt's X11 platform calls exit(1) when the display goes away. The
// static destructors would then run beside the frame clock and capture threads (a crash that
// lost what was recorded). Instead the files are finished here, synchronously, as far as they
// got, and the process leaves without the destructors. The marker stays: the next launch writes
// the event log of an interrupted recording.
void RecordingManager::finishFilesAtExit()
{
    static std::atomic<bool> finishing{false};
    if (!m_capture->streamOutput() || finishing.exchange(true))
        return;  // no recording's files (the ordinary end of the program), or already at it
    ProductionLog::shared().log(QStringLiteral("Recording"),
                                QStringLiteral("the process is ending mid-recording — finishing its files"));
    const double endHostTime = hostTimeSeconds();
    if (m_capture->frameClock()) {
        m_capture->frameClock()->stop();
        m_capture->endWritersAt(MediaTime::fromSeconds(endHostTime - m_capture->frameClock()->pausedDuration(), 90000));
    }
    stopCaptureForTermination();
    const bool composite = m_capture->streamOutput()->finishWriting();
    for (const std::shared_ptr<VideoFeedWriter>& feed :
         {std::shared_ptr<VideoFeedWriter>(m_capture->screenFeedWriter()), std::shared_ptr<VideoFeedWriter>(m_capture->screenAlphaFeedWriter()),
          std::shared_ptr<VideoFeedWriter>(m_capture->cameraFeedWriter())})
        if (feed)
            feed->finish();
    micAudioWriter.reset();
    for (const std::shared_ptr<AudioFeedWriter>& feed : {m_capture->micFeedWriter(), m_capture->systemAudioFeedWriter()})
        if (feed)
            feed->finish();
    const QString path = m_capture->streamOutput()->outputURL();
    ProductionLog::shared().log(QStringLiteral("Recording"),
                                QStringLiteral("files finished at exit (composite %1)")
                                    .arg(composite ? QStringLiteral("complete") : QStringLiteral("to its last fragment")));
    std::fprintf(stderr, "Tavimo: the recording ended early; what was recorded is kept in %s\n",
                 QFile::encodeName(path).constData());
    ProductionLog::shared().flush();
    std::fflush(nullptr);
    std::_Exit(1);
}

QCoro::Task<> RecordingManager::performStop(std::chrono::steady_clock::time_point startedAt)
{
    QPointer<RecordingManager> self(this);
    const QString markerFolder = BundleInfo::applicationSupportDirectory();

    // Fade and settle.
    if (m_capture->streamOutput())
        m_capture->streamOutput()->beginFadeOut();
    {
        // Precise: a coarse timer may fire up to 5 % early, which cut the fade and left a timed
        // recording (--record-for) shorter than asked.
        QTimer settle;
        settle.setTimerType(Qt::PreciseTimer);
        settle.setSingleShot(true);
        settle.start(stopFadeDuration);
        co_await settle;
    }
    if (!self)
        co_return;

    // The event log at stop, and the same instant as the end of the composite and every feed:
    // what the writers receive from now until the teardown is left out.
    const double stopHostTime = hostTimeSeconds();
    const double recordingTime = m_capture->frameClock() ? m_capture->frameClock()->elapsedRecordingTime(stopHostTime)
                                            : RecordingDurationTracker::shared().currentDuration();
    if (m_capture->frameClock())
        m_capture->endWritersAt(MediaTime::fromSeconds(stopHostTime - m_capture->frameClock()->pausedDuration(), 90000));
    if (m_capture->eventLog()) {
        m_capture->eventLog()->recordingDuration = recordingTime;
        m_capture->eventLog()->mediaEvents.push_back({recordingTime, "recording_stopped"});
    }
    if (openFullscreenSegmentStart) {
        if (m_capture->eventLog())
            m_capture->eventLog()->fullscreenSegments.push_back({*openFullscreenSegmentStart, recordingTime});
        openFullscreenSegmentStart.reset();
    }
    ZoomTriggerTracker::shared().stopTracking();
    if (m_capture->cameraFeedWriter()) {
        bool realFrames = false;
        m_capture->cameraFeedWriter()->writingQueue().sync([&] { realFrames = m_capture->cameraFeedWriter()->hasRealFrames(); });
        if (!realFrames && m_capture->eventLog())
            m_capture->eventLog()->dropCameraSlots();
    }
    // A microphone that never delivered a sound (none could be opened) is no source of this
    // recording: the event log names what was recorded.
    if (auto mic = m_capture->micFeedWriter(); mic && m_capture->eventLog() && !mic->hasSamples())
        m_capture->eventLog()->sources.erase("microphone");

    // Automatic zoom: the triggers become keyframes clear of the bubble and full-screen spans.
    if (m_capture->eventLog())
        m_capture->eventLog()->applyZoomTriggers(ZoomTriggerTracker::shared().drainTriggers());

    // Cursor.
    if (m_capture->cursorTrackRecorder() && smoothCursor.mode()) {
        auto recorder = m_capture->cursorTrackRecorder();
        recorder->stop();
        const CursorTrackRecorder::FinishedTrack track = recorder->finish();
        m_capture->dropCursorTrackRecorder();
        double pxPerPoint = 1;
        if (currentCursorRippleScale)
            pxPerPoint = *currentCursorRippleScale;
        else if (currentFeedWidth > 0 && currentRecordingBounds.width() > 0)
            pxPerPoint = currentFeedWidth / currentRecordingBounds.width();
        const SettingsManager& settings = SettingsManager::shared();
        const CursorRippleInfo ripple{settings.cursorEffectsEnabled(), settings.cursorRippleDuration(),
                                      settings.cursorRippleMaxRadius(), pxPerPoint};
        std::optional<CursorGlyphInfo> glyph;
        if (currentCursorGlyph)
            glyph = currentCursorGlyph->info();
        const std::string modeName = smoothCursor.mode()->kind == CursorCaptureMode::Kind::window ? "window"
                                                                                                        : "display";
        if (m_capture->eventLog())
            m_capture->eventLog()->cursorTrack = CursorTrackPayload::make(currentCursorSolverParams, track.moves,
                                                                      track.clicks, track.trackEvents, 0, ripple, glyph,
                                                                      modeName, track.boundsHoldP95Ms);
        if (m_capture->streamOutput())
            smoothCursor.adoptPendingDegrade(*m_capture->streamOutput(), smoothCursorStreamState());
        const std::vector<CursorFreeSegment>& cursorFreeSegments = smoothCursor.closeAtStop(recordingTime);
        if (m_capture->eventLog()) {
            m_capture->eventLog()->cursorFreeSegments = cursorFreeSegments;
            m_capture->eventLog()->cursorPolish = CursorPolishState{true, 1.0};
        }
        if (currentCursorGlyph && m_capture->streamOutput() && !m_capture->streamOutput()->outputURL().isEmpty())
            currentCursorGlyph->writePNG(RecordingsManager::companionFileURL(m_capture->streamOutput()->outputURL(), QStringLiteral("cursor-glyph.png")));
    }

    // Snapshot and teardown: the chain keeps its own copy of the event log.
    std::optional<RecordingEventLog> eventLog;
    if (m_capture->eventLog())
        eventLog = *m_capture->eventLog();
    std::optional<QString> capturedOutputURL = currentOutputURL();
    const bool snapScreen = snapshot.screenEnabled;
    const bool snapCamera = snapshot.cameraOverlayEnabled;
    const std::optional<CursorCaptureMode> snapCursorMode = smoothCursor.mode();
    const int snapWidth = currentVideoWidth;
    const int snapHeight = currentVideoHeight;
    const bool snapStalled = hasReportedEncoderStall;
    bool snapStreamed = false;
    {
        std::lock_guard lock(streamingUploadSession->lock);
        snapStreamed = streamingUploadSession->session != nullptr;
    }
    std::optional<RecordingQualityReport> qualityReport;

    if (const std::optional<QString> error = co_await tearDownCapture()) {
        if (!self)
            co_return;
        // The stream would not confirm its stop. Going idle now would leave it and every writer
        // running with the recording unfinished: release the stream instead (which ends its
        // threads), end what the teardown had left, and finish the files as any stop does.
        logger.error(QStringLiteral("Failed to stop recording: %1").arg(*error));
        ProductionLog::shared().log(QStringLiteral("Recording"), QStringLiteral("stop failed: %1").arg(*error));
        m_capture->releaseStream();
        CameraVideoCapture::shared().endRecordingMode();
        setIsScreenActive(true);
        m_capture->releaseEventLog();
    }
    if (!self)
        co_return;

    // The composite.
    std::optional<QString> compositeURL;
    if (m_capture->streamOutput()) {
        auto output = m_capture->streamOutput();
        auto finished = std::make_shared<bool>(false);
        std::function<void()> finishComposite = [output, finished] { *finished = output->finishWriting(); };
        co_await runOffMain(finishComposite);
        if (!self)
            co_return;
        if (*finished) {
            logger.info(QStringLiteral("Recording file finalized successfully"));
            compositeURL = output->outputURL();
        } else {
            logger.error(QStringLiteral("Recording file finalization had issues"));
        }

        std::optional<CameraOcclusionTimeline> occlusion;
        output->writingQueue().sync([&] { occlusion = output->cameraOcclusionTimeline(); });
        if (occlusion && !occlusion->keyframes.empty() && eventLog)
            if (std::optional<nlohmann::json> fade = occlusion->jsonObject())
                eventLog->cameraOcclusionFade = *fade;
        const StreamOutput::WriterStats stats = output->writerStats();
        RecordingQualityReport report;
        report.framesWritten = stats.frameCount;
        // Ticks that made no composite frame: refused by a busy encoder, or skipped by a clock
        // that fell far behind.
        report.droppedTicks = stats.encoderNotReadyDropCount + skippedFrameClockTicks->load();
        report.targetFrameRate = 30;
        report.recordedSeconds = eventLog ? eventLog->recordingDuration : 0;
        report.stalled = snapStalled;
        report.mode = snapScreen ? (snapCamera ? RecordingMode::screenAndCamera : RecordingMode::screenOnly)
                                 : (snapCamera ? RecordingMode::cameraOnly : RecordingMode::audioOnly);
        if (eventLog && eventLog->captureSize)
            report.captureSize = QSizeF(eventLog->captureSize->width, eventLog->captureSize->height);
        report.canvasSize = QSizeF(snapWidth, snapHeight);
        report.cursorGate = !snapCursorMode ? QStringLiteral("off")
                          : snapCursorMode->kind == CursorCaptureMode::Kind::window ? QStringLiteral("window")
                                                                                    : QStringLiteral("display");
        report.wasStreamed = snapStreamed;
        auto frames = [](const auto& writer) -> std::optional<qint64> {
            if (!writer)
                return std::nullopt;
            qint64 count = 0;
            writer->writingQueue().sync([&] { count = writer->frameCount(); });
            return count;
        };
        report.screenFeedFrames = frames(m_capture->screenFeedWriter());
        report.alphaFeedFrames = frames(m_capture->screenAlphaFeedWriter());
        report.cameraFeedFrames = frames(m_capture->cameraFeedWriter());
        auto dropped = [](const auto& writer) -> std::optional<qint64> {
            return writer ? std::optional<qint64>(writer->droppedFrameCount()) : std::nullopt;
        };
        report.screenFeedDroppedFrames = dropped(m_capture->screenFeedWriter());
        report.alphaFeedDroppedFrames = dropped(m_capture->screenAlphaFeedWriter());
        report.cameraFeedDroppedFrames = dropped(m_capture->cameraFeedWriter());
        report.machine = MachineIdentity::current();
        qualityReport = report;

        if (snapshot.includeMicrophone) {
            const MicLevelControlReport mic = MicLevelController::shared()->endSession(snapshot.automaticLevelControl);
            if (eventLog)
                eventLog->micLevelControl = mic.jsonObject();
            ProductionLog::shared().log(
                QStringLiteral("Recording"),
                QStringLiteral("Mic level control: enabled=%1 knob=%2 volume=%3→%4 gainMean=%5 gainMax=%6 floor=%7")
                    .arg(boolWord(mic.enabled), boolWord(mic.deviceHasInputVolume), volumeText(mic.inputVolumeStart),
                         volumeText(mic.inputVolumeEnd), shortestFloat(mic.digitalGainDBMean),
                         shortestFloat(mic.digitalGainDBMax), shortestFloat(mic.noiseFloorDBFS)));
        }
    }

    if (eventLog) {
        if (qualityReport)
            eventLog->recordingQuality = qualityReport->jsonObject();
        if (capturedOutputURL)
            eventLog->writeToFile(RecordingsManager::companionFileURL(*capturedOutputURL, QStringLiteral("events.json")));
    }

    // Feeds, one after the other.
    const std::optional<int64_t> streamingTail = streamingTailAtStop(compositeURL);
    std::optional<QSizeF> outputDimensions;
    if (m_capture->streamOutput())
        outputDimensions = QSizeF(m_capture->streamOutput()->videoWidth(), m_capture->streamOutput()->videoHeight());
    micAudioWriter.reset();

    std::vector<FeedFile> feeds;
    // Feeds whose finishing failed with their fragments still on disk (a full disk): the marker
    // stays so the next launch finishes them, and the stop reports the failure.
    QStringList unfinishedFeeds;
    const auto finished = [&unfinishedFeeds](bool ok, const QString& outputPath) {
        if (!ok && QFileInfo::exists(outputPath + QStringLiteral(".partial")))
            unfinishedFeeds << QFileInfo(outputPath).fileName();
        return ok;
    };
    if (auto writer = m_capture->screenFeedWriter()) {
        // Only a complete screen feed goes to upload.
        if (finished(co_await finishFeed(writer), writer->outputPath()))
            feeds.push_back({writer->outputPath(), QStringLiteral("screen")});
    }
    if (auto writer = m_capture->screenAlphaFeedWriter())
        finished(co_await finishFeed(writer), writer->outputPath());
    if (auto writer = m_capture->cameraFeedWriter()) {
        finished(co_await finishFeed(writer), writer->outputPath());
        bool realFrames = false;
        writer->writingQueue().sync([&] { realFrames = writer->hasRealFrames(); });
        if (realFrames)
            feeds.push_back({writer->outputPath(), QStringLiteral("camera")});
        else
            QFile::remove(writer->outputPath());
    }
    // An audio feed that could not be finished loses its file.
    // One that holds no sound (its source never delivered) is not kept either.
    const auto keepAudio = [&finished](bool ok, const std::shared_ptr<AudioFeedWriter>& writer) {
        if (!finished(ok, writer->outputPath()))
            return false;
        if (writer->hasSamples())
            return true;
        ProductionLog::shared().log(QStringLiteral("Recording"),
                                    QStringLiteral("%1 held no sound — not kept").arg(QFileInfo(writer->outputPath()).fileName()));
        return false;
    };
    std::optional<QString> micSidecarURL;
    if (auto writer = m_capture->micFeedWriter()) {
        if (keepAudio(co_await finishFeed(writer), writer))
            micSidecarURL = writer->outputPath();
        else
            QFile::remove(writer->outputPath());
    }
    if (micSidecarURL && compositeURL) {
        const QString feedURL = RecordingsManager::feedFileURL(*compositeURL, QStringLiteral("mic"));
        if (linkOrCopy(*micSidecarURL, feedURL))
            feeds.push_back({feedURL, QStringLiteral("mic")});
    }
    std::optional<QString> systemSidecarURL;
    if (auto writer = m_capture->systemAudioFeedWriter()) {
        if (keepAudio(co_await finishFeed(writer), writer))
            systemSidecarURL = writer->outputPath();
        else
            QFile::remove(writer->outputPath());
    }
    if (!self)
        co_return;
    m_capture->dropFinishedWriters();
    lastContentFilter.reset();

    if (!unfinishedFeeds.isEmpty()) {
        // Said before the stop is announced: the announcement's observers read the failure.
        const QString reason = QStringLiteral("%1 could not be finished (see the log); the next launch finishes them")
                                   .arg(unfinishedFeeds.join(QStringLiteral(", ")));
        logger.error(reason);
        ProductionLog::shared().log(QStringLiteral("Recording"), reason);
        m_lastRecordingFailure = m_lastRecordingFailure ? *m_lastRecordingFailure + QStringLiteral("; ") + reason : reason;
    }

    // Flags and announcement.
    setIsRecording(false);
    setIsRecordingStopping(false);
    setIsPaused(false);
    // The length at the stop instant, which the composite and every feed end on; the tracker has
    // kept counting through the teardown.
    const double stopDuration = recordingTime;
    RecordingDurationTracker::shared().reset();
    MessageCenter::defaultCenter().post(RecordingDidStop{compositeURL, false});
    // A composite that could not be finished keeps its marker, so the next launch repairs it.
    const bool compositeUnfinished = !compositeURL && capturedOutputURL && QFileInfo::exists(*capturedOutputURL);
    if (!compositeUnfinished && unfinishedFeeds.isEmpty())
        RecordingInterruptionMarker::clear(markerFolder);
    logger.info(QStringLiteral("Recording stopped successfully"));
    const int64_t framesWritten = qualityReport ? qualityReport->framesWritten : 0;
    const int64_t dropped = qualityReport ? qualityReport->droppedTicks : 0;
    const double fps = qualityReport && qualityReport->recordedSeconds > 0
                         ? double(qualityReport->framesWritten) / qualityReport->recordedSeconds
                         : 0.0;
    ProductionLog::shared().log(
        QStringLiteral("Recording"),
        QStringLiteral("stopped %1 seconds=%2 frames=%3 dropped=%4 fps=%5 stalled=%6 streamed=%7")
            .arg(compositeURL ? QFileInfo(*compositeURL).fileName() : QStringLiteral("none"))
            .arg(stopDuration, 0, 'f', 1)
            .arg(framesWritten)
            .arg(dropped)
            .arg(fps, 0, 'f', 1)
            .arg(boolWord(qualityReport && qualityReport->stalled), boolWord(snapStreamed)));

    // Hand-off.
    if (!compositeURL) {
        // The audio sidecars stay beside a composite left for the launch repair.
        if (!compositeUnfinished) {
            if (micSidecarURL)
                QFile::remove(*micSidecarURL);
            if (systemSidecarURL)
                QFile::remove(*systemSidecarURL);
        }
        abortStreamingUpload();
        co_return;
    }
    const QString eventsPath = RecordingsManager::companionFileURL(*compositeURL, QStringLiteral("events.json"));
    const std::optional<QString> eventsURL = QFileInfo::exists(eventsPath) ? std::optional(eventsPath) : std::nullopt;
    if (shouldAutoUpload() && m_handOff.seedLedger)
        m_handOff.seedLedger(*compositeURL, feedSourceNames(feeds));
    if (m_isTerminating) {
        abortStreamingUpload();
        co_return;
    }
    // A known streaming tail means a streaming upload was attached.
    TelemetryService::shared().contexts[QUrl::fromLocalFile(*compositeURL)]
        = RecordingContext{startedAt, stopDuration, outputDimensions.value_or(QSizeF(0, 0)), streamingTail.has_value(), std::nullopt, {}};
    if (qualityReport)
        TelemetryService::shared().trackRecordingQuality(QUrl::fromLocalFile(*compositeURL), *qualityReport);
    startTranscription(*compositeURL, micSidecarURL);
    if (SettingsManager::shared().showTrimAfterRecording())
        openReviewEditor(*compositeURL, eventsURL, stopDuration);
    const std::optional<QString> streamedUploadId = co_await finishStreamingUpload(*compositeURL, outputDimensions,
                                                                                   stopDuration);
    if (!self)
        co_return;
    std::optional<QString> transcriptLocale;
    if (snapshot.transcriptionEnabled && snapshot.includeMicrophone && micSidecarURL && m_handOff.transcriberAvailable
        && m_handOff.transcriberAvailable() && m_handOff.supportedLocale) {
        if (const std::optional<QString> locale = m_handOff.supportedLocale(snapshot.transcriptionLocale))
            transcriptLocale = QString(*locale).replace(QLatin1Char('-'), QLatin1Char('_'));
    }
    co_await autoUploadIfNeeded(*compositeURL, feeds, eventsURL, streamedUploadId, transcriptLocale);
}

}  // namespace orvel
