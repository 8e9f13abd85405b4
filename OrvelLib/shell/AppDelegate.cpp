#include "shell/AppDelegate.h"

#include "camera/CameraOverlayConfigurationWindow.h"
#include "camera/CameraVideoCapture.h"

#include "audio/MicPreviewMeter.h"
#include "capture/RecordingInterruptionMarker.h"
#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "core/SettingsManager.h"
#include "core/UpdateChannel.h"
#include "editor/EditorPanelRegistry.h"
#include "library/RecordingsWindow.h"
#include "library/StorageManager.h"
#include "menubar/MenuBarContentView.h"
#include "menubar/MenuBarOcclusionMonitor.h"
#include "menubar/MenuBarPanel.h"
#include "menubar/MenuBarPanelPlacement.h"
#include "onboarding/PermissionsManager.h"
#include "overlays/RecordingToastManager.h"
#include "platform/PostedEvents.h"
#include "platform/SingleInstance.h"
#include "platform/UserDefaults.h"
#include "platform/hotkeys/GlobalHotKey.h"
#include "platform/hotkeys/KeyDownMonitor.h"
#include "platform/x11/TaskbarPresence.h"
#include "recording/RecordingManager.h"
#include "recording/InterruptedApplyFinish.h"
#include "recording/UnfinishedApplySweep.h"
#include "shell/CheckForUpdatesViewModel.h"
#include "shell/FontPreloader.h"
#include "shell/RecordingIntentsService.h"
#include "shell/RecordingOverlaysPresenter.h"
#include "shell/UpdateInstallCoordinator.h"
#include "telemetry/ProductionLog.h"
#include "telemetry/TelemetryService.h"
#include "teleprompter/AIScriptGenerator.h"
#include "teleprompter/TeleprompterPanel.h"
#include "teleprompter/TeleprompterPanelView.h"
#include "teleprompter/TeleprompterSpeechEngine.h"
#include "upload/UploadManager.h"

#include <QApplication>
#include <QScreen>
#include <QDesktopServices>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QProcessEnvironment>

namespace orvel {

namespace {

// A window that would have a taskbar entry of its own (tool windows, menus and the panel have none).
bool takesTaskbarEntry(const QWidget* w)
{
    if (!w->isWindow() || !w->isVisible())
        return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

// The activation policy on X11 is the windows' taskbar entries: under the accessory policy the
// program's windows drop them (only the tray icon stays), under the regular one they keep them. A
// window shown under the accessory policy is given the state once mapped (its show is followed by
// the map); AppDelegate::updateActivationPolicy gives it to all of them when the policy changes.
class TaskbarPresenceFollower : public QObject {
public:
    TaskbarPresenceFollower(QObject* parent, std::function<bool()> regular)
        : QObject(parent), m_regular(std::move(regular))
    {
        qApp->installEventFilter(this);
    }

    static void applyToAll(bool regular)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (takesTaskbarEntry(w))
                TaskbarPresence::apply(uint32_t(w->winId()), regular);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        takeOverPostedEvent(event);
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            QPointer<QWidget> w(static_cast<QWidget*>(watched));
            if (w->isWindow() && !m_regular())
                QTimer::singleShot(0, this, [this, w] {
                    if (w && takesTaskbarEntry(w))
                        TaskbarPresence::apply(uint32_t(w->winId()), m_regular());
                });
        }
        return false;
    }

private:
    std::function<bool()> m_regular;
};

// Ctrl+, opens Settings from whichever of the program's windows is active (the open tray menu
// too), as an application menu's key equivalent does: taken before the focused widget or a
// shortcut of the window sees it. The hotkey recorder's own filter, installed later, comes first
// and keeps the combination as a typed one.
class SettingsKeyEquivalent : public QObject {
public:
    SettingsKeyEquivalent(QObject* parent, std::function<void()> open) : QObject(parent), m_open(std::move(open))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        takeOverPostedEvent(event);
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->keyCombination() != QKeyCombination(Qt::ControlModifier, Qt::Key_Comma))
            return QObject::eventFilter(watched, event);
        if (type == QEvent::ShortcutOverride) {
            // Claimed, so that it comes on as the key press below rather than as a shortcut.
            event->accept();
            return true;
        }
        if (!key->isAutoRepeat())
            m_open();
        return true;
    }

