#include "platform/dbus/RecordingIntentsBus.h"

#include "platform/AppIdentity.h"
#include "platform/Logger.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <unistd.h>

namespace orvel {

namespace {

const Logger& log()
{
    static const Logger logger = makeLogger(QStringLiteral("Intents"));
    return logger;
}

QDBusMessage methodCall(const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(RecordingIntentsBus::serviceName(), RecordingIntentsBus::objectPath(),
                                                       RecordingIntentsBus::interfaceName(), method);
    call.setArguments(arguments);
    return call;
}

} // namespace

QString RecordingIntentsBus::serviceName()
{
    return AppIdentity::current().bundleIdentifier;
}

QString RecordingIntentsBus::objectPath()
{
    return QLatin1Char('/') + AppIdentity::current().bundleIdentifier.replace(QLatin1Char('.'), QLatin1Char('/'));
}

QString RecordingIntentsBus::interfaceName()
{
    return QStringLiteral("com.tavimo.orvel.Recording");
}

RecordingIntentsBus::Reply::Reply(QDBusConnection bus, QDBusMessage call)
    : m_bus(std::move(bus))
    , m_call(std::move(call))
{
}

void RecordingIntentsBus::Reply::answer(const QVariantList& values) const
{
    if (m_bus)
        m_bus->send(m_call.createReply(values));
}

void RecordingIntentsBus::Reply::fail(const QString& name, const QString& text) const
{
    if (m_bus)
        m_bus->send(m_call.createErrorReply(interfaceName() + QStringLiteral(".Error.") + name, text));
}

void RecordingIntentsBus::Reply::invalidArguments(const QString& text) const
{
    if (m_bus)
        m_bus->send(m_call.createErrorReply(QDBusError::InvalidArgs, text));
}

RecordingIntentsBus::RecordingIntentsBus(Handler& handler, QObject* parent)
    : QObject(parent)
    , m_handler(handler)
{
}

bool RecordingIntentsBus::registerOnSessionBus()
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

bool RecordingIntentsBus::isServiceRunning()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(serviceName()).value();
}

RecordingIntentsBus::CallResult RecordingIntentsBus::call(const QString& method, const QVariantList& arguments, int timeoutMs)
{
    const QDBusMessage answer = QDBusConnection::sessionBus().call(methodCall(method, arguments), QDBus::Block, timeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage)
        return {answer.errorMessage(), {}};
    return {std::nullopt, answer.arguments()};
}

void RecordingIntentsBus::post(const QString& method, const QVariantList& arguments, int timeoutMs)
{
    QDBusConnection::sessionBus().asyncCall(methodCall(method, arguments), timeoutMs);
}

bool RecordingIntentsBus::refuseStranger()
{
    if (!calledFromDBus())
        return false;
    const auto uid = connection().interface()->serviceUid(message().service());
    if (uid.isValid() && uid.value() == ::getuid())
        return false;
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Recording intents are only served to their own user."));
    return true;
}

RecordingIntentsBus::Reply RecordingIntentsBus::delayedReply()
{
    if (!calledFromDBus())
        return {};
    setDelayedReply(true);
    return Reply(connection(), message());
}

QString RecordingIntentsBus::StartRecording(const QString& mode, const QString& aspectRatio)
{
    if (!refuseStranger())
        m_handler.startRecording(mode, aspectRatio, delayedReply());
    return {};
}

QString RecordingIntentsBus::StopRecording()
{
    if (!refuseStranger())
        m_handler.stopRecording(delayedReply());
    return {};
}

QString RecordingIntentsBus::PauseResumeRecording()
{
    if (!refuseStranger())
        m_handler.pauseResumeRecording(delayedReply());
    return {};
}

QString RecordingIntentsBus::GetRecordingStatus(QString& dialog)
{
    Q_UNUSED(dialog);  // answered with both values by the delayed reply
    if (!refuseStranger())
        m_handler.recordingStatus(delayedReply());
    return {};
}

QString RecordingIntentsBus::RecordFor(double seconds)
{
    if (!refuseStranger())
        m_handler.recordFor(seconds, delayedReply());
    return {};
}

} // namespace orvel
