// The stop chain: a running recording becomes finished files, then is handed on.
#include "recording/RecordingManager.h"
#include "recording/RecordingFolder.h"

#include "audio/AudioFeedWriter.h"
#include "feeds/CameraFeedWriter.h"
#include "capture/FrameClock.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicLevelController.h"
#include "feeds/ScreenAlphaFeedWriter.h"
#include "feeds/ScreenFeedWriter.h"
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
#include "platform/media/FragmentedFileFinisher.h"
#include "platform/media/LocalMediaAsset.h"
#include "platform/notifications/DesktopNotifications.h"
#include "telemetry/MachineIdentity.h"
#include "telemetry/ProductionLog.h"
#include "telemetry/RecordingQualityReport.h"
#include "telemetry/TelemetryService.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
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
    const PoolTask<void> finished = runInPool(finishers, std::move(job));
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
    const double endHostTime = hostTimeSeconds();
    if (m_capture->frameClock()) {
        m_capture->frameClock()->stop();
        m_capture->endWritersAt(MediaTime::fromSeconds(endHostTime - m_capture->frameClock()->pausedDuration(), 90000));
    }
    stopCaptureForTermination();
    (void)m_capture->streamOutput()->finishWriting();
    for (const std::shared_ptr<VideoFeedWriter>& feed :
         {std::shared_ptr<VideoFeedWriter>(m_capture->screenFeedWriter()), std::shared_ptr<VideoFeedWriter>(m_capture->screenAlphaFeedWriter()),
          std::shared_ptr<VideoFeedWriter>(m_capture->cameraFeedWriter())})
        if (feed)
            feed->finish();
    m_micAudioWriter.reset();
    m_capture->pipeline().setMicAudioWriter(nullptr);
    for (const std::shared_ptr<AudioFeedWriter>& feed : {m_capture->micFeedWriter(), m_capture->systemAudioFeedWriter()})
        if (feed)
            feed->finish();
    const QString path = m_recordingFolder ? m_recordingFolder->userPath(m_capture->streamOutput()->outputURL())
                                           : m_capture->streamOutput()->outputURL();
    std::fprintf(stderr, "Tavimo: the recording ended early; what was recorded is kept in %s\n",
                 QFile::encodeName(path).constData());
    if (m_reportedByCommand)
        std::fprintf(stdout, "%s\n", QFile::encodeName(path).constData());
    ProductionLog::shared().flush();
    std::fflush(nullptr);
    std::_Exit(1);
}

