// The tray icon, its menu and the menu-bar panel's presentation.

#include "shell/AppDelegate.h"

#include "onboarding/OnboardingManager.h"
#include "onboarding/PermissionsManager.h"
#include "audio/AudioDeviceManager.h"
#include "audio/MicPreviewMeter.h"
#include "camera/CameraVideoCapture.h"
#include "core/BundleInfo.h"
#include "core/SettingsManager.h"
#include "design/OrvelAppearance.h"
#include "menubar/MenuBarOcclusionHelperPanel.h"
#include "menubar/MenuBarOcclusionMonitor.h"
#include "overlays/DrawingModeManager.h"
#include "platform/UserDefaults.h"
#include "recording/RecordingManager.h"
#include "shell/CheckForUpdatesViewModel.h"
#include "shell/DiagnosticsExportCommand.h"
#include "upload/UploadManager.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPalette>
#include <QWidget>

namespace orvel {

namespace {

constexpr auto checkmarkDuration = std::chrono::milliseconds(2000);
// The spinning arc is redrawn at 20 frames a second: 15 degrees a frame at one turn in 1.2 s.
constexpr auto spinStep = std::chrono::milliseconds(50);
// A burst of scheme changes (the desktop switching its theme part by part) rebuilds the icon once.
constexpr auto appearanceDebounce = std::chrono::milliseconds(100);

// The finishing upload of a streamed recording, as a fraction.
std::optional<double> streamingProgress()
{
    const auto progress = RecordingManager::shared().streamingFinalizeProgress();
    if (!progress)
        return std::nullopt;
    if (progress->totalBytes < 1)
        return 0.0;
    return std::clamp(double(progress->sentBytes) / double(progress->totalBytes), 0.0, 1.0);
}

} // namespace

std::optional<double> AppDelegate::currentUploadProgress() const
{
    if (const auto& current = UploadManager::shared().currentUpload()) {
        if (current->state.kind == UploadState::Kind::uploading)
            return current->progress;
        if (current->state.kind == UploadState::Kind::preparing)
            return -1.0;
    }
    return streamingProgress();
}

void AppDelegate::setUpStatusItem()
{
    m_statusItem = std::make_unique<QSystemTrayIcon>();
    m_statusItem->setToolTip(QStringLiteral("Tavimo"));
    m_contextMenu = std::make_unique<QMenu>();
    // Rebuilt each time it opens, so every item reflects the state of that moment.
    connect(m_contextMenu.get(), &QMenu::aboutToShow, this, [this] {
        buildMenu(true);
        Q_EMIT contextMenuShown();
    });
    buildMenu(true);
    attachContextMenu();
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this, &AppDelegate::handleStatusItemClick);

    m_arcFrames.setInterval(16);
    connect(&m_arcFrames, &QTimer::timeout, this, [this] {
        if (!m_iconArc.isMoving())
            m_arcFrames.stop();
        applyStatusIcon();
    });
    m_spinTimer.setInterval(spinStep);
    connect(&m_spinTimer, &QTimer::timeout, this, [this] {
        m_spinDegrees = StatusIconPainter::spinDegreesAt(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_spinStart));
        applyStatusIcon();
    });
    // The idle glyph and the ring take the text colour of the desktop's scheme: a switch between
    // light and dark redraws the icon in whatever state it is.
    m_iconUpdateTimer.setSingleShot(true);
    m_iconUpdateTimer.setInterval(appearanceDebounce);
    connect(&m_iconUpdateTimer, &QTimer::timeout, this, [this] {
        updateStatusIcon(RecordingManager::shared().isRecording(), currentUploadProgress());
        applyStatusIcon();
    });
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, [this] { m_iconUpdateTimer.start(); });
    m_checkmarkTimer.setSingleShot(true);
    m_checkmarkTimer.setInterval(checkmarkDuration);
    connect(&m_checkmarkTimer, &QTimer::timeout, this, [this] {
        m_isShowingCheckmark = false;
        updateStatusIcon(RecordingManager::shared().isRecording(), std::nullopt);
    });
    connect(&RecordingManager::shared(), &RecordingManager::streamingFinalizeProgressChanged, this, [this] {
        updateStatusIcon(RecordingManager::shared().isRecording(), currentUploadProgress());
    });

    updateStatusIcon(false, std::nullopt);
    m_statusItem->show();
    MenuBarOcclusionMonitor::shared().start(m_statusItem.get(), 20);
}