private:
    std::function<void()> m_open;
};

AppDelegate* instance = nullptr;

} // namespace

AppDelegate& AppDelegate::launch(LaunchOptions options, ShellServices services)
{
    if (!instance) {
        instance = new AppDelegate(std::move(options), std::move(services));
        instance->startUp();
    }
    return *instance;
}

AppDelegate* AppDelegate::sharedIfLaunched()
{
    return instance;
}

AppDelegate& AppDelegate::shared()
{
    Q_ASSERT(instance);
    return *instance;
}

AppDelegate::AppDelegate(LaunchOptions options, ShellServices services)
    : m_options(std::move(options))
    , m_services(std::move(services))
    , m_updateAnswers(UpdateInstallCoordinator::shared(), [this] { return isMenuBarPanelVisible(); })
{
    if (!m_services.openURL)
        m_services.openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!m_services.panel.create) {
        // The tray panel; its buttons reach the windows through the same services.
        m_services.panel.create = [this]() -> QWidget* {
            MenuBarPanelActions actions;
            if (m_services.settingsWindow.create)
                actions.showSettings = [this](const std::optional<QString>& page) {
                    showSettings(page ? fromRawValue<SettingsPage>(*page) : std::nullopt);
                };
            actions.showRecordings = [this] { showRecordings(); };
            actions.showTeleprompter = [this] { showTeleprompter(); };
            actions.hideTeleprompter = [this] { hideTeleprompter(); };
            actions.isTeleprompterShown = [this] { return m_teleprompterPanel && m_teleprompterPanel->isVisible(); };
            actions.quit = [this] { requestTermination(QuitSource::menu); };
            // The camera bubble's window shows the camera too: the panel's camera switch leaves
            // the capture running while that window is on screen.
            actions.isOverlayConfigWindowVisible = [this] { return m_overlayConfigWindow && m_overlayConfigWindow->isVisible(); };
            // Only the close button resets the position; a panel the user closed stays closed
            // when the editors go.
            actions.hidePanel = [this](bool resetPosition) {
                if (resetPosition)
                    m_menuPanelHiddenForEditor = false;
                hideMenuBarPanel(resetPosition);
            };
            auto* panel = new MenuBarPanel(actions);
            connect(panel, &MenuBarPanel::visibilityChanged, this, &AppDelegate::menuBarPanelVisibilityChanged);
            connect(this, &AppDelegate::teleprompterShownChanged, panel->content(),
                    &MenuBarContentView::teleprompterShownChanged);
            return panel;
        };
        m_services.panel.show = [](QWidget* panel, QRect anchor) {
            static_cast<MenuBarPanel*>(panel)->showPanel(anchor.isEmpty() ? std::nullopt : std::optional(anchor));
        };
        m_services.panel.hide = [](QWidget* panel) { static_cast<MenuBarPanel*>(panel)->hidePanel(); };
    }
}

AppDelegate::~AppDelegate() = default;

