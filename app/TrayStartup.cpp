#include "TrayStartup.h"

#include "auth/TavimoAuthManager.h"
#include "capture/SignalHandler.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "editor/RecordingEditorPanel.h"
#include "editor/TavimoConnectProgress.h"
#include "onboarding/OnboardingManager.h"
#include "onboarding/OnboardingWindow.h"
#include "recording/RecordingManager.h"
#include "recording/RecordingsLibraryHooks.h"
#include "recording/SignInStartup.h"
#include "recording/TranscriptionStartup.h"
#include "recording/UploadQueueStartup.h"
#include "settings/SettingsWindow.h"
#include "shell/AppDelegate.h"
#include "shell/FontPreloader.h"
#include "shell/FontRegistrar.h"
#include "upload/UploadManager.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace orvel::app {

namespace {

RecordingEditorPanel::Callbacks editorCallbacks(const QString& composite, EditorApply apply,
                                                std::function<void()> discard)
{
    RecordingEditorPanel::Callbacks callbacks;
    callbacks.onApplyEdits = std::move(apply);
    callbacks.onDiscard = std::move(discard);
    callbacks.startRecording = [] { (void)RecordingManager::shared().startRecording(); };
    callbacks.didClose = [composite](RecordingEditorPanel* panel) {
        if (AppDelegate* delegate = AppDelegate::sharedIfLaunched())
            delegate->editorPanelDidClose(panel, composite);
        else
            panel->deleteLater();
    };
    callbacks.renameRemote = [](const QString& url) { (void)UploadManager::shared().renameRemoteMedia(url); };
    // The chip reads "Uploading — 2 MB left" while the upload streamed during the recording finishes.
    callbacks.streamingProgress = [](const QString& url) -> std::optional<EditorStatusTexts::Streaming> {
        const auto progress = RecordingManager::shared().streamingFinalizeProgressFor(url);
        if (!progress)
            return std::nullopt;
        return EditorStatusTexts::Streaming{progress->sentBytes, progress->totalBytes};
    };
    callbacks.observeStreaming = [](QObject* context, std::function<void()> changed) {
        QObject::connect(&RecordingManager::shared(), &RecordingManager::streamingFinalizeProgressChanged, context,
                         std::move(changed));
    };
    return callbacks;
}

// The post-recording editor, for the session's stop and the library's "Edit recording" alike:
// one panel per opening, registered with the tray program while it is open.
void installEditor()
{
    RecordingManager::shared().handOff().openEditor =
        [](const QString& composite, const std::optional<QString>& eventsURL, double duration, QSizeF canvas,
           const HandOffServices::EditorStart& start, EditorApply apply,
           std::function<void()> discard) {
            RecordingEditorPanel::Opening opening;
            opening.videoURL = composite;
            opening.videoDuration = duration;
            opening.eventsURL = eventsURL;
            opening.canvasRect = RectD{0, 0, canvas.width(), canvas.height()};
            opening.initialClips = start.clips;
            opening.trimStart = start.trimStart;
            opening.trimEnd = start.trimEnd;

            RecordingEditorView::Services view = RecordingEditorView::Services::live();
            view.uploadRecording = [](const QString& url) { RecordingManager::uploadRecording(url); };
            view.openAccountSettings = [] {
                if (AppDelegate* delegate = AppDelegate::sharedIfLaunched())
                    delegate->showSettings(SettingsPage::tavimo);
            };
            auto* panel = new RecordingEditorPanel(opening, editorCallbacks(composite, std::move(apply), std::move(discard)),
                                                   RecordingEditorState::Services::live(), std::move(view));
            panel->attachPreview();
            if (AppDelegate* delegate = AppDelegate::sharedIfLaunched())
                delegate->editorPanelDidOpen(panel, composite, [panel] { panel->showCentered(); });
            else
                panel->showCentered();
        };
}

// The first run's window: made once, on demand, and kept; closing it hides it, so a later click
// on the tray icon brings the same window back.
void showOnboarding()
{
    static QPointer<OnboardingWindow> window;
    if (!window) {
        OnboardingWindow::Parts parts;
        parts.trayIcon = [](int size, QColor foreground) {
            StatusIconPainter::Look look;
            look.foreground = foreground;
            return StatusIconPainter::paint(StatusIconPainter::State::idle, size, look);
        };
        parts.connectProgress = [](OAuthManager& oauth, QWidget* parent) -> QWidget* {
            return new TavimoConnectProgress(false, oauth, parent);
        };
        window = new OnboardingWindow(parts);
        MessageCenter::defaultCenter().observe<OnboardingDidComplete>([](const OnboardingDidComplete&) {
            if (window)
                window->close();
        });
    }
    window->present();
}

ShellServices trayServices()
{
    ShellServices services;
    // Every launch: the local leftovers go at once; interrupted uploads and unconfirmed remote
    // deletions go again once there is a session, now or at the next sign-in (signed out, they
    // could only fail), and the repair of an interrupted recording has finished.
    services.restoreSession = [] {
        UploadManager::shared().removeLaunchLeftovers();
        QCoro::connect(installSignIn(), qApp, [] {
            auto resume = [] {
                afterLaunchRepair([] {
                    UploadManager::shared().resumeIncompleteUploads();
                    UploadManager::shared().retryPendingRemoteDeletions();
                });
            };
            TavimoAuthManager& auth = TavimoAuthManager::shared();
            if (auth.isAuthenticated()) {
                resume();
                return;
            }
            auto* waiting = new QObject(qApp);
            QObject::connect(&auth, &TavimoAuthManager::isAuthenticatedChanged, waiting, [waiting, resume] {
                if (!TavimoAuthManager::shared().isAuthenticated())
                    return;
                waiting->deleteLater();
                resume();
            });
        });
    };
    services.shouldShowOnboarding = [] { return OnboardingManager::shared().shouldShowOnboarding(); };
    services.showOnboarding = showOnboarding;
    services.settingsWindow.create = []() -> QWidget* {
        SettingsEnvironment env = SettingsEnvironment::standard(nullptr);
        SettingsAccount* account = env.account;
        auto* window = new SettingsWindow(std::move(env));
        account->setParent(window);
        return window;
    };
    services.settingsWindow.select = [](QWidget* window, SettingsPage page) {
        static_cast<SettingsWindow*>(window)->selectPage(page);
    };
    return services;
}

} // namespace

