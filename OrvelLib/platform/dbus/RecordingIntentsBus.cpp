/*
 * Carries recording commands over the session bus, for both the copy that serves them and the one
 * that sends them. On the serving side, registerOnSessionBus() puts the Exported object on the
 * bus; its slots check who calls, then pass the request to the handler with a Reply to be answered
 * later. On the sending side, call() waits for the answer and post() does not. Both sides build
 * the service name, object path and interface name from the same three functions, so they meet at
 * one address.
 */
#include "platform/dbus/RecordingIntentsBus.h"

#include "platform/AppIdentity.h"
#include "platform/Logger.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>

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

// The bus's own errors in words; the running copy's refusals (its interface's errors, and any
// other) as it said them.
QString busErrorText(const QDBusMessage& answer, int timeoutMs)
{
    const QString name = answer.errorName();
    const QString program = QCoreApplication::applicationName();
    const QDBusError::ErrorType type = QDBusError(answer).type();
    // The name went, or the copy's connection closed, before the answer came: it quit (or was
    // stopped) meanwhile.
    const bool peerGone = type == QDBusError::NoReply && answer.errorMessage().contains(QLatin1String("disconnected"));
    // Must come before the NoReply test below: a closed peer is reported as NoReply too and would
    // otherwise be told as a timeout.
    if (peerGone || type == QDBusError::ServiceUnknown || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return QStringLiteral("the running %1 quit before it answered").arg(program);
    // The division drops the fraction: 2500 ms is told as 2 s.
    if (type == QDBusError::NoReply || type == QDBusError::Timeout || type == QDBusError::TimedOut)
        return QStringLiteral("the running %1 did not answer within %2 s").arg(program).arg(timeoutMs / 1000);
    if (type == QDBusError::Disconnected)
        return QStringLiteral("the connection to the session bus was lost before %1 answered").arg(program);
    return answer.errorMessage();
}

} // namespace

QString RecordingIntentsBus::serviceName()
{
    return AppIdentity::current().bundleIdentifier;
}

QString RecordingIntentsBus::objectPath()
{
    // An object path takes slashes where the identifier has dots: "a.b.c" gives "/a/b/c".
    return QLatin1Char('/') + AppIdentity::current().bundleIdentifier.replace(QLatin1Char('.'), QLatin1Char('/'));
}

QString RecordingIntentsBus::interfaceName()
{
    return QStringLiteral("com.tavimo.orvel.Recording");
}

// What is needed to answer after the slot has returned: the connection the call came in on and the
// call itself, from which the reply gets its addressee and serial.
struct RecordingIntentsBus::Reply::Call {
    QDBusConnection bus;
    QDBusMessage message;
};

RecordingIntentsBus::Reply::Reply(std::shared_ptr<const Call> call)
    : m_call(std::move(call))
{
}

// The values become the reply's output arguments in order, so they must match the called method's
// signature. A Reply without a call, as made outside D-Bus, does nothing.
void RecordingIntentsBus::Reply::answer(const QVariantList& values) const
{
    if (m_call)
        m_call->bus.send(m_call->message.createReply(values));
}

// The name is appended to the interface's: "Busy" is sent as the interface name followed by
// ".Error.Busy". The caller's busErrorText() then shows the text unchanged.
void RecordingIntentsBus::Reply::fail(const QString& name, const QString& text) const
{
    if (m_call)
        m_call->bus.send(m_call->message.createErrorReply(interfaceName() + QStringLiteral(".Error.") + name, text));
}

void RecordingIntentsBus::Reply::invalidArguments(const QString& text) const
{
    if (m_call)
        m_call->bus.send(m_call->message.createErrorReply(QDBusError::InvalidArgs, text));
}

// The object on the bus: its scriptable slots are the interface's methods. Each call is answered
// later, through the Reply the handler gets.
class RecordingIntentsBus::Exported : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tavimo.orvel.Recording")
public:
    explicit Exported(RecordingIntentsBus& owner)
        : QObject(&owner)
        , m_owner(owner)
    {
    }