// The start-up, in order. Steps that need a turning main loop are scheduled on it.
void AppDelegate::startUp()
{
    // Links and switches of later launches arrive from the single-instance socket; connected
    // first so nothing forwarded during the start-up is lost.
    if (m_options.instance)
        connect(m_options.instance, &SingleInstance::argumentsReceived, this, &AppDelegate::handleForwardedArguments);

    UserDefaults::standard().setInteger("NSInitialToolTipDelay", 500);

    new TaskbarPresenceFollower(this, [this] { return m_regularActivationPolicy; });
    new SettingsKeyEquivalent(this, [this] {
        if (m_contextMenu && m_contextMenu->isVisible())
            m_contextMenu->hide();
        showSettings();
    });
    // The session brings the panel forward as a recording of the screen starts its set-up.
    RecordingManager::shared().presentMenuBarPanel = [self = QPointer<AppDelegate>(this)] {
        if (self)
            self->presentMenuBarPanel();
    };

    // A recording the previous run did not finish gets repaired before anything records.
    RecordingInterruptionMarker::recoverIfNeeded();
    // An apply killed between its bake's rename and its log's is finished first: the sweep below
    // would remove its staged log.
    InterruptedApplyFinish::run();
    // What an apply cut short by the last run left is removed before anything can apply again.
    UnfinishedApplySweep::run();
    // A transcript the last run ended before making (a quit right after its recording's stop).
    RecordingManager::shared().resumeInterruptedTranscriptions();

    // Sign-in restore: the authentication subsystem installs restoreSession (and its token
    // hook) into the services before launch(); it runs on its own, nothing waits for it.
    if (m_services.restoreSession)
        QTimer::singleShot(0, this, [this] { m_services.restoreSession(); });

    SettingsManager& settings = SettingsManager::shared();
    SoftwareUpdaterConfiguration config = SoftwareUpdater::configurationFromSettings();
    if (!BundleInfo::isDebugBuild() && SoftwareUpdater::isConfigured(config)) {
        // The install's quit goes through the one quit decision, which may refuse it while busy.
        config.requestQuit = [this] { requestTermination(QuitSource::updater); };
        m_updater = std::make_unique<SoftwareUpdater>(std::move(config), this, this);
        m_updateViewModel = new CheckForUpdatesViewModel(m_updater.get(), this);
        m_updateAnswers.setViewModel(m_updateViewModel);
    }
    if (!settings.preferredUpdateChannel()) {
        const UpdateChannel channel = defaultChannel(BundleInfo::shortVersion());
        if (channel != UpdateChannel::stable)
            settings.setPreferredUpdateChannel(rawValue(channel));
    }
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    m_isCleanLaunch = environment.value(QStringLiteral("ORVEL_CLEAN_LAUNCH")) == QLatin1String("1");
    // A developer's switch: debug builds only. Other builds skip the first run only once it was
    // completed (tests write that setting).
    if (BundleInfo::isDebugBuild() && environment.value(QStringLiteral("ORVEL_SKIP_ONBOARDING")) == QLatin1String("1"))
        settings.setHasCompletedOnboarding(true);
    // X11 lets every client read input and grab keys: hotkeys need no permission.
    m_hadAccessibilityAtLaunch = true;
    const bool onboarding = m_services.shouldShowOnboarding && m_services.shouldShowOnboarding();

    registerNotificationCategories();

    // The camera starts with the stored background effect (a change only is pushed otherwise).
    SettingsManager::shared().pushCameraEffects();

    // Recording intents on the session bus.
    m_intents = new RecordingIntentsService(this);
    m_intents->registerOnSessionBus();

    if (onboarding) {
        m_isOnboarding = true;
        setUpStatusItem();
        QTimer::singleShot(0, this, [this] {
            if (m_services.panel.create && !m_menuBarPanel) {
                m_menuBarPanel = m_services.panel.create();
                if (m_menuBarPanel)
                    m_menuBarPanel->installEventFilter(this);  // its size follows its content
            }
        });
        // The first window waits for the interface's faces, at most half a second, so it does not
        // show in the fallback face first.
        QTimer::singleShot(0, this, [this] {
            QPointer<AppDelegate> self(this);
            QCoro::connect(FontPreloader::waitUntilReady(std::chrono::milliseconds(500)), this, [self] {
                if (!self)
                    return;
                self->noteSignificantWindowOpened();
                if (self->m_services.showOnboarding)
                    self->m_services.showOnboarding();
            });
        });
        m_observations.emplace_back(MessageCenter::defaultCenter().observe<OnboardingDidComplete>(
            [this](const OnboardingDidComplete&) {
                m_isOnboarding = false;
                attachContextMenu();
                noteSignificantWindowClosed();
                showMenuBarPanelWhenReady(20);
                registerRecordingObservers();
                registerUploadObservers();
                setupHotkeys();
                TelemetryService::shared().flushRetryQueue();
                QTimer::singleShot(500, this, [this] { startUpdater(QStringLiteral("after onboarding")); });
            }));
    } else {
        m_isOnboarding = false;
        updateActivationPolicy();
        setUpStatusItem();
        registerRecordingObservers();
        registerUploadObservers();
        setupHotkeys();
        // Failed telemetry events of earlier runs go out once per launch.
        TelemetryService::shared().flushRetryQueue();
        QTimer::singleShot(0, this, [this] {
            if (m_services.panel.create && !m_menuBarPanel) {
                m_menuBarPanel = m_services.panel.create();
                if (m_menuBarPanel)
                    m_menuBarPanel->installEventFilter(this);  // its size follows its content
            }
        });
        // The launch has finished once the main loop turns.
        QTimer::singleShot(0, this, [this] { handleLaunchFinished(); });
        // The onboarding flow owns the permission during a first run; later launches re-read it.
        QTimer::singleShot(0, this, [] { PermissionsManager::shared().runScreenPermissionSelfHeal(); });
        startUpdater(QStringLiteral("normal startup"));
    }

    // The recording border and the drawing overlay follow the session from now on.
    RecordingOverlaysPresenter::shared().start();

    // Links and switches this launch carries are handled like forwarded ones.
    if (!m_options.arguments.isEmpty()) {
        const QStringList arguments = m_options.arguments;
        QTimer::singleShot(0, this, [this, arguments] { handleForwardedArguments(arguments); });
    }
}