namespace {

// A feed left in its fragments by the stop, with the seconds of media those hold and why its
// writer gave up (its own words, empty when it gave none).
struct UnfinishedFeed {
    QString name;
    double kept = 0;
    QString error;
};

// The system error named in a writer's words: they hold the system's own text for it.
std::optional<int> systemErrorIn(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (const int error : {EFBIG, EROFS, ENOSPC, EDQUOT, EACCES, EPERM})
        if (text.contains(QString::fromLocal8Bit(std::strerror(error)), Qt::CaseInsensitive))
            return error;
    return std::nullopt;
}

// Why a file in `folder` could not be written, said as what the user can act on.
QString writeFailureCause(int error, const QString& folder)
{
    switch (error) {
    case EFBIG:
        return QStringLiteral("the file size limit (ulimit -f) was reached");
    case EROFS:
        return QStringLiteral("the disk holding %1 is read-only").arg(folder);
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the disk holding %1 is full").arg(folder);
    case EACCES:
    case EPERM:
        return QStringLiteral("the folder %1 cannot be written to").arg(folder);
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// The last fragment (up to a second of media) reaches the disk only at the finish.
constexpr double kWholeFeedSlack = 1.5;

// Feeds whose fragments all reached the disk are finished whole by the next launch; of one whose
// last fragments found no room (a full disk), the next launch restores only what was written, so
// the text says what is kept and what is lost rather than promising the whole feed.
QString unfinishedFeedsText(const std::vector<UnfinishedFeed>& feeds, double recordingTime,
                            const std::optional<QString>& cause)
{
    QStringList names;
    QStringList kept;
    bool lost = false;
    const QString why = cause ? QStringLiteral(" because ") + *cause : QStringLiteral(" (see the log)");
    for (const UnfinishedFeed& feed : feeds) {
        names << feed.name;
        const bool whole = feed.kept >= recordingTime - kWholeFeedSlack;
        lost = lost || !whole;
        kept << (whole            ? QStringLiteral("all of %1").arg(feed.name)
                 : feed.kept > 0 ? QStringLiteral("the first %1 s of %2").arg(feed.kept, 0, 'f', 1).arg(feed.name)
                                 : QStringLiteral("nothing of %1").arg(feed.name));
    }
    const QString list = names.join(QStringLiteral(", "));
    if (!lost)
        return QStringLiteral("%1 could not be finished%2; the next launch finishes them").arg(list, why);
    return QStringLiteral("%1 could not be finished%2. Kept for the next launch to finish: %3; the rest, "
                          "to %4 s, never reached the disk and is lost")
        .arg(list, why, kept.join(QStringLiteral(", ")))
        .arg(recordingTime, 0, 'f', 1);
}

// How much of a composite that could not be finished is on the disk for the next launch to
// finish, said as for the feeds; nothing when no file is left.
QString compositeKeptText(const std::optional<QString>& composite, double recordingTime)
{
    if (!composite || !QFileInfo::exists(*composite))
        return {};
    const double kept = LocalMediaAsset::duration(*composite).value_or(0);
    if (kept >= recordingTime - kWholeFeedSlack)
        return QStringLiteral("; the next launch finishes it");
    if (kept <= 0)
        return QStringLiteral("; none of it reached the disk");
    return QStringLiteral("; %1 s of it reached the disk, which the next launch finishes; the rest, to %2 s, is lost")
        .arg(kept, 0, 'f', 1)
        .arg(recordingTime, 0, 'f', 1);
}

}  // namespace

// What the stop carries from one step to the next.
struct RecordingManager::StopState {
    double recordingTime = 0;  // the recording's length at the stop instant
    // The event log as the stop left it: the chain keeps its own copy past the teardown.
    std::optional<RecordingEventLog> eventLog;
    std::optional<QString> capturedOutputURL;
    bool screen = false;
    bool camera = false;
    std::optional<CursorCaptureMode> cursorMode;
    int width = 0;
    int height = 0;
    bool stalled = false;
    bool streamed = false;
    std::optional<QString> compositeURL;  // the composite, when it was finished
    // Why the composite's file took no more (errno), when a write of it failed: also a failure
    // met once the stop had begun, which the recording's own report of it no longer sees.
    std::optional<int> compositeWriteError;
    std::optional<RecordingQualityReport> qualityReport;
    std::optional<QSizeF> outputDimensions;
    std::optional<int64_t> streamingTail;
    // Feeds.
    std::vector<FeedFile> feeds;
    // Feeds whose finishing failed with their fragments still on disk (a full disk): the marker
    // stays so the next launch finishes them, and the stop reports the failure with how much of
    // each reached the disk (seconds of media in its whole fragments).
    std::vector<UnfinishedFeed> unfinishedFeeds;
    std::optional<QString> micSidecarURL;
    std::optional<QString> systemSidecarURL;
    // Screen frames the capture's last gate held back: they showed one of the program's windows.
    std::optional<int64_t> ownWindowFramesHeld;
    // What the screen grabs cost (the server held, the grab's own time) and the frames they made
    // none of.
    std::optional<ScreenGrabTimes> screenGrabTimes;
};

namespace {

// The host time a timed recording ends at: its length after the composite's time zero, its first
// tick, which every file shares; none before that tick. Not after the frame clock's start: on a
// busy machine the first tick came tens of milliseconds after it, and the end of a recording of
// a frame or two fell before the first frame's slot, leaving files without a picture.
std::optional<double> timedEndHostTime(const RecordingCapture& capture, double length)
{
    const std::shared_ptr<StreamOutput>& output = capture.streamOutput();
    const std::shared_ptr<FrameClock>& clock = capture.frameClock();
    const std::optional<MediaTime> zero = output ? output->getSessionStartTime() : std::nullopt;
    if (!clock || (output && !zero))
        return std::nullopt;
    return (zero ? zero->seconds() : clock->recordingStartTime()) + clock->pausedDuration() + length;
}

} // namespace

std::chrono::milliseconds RecordingManager::endRecordingAt(std::chrono::milliseconds length)
{
    const double end = std::chrono::duration<double>(length).count();
    m_timedEnd = end;
    const std::shared_ptr<FrameClock>& clock = m_capture->frameClock();
    if (!clock)
        return stopRequestAfter(length);
    // Told once the composite has its first tick, the writers drop what comes after the end as it
    // comes: frames they had already written could not be taken back by a stop that comes late.
    // Media time is the host time less the paused time (none before the first tick). Until that
    // tick, asked again often: a frame-long recording's end comes soon after it.
    const auto tellEnd = [this] {
        const std::optional<double> at = m_timedEnd ? timedEndHostTime(*m_capture, *m_timedEnd) : std::nullopt;
        if (at)
            m_capture->endWritersAt(MediaTime::fromSeconds(*at - m_capture->frameClock()->pausedDuration(), 90000));
        return at.has_value();
    };
    if (!tellEnd()) {
        auto* retell = new QTimer(this);
        retell->setTimerType(Qt::PreciseTimer);
        retell->setInterval(5);
        connect(retell, &QTimer::timeout, this, [this, retell, tellEnd, left = 1000]() mutable {
            if (!m_timedEnd || !m_capture->frameClock() || tellEnd() || --left <= 0) {
                retell->stop();
                retell->deleteLater();
            }
        });
        retell->start();
    }
    const auto elapsed = std::chrono::milliseconds(std::llround(std::max(0.0, clock->elapsedRecordingTime()) * 1000));
    return std::max(stopRequestAfter(length) - elapsed, std::chrono::milliseconds(0));
}

// A stop soon after a (re)start can come before the first tick has reached the composite: its
// writer has no session yet, has written nothing and cannot be finished, so the stop would leave
// no file; and one whose instant falls on the first frame's leaves a frame of no length. The stop
// instant is taken once the first frame is in and has lasted a frame interval. A paused recording
// gets no frame until it resumes, and a frame path that stays silent is not waited for long: the
// stop then reports the missing file. False when the manager went meanwhile.
QCoro::Task<bool> RecordingManager::awaitCompositeSession()
{
    QPointer<RecordingManager> self(this);
    const std::shared_ptr<StreamOutput> output = m_capture->streamOutput();
    const std::shared_ptr<FrameClock> clock = m_capture->frameClock();
    if (!output || !clock || m_isPaused)
        co_return true;
    const auto framePlayed = [&] {
        const std::optional<MediaTime> first = output->getSessionStartTime();
        return first && hostTimeSeconds() >= first->seconds() + clock->pausedDuration() + 1.0 / clock->fps();
    };
    for (int waited = 0; waited < 5000 && !framePlayed(); waited += 10) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        if (!self)
            co_return false;
        if (m_isPaused || m_capture->streamOutput() != output)
            break;
    }
    co_return true;
}

QCoro::Task<> RecordingManager::performStop(std::chrono::steady_clock::time_point startedAt)
{
    QPointer<RecordingManager> self(this);
    const QString markerFolder = BundleInfo::applicationSupportDirectory();
    QCoro::Task<bool> session = awaitCompositeSession();
    if (!co_await std::move(session))
        co_return;

    // Fade and settle.
    if (m_capture->streamOutput())
        m_capture->streamOutput()->audioMix().beginFadeOut();
    // The recording ends where the fade does. A busy main loop may wake from the settle later than
    // that: what came after the fade's end (silence) is not the recording's.
    double fadeEndsAt = 0;
    {
        // Precise: a coarse timer may fire up to 5 % early, which cut the fade and left a timed
        // recording (--record-for) shorter than asked.
        QTimer settle;
        settle.setTimerType(Qt::PreciseTimer);
        settle.setSingleShot(true);
        const double fadeStartsAt = hostTimeSeconds();
        const double recorded = m_capture->frameClock() ? m_capture->frameClock()->elapsedRecordingTime(fadeStartsAt)
                                                        : RecordingDurationTracker::shared().currentDuration();
        std::chrono::milliseconds fade = stopFadeDuration;
        // A timed recording's fade ends at its end: a stop that comes late shortens it, one that
        // comes after the end has none (the files are cut there all the same).
        if (const std::optional<double> end = m_timedEnd ? timedEndHostTime(*m_capture, *m_timedEnd) : std::nullopt)
            fade = std::clamp(std::chrono::milliseconds(std::llround((*end - fadeStartsAt) * 1000)),
                              std::chrono::milliseconds(0), fade);
        fadeEndsAt = fadeStartsAt + std::chrono::duration<double>(fade).count();
        settle.start(fade);
        co_await settle;
    }
    if (!self)
        co_return;

    StopState stop;
    // The event log at stop, and the same instant as the end of the composite and every feed:
    // what the writers receive from now until the teardown is left out.
    double stopHostTime = std::min(hostTimeSeconds(), fadeEndsAt);
    bool atTimedEnd = false;
    if (const std::optional<double> end = m_timedEnd ? timedEndHostTime(*m_capture, *m_timedEnd) : std::nullopt) {
        atTimedEnd = *end <= stopHostTime;
        stopHostTime = std::min(stopHostTime, *end);
    }
    stop.recordingTime = atTimedEnd               ? *m_timedEnd
                         : m_capture->frameClock() ? m_capture->frameClock()->elapsedRecordingTime(stopHostTime)
                                                   : RecordingDurationTracker::shared().currentDuration();
    if (m_capture->frameClock())
        m_capture->endWritersAt(MediaTime::fromSeconds(stopHostTime - m_capture->frameClock()->pausedDuration(), 90000));
    closeEventLogAtStop(stop.recordingTime);
    closeCursorTrackAtStop(stop.recordingTime);
    takeStopSnapshot(stop);

    if (const std::optional<QString> error = co_await tearDownCapture()) {
        if (!self)
            co_return;
        releaseAfterFailedStreamStop(*error);
    }
    if (!self)
        co_return;

    if (const std::shared_ptr<StreamOutput> output = m_capture->streamOutput()) {
        auto finished = std::make_shared<bool>(false);
        std::function<void()> finishComposite = [output, finished] { *finished = output->finishWriting(); };
        co_await runOffMain(finishComposite);
        if (!self)
            co_return;
        if (*finished) {
            m_logger.info(QStringLiteral("Recording file finalized successfully"));
            stop.compositeURL = output->outputURL();
            if (const std::optional<QString> syncFailure = output->compositeFile().syncFailure())
                noteStopFailure(QStringLiteral("the disk did not confirm that it holds %1 (%2)")
                                    .arg(QFileInfo(*stop.compositeURL).fileName(), *syncFailure));
        } else {
            m_logger.error(QStringLiteral("Recording file finalization had issues"));
        }
        stop.compositeWriteError = output->compositeFile().compositeWriteError();
        recordCompositeOutcome(stop, *output);
    }
    if (stop.eventLog) {
        if (stop.qualityReport)
            stop.eventLog->recordingQuality = stop.qualityReport->jsonObject();
        if (stop.capturedOutputURL) {
            const QString path = RecordingsManager::companionFileURL(*stop.capturedOutputURL, QStringLiteral("events.json"));
            QString error;
            if (stop.eventLog->writeToFile(path, &error))
                m_logger.info(QStringLiteral("Event log written to ") + QFileInfo(path).fileName());
            else
                m_logger.error(QStringLiteral("Failed to write event log: ") + error);
        }
    }

    stop.streamingTail = streamingTailAtStop(stop.compositeURL);
    if (m_capture->streamOutput())
        stop.outputDimensions = QSizeF(m_capture->streamOutput()->videoWidth(), m_capture->streamOutput()->videoHeight());
    m_micAudioWriter.reset();
    m_capture->pipeline().setMicAudioWriter(nullptr);
    co_await finishFeeds(stop);
    if (!self)
        co_return;
    m_capture->dropFinishedWriters();
    m_lastContentFilter.reset();

    // Every file is in place: from here on they are named where the user finds them. The folder
    // stays held until they are handed on (a streamed upload still reads the composite).
    const std::shared_ptr<RecordingFolder> folder = m_recordingFolder;
    giveUserPaths(stop);
    announceStop(stop, markerFolder);
    co_await handOffStoppedRecording(stop, startedAt);
    if (self && m_recordingFolder == folder)
        m_recordingFolder.reset();
}

void RecordingManager::giveUserPaths(StopState& stop) const
{
    if (!m_recordingFolder)
        return;
    const auto give = [this](std::optional<QString>& path) {
        if (path)
            path = m_recordingFolder->userPath(*path);
    };
    give(stop.capturedOutputURL);
    give(stop.compositeURL);
    give(stop.micSidecarURL);
    give(stop.systemSidecarURL);
    for (FeedFile& feed : stop.feeds)
        feed.url = m_recordingFolder->userPath(feed.url);
}

namespace {

// The bytes this process has written to storage (/proc/self/io "write_bytes"); 0 where the kernel
// does not count them.
int64_t bytesWrittenByProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArrayLiteral("write_bytes:");
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().toLongLong();
    }
    return 0;
}

} // namespace

