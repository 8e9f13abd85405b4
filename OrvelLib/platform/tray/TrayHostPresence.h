#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>

#include <cstdint>

namespace orvel {

// Whether the desktop shows the program's tray icon, and the desktop events that make a tray
// look gone for a moment. A tray icon is shown through one of two protocols, chosen when it is
// created: a StatusNotifierItem when a StatusNotifierWatcher with a registered host exists, else
// an XEmbed icon docked into the owner of the _NET_SYSTEM_TRAY_S<screen> selection.
//   XEmbed: the host is present while that selection has an owner.
//   StatusNotifierItem: while the watcher runs, reports a registered host, and lists an item of
//   this process.
// Main thread only.
class TrayHostPresence : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    enum class Kind { xembed, statusNotifier };

    explicit TrayHostPresence(QObject* parent = nullptr);
    ~TrayHostPresence() override;

    // The protocol a tray icon created now would use.
    static Kind detectKind();
    void setKind(Kind kind);
    Kind kind() const { return m_kind; }

    bool isHostPresent() const;
    static bool xembedHostPresent();
    static bool statusNotifierHostListsUs();
    // The active window covers its screen (_NET_WM_STATE_FULLSCREEN).
    static bool isFullScreenWindowActive();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    void presenceChanged();
    void desktopSwitched();       // _NET_CURRENT_DESKTOP changed
    void screenLockChanged(bool locked); // org.freedesktop.ScreenSaver ActiveChanged
    void screensWoke();           // logind's PrepareForSleep(false): the computer resumed
    void screensChanged();

private Q_SLOTS:
    void onScreenSaverActiveChanged(bool active);
    void onPrepareForSleep(bool sleeping);
    void onWatcherSignal();
    void onNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    void poll();
    void watchRootProperties();

    Kind m_kind = Kind::xembed;
    bool m_lastPresent = false;
    QTimer m_poll;
    uint32_t m_currentDesktopAtom = 0;
    uint32_t m_root = 0;
};

} // namespace orvel
