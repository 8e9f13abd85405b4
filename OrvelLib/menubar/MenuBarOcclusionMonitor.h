#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QSystemTrayIcon>

namespace orvel {

class TrayHostPresence;

// Decides whether the program's tray icon is hidden, which here means no tray host shows it,
// and says so once per change with MenuBarIconOcclusionDidChange. A host that vanishes is
// judged 0.5 s after the change settles (1.5 s after a desktop switch, unlock or wake); while
// the screen is locked, within 1.5 s of a switch, or while a full-screen window is active the
// icon is reported visible, never hidden, since desktops drop and rebuild their trays then.
// Main thread only.
class MenuBarOcclusionMonitor : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds settleDelay{500};
    static constexpr std::chrono::milliseconds desktopSwitchGuard{1500};

    // The world the monitor sees (tests give their own).
    struct Environment {
        std::function<Clock::time_point()> now;
        // Runs work once after the delay; dropping the returned handle cancels it.
        std::function<std::shared_ptr<void>(std::chrono::milliseconds, std::function<void()>)> schedule;
        std::function<bool()> isHostPresent;
        std::function<bool()> isFullScreenActive;
    };

    static MenuBarOcclusionMonitor& shared();
    explicit MenuBarOcclusionMonitor(Environment environment, QObject* parent = nullptr);

    // Watches an icon; the shell calls it (with 20 attempts) when it creates or re-creates its
    // icon. An icon not yet visible is tried again on later turns of the event loop.
    void start(QSystemTrayIcon* icon, int attemptsLeft);
    void stop();
    bool isWatching() const { return m_watching; }

    bool isOccluded() const { return m_isOccluded; }
    bool isScreenLocked() const { return m_isScreenLocked; }
    std::optional<Clock::time_point> lastSpaceChangeTime() const { return m_lastSpaceChange; }
    QSystemTrayIcon* statusItem() const { return m_icon; }
    // Whether the icon is on screen now: it is shown and a tray host shows it.
    bool isStatusItemGeometricallyVisible(QSystemTrayIcon* icon) const;

    // What the platform reports.
    void hostPresenceChanged();
    void screenParametersChanged();
    void desktopSwitched();
    void setScreenLocked(bool locked);
    void screensWoke();

    void evaluate();

Q_SIGNALS:
    void isOccludedChanged();

private:
    void scheduleEvaluation();
    void clearOcclusion();
    void setOccluded(bool occluded);

    Environment m_env;
    QPointer<QSystemTrayIcon> m_icon;
    bool m_watching = false;
    bool m_isOccluded = false;
    bool m_isScreenLocked = false;
    std::optional<Clock::time_point> m_lastSpaceChange;
    std::shared_ptr<void> m_pendingEvaluation;
    std::shared_ptr<void> m_pendingRetry;
    TrayHostPresence* m_platform = nullptr;
};

} // namespace orvel