StopProgressWatch::OnDisk RecordingManager::stopProgress() const
{
    StopProgressWatch::OnDisk progress;
    if (m_recordingFolder && !m_recordingFolder->recordingStem.isEmpty()) {
        const RecordingFolder::Usage usage = m_recordingFolder->usage(m_recordingFolder->recordingStem);
        progress.bytes = usage.bytes;
        progress.files = usage.files;
    }
    progress.written = bytesWrittenByProcess();
    return progress;
}

// The event log's closing entries: the stop event, the open full-screen span, the automatic
// zooms, and the sources that delivered nothing left out.
void RecordingManager::closeEventLogAtStop(double recordingTime)
{
    noteSoundLossAtStop(recordingTime);
    RecordingEventLog* log = m_capture->eventLog();
    if (log) {
        log->recordingDuration = recordingTime;
        log->mediaEvents.push_back({recordingTime, "recording_stopped"});
    }
    if (m_openFullscreenSegmentStart) {
        if (log)
            log->fullscreenSegments.push_back({*m_openFullscreenSegmentStart, recordingTime});
        m_openFullscreenSegmentStart.reset();
    }
    ZoomTriggerTracker::shared().stopTracking();
    if (m_capture->cameraFeedWriter()) {
        bool realFrames = false;
        m_capture->cameraFeedWriter()->writingQueue().sync([&] { realFrames = m_capture->cameraFeedWriter()->hasRealFrames(); });
        if (!realFrames && log)
            log->dropCameraSlots();
    }
    // A microphone that never delivered a sound (none could be opened) is no source of this
    // recording: the event log names what was recorded.
    if (auto mic = m_capture->micFeedWriter(); mic && log && !mic->hasSamples())
        log->sources.erase("microphone");
    // Automatic zoom: the triggers become keyframes clear of the bubble and full-screen spans.
    if (log)
        log->applyZoomTriggers(ZoomTriggerTracker::shared().drainTriggers());
}

