/*
 * Answers the session bus's recording calls by running the matching intent and passing its result
 * to the call's Reply. Text arguments are turned into enums first, and bad ones are refused before
 * anything starts. Start and stop answer later, when their coroutine finishes, while pause and
 * status answer at once. A timed recording runs in recordAndAnswer, which starts, waits for the
 * deadline or an earlier stop, and answers with the file's path.
 */
#include "shell/RecordingIntentsService.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "recording/RecordingManager.h"
#include "shell/RecordingIntents.h"

#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <climits>
#include <cmath>

namespace orvel {

namespace {

using Reply = RecordingIntentsBus::Reply;

QString errorName(RecordingIntentError error)
{
    switch (error) {
    case RecordingIntentError::alreadyRecording: return QStringLiteral("AlreadyRecording");
    case RecordingIntentError::notRecording: return QStringLiteral("NotRecording");
    case RecordingIntentError::screenPermissionRequired: return QStringLiteral("ScreenPermissionRequired");
    case RecordingIntentError::blockedByStorage: return QStringLiteral("BlockedByStorage");
    case RecordingIntentError::startFailed: return QStringLiteral("StartFailed");
    }
    // Keeps the error name from being empty for a value outside the enum.
    return QStringLiteral("Failed");
}

void send(const Reply& reply, const RecordingIntentResult& result)
{
    if (result.error)
        reply.fail(errorName(*result.error), result.text());
    else
        reply.answer(result.dialog);
}

// Records for a while from the first recorded frame, stops the ordinary way and answers the
// composite's path.
QCoro::Task<> recordAndAnswer(Reply reply, std::chrono::milliseconds duration)
{
    // No mode and no ratio: the recording uses the current settings.
    const RecordingIntentResult start = co_await RecordingIntents::startRecording(std::nullopt, std::nullopt);
    if (!start.ok()) {
        send(reply, start);
        co_return;
    }
    RecordingManager& manager = RecordingManager::shared();
    MessageCenter& center = MessageCenter::defaultCenter();
    // The one thing the coroutine waits on. The deadline and the stop message both start it with
    // zero delay, so their handlers return before the coroutine goes on and destroys the
    // observations and timers.
    QTimer wake;
    wake.setSingleShot(true);
    std::optional<RecordingDidStop> stopped;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    bool passed = false;
    QObject::connect(&deadline, &QTimer::timeout, &wake, [&] {
        passed = true;
        wake.start(0);
    });
    const MessageObservation started(center.observe<RecordingDidStart>([&](const RecordingDidStart&) {
        // Only the first start message sets the deadline; a later one neither extends nor repeats
        // it.
        if (!deadline.isActive() && !passed)
            deadline.start(RecordingManager::stopRequestAfter(duration));
    }));
    const MessageObservation stop(center.observe<RecordingDidStop>([&](const RecordingDidStop& m) {
        stopped = m;
        wake.start(0);
    }));
    // The recording may have begun before the observation above existed, and its start message
    // would then be missed, so the deadline is set here.
    if (manager.isRecording() && !deadline.isActive())
        deadline.start(RecordingManager::stopRequestAfter(duration));
    // A wake-up alone proves nothing, so the conditions are tested again; a stop made elsewhere
    // ends the wait early.
    while (!passed && !stopped)
        co_await qCoro(&wake, &QTimer::timeout);
    if (!stopped && manager.isRecording())
        co_await manager.stopRecording();
    // The path comes with the stop message, not with the stop call. If it arrived during that
    // call, this loop doesn't run.
    while (!stopped)
        co_await qCoro(&wake, &QTimer::timeout);
    const QString url = stopped->outputURL.value_or(QString());
    const QString path = QUrl(url).isLocalFile() ? QUrl(url).toLocalFile() : url;
    if (stopped->wasCancelled || path.isEmpty() || !QFileInfo(path).isFile()) {
        reply.fail(QStringLiteral("NoComposite"), QStringLiteral("The recording stopped without a composite file."));
        co_return;
    }
    reply.answer(path);
}

} // namespace

RecordingIntentsService::RecordingIntentsService(QObject* parent)
    : QObject(parent)
    , m_bus(new RecordingIntentsBus(*this, this))
{
}

bool RecordingIntentsService::registerOnSessionBus()
{
    return m_bus->registerOnSessionBus();
}

void RecordingIntentsService::startRecording(const QString& mode, const QString& aspectRatio, Reply reply)
{
    std::optional<RecordingModeAppEnum> chosenMode;
    std::optional<CanvasAspectRatioAppEnum> chosenRatio;
    // An empty text skips the parsing and leaves the choice unset; only a non-empty text that
    // matches no raw value is refused.
    if (!mode.isEmpty() && !(chosenMode = fromRawValue<RecordingModeAppEnum>(mode))) {
        reply.invalidArguments(
            QStringLiteral("Unknown mode \"%1\": use screenAndCamera, screenOnly, cameraOnly or audioOnly.").arg(mode));
        return;
    }
    if (!aspectRatio.isEmpty() && !(chosenRatio = fromRawValue<CanvasAspectRatioAppEnum>(aspectRatio))) {
        reply.invalidArguments(
            QStringLiteral("Unknown aspect ratio \"%1\": use wide16x9, tall9x16 or square1x1.").arg(aspectRatio));
        return;
    }
    // The callback is tied to this object and holds its own copy of the reply, as the bus call has
    // returned by then.
    QCoro::connect(RecordingIntents::startRecording(chosenMode, chosenRatio), this,
                   [reply](const RecordingIntentResult& result) { send(reply, result); });
}

void RecordingIntentsService::stopRecording(Reply reply)
{
    QCoro::connect(RecordingIntents::stopRecording(), this,
                   [reply](const RecordingIntentResult& result) { send(reply, result); });
}

void RecordingIntentsService::pauseResumeRecording(Reply reply)
{
    send(reply, RecordingIntents::pauseResumeRecording());
}

void RecordingIntentsService::recordingStatus(Reply reply)
{
    const RecordingIntentResult result = RecordingIntents::recordingStatus();
    // Answers a pair such as "paused" and "Recording is paused.", so it doesn't go through send,
    // which passes on the dialog alone.
    reply.answer(QVariantList{rawValue(result.status.value_or(RecordingIntentStatus::idle)), result.dialog});
}

void RecordingIntentsService::recordFor(double seconds, Reply reply)
{
    // NaN and infinity are refused first. The upper limit, 2147483 s, keeps the milliseconds
    // within an int: 2147483000 against 2147483647.
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > double(INT_MAX / 1000)) {
        reply.invalidArguments(QStringLiteral("RecordFor needs a positive number of seconds."));
        return;
    }
    // The callback is empty because the coroutine answers the reply itself; 1.5 s becomes 1500 ms.
    QCoro::connect(recordAndAnswer(reply, std::chrono::milliseconds(std::llround(seconds * 1000))), this, [] {});
}

} // namespace orvel
