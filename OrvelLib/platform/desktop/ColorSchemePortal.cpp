/*
 * Follows one portal setting by two routes, a change signal and a single read, which both pass
 * through the same unwrapping and end in valueChanged. The subscription is made before the read is
 * sent, so a change that happens while the read is under way is still heard. The receiver and the
 * call's watcher are children of the ColorSchemePortal and go with it.
 */
#include "platform/desktop/ColorSchemePortal.h"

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
const char* schemeKey = "color-scheme";

// Peels at most three bus variants and then converts: a 1 inside two variants takes two turns and
// gives 1. A value that does not convert to a number gives nullopt, which is still emitted.
std::optional<uint> unwrapSchemeValue(QVariant v)
{
    // Read answers a variant inside a variant; SettingChanged a plain variant.
    for (int i = 0; i < 3 && v.canConvert<QDBusVariant>(); ++i)
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint value = v.toUInt(&ok);
    return ok ? std::optional<uint>(value) : std::nullopt;
}

// The bus delivers signals to slots named by their signature. It refuses a slot taking a bus
// variant (the connection fails and no change ever arrives), so this one takes the whole message.
class SettingChangedReceiver : public QObject {
    Q_OBJECT
public:
    explicit SettingChangedReceiver(ColorSchemePortal* portal) : QObject(portal), m_portal(portal) {}

public Q_SLOTS:
    void onSettingChanged(const QDBusMessage& message)
    {
        // The signal carries namespace, key and value for whichever setting changed, so other
        // settings have to be filtered out here.
        const QVariantList args = message.arguments();
        if (args.size() == 3 && args[0].toString() == QLatin1String(appearanceNamespace)
            && args[1].toString() == QLatin1String(schemeKey))
            Q_EMIT m_portal->valueChanged(unwrapSchemeValue(args[2]));
    }

private:
    ColorSchemePortal* m_portal;
};
} // namespace

ColorSchemePortal::ColorSchemePortal(QObject* parent) : QObject(parent) {}

void ColorSchemePortal::start()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Each call to start adds a receiver, so a second call would make every change arrive twice.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), QStringLiteral("ssv"),
                new SettingChangedReceiver(this), SLOT(onSettingChanged(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    call << QString::fromLatin1(appearanceNamespace) << QString::fromLatin1(schemeKey);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QVariant> reply = *w;
        // An error or the two-second timeout emits nothing; a later change signal can still report
        // a value.
        if (!reply.isError())
            Q_EMIT valueChanged(unwrapSchemeValue(reply.value()));
        w->deleteLater();
    });
}

} // namespace orvel

#include "ColorSchemePortal.moc"