void RecordingManager::closeCursorTrackAtStop(double recordingTime)
{
    if (!m_capture->cursorTrackRecorder() || !m_smoothCursor.mode())
        return;
    auto recorder = m_capture->cursorTrackRecorder();
    recorder->stop();
    const CursorTrackRecorder::FinishedTrack track = recorder->finish();
    m_capture->dropCursorTrackRecorder();
    Q_EMIT cursorTrackRecorderChanged();
    double pxPerPoint = 1;
    if (m_currentCursorRippleScale)
        pxPerPoint = *m_currentCursorRippleScale;
    else if (m_currentFeedWidth > 0 && m_currentRecordingBounds.width() > 0)
        pxPerPoint = m_currentFeedWidth / m_currentRecordingBounds.width();
    const SettingsManager& settings = SettingsManager::shared();
    const CursorRippleInfo ripple{settings.cursorEffectsEnabled(), settings.cursorRippleDuration(),
                                  settings.cursorRippleMaxRadius(), pxPerPoint};
    std::optional<CursorGlyphInfo> glyph;
    if (m_currentCursorGlyph)
        glyph = m_currentCursorGlyph->info();
    const std::string modeName = m_smoothCursor.mode()->kind == CursorCaptureMode::Kind::window ? "window" : "display";
    RecordingEventLog* log = m_capture->eventLog();
    if (log)
        log->cursorTrack = CursorTrackPayload::make(m_currentCursorSolverParams, track.moves, track.clicks, track.trackEvents, 0,
                                                    ripple, glyph, modeName, track.boundsHoldP95Ms);
    if (m_capture->streamOutput()) {
        const bool wasDegraded = m_smoothCursor.isDegraded();
        m_smoothCursor.adoptPendingDegrade(*m_capture->streamOutput(), smoothCursorStreamState());
        if (m_smoothCursor.isDegraded() != wasDegraded)
            Q_EMIT cursorPolishDegradedChanged();
    }
    const std::vector<CursorFreeSegment>& cursorFreeSegments = m_smoothCursor.closeAtStop(recordingTime);
    if (log) {
        log->cursorFreeSegments = cursorFreeSegments;
        log->cursorPolish = CursorPolishState{true, 1.0};
    }
    if (m_currentCursorGlyph && m_capture->streamOutput() && !m_capture->streamOutput()->outputURL().isEmpty()) {
        if (const auto failed = m_currentCursorGlyph->writePNG(
                RecordingsManager::companionFileURL(m_capture->streamOutput()->outputURL(), QStringLiteral("cursor-glyph.png"))))
            m_logger.error(QStringLiteral("Failed to write cursor glyph sidecar: ")
                           + QString::fromStdString(CapturedGlyph::errorDescription(*failed)));
    }
}

