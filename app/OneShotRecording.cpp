#include "OneShotRecording.h"

#include "CommandLine.h"

#include "auth/TavimoAuthManager.h"
#include "capture/RecordingInterruptionMarker.h"
#include "capture/SignalHandler.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "overlays/RecordingToastManager.h"
#include "platform/dbus/RecordingIntentsBus.h"
#include "recording/RecordingManager.h"
#include "recording/StopProgressWatch.h"
#include "recording/RecordingsLibraryHooks.h"
#include "recording/SignInStartup.h"
#include "recording/TranscriptionAttemptTracker.h"
#include "recording/TranscriptionStartup.h"
#include "recording/InterruptedApplyFinish.h"
#include "recording/UnfinishedApplySweep.h"
#include "recording/UploadQueueStartup.h"
#include "shell/RecordingIntents.h"
#include "shell/RecordingOverlaysPresenter.h"
#include "telemetry/ProductionLog.h"
#include "upload/UploadManager.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace orvel::app {

namespace {

// How long the recording's upload and link copy may take before the command gives up on them.
constexpr std::chrono::seconds uploadLimit{600};
// Beyond twice the recorded time, which recognition on a loaded machine stays well inside.
constexpr std::chrono::seconds transcriptionLimit{60};
// How long a clipboard manager may take to take over the copied link.
constexpr std::chrono::seconds clipboardHandOverLimit{3};

// Everything that can end a wait pokes this timer; the waits test their own conditions, so a
// poke that finds nothing changed is harmless. Shared, because a signal may arrive after the
// command's frame is gone.
struct Wake {
    QTimer poke;
    bool interrupted = false;
    // Stopped by the recording switches (--stop-recording, the desktop entry's Stop): the
    // ordinary stop, answered once it is done.
    bool stopAsked = false;
    std::vector<RecordingIntentsBus::Reply> stopReplies;
    bool stopDone = false;  // the recording is over (or never began): stop requests find none

    Wake()
    {
        poke.setSingleShot(true);
        poke.setInterval(0);
    }
};

QCoro::Task<> nextPoke(std::shared_ptr<Wake> wake)
{
    co_await qCoro(&wake->poke, &QTimer::timeout);
}

// A recording's output URL as a local path (the session hands out paths; a file URL is accepted).
QString localPath(const QString& url)
{
    const QUrl parsed(url);
    return parsed.isLocalFile() ? parsed.toLocalFile() : url;
}

QString startFailureText(const std::optional<RecordingStartFailure>& failure, const std::optional<QString>& reason,
                         const std::optional<StorageWarning>& storage)
{
    QString text;
    switch (failure.value_or(RecordingStartFailure::screenCaptureFailed)) {
    case RecordingStartFailure::blockedByStorage:
        if (storage)
            return storage->message();
        return QStringLiteral("There isn't enough free disk space to start recording. Free up space and try again.");
    case RecordingStartFailure::screenPermissionBroken:
        text = errorDescription(RecordingError::screenPermissionBroken);
        break;
    case RecordingStartFailure::screenCaptureFailed:
        text = failure ? errorDescription(RecordingError::screenCaptureUnavailable)
                       : QStringLiteral("The recording couldn't start.");
        break;
    }
    if (reason && !reason->isEmpty())
        text += QStringLiteral(" (%1)").arg(*reason);
    return text + QStringLiteral(" Details are in %1.")
                      .arg(ProductionLog::shared().directory() + QLatin1Char('/')
                           + QLatin1String(ProductionLog::currentFileName));
}

// Gives up on a start or stop that never ends: the session's own objects may be stuck, so the
// process leaves without running static destructors that could wait on them.
[[noreturn]] void abandon(const QString& text)
{
    printError(text);
    ProductionLog::shared().log(QStringLiteral("App"), QStringLiteral("record-for abandoned: %1").arg(text));
    ProductionLog::shared().flush();
    std::_Exit(1);
}

// How long a stop may write nothing: `stopLimit`, or ORVEL_STOP_QUIET_LIMIT seconds, which lets
// the fault cases try the watchdog on a slow disk within a short recording.
std::chrono::seconds quietStopLimit()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("ORVEL_STOP_QUIET_LIMIT", &ok);
    return ok && seconds > 0 ? std::chrono::seconds(seconds) : stopLimit;
}