void AppDelegate::handleLaunchFinished()
{
    const std::optional<bool> relaunch = UpdateInstallCoordinator::consumeRelaunchPanelFlag();
    const bool show = relaunch.value_or(!m_options.launchedAtLogin);
    ProductionLog::shared().log(QStringLiteral("App"),
                                QStringLiteral("launch \u2014 loginItem=%1 updateRelaunch=%2 panel=%3")
                                    .arg(m_options.launchedAtLogin ? QStringLiteral("true") : QStringLiteral("false"),
                                         relaunch ? QStringLiteral("true") : QStringLiteral("false"),
                                         show ? QStringLiteral("shown") : QStringLiteral("hidden")));
    if (show)
        QTimer::singleShot(0, this, [this] { showMenuBarPanelWhenReady(20); });
}

void AppDelegate::registerRecordingObservers()
{
    RecordingManager& manager = RecordingManager::shared();
    // While a recording starts or runs, its own microphone feeds the level and the no-signal
    // watch: a panel opened meanwhile shows that level instead of starting a preview, whose stop
    // would end the recording's level tracking.
    MicPreviewMeter::shared().isRecordingBusy = [] {
        const RecordingManager& recording = RecordingManager::shared();
        return recording.isRecording() || recording.isStartPending();
    };
    connect(&manager, &RecordingManager::isRecordingChanged, this, [this] {
        const RecordingManager& recording = RecordingManager::shared();
        if (recording.isRestarting())
            return;
        updateStatusIcon(recording.isRecording(), std::nullopt);
        if (recording.isRecording()) {
            m_hasSeenRecording = true;
            RecordingToastManager::shared().startObserving();
        } else if (m_hasSeenRecording) {
            RecordingToastManager::shared().stopObserving();
        }
    });
    MessageCenter& center = MessageCenter::defaultCenter();
    m_observations.emplace_back(center.observe<RecordingWillStart>([this](const RecordingWillStart&) {
        // The recording takes the microphone: the panel's level preview stops outright.
        MicPreviewMeter::shared().releaseAllForRecording();
        SettingsManager& settings = SettingsManager::shared();
        if (settings.cameraOverlayEnabled())
            settings.setOverlayVisible(true);
        // The panel comes forward so the countdown and controls are in view.
        presentMenuBarPanel();
        // The teleprompter follows the voice only when the microphone is recorded; otherwise it
        // scrolls on its timer until the recording ends. The engine still takes the script, so
        // the panel reads this recording's text. A blank script has nothing to read: the mode
        // and the panel's place stay as the user left them.
        if (const QString script = settings.teleprompterText().trimmed(); settings.teleprompterEnabled() && !script.isEmpty()) {
            if (!settings.includeMicrophone())
                settings.applyListeningModeFallback(TeleprompterListeningMode::classic);
            TeleprompterSpeechEngine::shared().startListening(script);
            if (m_teleprompterPanel && settings.teleprompterWindowFrame().isEmpty())
                m_teleprompterPanel->placeOnDisplay(RecordingManager::shared().currentRecordingDisplayID());
        }
    }));
    m_observations.emplace_back(center.observe<RecordingDidStart>([this](const RecordingDidStart&) {
        presentMenuBarPanel();
        // The bubble window shows where the recording's bubble sits (our windows are cut from
        // the capture).
        const SettingsManager& settings = SettingsManager::shared();
        if (settings.cameraOverlayEnabled() && settings.overlayVisible())
            showCameraOverlayConfiguration();
    }));
    connect(&SettingsManager::shared(), &SettingsManager::overlayVisibleChanged, this,
            [this] { setCameraPreviewVisible(SettingsManager::shared().overlayVisible()); });
    m_observations.emplace_back(center.observe<RecordingDidStop>([this](const RecordingDidStop&) {
        // The next start's usage warning reads the last measured figures: measured again now,
        // off the main thread, with this recording in them.
        StorageManager::shared().refresh(true);
        hideCameraOverlayConfiguration();
        if (m_teleprompterPanel)
            m_teleprompterPanel->hidePanel();
        TeleprompterSpeechEngine::shared().stopListening();
        // A listening mode switched for this recording comes back.
        SettingsManager& settings = SettingsManager::shared();
        if (const auto before = settings.teleprompterModeBeforeAutoFallback()) {
            settings.setTeleprompterModeBeforeAutoFallback(std::nullopt);
            settings.setTeleprompterListeningMode(*before);
        }
        // The panel's previews resume where it stayed open (no editor took its place): the
        // bubble's capture stopped above, and the picture would be black until the panel reopened.
        if (isMenuBarPanelVisible())
            resumePanelPreviews();
    }));
    connect(&SettingsManager::shared(), &SettingsManager::showInDockChanged, this, &AppDelegate::updateActivationPolicy);
    m_observations.emplace_back(center.observe<MenuBarIconOcclusionDidChange>([this](const MenuBarIconOcclusionDidChange& m) {
        if (!m.isOccluded)
            return;
        recreateStatusItem();
        QPointer<AppDelegate> self(this);
        QTimer::singleShot(600, this, [self] {
            if (self && MenuBarOcclusionMonitor::shared().isOccluded())
                self->showOcclusionHelperIfNeeded();
        });
    }));
}

