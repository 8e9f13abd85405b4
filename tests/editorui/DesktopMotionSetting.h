/*
 * Plays the desktop portal on the session bus so a test can switch reduced motion by signal;
 * owned() has to be true before say() can pass for the portal.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace orvel::test {

// Says what the desktop portal would say of reduced motion, from a connection of its own that
// owns the portal's name.
class DesktopMotionSetting {
public:
    DesktopMotionSetting()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("orvel-test-portal")))
    {
        // False when another process, such as a running portal, already holds the name.
        m_owned = m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~DesktopMotionSetting()
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        // Dropping the fixed connection name lets a later instance open a fresh connection under
        // it.
        QDBusConnection::disconnectFromBus(QStringLiteral("orvel-test-portal"));
    }
    bool owned() const { return m_owned; }
    void say(bool reduce)
    {
        QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                          QStringLiteral("org.freedesktop.portal.Settings"),
                                                          QStringLiteral("SettingChanged"));
        // The body is two strings and a variant: say(true) wraps uint 1, say(false) uint 0.
        changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("reduced-motion")
                << QVariant::fromValue(QDBusVariant(uint(reduce ? 1 : 0)));
        m_bus.send(changed);
    }

private:
    QDBusConnection m_bus;
    bool m_owned = false;
};

} // namespace orvel::test
