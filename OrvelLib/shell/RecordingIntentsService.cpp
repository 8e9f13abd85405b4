#include "shell/RecordingIntentsService.h"

#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "core/MessageCenter.h"
#include "platform/Logger.h"
#include "recording/RecordingManager.h"
#include "shell/RecordingIntents.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <unistd.h>

#include <climits>
#include <cmath>

namespace orvel {

namespace {

const Logger& log()
{
    static const Logger logger = makeLogger(QStringLiteral("Intents"));
    return logger;
}

QString errorName(RecordingIntentError error)
{
    return RecordingIntentsService::interfaceName() + QStringLiteral(".Error.")
        + [error] {
              switch (error) {
              case RecordingIntentError::alreadyRecording: return QStringLiteral("AlreadyRecording");
              case RecordingIntentError::notRecording: return QStringLiteral("NotRecording");
              case RecordingIntentError::screenPermissionRequired: return QStringLiteral("ScreenPermissionRequired");
              case RecordingIntentError::blockedByStorage: return QStringLiteral("BlockedByStorage");
              case RecordingIntentError::startFailed: return QStringLiteral("StartFailed");
              }
              return QStringLiteral("Failed");
          }();
}

void reply(const QDBusConnection& bus, const QDBusMessage& call, const RecordingIntentResult& result)
{
    if (result.error)
        bus.send(call.createErrorReply(errorName(*result.error), result.text()));
    else
        bus.send(call.createReply(result.dialog));
}

// Records for a while from the first recorded frame, stops the ordinary way and answers the
// composite's path.
QCoro::Task<> recordFor(QDBusConnection bus, QDBusMessage call, std::chrono::milliseconds duration)
{
    const RecordingIntentResult start = co_await RecordingIntents::startRecording(std::nullopt, std::nullopt);
    if (!start.ok()) {
        reply(bus, call, start);
        co_return;
    }
    RecordingManager& manager = RecordingManager::shared();
    MessageCenter& center = MessageCenter::defaultCenter();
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
        if (!deadline.isActive() && !passed)
            deadline.start(RecordingManager::stopRequestAfter(duration));
    }));
    const MessageObservation stop(center.observe<RecordingDidStop>([&](const RecordingDidStop& m) {
        stopped = m;
        wake.start(0);
    }));
    if (manager.isRecording() && !deadline.isActive())
        deadline.start(RecordingManager::stopRequestAfter(duration));
    while (!passed && !stopped)
        co_await qCoro(&wake, &QTimer::timeout);
    if (!stopped && manager.isRecording())
        co_await manager.stopRecording();
    while (!stopped)
        co_await qCoro(&wake, &QTimer::timeout);
    const QString url = stopped->outputURL.value_or(QString());
    const QString path = QUrl(url).isLocalFile() ? QUrl(url).toLocalFile() : url;
    if (stopped->wasCancelled || path.isEmpty() || !QFileInfo(path).isFile()) {
        bus.send(call.createErrorReply(RecordingIntentsService::interfaceName() + QStringLiteral(".Error.NoComposite"),
                                       QStringLiteral("The recording stopped without a composite file.")));
        co_return;
    }
    bus.send(call.createReply(path));
}

} // namespace

QString RecordingIntentsService::serviceName()
{
    return BundleInfo::bundleIdentifier();
}

QString RecordingIntentsService::objectPath()
{
    return QLatin1Char('/') + BundleInfo::bundleIdentifier().replace(QLatin1Char('.'), QLatin1Char('/'));
}

QString RecordingIntentsService::interfaceName()
{
    return QStringLiteral("com.tavimo.orvel.Recording");
}

RecordingIntentsService::RecordingIntentsService(QObject* parent)
    : QObject(parent)
{
}

bool RecordingIntentsService::registerOnSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        log().info(QStringLiteral("no session bus: recording intents are off"));
        return false;
    }
    if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots)) {
        log().error(QStringLiteral("cannot export the recording intents: %1").arg(bus.lastError().message()));
        return false;
    }
    if (!bus.registerService(serviceName())) {
        log().error(QStringLiteral("cannot take the bus name %1: %2").arg(serviceName(), bus.lastError().message()));
        return false;
    }
    return true;
}

bool RecordingIntentsService::refuseStranger()
{
    if (!calledFromDBus())
        return false;
    const auto uid = connection().interface()->serviceUid(message().service());
    if (uid.isValid() && uid.value() == ::getuid())
        return false;
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Recording intents are only served to their own user."));
    return true;
}

QString RecordingIntentsService::StartRecording(const QString& mode, const QString& aspectRatio)
{
    if (refuseStranger())
        return {};
    std::optional<RecordingModeAppEnum> chosenMode;
    std::optional<CanvasAspectRatioAppEnum> chosenRatio;
    if (!mode.isEmpty() && !(chosenMode = fromRawValue<RecordingModeAppEnum>(mode))) {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("Unknown mode \"%1\": use screenAndCamera, screenOnly, cameraOnly or audioOnly.").arg(mode));
        return {};
    }
    if (!aspectRatio.isEmpty() && !(chosenRatio = fromRawValue<CanvasAspectRatioAppEnum>(aspectRatio))) {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("Unknown aspect ratio \"%1\": use wide16x9, tall9x16 or square1x1.").arg(aspectRatio));
        return {};
    }
    setDelayedReply(true);
    QCoro::connect(RecordingIntents::startRecording(chosenMode, chosenRatio), this,
                   [bus = connection(), call = message()](const RecordingIntentResult& result) { reply(bus, call, result); });
    return {};
}

QString RecordingIntentsService::StopRecording()
{
    if (refuseStranger())
        return {};
    setDelayedReply(true);
    QCoro::connect(RecordingIntents::stopRecording(), this,
                   [bus = connection(), call = message()](const RecordingIntentResult& result) { reply(bus, call, result); });
    return {};
}

QString RecordingIntentsService::PauseResumeRecording()
{
    if (refuseStranger())
        return {};
    const RecordingIntentResult result = RecordingIntents::pauseResumeRecording();
    if (result.error) {
        sendErrorReply(errorName(*result.error), result.text());
        return {};
    }
    return result.dialog;
}

QString RecordingIntentsService::GetRecordingStatus(QString& dialog)
{
    if (refuseStranger())
        return {};
    const RecordingIntentResult result = RecordingIntents::recordingStatus();
    dialog = result.dialog;
    return rawValue(result.status.value_or(RecordingIntentStatus::idle));
}

QString RecordingIntentsService::RecordFor(double seconds)
{
    if (refuseStranger())
        return {};
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > double(INT_MAX / 1000)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("RecordFor needs a positive number of seconds."));
        return {};
    }
    setDelayedReply(true);
    QCoro::connect(recordFor(connection(), message(), std::chrono::milliseconds(std::llround(seconds * 1000))), this, [] {});
    return {};
}

} // namespace orvel