void AppDelegate::showOcclusionHelperIfNeeded()
{
    UserDefaults& defaults = UserDefaults::standard();
    if (defaults.boolValue("menuBarOcclusionHelper.hasShown").value_or(false))
        return;
    defaults.setBool("menuBarOcclusionHelper.hasShown", true);
    if (m_occlusionHelperPanel)
        m_occlusionHelperPanel->hide();
    QPointer<AppDelegate> self(this);
    auto* notice = new MenuBarOcclusionHelperPanel(
        [self] {
            if (self)
                self->handleStatusItemClick(QSystemTrayIcon::Trigger);
        },
        [] {});
    m_occlusionHelperPanel = notice;
    notice->showNotice();
}

void AppDelegate::recreateStatusItem()
{
    if (!m_statusItem)
        return;
    // A tray that lost the icon (restarted, or the icon fell off its end) gets a new one.
    MenuBarOcclusionMonitor::shared().stop();
    m_statusItem->hide();
    m_statusItem = std::make_unique<QSystemTrayIcon>();
    m_statusItem->setToolTip(QStringLiteral("Tavimo"));
    attachContextMenu();
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this, &AppDelegate::handleStatusItemClick);
    applyStatusIcon();
    m_statusItem->show();
    MenuBarOcclusionMonitor::shared().start(m_statusItem.get(), 20);
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(400, this, [self] {
        if (self && !MenuBarOcclusionMonitor::shared().isStatusItemGeometricallyVisible(self->m_statusItem.get()))
            self->showOcclusionHelperIfNeeded();
    });
}

void AppDelegate::updateStatusIcon(bool isRecording, std::optional<double> progress)
{
    if (!m_statusItem)
        return;
    StatusIconPainter::State state;
    if (m_isShowingCheckmark)
        state = StatusIconPainter::State::checkmark;
    else if (isRecording || !progress)
        state = isRecording ? StatusIconPainter::State::recording : StatusIconPainter::State::idle;
    else if (*progress < 0)
        state = StatusIconPainter::State::indeterminate;
    else
        state = StatusIconPainter::State::progress;
    const bool ringShown = m_iconState == StatusIconPainter::State::indeterminate
        || m_iconState == StatusIconPainter::State::progress;
    if (state == StatusIconPainter::State::indeterminate) {
        // A ring that was hidden starts as a quarter arc from the top; one that showed progress
        // spins the arc it had. A spin already running goes on as it is.
        if (!ringShown)
            m_iconArc.set(StatusIconPainter::indeterminateArc);
        if (!m_spinTimer.isActive()) {
            m_spinStart = std::chrono::steady_clock::now();
            m_spinDegrees = 0;
            m_spinTimer.start();
        }
    } else {
        m_spinTimer.stop();
    }
    if (state == StatusIconPainter::State::progress) {
        // From a spin or a hidden ring the arc grows from nothing; otherwise from where it was.
        const bool wasSpinning = m_iconState == StatusIconPainter::State::indeterminate;
        m_iconArc.showProgress(*progress, wasSpinning || !ringShown);
        if (m_iconArc.isMoving() && !m_arcFrames.isActive())
            m_arcFrames.start();
    }
    m_iconState = state;
    applyStatusIcon();
}

