/*
 * Combines two portal settings into one yes or no: each setting drives its own flag, and the
 * answer is on when either flag is. Change signals and the initial reads both end in
 * ReducedMotionReceiver::take, which picks the flag by namespace and key. The setters emit changed
 * only when the combined answer flips, so listeners see no repeats.
 */
#include "platform/desktop/ReducedMotion.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace orvel {

namespace {
const char* portalService = "org.freedesktop.portal.Desktop";
const char* portalPath = "/org/freedesktop/portal/desktop";
const char* settingsInterface = "org.freedesktop.portal.Settings";
const char* appearanceNamespace = "org.freedesktop.appearance";
const char* reducedMotionKey = "reduced-motion";
const char* gnomeNamespace = "org.gnome.desktop.interface";
const char* animationsKey = "enable-animations";

QVariant unwrap(QVariant v)
{
    // Read answers a variant inside a variant; SettingChanged a plain variant.
    for (int i = 0; i < 3 && v.canConvert<QDBusVariant>(); ++i)
        v = v.value<QDBusVariant>().variant();
    return v;
}
} // namespace

// The bus delivers signals to slots named by their signature; a slot taking a bus variant is
// refused, so this one takes the whole message.
class ReducedMotionReceiver : public QObject {
    Q_OBJECT
public:
    explicit ReducedMotionReceiver(ReducedMotion* owner) : QObject(owner), m_owner(owner) {}
    void take(const QString& ns, const QString& key, const QVariant& value)
    {
        // Both routes pass through here because they wrap the value to different depths; after
        // this step they look the same.
        const QVariant v = unwrap(value);
        if (ns == QLatin1String(appearanceNamespace) && key == QLatin1String(reducedMotionKey)) {
            bool ok = false;
            const uint n = v.toUInt(&ok);
            // Only the number 1 sets the flag. Another number, or a value that does not convert,
            // clears it.
            m_owner->setAppearance(ok && n == 1);
        } else if (ns == QLatin1String(gnomeNamespace) && key == QLatin1String(animationsKey)) {
            // The sense is inverted, so the type is checked first: an invalid variant also reads
            // as false through toBool and would otherwise count as animations turned off.
            m_owner->setAnimationsOff(v.typeId() == QMetaType::Bool && !v.toBool());
        }
    }

public Q_SLOTS:
    void onSettingChanged(const QDBusMessage& message)
    {
        const QVariantList args = message.arguments();
        if (args.size() == 3)
            take(args[0].toString(), args[1].toString(), args[2]);
    }

private:
    ReducedMotion* m_owner;
};

ReducedMotion& ReducedMotion::shared()
{
    // The application object is the parent and destroys the instance, so the first call must come
    // after the application exists and no call may follow its end.
    static ReducedMotion* instance = [] {
        auto* r = new ReducedMotion(QCoreApplication::instance());
        r->start();
        return r;
    }();
    return *instance;
}

ReducedMotion::ReducedMotion(QObject* parent) : QObject(parent) {}

void ReducedMotion::start()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto* receiver = new ReducedMotionReceiver(this);
    // Subscribed before the reads go out, so a change made in between is not lost.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), QStringLiteral("ssv"),
                receiver, SLOT(onSettingChanged(QDBusMessage)));
    // The two reads are independent: a desktop that knows only one of the settings answers that
    // one, and the failed read leaves its flag as it was.
    for (const auto& [ns, key] : {std::pair{appearanceNamespace, reducedMotionKey}, std::pair{gnomeNamespace, animationsKey}}) {
        QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
        call << QString::fromLatin1(ns) << QString::fromLatin1(key);
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
        // The reply does not say which setting it belongs to, so the lambda carries its own copies
        // of namespace and key.
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [receiver, ns = QString::fromLatin1(ns), key = QString::fromLatin1(key)](QDBusPendingCallWatcher* w) {
                    QDBusPendingReply<QVariant> reply = *w;
                    if (!reply.isError())
                        receiver->take(ns, key, reply.value());
                    w->deleteLater();
                });
    }
}

void ReducedMotion::setAppearance(bool reduce)
{
    // Compares the combined answer, not the flag. With animations already off, setting this flag
    // keeps isOn true and emits nothing; clearing it later is silent too.
    const bool before = isOn();
    m_appearance = reduce;
    if (isOn() != before)
        Q_EMIT changed(isOn());
}

void ReducedMotion::setAnimationsOff(bool off)
{
    const bool before = isOn();
    m_animationsOff = off;
    if (isOn() != before)
        Q_EMIT changed(isOn());
}

} // namespace orvel

#include "ReducedMotion.moc"
