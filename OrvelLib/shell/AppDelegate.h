#pragma once

#include "camera/CameraOverlayConfigurationWindow.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsPage.h"
#include "platform/notifications/DesktopNotifications.h"
#include "platform/updates/SoftwareUpdater.h"
#include "shell/ShellServices.h"
#include "teleprompter/TeleprompterPanel.h"
#include "shell/StatusIconPainter.h"
#include "shell/TerminationDecision.h"
#include "shell/UpdateInstallPolicy.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <memory>
#include <set>
#include <optional>
#include <vector>

class QMenu;

class QMessageBox;

namespace orvel {

class CheckForUpdatesViewModel;
class UpdateInstallCoordinator;
class QuitAnswerWait;
class GlobalHotKey;
class KeyDownMonitor;
class RecordingIntentsService;
class RecordingsWindow;
class SingleInstance;


// The tray program: its start-up, the tray icon and its menu, the menu-bar panel's presentation,
// hotkeys, recording intents over D-Bus, sign-in links, notices, updates and the quit decision.
// One instance, created by launch() and alive until the process ends. Main thread.
class AppDelegate : public QObject, public SoftwareUpdaterDelegate, public SoftwareUpdaterUserDriverDelegate {
    Q_OBJECT
public:
    // Who asks the program to quit; the updater's own quit may be refused while busy.
    enum class QuitSource { menu, signal, updater, restart, intent };

    struct LaunchOptions {
        bool launchedAtLogin = false;
        // Arguments of this launch after the program name (links and switches are handled
        // like forwarded ones once the start-up is done).
        QStringList arguments;
        SingleInstance* instance = nullptr;
    };

    // The delegate's answers to the updater and its user driver, over one install coordinator
    // (the shared one for the running program): the delegate's own answers are these.
    class UpdateAnswers : public SoftwareUpdaterDelegate, public SoftwareUpdaterUserDriverDelegate {
    public:
        UpdateAnswers(UpdateInstallCoordinator& coordinator, std::function<bool()> panelVisible);
        // The settings' check status, told of each cycle's end; none: nobody is told.
        void setViewModel(CheckForUpdatesViewModel* model) { m_viewModel = model; }

        std::optional<UpdateError> mayPerformCheck(UpdateCheckKind kind) override;
        std::set<QString> allowedChannels() override;
        bool willInstallUpdateOnQuit(const AppcastItem& item, std::function<void()> installNow) override;
        void updaterWillRelaunch() override;
        void updateCycleDidFinish(const std::optional<UpdateError>& error) override;
        bool supportsGentleScheduledUpdateReminders() override { return true; }
        bool shouldShowScheduledUpdateNow(const AppcastItem& item) override;
        void willHandleShowingUpdate(bool handleShowing, const AppcastItem& item) override;
        void didReceiveUserAttention(const AppcastItem& item) override;
        void updateSessionWillFinish() override;

    private:
        UpdateInstallCoordinator& m_coordinator;
        std::function<bool()> m_panelVisible;
        CheckForUpdatesViewModel* m_viewModel = nullptr;
    };

    // Runs the start-up and keeps the instance; only the first call has an effect.
    static AppDelegate& launch(LaunchOptions options, ShellServices services = {});
    static AppDelegate* sharedIfLaunched();
    static AppDelegate& shared();
    ~AppDelegate() override;

    ShellServices& services() { return m_services; }

    // State the other parts of the program read.
    bool isOnboarding() const { return m_isOnboarding; }
    bool isCleanLaunch() const { return m_isCleanLaunch; }
    bool isRecordingNewHotkey() const { return m_isRecordingNewHotkey; }
    bool isTerminationStopInFlight() const { return m_isTerminationStopInFlight; }
    int64_t significantWindowCount() const { return m_significantWindowCount; }
    QSystemTrayIcon* statusItem() const { return m_statusItem.get(); }
    QWidget* menuBarPanel() const { return m_menuBarPanel; }
    SoftwareUpdater* updater() const { return m_updater.get(); }
    CheckForUpdatesViewModel* updateViewModel() const { return m_updateViewModel; }
    StatusIconPainter::State statusIconState() const { return m_iconState; }