void AppDelegate::applyStatusIcon()
{
    if (!m_statusItem)
        return;
    StatusIconPainter::Look look;
    // The desktop's text colour follows its light or dark scheme, as the tray itself does.
    look.foreground = OrvelAppearance::palette(OrvelAppearance::current()).color(QPalette::WindowText);
    look.debugDot = BundleInfo::isDebugBuild();
    m_statusItem->setIcon(StatusIconPainter::icon(m_iconState, look, m_iconArc.value(), m_spinDegrees));
    // The check mark says what it means to whoever reads the icon's text.
    m_statusItem->setToolTip(m_iconState == StatusIconPainter::State::checkmark ? QStringLiteral("Upload complete")
                                                                                : QStringLiteral("Tavimo"));
    Q_EMIT statusIconChanged();
}

void AppDelegate::showUploadCheckmark()
{
    if (!m_statusItem)
        return;
    m_isShowingCheckmark = true;
    m_spinTimer.stop();
    m_iconState = StatusIconPainter::State::checkmark;
    applyStatusIcon();
    m_checkmarkTimer.start();  // a second completion restarts the two seconds
}

void AppDelegate::attachContextMenu()
{
    // During the first run the icon offers neither the menu nor the panel: a click of either
    // button only brings the onboarding forward (or, on its last step, finishes it).
    if (m_statusItem)
        m_statusItem->setContextMenu(m_isOnboarding ? nullptr : m_contextMenu.get());
}

void AppDelegate::handleStatusItemClick(QSystemTrayIcon::ActivationReason reason)
{
    if (m_isOnboarding) {
        // During the first run a click only brings the onboarding forward; on its last step, which
        // asks for this very click, it ends the first run.
        OnboardingManager& onboarding = OnboardingManager::shared();
        if (onboarding.currentStep() == OnboardingStep::menuBar) {
            onboarding.stopPermissionPolling();
            onboarding.settingsManager().setHasCompletedOnboarding(true);
            MessageCenter::defaultCenter().post(OnboardingDidComplete{});
            return;
        }
        if (m_services.showOnboarding)
            m_services.showOnboarding();
        return;
    }
    if (reason == QSystemTrayIcon::Context)
        return;  // the tray opens the attached menu itself
    if (reason != QSystemTrayIcon::Trigger)
        return;
    if (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) {
        showContextMenu();
        return;
    }
    if (!m_menuBarPanel)
        return;
    if (isMenuBarPanelVisible()) {
        // A click does not close an open panel; it brings it to the front.
        m_menuBarPanel->raise();
        m_menuBarPanel->activateWindow();
        return;
    }
    showMenuBarPanel();
}

QMenu* AppDelegate::buildMenu(bool withQuit)
{
    QMenu* menu = m_contextMenu.get();
    menu->clear();
    auto add = [menu](const QString& title, const std::function<void()>& action) {
        QAction* item = menu->addAction(title);
        item->setEnabled(bool(action));
        if (action)
            connect(item, &QAction::triggered, item, [action] { action(); });
        return item;
    };
    // The application's commands lead the menu, as in an application menu: there the update check
    // stands right after About, which a tray menu has none of. Each build gets a view model of its
    // own, owned by the item, that follows the updater for as long as the item shows.
    if (m_updater) {
        QAction* check = menu->addAction(QStringLiteral("Check for Updates\u2026"));
        auto* model = new CheckForUpdatesViewModel(m_updater.get(), check);
        check->setEnabled(model->canCheckForUpdates());
        connect(model, &CheckForUpdatesViewModel::canCheckForUpdatesChanged, check,
                [check, model] { check->setEnabled(model->canCheckForUpdates()); });
        connect(check, &QAction::triggered, model, &CheckForUpdatesViewModel::checkForUpdates);
    }
    QAction* settings = add(QStringLiteral("Settings\u2026"), m_services.settingsWindow.create
                                                                 ? std::function<void()>([this] { showSettings(); })
                                                                 : std::function<void()>());
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    add(QStringLiteral("My Recordings"), [this] { showRecordings(); });
    add(QStringLiteral("Export Diagnostics\u2026"), [] { DiagnosticsExportCommand::run(); });
    if (withQuit) {
        menu->addSeparator();
        add(QStringLiteral("Quit Tavimo"), [this] { requestTermination(QuitSource::menu); });
    }
    return menu;
}