// Watches a stop by what it writes: one that writes nothing for the limit is abandoned, its
// marker kept, so the next launch finishes what it left.
class StopWatchdog {
public:
    StopWatchdog()
        : m_limit(quietStopLimit())
        , m_watch(m_limit, StopProgressWatch::Clock::now(), RecordingManager::shared().stopProgress())
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = StopProgressWatch::Clock::now();
            if (m_watch.stuck(now, RecordingManager::shared().stopProgress()))
                abandon(QStringLiteral("the stop wrote nothing for %1 s; the next launch finishes the recording")
                            .arg(m_limit.count()));
        });
        m_timer.start(std::chrono::seconds(1));
    }
    void stop() { m_timer.stop(); }

private:
    std::chrono::seconds m_limit;
    StopProgressWatch m_watch;
    QTimer m_timer;
};

// A single-shot watchdog that abandons the command with `text` unless stopped first.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, QString text)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [text = std::move(text)] { abandon(text); });
        m_timer.start(limit);
    }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
};

void answerStopRequests(Wake& wake, const QString& text)
{
    wake.stopDone = true;
    for (const RecordingIntentsBus::Reply& reply : std::exchange(wake.stopReplies, {}))
        reply.answer(text);
}

// The recording switches of another process, answered for the one-shot recording: its state, and
// its ordinary stop; what would start, pause or run another recording is refused, saying how to
// stop this one.
class OneShotIntents : public RecordingIntentsBus::Handler {
public:
    using Reply = RecordingIntentsBus::Reply;
    void setWake(std::weak_ptr<Wake> wake) { m_wake = std::move(wake); }

private:
    static QString refusal()
    {
        return QStringLiteral("A one-shot recording (--record-for) is running; stop it with --stop-recording.");
    }
    void startRecording(const QString&, const QString&, Reply reply) override
    {
        reply.fail(QStringLiteral("AlreadyRecording"), refusal());
    }
    void stopRecording(Reply reply) override
    {
        const std::shared_ptr<Wake> wake = m_wake.lock();
        if (!wake || wake->stopDone) {
            reply.fail(QStringLiteral("NotRecording"), QStringLiteral("No recording is in progress."));
            return;
        }
        if (!wake->stopAsked) {
            wake->stopAsked = true;
            RecordingManager::shared().cancelPendingStart();
            wake->poke.start();
        }
        wake->stopReplies.push_back(std::move(reply));
    }
    void pauseResumeRecording(Reply reply) override
    {
        reply.fail(QStringLiteral("OneShotRecording"), refusal());
    }
    void recordingStatus(Reply reply) override
    {
        const RecordingIntentResult result = RecordingIntents::recordingStatus();
        reply.answer(QVariantList{rawValue(result.status.value_or(RecordingIntentStatus::idle)), result.dialog});
    }
    void recordFor(double, Reply reply) override { reply.fail(QStringLiteral("AlreadyRecording"), refusal()); }

    std::weak_ptr<Wake> m_wake;
};

OneShotIntents& oneShotIntents()
{
    static OneShotIntents intents;
    return intents;
}

// How a recording ended: its composite, if there is one, and whether something failed (said).
struct Stopped {
    std::optional<QString> path;
    bool failed = true;
};