// What the rest of the stop needs of the session, taken before the teardown releases it.
void RecordingManager::takeStopSnapshot(StopState& stop)
{
    if (m_capture->eventLog())
        stop.eventLog = *m_capture->eventLog();
    // Through the held folder: the stop writes its companions there.
    if (m_capture->streamOutput() && !m_capture->streamOutput()->outputURL().isEmpty())
        stop.capturedOutputURL = m_capture->streamOutput()->outputURL();
    stop.screen = m_snapshot.screenEnabled;
    stop.camera = m_snapshot.cameraOverlayEnabled;
    stop.cursorMode = m_smoothCursor.mode();
    stop.width = m_currentVideoWidth;
    stop.height = m_currentVideoHeight;
    stop.stalled = m_hasReportedEncoderStall;
    if (const ScreenStream* stream = m_capture->stream(); stream && stop.screen) {
        stop.ownWindowFramesHeld = stream->ownWindowFramesHeld();
        stop.screenGrabTimes = stream->screenGrabTimes();
    }
    std::lock_guard lock(m_streamingUploadSession->lock);
    stop.streamed = m_streamingUploadSession->session != nullptr;
}

// The stream would not confirm its stop. Going idle now would leave it and every writer running
// with the recording unfinished: release the stream instead (which ends its threads), end what the
// teardown had left, and finish the files as any stop does.
void RecordingManager::releaseAfterFailedStreamStop(const QString& error)
{
    m_logger.error(QStringLiteral("Failed to stop recording: %1").arg(error));
    ProductionLog::shared().log(QStringLiteral("Recording"), QStringLiteral("stop failed: %1").arg(error));
    m_capture->releaseStream();
    CameraVideoCapture::shared().endRecordingMode();
    setIsScreenActive(true);
    m_capture->releaseEventLog();
}