public Q_SLOTS:
    // The empty string returned here never reaches the caller: either delayedReply() or the
    // refusal has already told Qt not to send an automatic reply. The other slots work the same
    // way.
    Q_SCRIPTABLE QString StartRecording(const QString& mode, const QString& aspectRatio)
    {
        if (!refuseStranger())
            m_owner.handler().startRecording(mode, aspectRatio, delayedReply());
        return {};
    }
    Q_SCRIPTABLE QString StopRecording()
    {
        if (!refuseStranger())
            m_owner.handler().stopRecording(delayedReply());
        return {};
    }
    Q_SCRIPTABLE QString PauseResumeRecording()
    {
        if (!refuseStranger())
            m_owner.handler().pauseResumeRecording(delayedReply());
        return {};
    }
    // Qt exports the non-const reference as a second output argument, so the handler has to answer
    // with two strings.
    Q_SCRIPTABLE QString GetRecordingStatus(QString& dialog)
    {
        Q_UNUSED(dialog);  // answered with both values by the delayed reply
        if (!refuseStranger())
            m_owner.handler().recordingStatus(delayedReply());
        return {};
    }
    Q_SCRIPTABLE QString RecordFor(double seconds)
    {
        if (!refuseStranger())
            m_owner.handler().recordFor(seconds, delayedReply());
        return {};
    }

private:
    // Returns true once the caller has been sent an error, and the slot must then leave the call
    // alone. A direct call from within the process passes. The bus is asked for the user id behind
    // the sender's connection; if that lookup fails, for example because the sender has already
    // left, the call is refused.
    bool refuseStranger()
    {
        if (!calledFromDBus())
            return false;
        const auto uid = connection().interface()->serviceUid(message().service());
        if (uid.isValid() && uid.value() == ::getuid())
            return false;
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Recording intents are only served to their own user."));
        return true;
    }

    // A delayed reply for the call being served.
    Reply delayedReply()
    {
        // The connection and message exist just while a slot serves a D-Bus call, so they are
        // copied here, before the handler runs.
        if (!calledFromDBus())
            return {};
        setDelayedReply(true);
        return Reply(std::make_shared<const Reply::Call>(Reply::Call {connection(), message()}));
    }

    RecordingIntentsBus& m_owner;
};

// The exported object is a child of this one, so Qt deletes it along with it.
RecordingIntentsBus::RecordingIntentsBus(Handler& handler, QObject* parent)
    : QObject(parent)
    , m_handler(handler)
    , m_exported(new Exported(*this))
{
}

bool RecordingIntentsBus::registerOnSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        log().info(QStringLiteral("no session bus: recording intents are off"));
        return false;
    }
    // The object goes up before the name is taken, so that a caller who sees the name already
    // finds the methods behind it.
    if (!bus.registerObject(objectPath(), m_exported, QDBusConnection::ExportScriptableSlots)) {
        log().error(QStringLiteral("cannot export the recording intents: %1").arg(bus.lastError().message()));
        return false;
    }
    // Fails when another process holds the name, as a second copy of the program would find.
    if (!bus.registerService(serviceName())) {
        log().error(QStringLiteral("cannot take the bus name %1: %2").arg(serviceName(), bus.lastError().message()));
        return false;
    }
    return true;
}

bool RecordingIntentsBus::isServiceRunning()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // The connection is tested first because interface() is null without a bus. A failed query
    // counts as not running.
    return bus.isConnected() && bus.interface()->isServiceRegistered(serviceName()).value();
}

// Blocks the calling thread until the answer or the timeout. The first member of the result holds
// the error text and is empty on success; the second holds the returned values.
RecordingIntentsBus::CallResult RecordingIntentsBus::call(const QString& method, const QVariantList& arguments, int timeoutMs)
{
    const QDBusMessage answer = QDBusConnection::sessionBus().call(methodCall(method, arguments), QDBus::Block, timeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage)
        return {busErrorText(answer, timeoutMs), {}};
    return {std::nullopt, answer.arguments()};
}

// The pending reply is dropped, so a refusal or a timeout goes unnoticed by the caller.
void RecordingIntentsBus::post(const QString& method, const QVariantList& arguments, int timeoutMs)
{
    QDBusConnection::sessionBus().asyncCall(methodCall(method, arguments), timeoutMs);
}

} // namespace orvel

#include "RecordingIntentsBus.moc"