void AppDelegate::registerUploadObservers()
{
    MessageCenter& center = MessageCenter::defaultCenter();
    m_observations.emplace_back(center.observe<UploadDidComplete>([this](const UploadDidComplete&) { showUploadCheckmark(); }));
    m_observations.emplace_back(center.observe<UploadDidFail>([this](const UploadDidFail& m) { postUploadFailedNotice(m.taskId); }));
    m_observations.emplace_back(center.observe<EditDidFail>([this](const EditDidFail& m) { postEditFailedNotice(m); }));
    m_observations.emplace_back(center.observe<RecordingDidStop>([this](const RecordingDidStop& m) {
        if (!m.wasCancelled && !RecordingManager::shared().isTerminating())
            postUploadNudge();
    }));
}

// MARK: teleprompter

void AppDelegate::showTeleprompter()
{
    if (!m_teleprompterPanel) {
        auto* panel = new TeleprompterPanel();
        TeleprompterPanelView* view = panel->view();
        view->isRecording = [] { return RecordingManager::shared().isRecording(); };
        connect(&RecordingManager::shared(), &RecordingManager::isPausedChanged, view,
                [view] { view->handlePauseChange(RecordingManager::shared().isPaused()); });
        // The writer's button follows its local model server.
        AIScriptGenerator& writer = AIScriptGenerator::shared();
        for (auto signal : {&SettingsManager::scriptGeneratorEndpointChanged, &SettingsManager::scriptGeneratorModelChanged})
            connect(&SettingsManager::shared(), signal, &writer, &AIScriptGenerator::refreshAvailability);
        connect(panel, &TeleprompterPanel::shownChanged, this, &AppDelegate::teleprompterShownChanged);
        m_teleprompterPanel = panel;
    }
    AIScriptGenerator::shared().refreshAvailability();
    m_teleprompterPanel->showPanel();
}

void AppDelegate::hideTeleprompter()
{
    if (m_teleprompterPanel)
        m_teleprompterPanel->hidePanel();
}

// MARK: camera bubble window