// The composite's camera fade, its quality report and the microphone's level-control summary.
void RecordingManager::recordCompositeOutcome(StopState& stop, StreamOutput& output)
{
    // Where each frame's time went, phase by phase (the benchmark reads this line too).
    const QString phases = QStringLiteral("capture phases: ") + output.phaseTimes().summary();
    ProductionLog::shared().log(QStringLiteral("Recording"), phases);
    m_logger.info(phases);
    QStringList encoders;
    auto encoderLine = [&encoders](const char* name, const AssetWriter::VideoEncoderTimes& t) {
        if (t.frames > 0)
            encoders << QStringLiteral("%1 n=%2 convert=%3ms encode=%4ms shared=%5")
                            .arg(QLatin1String(name))
                            .arg(t.frames)
                            .arg(double(t.convertNs) / double(t.frames) / 1e6, 0, 'f', 3)
                            .arg(double(t.encodeNs) / double(t.frames) / 1e6, 0, 'f', 3)
                            .arg(t.shared);
    };
    encoderLine("composite", output.encoderTimes());
    if (const auto& feed = m_capture->screenFeedWriter())
        encoderLine("screen", feed->encoderTimes());
    if (const auto& feed = m_capture->screenAlphaFeedWriter())
        encoderLine("alpha", feed->encoderTimes());
    if (const auto& feed = m_capture->cameraFeedWriter())
        encoderLine("camera", feed->encoderTimes());
    const QString encoderTimes = QStringLiteral("encoder phases: ") + encoders.join(QStringLiteral("; "));
    ProductionLog::shared().log(QStringLiteral("Recording"), encoderTimes);
    m_logger.info(encoderTimes);
    std::optional<CameraOcclusionTimeline> occlusion;
    output.writingQueue().sync([&] { occlusion = output.smoothCursor().cameraOcclusionTimeline(); });
    if (occlusion && !occlusion->keyframes.empty() && stop.eventLog)
        if (std::optional<nlohmann::json> fade = occlusion->jsonObject())
            stop.eventLog->cameraOcclusionFade = *fade;
    const StreamOutput::WriterStats stats = output.writerStats();
    RecordingQualityReport report;
    report.framesWritten = stats.frameCount;
    // Ticks whose frame the composite's encoder was not ready for.
    report.droppedTicks = stats.encoderNotReadyDropCount;
    report.targetFrameRate = 30;
    report.recordedSeconds = stop.eventLog ? stop.eventLog->recordingDuration : 0;
    report.stalled = stop.stalled;
    report.mode = stop.screen ? (stop.camera ? RecordingMode::screenAndCamera : RecordingMode::screenOnly)
                              : (stop.camera ? RecordingMode::cameraOnly : RecordingMode::audioOnly);
    if (stop.eventLog && stop.eventLog->captureSize)
        report.captureSize = QSizeF(stop.eventLog->captureSize->width, stop.eventLog->captureSize->height);
    report.canvasSize = QSizeF(stop.width, stop.height);
    report.cursorGate = !stop.cursorMode ? QStringLiteral("off")
                        : stop.cursorMode->kind == CursorCaptureMode::Kind::window ? QStringLiteral("window")
                                                                                    : QStringLiteral("display");
    report.wasStreamed = stop.streamed;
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
    if (stop.ownWindowFramesHeld) {
        const QString held = QStringLiteral("screen frames held back showing the program's windows: %1")
                                 .arg(*stop.ownWindowFramesHeld);
        ProductionLog::shared().log(QStringLiteral("Recording"), held);
        m_logger.info(held);
    }
    if (stop.screenGrabTimes && stop.screenGrabTimes->grabs > 0) {
        // The benchmark reads this line too.
        const ScreenGrabTimes& t = *stop.screenGrabTimes;
        const double n = double(t.grabs);
        const QString grabs = QStringLiteral("screen grabs: n=%1 server held mean=%2ms max=%3ms cpu=%4ms wall=%5ms "
                                             "max=%6ms no frame=%7")
                                  .arg(t.grabs)
                                  .arg(double(t.serverHeldNs) / n / 1e6, 0, 'f', 3)
                                  .arg(double(t.serverHeldMaxNs) / 1e6, 0, 'f', 3)
                                  .arg(double(t.cpuNs) / n / 1e6, 0, 'f', 3)
                                  .arg(double(t.wallNs) / n / 1e6, 0, 'f', 3)
                                  .arg(double(t.wallMaxNs) / 1e6, 0, 'f', 3)
                                  .arg(t.noFrame);
        ProductionLog::shared().log(QStringLiteral("Recording"), grabs);
        m_logger.info(grabs);
    }
    report.machine = MachineIdentity::current();
    stop.qualityReport = report;

    if (m_snapshot.includeMicrophone) {
        const MicLevelControlReport mic = MicLevelController::shared()->endSession(m_snapshot.automaticLevelControl);
        if (stop.eventLog)
            stop.eventLog->micLevelControl = mic.jsonObject();
        ProductionLog::shared().log(
            QStringLiteral("Recording"),
            QStringLiteral("Mic level control: enabled=%1 knob=%2 volume=%3→%4 gainMean=%5 gainMax=%6 floor=%7")
                .arg(boolWord(mic.enabled), boolWord(mic.deviceHasInputVolume), volumeText(mic.inputVolumeStart),
                     volumeText(mic.inputVolumeEnd), shortestFloat(mic.digitalGainDBMean),
                     shortestFloat(mic.digitalGainDBMax), shortestFloat(mic.noiseFloorDBFS)));
    }
}