    // The settings window: made on first use, switched to the page when one is given, brought to
    // the front; dropped when it reports that it closed.
    void showSettings(std::optional<SettingsPage> page = std::nullopt);
    // Editor windows: one opened (it counts as a window of the program and hides a visible
    // menu-bar panel) and one closed (the upload queue's deletions held for it go ahead once no
    // other editor shows the recording; the menu-bar panel comes back; the panel is released).
    // Counts a new editor panel, runs `show` (the panel's own showing), then puts the tray's panel away.
    void editorPanelDidOpen(QWidget* panel, const QString& recordingPath, const std::function<void()>& show = {});
    void editorPanelDidClose(QWidget* panel, const QString& recordingPath);
    // The menu-bar panel was put away because an editor opened: the last editor to close brings
    // it back. The panel's own close button clears it.
    bool menuPanelHiddenForEditor() const { return m_menuPanelHiddenForEditor; }
    QWidget* settingsWindow() const { return m_settingsWindow; }
    // "My Recordings": one window, made on first use and dropped when it closes.
    void showRecordings();

    // The teleprompter panel: made on first show, kept for the life of the program.
    void showTeleprompter();
    void hideTeleprompter();
    TeleprompterPanel* teleprompterPanel() const { return m_teleprompterPanel; }
    // The live camera bubble window: made on first show and kept until it closes; it counts as a
    // significant window from each show until the next hide or close.
    void showCameraOverlayConfiguration();
    void hideCameraOverlayConfiguration();
    // Orders the bubble window in or out; the camera and the window's count are left alone.
    void setCameraPreviewVisible(bool visible);
    CameraOverlayConfigurationWindow* overlayConfigWindow() const { return m_overlayConfigWindow; }

    // Significant windows (a window that counts keeps the program from being only a tray icon).
    void noteSignificantWindowOpened();
    void noteSignificantWindowClosed();
    // Regular (the program's windows have taskbar entries) while showInDock is on or a
    // significant window is open; otherwise accessory (no taskbar entries). Applied on a change.
    void updateActivationPolicy();
    bool isRegularActivationPolicy() const { return m_regularActivationPolicy; }

    // Tray icon.
    void setUpStatusItem();
    void recreateStatusItem();
    void showOcclusionHelperIfNeeded();
    void updateStatusIcon(bool isRecording, std::optional<double> progress);
    // The icon's progress: the queue's current upload (-1 while it prepares), else the
    // finalization of the upload streamed while recording, else none.
    std::optional<double> currentUploadProgress() const;
    void showUploadCheckmark();
    void handleStatusItemClick(QSystemTrayIcon::ActivationReason reason);
    QMenu* contextMenu() const { return m_contextMenu.get(); }
    void showContextMenu();

    // Menu-bar panel.
    void showMenuBarPanel();
    void showMenuBarPanelWhenReady(int attempts);
    void presentMenuBarPanel();
    void hideMenuBarPanel(bool resetPosition);
    bool isMenuBarPanelVisible() const;

    // Hotkeys. The record, pause and restart combinations are watched, never grabbed, so they
    // cannot be refused; the drawing one is grabbed, and when another program holds it the
    // grab counts as failed until the next registration.
    enum class HotkeyRole { record, pause, restart, drawing };
    bool hotkeyGrabFailed(HotkeyRole role) const { return m_failedHotkeys.count(role) > 0; }
    void setupHotkeys();
    void installHotkeyMonitors();
    void registerDrawingHotKey();
    void handleHotkey(uint16_t keyCode, uint64_t modifiers);
    static void toggleDrawingFromHotKey();

    // Forwarded launches, links, reopen.
    void handleForwardedArguments(const QStringList& arguments);
    bool handleURL(const QString& link);
    // The link's own text decides: a scheme in capitals is not ours.
    static bool isAcceptedURL(const QString& link);
    void applicationShouldHandleReopen();