void AppDelegate::showContextMenu()
{
    if (!m_statusItem)
        return;
    m_contextMenu->popup(QCursor::pos());
}

// MARK: menu-bar panel

bool AppDelegate::isMenuBarPanelVisible() const
{
    return m_menuBarPanel && m_menuBarPanel->isVisible();
}

void AppDelegate::showMenuBarPanel()
{
    if (!m_menuBarPanel || !m_services.panel.show)
        return;
    m_services.panel.show(m_menuBarPanel, m_statusItem ? m_statusItem->geometry() : QRect());
    AudioDeviceManager::shared().refreshDevices();
    // Before onboarding is done the onboarding flow owns the permission; afterwards each show
    // re-reads it on a later turn, so the panel is up without waiting for it.
    if (SettingsManager::shared().hasCompletedOnboarding())
        QTimer::singleShot(0, this, [] { PermissionsManager::shared().runScreenPermissionSelfHeal(); });
    resumePanelPreviews();
    keepPanelClearOfBubble();
    Q_EMIT menuBarPanelVisibilityChanged(true);
}

void AppDelegate::resumePanelPreviews()
{
    const SettingsManager& settings = SettingsManager::shared();
    const RecordingManager& manager = RecordingManager::shared();
    if (settings.cameraOverlayEnabled() && !manager.isRecording() && !manager.isRestarting())
        CameraVideoCapture::shared().startPreview(settings.selectedCameraID());
    if (settings.includeMicrophone())
        MicPreviewMeter::shared().acquire(MicPreviewMeter::Client::menuPanel, settings.selectedMicrophoneID());
}

void AppDelegate::showMenuBarPanelWhenReady(int attempts)
{
    if (!m_menuBarPanel || isMenuBarPanelVisible() || !m_statusItem)
        return;
    // Under XEmbed the icon has a place once the tray embedded it; StatusNotifierItem hosts
    // never tell it, so there the monitor's answer decides.
    const bool placed = MenuBarOcclusionMonitor::shared().isStatusItemGeometricallyVisible(m_statusItem.get())
        || !m_statusItem->isSystemTrayAvailable();
    if (placed || attempts < 1) {
        showMenuBarPanel();
        return;
    }
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(0, this, [self, attempts] {
        if (self)
            self->showMenuBarPanelWhenReady(attempts - 1);
    });
}

void AppDelegate::presentMenuBarPanel()
{
    if (!m_menuBarPanel || isMenuBarPanelVisible() || !m_services.panel.show)
        return;
    m_services.panel.show(m_menuBarPanel, m_statusItem ? m_statusItem->geometry() : QRect());
    AudioDeviceManager::shared().refreshDevices();
    keepPanelClearOfBubble();
    Q_EMIT menuBarPanelVisibilityChanged(true);
}

void AppDelegate::hideMenuBarPanel(bool resetPosition)
{
    if (!isMenuBarPanelVisible())
        return;
    if (m_services.panel.hide)
        m_services.panel.hide(m_menuBarPanel);
    else
        m_menuBarPanel->hide();
    if (resetPosition)
        SettingsManager::shared().setMenuBarPanelTopLeft(std::nullopt);
    // Drawing is switched on and off from the panel: once the panel is gone nothing shows that
    // the overlay still takes every click, so drawing ends with it.
    DrawingModeManager::shared().setIsActive(false);
    Q_EMIT menuBarPanelVisibilityChanged(false);
    // The previews stop a turn later, after the panel is gone.
    // The camera stays on while a recording runs or starts, and while the overlay configuration
    // window shows it.
    QTimer::singleShot(0, this, [this] {
        MicPreviewMeter::shared().release(MicPreviewMeter::Client::menuPanel);
        const RecordingManager& manager = RecordingManager::shared();
        const bool configShown = m_overlayConfigWindow && m_overlayConfigWindow->isVisible();
        if (!manager.isRecording() && !manager.isRecordingStarting() && !configShown)
            CameraVideoCapture::shared().stopCapture();
    });
}

} // namespace orvel