// The recording from its start to its stop.
QCoro::Task<Stopped> recordAndStop(std::chrono::milliseconds duration, std::shared_ptr<Wake> wake)
{
    RecordingManager& manager = RecordingManager::shared();
    MessageCenter& center = MessageCenter::defaultCenter();

    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5 % early
    bool deadlinePassed = false;
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        deadlinePassed = true;
        wake->poke.start();
    });

    std::optional<RecordingDidStop> stopped;
    std::optional<QString> captureFailureReason;
    std::optional<StorageWarning> storageBlock;
    // The length is counted on the recording's own clock, which started before the announcement.
    const MessageObservation startObservation(center.observe<RecordingDidStart>([&](const RecordingDidStart&) {
        deadline.start(manager.endRecordingAt(duration));
    }));
    const MessageObservation stopObservation(center.observe<RecordingDidStop>([&](const RecordingDidStop& message) {
        stopped = message;
        wake->poke.start();
    }));
    const MessageObservation storageObservation(center.observe<RecordingBlockedByStorage>(
        [&](const RecordingBlockedByStorage& message) { storageBlock = message.warning; }));
    const MessageObservation failureObservation(center.observe<RecordingStartCaptureFailed>(
        [&](const RecordingStartCaptureFailed& message) { captureFailureReason = message.reason; }));

    QTimer startWatchdog;
    startWatchdog.setSingleShot(true);
    QObject::connect(&startWatchdog, &QTimer::timeout, [&manager] {
        manager.cancelPendingStart();
        abandon(QStringLiteral("the recording did not start within %1 s").arg(startLimit.count()));
    });
    startWatchdog.start(startLimit);
    co_await manager.startRecording();
    startWatchdog.stop();

    if (!manager.isRecording()) {
        answerStopRequests(*wake, QStringLiteral("Recording countdown cancelled."));
        if (wake->stopAsked)
            printError(QStringLiteral("stopped before the recording started"));
        else if (wake->interrupted)
            printError(QStringLiteral("interrupted before the recording started"));
        else
            printError(QStringLiteral("the recording did not start: ")
                       + startFailureText(manager.lastStartFailure(), captureFailureReason, storageBlock));
        co_return Stopped{};
    }
    if (!deadline.isActive() && !deadlinePassed) {
        // Started without the announcement reaching us first.
        deadline.start(manager.endRecordingAt(duration));
    }

    while (!deadlinePassed && !stopped && !wake->interrupted && !wake->stopAsked)
        co_await nextPoke(wake);

    StopWatchdog stopWatchdog;
    if (!stopped && manager.isRecording())
        co_await manager.stopRecording();
    // A stop that was already under way (the session's own) ends with its message.
    while (!stopped)
        co_await nextPoke(wake);
    stopWatchdog.stop();
    answerStopRequests(*wake, QStringLiteral("Recording stopped."));

    // The recording's own length at its stop instant: what its files end on, and what the
    // failure's text counts in (the stop's own work afterwards is not part of it).
    if (!deadlinePassed && !wake->interrupted && !wake->stopAsked)
        printError(QStringLiteral("the recording ended by itself at %1 s").arg(manager.lastRecordingLength(), 0, 'f', 1));
    // A failure is said as what it is; a composite there is named all the same.
    const std::optional<QString> failure = manager.lastRecordingFailure();
    if (failure)
        printError(*failure);
    // Not a failure: the recording is whole, only without some of its sound from a point on.
    if (const std::optional<QString> soundLoss = manager.lastRecordingSoundLoss())
        printError(*soundLoss);
    if (stopped->wasCancelled || !stopped->outputURL) {
        if (!failure)
            printError(QStringLiteral("the recording stopped without a composite file"));
        // A composite the stop could not finish is kept for the next launch, playable to its
        // last whole fragment: named as every other end names what it kept.
        const std::optional<QString> kept = manager.lastRecordingKeptComposite();
        if (!stopped->wasCancelled && kept && QFileInfo(localPath(*kept)).isFile())
            co_return Stopped{localPath(*kept), true};
        co_return Stopped{};
    }
    const QString path = localPath(*stopped->outputURL);
    if (!QFileInfo(path).isFile()) {
        printError(QStringLiteral("the recording's composite file %1 is missing").arg(path));
        co_return Stopped{};
    }
    co_return Stopped{path, failure.has_value()};
}

// The transcription reads the microphone feed after the stop: let it end, with its transcript
// written or given up, before the process goes. It is looked at on a timer; recognition runs at
// a fraction of real time, so the limit grows with the recording.
QCoro::Task<> waitForTranscript(QString path, std::chrono::milliseconds duration, std::shared_ptr<Wake> wake)
{
    const QString stem = TranscriptionAttemptTracker::stem(path);
    const auto unsettled = [&stem] { return TranscriptionAttemptTracker::shared().unsettledStems.contains(stem); };
    QTimer look;
    look.setInterval(100);
    QObject::connect(&look, &QTimer::timeout, [wake] { wake->poke.start(); });
    QTimer limit;
    limit.setSingleShot(true);
    bool limitPassed = false;
    QObject::connect(&limit, &QTimer::timeout, [&limitPassed, wake] {
        limitPassed = true;
        wake->poke.start();
    });
    look.start();
    limit.start(transcriptionLimit + 2 * duration);
    while (unsettled() && !limitPassed && !wake->interrupted)
        co_await nextPoke(wake);
    if (unsettled())
        printError(QStringLiteral("the transcription did not end in time; the recording has no transcript"));
}

// A copied link lives only as long as its owner: give a clipboard manager a moment to take it
// over before this process goes.
QCoro::Task<> handClipboardOver(std::shared_ptr<Wake> wake)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard())
        co_return;
    QTimer handOver;
    handOver.setSingleShot(true);
    QObject::connect(&handOver, &QTimer::timeout, [wake] { wake->poke.start(); });
    const QMetaObject::Connection taken =
        QObject::connect(clipboard, &QClipboard::changed, [wake](QClipboard::Mode) { wake->poke.start(); });
    handOver.start(clipboardHandOverLimit);
    while (clipboard->ownsClipboard() && handOver.isActive() && !wake->interrupted)
        co_await nextPoke(wake);
    QObject::disconnect(taken);
}