// The feeds, one after the other. Only a complete screen feed goes to upload; an audio feed that
// could not be finished loses its file, and one that holds no sound (its source never delivered)
// is not kept either.
QCoro::Task<> RecordingManager::finishFeeds(StopState& stop)
{
    QPointer<RecordingManager> self(this);
    const auto finished = [&stop](bool ok, const auto& writer) {
        const QString& outputPath = writer->outputPath();
        const QString partial = outputPath + QStringLiteral(".partial");
        if (!ok && QFileInfo::exists(partial)) {
            const QString error = writer->errorString();
            // What the next launch's finish copies: the samples of a fragment the disk took only
            // a part of are in the file's index, and counted in its length, but lost.
            stop.unfinishedFeeds.push_back(
                {QFileInfo(outputPath).fileName(), FragmentedFileFinisher::keptSeconds(partial).value_or(0), error});
        }
        return ok;
    };
    // The screen feed is listed even when its finish failed: the next launch may finish its
    // fragments, and the upload sends a feed only once it loads.
    if (auto writer = m_capture->screenFeedWriter()) {
        finished(co_await finishFeed(writer), writer);
        stop.feeds.push_back({writer->outputPath(), QStringLiteral("screen")});
    }
    if (!self)
        co_return;
    if (auto writer = m_capture->screenAlphaFeedWriter())
        finished(co_await finishFeed(writer), writer);
    if (!self)
        co_return;
    if (auto writer = m_capture->cameraFeedWriter()) {
        finished(co_await finishFeed(writer), writer);
        bool realFrames = false;
        writer->writingQueue().sync([&] { realFrames = writer->hasRealFrames(); });
        if (realFrames)
            stop.feeds.push_back({writer->outputPath(), QStringLiteral("camera")});
        else
            QFile::remove(writer->outputPath());
    }
    if (!self)
        co_return;
    const auto keepAudio = [&finished](bool ok, const std::shared_ptr<AudioFeedWriter>& writer) {
        if (!finished(ok, writer))
            return false;
        if (writer->hasSamples())
            return true;
        ProductionLog::shared().log(QStringLiteral("Recording"),
                                    QStringLiteral("%1 held no sound — not kept").arg(QFileInfo(writer->outputPath()).fileName()));
        return false;
    };
    if (auto writer = m_capture->micFeedWriter()) {
        if (keepAudio(co_await finishFeed(writer), writer))
            stop.micSidecarURL = writer->outputPath();
        else
            QFile::remove(writer->outputPath());
    }
    if (!self)
        co_return;
    if (stop.micSidecarURL && stop.compositeURL) {
        const QString feedURL = RecordingsManager::feedFileURL(*stop.compositeURL, QStringLiteral("mic"));
        if (linkOrCopy(*stop.micSidecarURL, feedURL))
            stop.feeds.push_back({feedURL, QStringLiteral("mic")});
    }
    if (auto writer = m_capture->systemAudioFeedWriter()) {
        if (keepAudio(co_await finishFeed(writer), writer))
            stop.systemSidecarURL = writer->outputPath();
        else
            QFile::remove(writer->outputPath());
    }
}

// Flags, the stop's announcement and its log line.
void RecordingManager::announceStop(const StopState& stop, const QString& markerFolder)
{
    // Said before the stop is announced: the announcement's observers read the failure. A folder
    // removed during the recording took its files with it: that is what is said, and nothing is
    // left for the next launch to finish.
    const bool folderRemoved = m_recordingFolder && m_recordingFolder->removed();
    m_lastRecordingLength = stop.recordingTime;
    if (folderRemoved) {
        noteStopFailure(QStringLiteral("the recordings folder %1 was removed during the recording, and the recording's "
                                       "files with it")
                            .arg(m_recordingFolder->currentPath()));
    } else {
        // Each file said with why it could not be finished: its writer's own error, else the one
        // that stopped the composite's writes (the same disk, the same limit).
        const QString folder = stop.capturedOutputURL ? QFileInfo(*stop.capturedOutputURL).absolutePath()
                                                      : QStringLiteral("the recordings folder");
        const auto causeOf = [&](const std::optional<int>& own) -> std::optional<QString> {
            const std::optional<int> error = own ? own : m_compositeWriteError ? m_compositeWriteError : stop.compositeWriteError;
            return error ? std::optional(writeFailureCause(*error, folder)) : std::nullopt;
        };
        if (!stop.unfinishedFeeds.empty()) {
            std::optional<int> feedError;
            for (const UnfinishedFeed& feed : stop.unfinishedFeeds)
                if (!feedError)
                    feedError = systemErrorIn(feed.error);
            noteStopFailure(unfinishedFeedsText(stop.unfinishedFeeds, stop.recordingTime, causeOf(feedError)));
        }
        if (!stop.compositeURL) {
            const std::optional<QString> cause = causeOf(std::nullopt);
            noteStopFailure(QStringLiteral("the recording's file could not be finished")
                            + (cause ? QStringLiteral(" because ") + *cause : QString())
                            + compositeKeptText(stop.capturedOutputURL, stop.recordingTime));
        }
    }
    m_lastRecordingKeptComposite = stop.compositeURL ? stop.compositeURL
                                   : !folderRemoved && compositeLeftForRepair(stop) ? stop.capturedOutputURL
                                                                                   : std::nullopt;
    setIsRecording(false);
    setIsRecordingStopping(false);
    setIsPaused(false);
    // The length is the stop instant's, which the composite and every feed end on; the tracker
    // has kept counting through the teardown.
    RecordingDurationTracker::shared().reset();
    MessageCenter::defaultCenter().post(RecordingDidStop{stop.compositeURL, false});
    // A composite that could not be finished keeps its marker, so the next launch repairs it.
    if (folderRemoved || (!compositeLeftForRepair(stop) && stop.unfinishedFeeds.empty()))
        RecordingInterruptionMarker::clear(markerFolder);
    if (stop.compositeURL)
        m_logger.info(QStringLiteral("Recording stopped successfully"));
    else
        m_logger.error(QStringLiteral("Recording stopped without a finished file"));
    const std::optional<RecordingQualityReport>& quality = stop.qualityReport;
    const int64_t framesWritten = quality ? quality->framesWritten : 0;
    const int64_t dropped = quality ? quality->droppedTicks : 0;
    const double fps = quality && quality->recordedSeconds > 0 ? double(quality->framesWritten) / quality->recordedSeconds : 0.0;
    ProductionLog::shared().log(
        QStringLiteral("Recording"),
        QStringLiteral("stopped %1 seconds=%2 frames=%3 dropped=%4 fps=%5 stalled=%6 streamed=%7")
            .arg(stop.compositeURL ? QFileInfo(*stop.compositeURL).fileName() : QStringLiteral("none"))
            .arg(stop.recordingTime, 0, 'f', 1)
            .arg(framesWritten)
            .arg(dropped)
            .arg(fps, 0, 'f', 1)
            .arg(boolWord(quality && quality->stalled), boolWord(stop.streamed)));
}