void AppDelegate::showCameraOverlayConfiguration()
{
    if (!m_overlayConfigObserversSetup) {
        m_overlayConfigObserversSetup = true;
        QPointer<AppDelegate> self(this);
        MessageCenter& center = MessageCenter::defaultCenter();
        m_observations.emplace_back(center.observe<CameraOverlayConfigWindowDidClose>([self](const CameraOverlayConfigWindowDidClose&) {
            if (!self)
                return;
            if (self->m_overlayConfigWindow)
                self->m_overlayConfigWindow->deleteLater();
            self->m_overlayConfigWindow = nullptr;
            if (self->m_overlayConfigIsSignificant) {
                self->m_overlayConfigIsSignificant = false;
                self->noteSignificantWindowClosed();
            }
        }));
        m_observations.emplace_back(center.observe<CameraOverlayConfigWindowDidHide>([self](const CameraOverlayConfigWindowDidHide&) {
            if (self && self->m_overlayConfigIsSignificant) {
                self->m_overlayConfigIsSignificant = false;
                self->noteSignificantWindowClosed();
            }
        }));
    }
    if (!m_overlayConfigWindow)
        m_overlayConfigWindow = new CameraOverlayConfigurationWindow([] { return RecordingManager::shared().isRecording(); });
    if (const uint32_t display = RecordingManager::shared().currentRecordingDisplayID(); display != 0) {
        m_overlayConfigWindow->setTargetDisplayID(display);
        m_overlayConfigWindow->placeOnTargetDisplay();
    }
    m_overlayConfigWindow->show();
    keepPanelClearOfBubble();
    if (!m_overlayConfigIsSignificant) {
        m_overlayConfigIsSignificant = true;
        noteSignificantWindowOpened();
    }
}

void AppDelegate::hideCameraOverlayConfiguration()
{
    if (!m_overlayConfigWindow)
        return;
    CameraVideoCapture::shared().stopCapture();
    m_overlayConfigWindow->hide();
    MessageCenter::defaultCenter().post(CameraOverlayConfigWindowDidHide {});
}

void AppDelegate::setCameraPreviewVisible(bool visible)
{
    if (!m_overlayConfigWindow)
        return;
    if (visible) {
        m_overlayConfigWindow->QWidget::show();
        m_overlayConfigWindow->raise();
        keepPanelClearOfBubble();
    } else {
        m_overlayConfigWindow->hide();
    }
}

void AppDelegate::keepPanelClearOfBubble()
{
    if (!isMenuBarPanelVisible() || !m_overlayConfigWindow || !m_overlayConfigWindow->isVisible()
        || !RecordingManager::shared().isRecording())
        return;
    const QRect panel = m_menuBarPanel->frameGeometry();
    const QRect bubble = m_overlayConfigWindow->bubbleGeometry(); // its shadow may be covered
    if (!panel.intersects(bubble))
        return;
    QScreen* screen = QGuiApplication::screenAt(panel.center());
    if (!screen)
        screen = m_menuBarPanel->screen();
    const std::optional<QPointF> clear = MenuBarPanelPlacement::clearOf(QPointF(panel.topLeft()), QSizeF(panel.size()),
                                                                        QRectF(bubble), QRectF(screen->availableGeometry()));
    if (clear) {
        // Moved by the program: not remembered as the user's place.
        m_menuBarPanel->move(clear->toPoint() + (m_menuBarPanel->pos() - panel.topLeft()));
    } else {
        // No room beside the bubble on this screen: the panel at least stays above it.
        m_menuBarPanel->raise();
    }
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_menuBarPanel && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, [this] { keepPanelClearOfBubble(); });
    return QObject::eventFilter(watched, event);
}

// MARK: significant windows

void AppDelegate::noteSignificantWindowOpened()
{
    ++m_significantWindowCount;
    updateActivationPolicy();
}

void AppDelegate::showRecordings()
{
    if (!m_observesRecordingsWindow) {
        m_observesRecordingsWindow = true;
        QPointer<AppDelegate> self(this);
        m_observations.emplace_back(MessageCenter::defaultCenter().observe<RecordingsWindowDidClose>(
            [self](const RecordingsWindowDidClose&) {
                if (!self)
                    return;
                if (self->m_recordingsWindow)
                    self->m_recordingsWindow->deleteLater();
                self->m_recordingsWindow = nullptr;
                if (self->m_recordingsWindowIsSignificant) {
                    self->m_recordingsWindowIsSignificant = false;
                    self->noteSignificantWindowClosed();
                }
            }));
    }
    if (!m_recordingsWindow)
        m_recordingsWindow = new RecordingsWindow();
    m_recordingsWindow->show();
    // A user browsing recordings is using the program: an update waits until the window closes.
    if (!m_recordingsWindowIsSignificant) {
        m_recordingsWindowIsSignificant = true;
        noteSignificantWindowOpened();
    }
}

