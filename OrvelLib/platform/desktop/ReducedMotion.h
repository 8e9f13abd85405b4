#pragma once

#include <QObject>

namespace orvel {

// Whether the desktop asks for less motion: the portal's "org.freedesktop.appearance"
// "reduced-motion" setting (1 asks for it) or the desktop's "org.gnome.desktop.interface"
// "enable-animations" turned off, read through the desktop portal's settings and followed while
// they change. Without a session bus or a portal the answer stays "no". Main thread only.
class ReducedMotion : public QObject {
    Q_OBJECT
public:
    // The one instance; it asks the portal when first used.
    static ReducedMotion& shared();

    bool isOn() const { return m_appearance || m_animationsOff; }

Q_SIGNALS:
    void changed(bool on);

private:
    explicit ReducedMotion(QObject* parent = nullptr);
    void start();
    void setAppearance(bool reduce);
    void setAnimationsOff(bool off);
    friend class ReducedMotionReceiver;

    bool m_appearance = false;
    bool m_animationsOff = false;
};

} // namespace orvel