// With auto-upload on and someone signed in into a folder, the stop queues the recording: wait
// for its upload to end and for the link copy, so the link is there when we leave. The status.
QCoro::Task<int> waitForUploadAndLink(QString path, std::shared_ptr<Wake> wake)
{
    const SettingsManager& settings = SettingsManager::shared();
    const std::optional<QString> folder = settings.defaultProjectHashedId();
    if (!settings.autoUploadEnabled() || !TavimoAuthManager::shared().isAuthenticated() || !folder || folder->isEmpty())
        co_return 0;
    UploadManager& queue = UploadManager::shared();
    const auto uploadSettled = [&queue, &path] {
        const std::optional<UploadTask> task = queue.uploadTask(path);
        return task && task->state.isFinished() && queue.pendingLinkCopies() == 0;
    };
    const auto poke = [wake] { wake->poke.start(); };
    const QMetaObject::Connection queueChanged = QObject::connect(&queue, &UploadManager::uploadQueueChanged, poke);
    const QMetaObject::Connection copiesChanged = QObject::connect(&queue, &UploadManager::pendingLinkCopiesChanged, poke);
    Watchdog uploadWatchdog(uploadLimit, QStringLiteral("the upload did not end within %1 s").arg(uploadLimit.count()));
    while (!uploadSettled() && !wake->interrupted)
        co_await nextPoke(wake);
    uploadWatchdog.stop();
    QObject::disconnect(queueChanged);
    QObject::disconnect(copiesChanged);
    if (wake->interrupted) {
        printError(QStringLiteral("interrupted before the upload ended; it resumes at the next launch"));
        co_return 1;
    }
    const UploadTask task = *queue.uploadTask(path);
    if (task.state.kind == UploadState::Kind::failed) {
        printError(QStringLiteral("the upload failed: ") + task.state.message);
        co_return 1;
    }
    co_await handClipboardOver(wake);
    co_return 0;
}

} // namespace

QCoro::Task<int> recordFor(std::chrono::milliseconds duration)
{
    const auto wake = std::make_shared<Wake>();
    oneShotIntents().setWake(wake);
    // SIGINT or SIGTERM ends the recording early through the same stop, so the files are whole.
    SignalHandler::shared().setTerminateRequestHandler([weak = std::weak_ptr<Wake>(wake)] {
        const auto w = weak.lock();
        if (!w) {
            QCoreApplication::quit();
            return;
        }
        w->interrupted = true;
        RecordingManager::shared().cancelPendingStart();
        w->poke.start();
    });

    const Stopped stopped = co_await recordAndStop(duration, wake);
    if (stopped.path)
        printLine(stdout, *stopped.path);
    if (!stopped.path || stopped.failed)
        co_return 1;
    co_await waitForTranscript(*stopped.path, duration, wake);
    co_return co_await waitForUploadAndLink(*stopped.path, wake);
}

void startOneShotRecording(double seconds)
{
    // No tray, no login item, no hotkeys; the outline and the drawing overlay still show what is
    // recorded.
    RecordingInterruptionMarker::recoverIfNeeded();
    // An apply killed between its bake's rename and its log's is finished first: the sweep below
    // would remove its staged log.
    InterruptedApplyFinish::run();
    // What an apply cut short by the last run left is removed before anything can apply again.
    UnfinishedApplySweep::run();
    RecordingOverlaysPresenter::shared().start();
    // Every end names what was kept on standard output, an exit mid-recording included.
    RecordingManager::shared().setReportedByCommand(true);
    // The signed-in session: the client's token source, the auto-upload check and the stored tokens.
    installSignIn();
    // Its notices follow the recording as the tray program's do.
    QObject::connect(&RecordingManager::shared(), &RecordingManager::isRecordingChanged, qApp, [] {
        const RecordingManager& recording = RecordingManager::shared();
        if (recording.isRestarting())
            return;
        if (recording.isRecording())
            RecordingToastManager::shared().startObserving();
        else
            RecordingToastManager::shared().stopObserving();
    });
    installUploadQueue();
    installTranscription();
    // The recording switches of a second process (and the desktop entry's actions) reach this
    // recording; without a session bus they answer as if nothing recorded.
    auto* bus = new RecordingIntentsBus(oneShotIntents(), qApp);
    bus->registerOnSessionBus();
    // "My Recordings" reaches the queue, the session and the client through these.
    RecordingsLibraryHooks::installShared();
    // The camera records with the stored background effect, as in the tray program.
    SettingsManager::shared().pushCameraEffects();
    const auto duration = std::chrono::milliseconds(std::llround(seconds * 1000));
    QTimer::singleShot(0, qApp, [duration] {
        QCoro::connect(recordFor(duration), qApp, [](int status) { QCoreApplication::exit(status); });
    });
}

} // namespace orvel::app
