#pragma once

#include "platform/BootClock.h"
#include "shell/UpdateInstallPolicy.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace orvel {

class SoftwareUpdater;

// Keeps update checks, alerts and installs away from a busy program: a downloaded update is
// installed only after 60 quiet seconds (and, unless critical, 180 seconds without user input).
// Main thread.
class UpdateInstallCoordinator : public QObject {
    Q_OBJECT
public:
    // Monotonic and counting the time the machine slept: a laptop closed for a minute has been
    // quiet for that minute.
    using Clock = BootClock;
    static constexpr std::chrono::seconds quietPeriod{60};
    static constexpr std::chrono::seconds userIdlePeriod{180};
    static constexpr std::chrono::seconds pollPeriod{15};

    struct PendingInstall {
        QString version;
        bool isCritical = false;
        std::function<void()> install;
        bool requested = false;
    };

    // Time sources; tests replace them.
    struct Sources {
        std::function<Clock::time_point()> now;                          // default: Clock::now
        std::function<std::optional<std::chrono::milliseconds>()> userIdleTime;  // default: X screen saver
    };

    static UpdateInstallCoordinator& shared();
    explicit UpdateInstallCoordinator(Sources sources = {}, QObject* parent = nullptr);

    // Keeps the updater and the activity source; starts the idle poll once.
    void start(SoftwareUpdater* updater, std::function<UpdateInstallPolicy::Activity()> activityProvider);
    void deferInstall(const QString& version, bool isCritical, std::function<void()> install);

    UpdateInstallPolicy::Activity currentActivity();
    bool isIdle();
    // Whether a quit is the updater's own quit for a requested install while the program is
    // busy: none when it is not the updater's quit, else the busy answer.
    std::optional<bool> isUpdaterQuit(bool requestedByUpdater);
    std::chrono::milliseconds userIdleTime() const;

    // Reads "updateRelaunchPanelVisible" and removes it; none when absent.
    static std::optional<bool> consumeRelaunchPanelFlag();

    // One idle evaluation (what the poll runs every 15 seconds).
    void evaluate();

    std::optional<PendingInstall>& pendingInstall() { return m_pending; }
    bool backgroundCheckDeferred = false;
    bool alertDeferred = false;

private:
    Sources m_sources;
    QPointer<SoftwareUpdater> m_updater;
    std::function<UpdateInstallPolicy::Activity()> m_activity;
    Clock::time_point m_lastBusyAt;
    std::optional<PendingInstall> m_pending;
    QTimer m_poll;
};

} // namespace orvel