    // Notices.
    void registerNotificationCategories();
    void postUploadFailedNotice(const QUuid& taskId);
    // A local edit that was not applied: why, whether the recording is unchanged, and a retry.
    void postEditFailedNotice(const EditDidFail& failure);
    // Edits the quit would cut short, told as not applied (the recordings are unchanged).
    void postEditsNotAppliedNotice(int count);
    // Restores the quit dropped (their recordings' file names): the originals were not restored
    // and the edited recordings are unchanged.
    void postRestoresDroppedNotice(const QStringList& names);
    void postUploadNudge();
    // The upload notices as they are posted; no nudge for a signed-in user.
    static DesktopNotification uploadFailedNotice(const QUuid& taskId);
    static std::optional<DesktopNotification> uploadNudgeNotice(bool signedIn);
    void handleNotificationResponse(const QString& actionKey, const QVariantMap& userInfo);

    // The notice of a quit that waits for an edit being applied (or only for the original being
    // restored): its heading, `status` (where the edit is), what quitting now means, and "Quit
    // Anyway" beside "Don't Quit" (the default).
    static QMessageBox* makeEditQuitNotice(const QString& status, bool restoring = false);
    // Quit and restart.
    TerminationDecision::Reply requestTermination(QuitSource source);
    void restartApp();
    // After restartApp(): main() starts the program again once the single-instance lock is free.
    bool relaunchRequested() const { return m_relaunchOnExit; }
    static bool relaunchProgram(const QString& program);
    UpdateInstallPolicy::Activity currentUpdateActivity() const;

    // Updates.
    void startUpdater(const QString& reason);

    // SoftwareUpdaterDelegate
    std::optional<UpdateError> mayPerformCheck(UpdateCheckKind kind) override { return m_updateAnswers.mayPerformCheck(kind); }
    std::set<QString> allowedChannels() override { return m_updateAnswers.allowedChannels(); }
    bool willInstallUpdateOnQuit(const AppcastItem& item, std::function<void()> installNow) override
    {
        return m_updateAnswers.willInstallUpdateOnQuit(item, std::move(installNow));
    }
    void updaterWillRelaunch() override { m_updateAnswers.updaterWillRelaunch(); }
    void updateCycleDidFinish(const std::optional<UpdateError>& error) override { m_updateAnswers.updateCycleDidFinish(error); }

    // SoftwareUpdaterUserDriverDelegate: a scheduled update is shown only while the program is
    // idle; one held back is offered again at the first idle moment.
    bool supportsGentleScheduledUpdateReminders() override { return m_updateAnswers.supportsGentleScheduledUpdateReminders(); }
    bool shouldShowScheduledUpdateNow(const AppcastItem& item) override { return m_updateAnswers.shouldShowScheduledUpdateNow(item); }
    void willHandleShowingUpdate(bool handleShowing, const AppcastItem& item) override
    {
        m_updateAnswers.willHandleShowingUpdate(handleShowing, item);
    }
    void didReceiveUserAttention(const AppcastItem& item) override { m_updateAnswers.didReceiveUserAttention(item); }
    void updateSessionWillFinish() override { m_updateAnswers.updateSessionWillFinish(); }

    static std::set<QString> channelsFor(const std::optional<QString>& preferred, const QString& version);