void AppDelegate::showSettings(std::optional<SettingsPage> page)
{
    if (!m_services.settingsWindow.create)
        return;
    if (!m_settingsWindowObserverSetup) {
        m_settingsWindowObserverSetup = true;
        QPointer<AppDelegate> self(this);
        m_observations.emplace_back(MessageCenter::defaultCenter().observe<SettingsWindowDidClose>(
            [self](const SettingsWindowDidClose&) {
                if (!self)
                    return;
                if (self->m_settingsWindow)
                    self->m_settingsWindow->deleteLater();
                self->m_settingsWindow = nullptr;
                if (self->m_settingsWindowIsSignificant) {
                    self->m_settingsWindowIsSignificant = false;
                    self->noteSignificantWindowClosed();
                }
            }));
    }
    if (!m_settingsWindow)
        m_settingsWindow = m_services.settingsWindow.create();
    if (!m_settingsWindow)
        return;
    if (page && m_services.settingsWindow.select)
        m_services.settingsWindow.select(m_settingsWindow, *page);
    if (m_settingsWindow->isMinimized())
        m_settingsWindow->showNormal();
    else
        m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
    if (!m_settingsWindowIsSignificant) {
        m_settingsWindowIsSignificant = true;
        noteSignificantWindowOpened();
    }
}

void AppDelegate::editorPanelDidOpen(QWidget* panel, const QString& recordingPath, const std::function<void()>& show)
{
    EditorPanelRegistry::shared().add(panel, recordingPath);
    noteSignificantWindowOpened();
    if (show)
        show();
    if (isMenuBarPanelVisible()) {
        m_menuPanelHiddenForEditor = true;
        hideMenuBarPanel(false);
    }
}

void AppDelegate::editorPanelDidClose(QWidget* panel, const QString& recordingPath)
{
    // Only a listed panel was counted: a second close, or a panel that never opened through
    // editorPanelDidOpen, must not take another window's count away.
    EditorPanelRegistry& editors = EditorPanelRegistry::shared();
    const int listedBefore = editors.count();
    editors.remove(panel);
    if (panel && editors.count() < listedBefore)
        noteSignificantWindowClosed();
    if (!EditorPanelRegistry::shared().isOpen(recordingPath))
        UploadManager::shared().runDeferredAutoDeletes(recordingPath);
    if (EditorPanelRegistry::shared().count() == 0 && m_menuPanelHiddenForEditor) {
        m_menuPanelHiddenForEditor = false;
        showMenuBarPanelWhenReady(20);
    }
    if (panel)
        panel->deleteLater();
}

void AppDelegate::noteSignificantWindowClosed()
{
    if (m_significantWindowCount > 0)
        --m_significantWindowCount;
    updateActivationPolicy();
}

void AppDelegate::updateActivationPolicy()
{
    const bool regular = SettingsManager::shared().showInDock() || m_significantWindowCount > 0;
    if (regular == m_regularActivationPolicy)
        return;
    m_regularActivationPolicy = regular;
    TaskbarPresenceFollower::applyToAll(regular);
    // Accessory: the program stays the active one, its focused window keeps the focus as its
    // taskbar entry goes.
    if (!regular)
        if (QWidget* active = QApplication::activeWindow())
            active->activateWindow();
}

// MARK: windows and activity

UpdateInstallPolicy::Activity AppDelegate::currentUpdateActivity() const
{
    const RecordingManager& m = RecordingManager::shared();
    UpdateInstallPolicy::Activity activity;
    activity.recordingInProgress = m.isRecording() || m.isRecordingStarting() || m.isRecordingStopping();
    activity.uploadsInProgress = UploadManager::shared().hasActiveUploads()
        || m.streamingFinalizeProgress().has_value();
    activity.editorOpen = EditorPanelRegistry::shared().count() > 0;
    // The teleprompter is not a significant window, but a user reading a script is busy.
    activity.appWindowOpen = m_significantWindowCount > 0 || (m_teleprompterPanel && m_teleprompterPanel->isVisible());
    return activity;
}

} // namespace orvel
