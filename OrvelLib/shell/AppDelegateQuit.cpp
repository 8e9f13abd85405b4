// The one quit decision, restart, and the updater's side of the delegate.

#include "shell/AppDelegate.h"

#include "core/BundleInfo.h"
#include "core/SettingsManager.h"
#include "core/UpdateChannel.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "recording/RecordingManager.h"
#include "shell/CheckForUpdatesViewModel.h"
#include "shell/UpdateInstallCoordinator.h"
#include "telemetry/ProductionLog.h"

#include <QCoreApplication>
#include <QProcess>
#include <QWidget>

namespace orvel {

TerminationDecision::Reply AppDelegate::requestTermination(QuitSource source)
{
    RecordingManager& manager = RecordingManager::shared();
    TerminationDecision::State state;
    state.updaterQuitWhileBusy = UpdateInstallCoordinator::shared().isUpdaterQuit(source == QuitSource::updater);
    state.isRecording = manager.isRecording();
    state.isRecordingStarting = manager.isRecordingStarting() || manager.isStartPending();
    state.isTerminationStopInFlight = m_isTerminationStopInFlight;
    const TerminationDecision decision = TerminationDecision::decide(state);

    if (decision.reArmInstall) {
        if (auto& pending = UpdateInstallCoordinator::shared().pendingInstall())
            pending->requested = false;
        UserDefaults::standard().remove("updateRelaunchPanelVisible");
        ProductionLog::shared().log(QStringLiteral("Update"),
                                    QStringLiteral("install quit cancelled \u2014 app became busy; retrying when idle"));
        return decision.reply;
    }
    if (decision.cancelPendingStart)
        manager.cancelPendingStart();
    if (decision.reply == TerminationDecision::Reply::now) {
        terminateNow(source);
        return decision.reply;
    }
    if (decision.startTerminationStop) {
        m_isTerminationStopInFlight = true;
        // The recording is finished whole (or given up after the stop limit) before the quit.
        QPointer<AppDelegate> self(this);
        QCoro::connect(manager.stopForTermination(), this, [self, source](bool) {
            if (self)
                self->terminateNow(source);
        });
    }
    return decision.reply;
}

void AppDelegate::terminateNow(QuitSource source)
{
    if (source == QuitSource::updater && m_updater && m_updater->isInstallRequested())
        m_updater->installStagedAndRelaunch();
    Q_EMIT terminationApproved();
    // A signal's quit cannot wait for a window's question (the session is ending); the others let
    // an editor with unapplied edits ask first, and the user quits again after answering.
    if (source == QuitSource::signal)
        QCoreApplication::exit(0);
    else
        QCoreApplication::quit();
}

void AppDelegate::restartApp()
{
    m_relaunchOnExit = true;
    requestTermination(QuitSource::restart);
}

bool AppDelegate::relaunchProgram(const QString& program)
{
    // The program is started directly, never through a shell: its path is only a path.
    return QProcess::startDetached(program, {});
}

// MARK: updates

void AppDelegate::startUpdater(const QString& reason)
{
    if (!m_updater)
        return;
    makeLogger(QStringLiteral("Update")).info(QStringLiteral("starting the updater (%1)").arg(reason));
    m_updater->startUpdater();
    QPointer<AppDelegate> self(this);
    UpdateInstallCoordinator::shared().start(m_updater.get(), [self] {
        return self ? self->currentUpdateActivity() : UpdateInstallPolicy::Activity{};
    });
}

std::optional<UpdateError> AppDelegate::mayPerformCheck(UpdateCheckKind kind)
{
    if (kind != UpdateCheckKind::scheduled)
        return std::nullopt;
    UpdateInstallCoordinator& coordinator = UpdateInstallCoordinator::shared();
    if (coordinator.isIdle())
        return std::nullopt;
    coordinator.backgroundCheckDeferred = true;
    return UpdateError{QStringLiteral("com.tavimo.orvel.updates"), 1, QStringLiteral("Update check deferred \u2014 app busy")};
}

std::set<QString> AppDelegate::channelsFor(const std::optional<QString>& preferred, const QString& version)
{
    QString channel = preferred.value_or(QString());
    if (channel != QLatin1String("stable") && channel != QLatin1String("beta") && channel != QLatin1String("dev"))
        channel = rawValue(defaultChannel(version));
    if (channel == QLatin1String("beta"))
        return {QStringLiteral("beta")};
    if (channel == QLatin1String("dev"))
        return {QStringLiteral("beta"), QStringLiteral("dev")};
    return {};
}

std::set<QString> AppDelegate::allowedChannels()
{
    return channelsFor(UserDefaults::standard().stringValue("preferredUpdateChannel"), BundleInfo::shortVersion());
}

bool AppDelegate::willInstallUpdateOnQuit(const AppcastItem& item, std::function<void()> installNow)
{
    UpdateInstallCoordinator::shared().deferInstall(item.version, item.isCritical, std::move(installNow));
    return true;
}

void AppDelegate::updaterWillRelaunch()
{
    UserDefaults::standard().setBool("updateRelaunchPanelVisible", isMenuBarPanelVisible());
}

void AppDelegate::updateCycleDidFinish(const std::optional<UpdateError>& error)
{
    if (m_updateViewModel)
        m_updateViewModel->updateCycleDidFinish(error);
}

} // namespace orvel