    // The quit's last step: asks every open window to close, each whatever the others answered;
    // false when one is still on screen afterwards (a window that asks its own question first).
    // `asking`, when given, receives the windows still on screen.
    static bool closeWindowsForQuit(QList<QPointer<QWidget>>* asking = nullptr);

Q_SIGNALS:
    void statusIconChanged();
    void menuBarPanelVisibilityChanged(bool visible);
    // The teleprompter's window came on screen or left it.
    void teleprompterShownChanged();
    void contextMenuShown();
    // The program decided to quit (after any recording stop); main() leaves the event loop.
    void terminationApproved();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppDelegate(LaunchOptions options, ShellServices services);
    // During a recording the panel moves off the camera bubble's window, so Stop stays in reach.
    void keepPanelClearOfBubble();
    void startUp();
    void registerRecordingObservers();
    void registerUploadObservers();
    void handleLaunchFinished();
    void applyStatusIcon();
    void attachContextMenu();
    QMenu* buildMenu(bool withQuit);
    void terminateNow(QuitSource source);
    // The panel's camera picture and level meter, started for a panel on screen (no-ops for what
    // already runs).
    void resumePanelPreviews();
    // The last step before the quit: an edit still being applied is finished first (with a
    // notice that can quit anyway), or, for a signal's quit, dropped and told as not applied.
    void finishEditsThenTerminate(QuitSource source);
    void abandonEditsThenTerminate(QuitSource source);
    void closeEditQuitNotice(bool closeWindow = true);
    // Once no edit is under way: the quit goes on, unless an edit it waited for failed, which the
    // program stays open to show (its own notice or window says why).
    void terminateAfterEdits(QuitSource source);
    // Holds the quit until the windows that stayed to ask have answered.
    void waitForWindowsAnswer(QuitSource source, const QList<QPointer<QWidget>>& asking);

    LaunchOptions m_options;
    ShellServices m_services;

    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    std::unique_ptr<QMenu> m_contextMenu;
    QPointer<QWidget> m_menuBarPanel;
    QPointer<TeleprompterPanel> m_teleprompterPanel;
    QPointer<QWidget> m_occlusionHelperPanel;
    StatusIconPainter::State m_iconState = StatusIconPainter::State::idle;
    StatusArc m_iconArc;
    // Redraws the icon while the arc eases to a new progress.
    QTimer m_arcFrames;
    double m_spinDegrees = 0;
    std::chrono::steady_clock::time_point m_spinStart;
    QTimer m_spinTimer;
    QTimer m_iconUpdateTimer;
    QTimer m_checkmarkTimer;
    bool m_isShowingCheckmark = false;

    bool m_menuPanelHiddenForEditor = false;
    bool m_isOnboarding = false;
    bool m_isCleanLaunch = false;
    bool m_isRecordingNewHotkey = false;
    bool m_isTerminationStopInFlight = false;
    // The notice of a quit waiting for an edit, while it is up.
    QPointer<QWidget> m_editQuitNotice;
    std::vector<QMetaObject::Connection> m_editQuitWatch;
    // The edits (upload-queue tasks) the quit has waited for: one that failed keeps the program open.
    QSet<QUuid> m_quitAwaitedEdits;
    bool m_abandoningEdits = false;
    QPointer<QuitAnswerWait> m_quitWaiter;
    bool m_relaunchOnExit = false;
    bool m_hadAccessibilityAtLaunch = true;
    int64_t m_significantWindowCount = 0;
    // The activation policy now in force: a program's windows start with their taskbar entries.
    bool m_regularActivationPolicy = true;
    // A recording has run in this process: the toasts have something to stop.
    bool m_hasSeenRecording = false;

    QPointer<QWidget> m_settingsWindow;
    bool m_settingsWindowObserverSetup = false;
    bool m_settingsWindowIsSignificant = false;
    std::set<HotkeyRole> m_failedHotkeys;

    QPointer<CameraOverlayConfigurationWindow> m_overlayConfigWindow;
    bool m_overlayConfigObserversSetup = false;
    bool m_overlayConfigIsSignificant = false;

    std::unique_ptr<KeyDownMonitor> m_globalHotkeyMonitor;
    std::unique_ptr<GlobalHotKey> m_drawingHotKey;

    UpdateAnswers m_updateAnswers;
    std::unique_ptr<SoftwareUpdater> m_updater;
    CheckForUpdatesViewModel* m_updateViewModel = nullptr;
    QPointer<RecordingsWindow> m_recordingsWindow;
    bool m_observesRecordingsWindow = false;
    bool m_recordingsWindowIsSignificant = false;
    RecordingIntentsService* m_intents = nullptr;

    std::vector<MessageObservation> m_observations;
};

} // namespace orvel
