/*
 * Asks the desktop portal for a save dialog and turns its two-stage answer into one Done call.
 * saveFile creates a ResponseReceiver that listens first, then sends the request; the method reply
 * only brings the request's object path, and the user's choice comes later as a Response signal.
 * Whichever ends the request first, an error reply or the signal, goes through finish, which
 * reports once and schedules the receiver's deletion. The receiver has no parent and owns itself
 * until then.
 */
#include "platform/desktop/PortalFileChooser.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>

namespace orvel {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString chooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The answer arrives as a Response signal on the request's object; the bus refuses slots that
// take its variant map, so this one takes the whole message. It answers once and then goes.
class ResponseReceiver : public QObject {
    Q_OBJECT
public:
    ResponseReceiver(QObject* context, QString token, PortalFileChooser::Done done)
        : m_context(context), m_token(std::move(token)), m_done(std::move(done))
    {
        // Listening before the call, on any request object, so an answer cannot slip past; only
        // the one whose path ends in our token is ours.
        QDBusConnection::sessionBus().connect(portalService, QString(), requestInterface, QStringLiteral("Response"), this,
                                              SLOT(onResponse(QDBusMessage)));
    }
    // The path from the method reply, a second way to recognise our signal when the portal did not
    // build the path from the token.
    void setHandle(const QString& path) { m_handle = path; }
    void finish(PortalFileChooser::Outcome outcome, const QString& path)
    {
        // deleteLater only takes effect in a later turn of the event loop, so another signal or
        // reply could still get here; the flag keeps done from running twice.
        if (m_finished)
            return;
        m_finished = true;
        QDBusConnection::sessionBus().disconnect(portalService, QString(), requestInterface, QStringLiteral("Response"), this,
                                                 SLOT(onResponse(QDBusMessage)));
        // The QPointer turns null when the context is destroyed; the result is then dropped, but
        // the receiver still cleans itself up.
        if (m_context && m_done)
            m_done(outcome, path);
        deleteLater();
    }

public Q_SLOTS:
    void onResponse(const QDBusMessage& message)
    {
        // The slash makes the whole last path element count: token "tavimo12" matches
        // ".../tavimo12" but not ".../xtavimo12". Signals for other requests are ignored and leave
        // this one waiting.
        if (!message.path().endsWith(QLatin1Char('/') + m_token) && message.path() != m_handle)
            return;
        const QVariantList args = message.arguments();
        if (args.size() < 2)
            return finish(PortalFileChooser::Outcome::failed, {});
        const uint response = args[0].toUInt();
        // The portal answers 0 for a choice made and 1 for a cancel by the user; any other code is
        // reported as a failure.
        if (response == 1)
            return finish(PortalFileChooser::Outcome::cancelled, {});
        if (response != 0)
            return finish(PortalFileChooser::Outcome::failed, {});
        QVariantMap results;
        // The variant map arrives still marshalled as a QDBusArgument and has to be streamed out
        // before its entries can be read.
        args[1].value<QDBusArgument>() >> results;
        const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
        // value(0) gives an empty string for an empty list, and the resulting URL is not local, so
        // a missing choice ends as failed.
        const QUrl url(uris.value(0));
        // Only a local file can be written to here.
        if (!url.isLocalFile())
            return finish(PortalFileChooser::Outcome::failed, {});
        finish(PortalFileChooser::Outcome::chosen, url.toLocalFile());
    }

private:
    QPointer<QObject> m_context;
    QString m_token;
    QString m_handle;
    PortalFileChooser::Done m_done;
    bool m_finished = false;
};

} // namespace

bool PortalFileChooser::available()
{
    // The first answer holds for the life of the process, so a portal that appears later is not
    // noticed. That first call may block for up to two seconds.
    static const bool answer = [] {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(portalService))
            return false;
        QDBusMessage versionQuery = QDBusMessage::createMethodCall(portalService, portalPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        // The service alone is not enough, since a portal may run without a file chooser; reading
        // the interface's version succeeds only when it is there.
        versionQuery << chooserInterface << QStringLiteral("version");
        const QDBusMessage reply = bus.call(versionQuery, QDBus::Block, 2000);
        return reply.type() == QDBusMessage::ReplyMessage;
    }();
    return answer;
}

void PortalFileChooser::saveFile(const SaveRequest& request, QObject* context, Done done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The token becomes the last element of the request's object path, where only letters, digits
    // and underscores are allowed. The random number keeps simultaneous requests apart.
    const QString token = QStringLiteral("tavimo%1").arg(QRandomGenerator::global()->generate());
    auto* receiver = new ResponseReceiver(context, token, std::move(done));

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    if (!request.currentName.isEmpty())
        options.insert(QStringLiteral("current_name"), request.currentName);
    // The portal expects the folder as a byte array ending in a zero byte, in the file system's
    // encoding, not as a string.
    if (!request.currentFolder.isEmpty())
        options.insert(QStringLiteral("current_folder"), QFile::encodeName(request.currentFolder) + '\0');
    if (!request.acceptLabel.isEmpty())
        options.insert(QStringLiteral("accept_label"), request.acceptLabel);
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, chooserInterface, QStringLiteral("SaveFile"));
    call << request.parentWindow << request.title << options;
    // The ten seconds limit only the portal's reply with the request path. The user may keep the
    // dialog open for as long as they like, since the Response signal has no timeout.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), receiver);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, receiver, [receiver](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        w->deleteLater();
        if (reply.isError())
            return receiver->finish(Outcome::failed, {});
        // An older portal may put the request elsewhere.
        receiver->setHandle(reply.value().path());
    });
}

} // namespace orvel

#include "PortalFileChooser.moc"