void startTrayProgram(const CommandLine& commandLine, SingleInstance& instance)
{
    AppDelegate::LaunchOptions options;
    options.launchedAtLogin = commandLine.launchedAtLogin;
    options.instance = &instance;
    options.arguments = commandLine.links + commandLine.menuCommands;
    installUploadQueue();
    installTranscription();
    RecordingsLibraryHooks::installShared();
    installEditor();
    AppDelegate& delegate = AppDelegate::launch(options, trayServices());
    // The tray icon follows the queue's upload as it does the streamed one.
    QObject::connect(&UploadManager::shared(), &UploadManager::currentUploadChanged, &delegate, [&delegate] {
        delegate.updateStatusIcon(RecordingManager::shared().isRecording(), delegate.currentUploadProgress());
    });
    FontRegistrar::registerIfNeeded();
    FontPreloader::start();
    // SIGTERM and SIGINT quit like the menu: a running recording is finished first.
    SignalHandler::shared().setTerminateRequestHandler(
        [] { AppDelegate::shared().requestTermination(AppDelegate::QuitSource::signal); });
    if (commandLine.intent) {
        // No copy was running: this one is the tray program now, and takes the intent.
        const IntentCall start = *commandLine.intent;
        QTimer::singleShot(0, qApp, [start] { postToSelf(start); });
    }
    if (commandLine.quitAfterLaunch)
        QTimer::singleShot(0, qApp, [&delegate] { delegate.requestTermination(AppDelegate::QuitSource::menu); });
}

} // namespace orvel::app