// A source still lost at the stop lacks its sound to the end: the event log says from when, and
// the user is told, in a notice and in what the stop reports (the command line's exit text). The
// recording itself is kept as any other.
void RecordingManager::noteSoundLossAtStop(double recordingTime)
{
    if (RecordingEventLog* log = m_capture->eventLog())
        m_soundLoss.appendEvents(*log);
    m_lastRecordingSoundLoss = m_soundLoss.summary(recordingTime);
    m_soundLoss.clear();
    if (!m_lastRecordingSoundLoss)
        return;
    const QString& text = *m_lastRecordingSoundLoss;
    if (!m_reportedByCommand)
        m_logger.warning(text);
    ProductionLog::shared().log(QStringLiteral("Recording"), text);
    DesktopNotification notice;
    notice.identifier = QStringLiteral("recording-sound-lost");
    notice.title = text.contains(QStringLiteral("lost its sound")) ? QStringLiteral("Recording lost its sound")
                                                                    : QStringLiteral("Recording has no sound");
    notice.body = text.left(1).toUpper() + text.mid(1) + QLatin1Char('.');
    DesktopNotifications::shared().post(notice);
}

void RecordingManager::noteStopFailure(const QString& reason)
{
    if (!m_reportedByCommand)
        m_logger.error(reason);
    ProductionLog::shared().log(QStringLiteral("Recording"), reason);
    m_lastRecordingFailure = m_lastRecordingFailure ? *m_lastRecordingFailure + QStringLiteral("; ") + reason : reason;
}

bool RecordingManager::compositeLeftForRepair(const StopState& stop)
{
    return !stop.compositeURL && stop.capturedOutputURL && QFileInfo::exists(*stop.capturedOutputURL);
}

// The finished recording goes on: ledger, telemetry, transcription, the review editor, the
// streamed upload's end and the automatic upload.
QCoro::Task<> RecordingManager::handOffStoppedRecording(const StopState& stop, std::chrono::steady_clock::time_point startedAt)
{
    QPointer<RecordingManager> self(this);
    if (!stop.compositeURL) {
        // The audio sidecars stay beside a composite left for the launch repair.
        if (!compositeLeftForRepair(stop)) {
            if (stop.micSidecarURL)
                QFile::remove(*stop.micSidecarURL);
            if (stop.systemSidecarURL)
                QFile::remove(*stop.systemSidecarURL);
        }
        abortStreamingUpload();
        co_return;
    }
    const QString compositeURL = *stop.compositeURL;
    const QString eventsPath = RecordingsManager::companionFileURL(compositeURL, QStringLiteral("events.json"));
    const std::optional<QString> eventsURL = QFileInfo::exists(eventsPath) ? std::optional(eventsPath) : std::nullopt;
    if (shouldAutoUpload())
        m_handOff.uploads().seedLedger(compositeURL, feedSourceNames(stop.feeds));
    if (m_isTerminating) {
        // The program ends now: nothing is started that it would cut short.
        abortStreamingUpload();
        co_return;
    }
    // A known streaming tail means a streaming upload was attached.
    TelemetryService::shared().contexts[QUrl::fromLocalFile(compositeURL)]
        = RecordingContext{startedAt, stop.recordingTime, stop.outputDimensions.value_or(QSizeF(0, 0)),
                           stop.streamingTail.has_value(), std::nullopt, {}};
    if (stop.qualityReport)
        TelemetryService::shared().trackRecordingQuality(QUrl::fromLocalFile(compositeURL), *stop.qualityReport);
    startTranscription(compositeURL, stop.micSidecarURL);
    if (SettingsManager::shared().showTrimAfterRecording())
        openReviewEditor(compositeURL, eventsURL, stop.recordingTime);
    const std::optional<QString> streamedUploadId = co_await finishStreamingUpload(compositeURL, stop.outputDimensions,
                                                                                   stop.recordingTime);
    if (!self)
        co_return;
    std::optional<QString> transcriptLocale;
    if (m_snapshot.transcriptionEnabled && m_snapshot.includeMicrophone && stop.micSidecarURL && m_handOff.transcriberAvailable
        && m_handOff.transcriberAvailable() && m_handOff.supportedLocale) {
        if (const std::optional<QString> locale = m_handOff.supportedLocale(m_snapshot.transcriptionLocale))
            transcriptLocale = QString(*locale).replace(QLatin1Char('-'), QLatin1Char('_'));
    }
    co_await autoUploadIfNeeded(compositeURL, stop.feeds, eventsURL, streamedUploadId, transcriptLocale);
}

}  // namespace orvel
