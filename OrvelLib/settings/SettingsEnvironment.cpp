/*
 * Connects the settings code to the application's shared objects. State flows one way: a signal
 * from either auth manager rebuilds a whole snapshot, which the account stores and announces with
 * changed(). Actions flow back through callables that forward to the managers, the API client or
 * the application delegate. The delegate is looked up at each call, so an environment can be built
 * before the application has launched.
 */
#include "settings/SettingsEnvironment.h"

#include "auth/OAuthManager.h"
#include "auth/TavimoAuthManager.h"
#include "editor/EditorPanelRegistry.h"
#include "platform/hotkeys/GlobalHotKey.h"
#include "service/InviteTeamManager.h"
#include "service/ServiceHosts.h"
#include "service/TavimoAPIClient.h"
#include "shell/AppDelegate.h"
#include "telemetry/TelemetryService.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QWidget>

namespace orvel {

SettingsAccount::SettingsAccount(QObject* parent) : QObject(parent)
{
    // Inert defaults give each callable a target on an account that live() did not build; signing
    // in then simply reports false.
    signIn = []() -> QCoro::Task<bool> { co_return false; };
    signOut = [] {};
    fetchAccountInfo = []() -> QCoro::Task<> { co_return; };
    fetchContactInfo = []() -> QCoro::Task<> { co_return; };
    refreshAccountUsage = []() -> QCoro::Task<> { co_return; };
}

void SettingsAccount::setSnapshot(const AccountSnapshot& snapshot)
{
    // Stored before the signal, so a directly connected slot already reads the new state. The
    // signal goes out even when nothing differs.
    m_snapshot = snapshot;
    Q_EMIT changed();
}

SettingsAccount* SettingsAccount::live(QObject* parent)
{
    // The parent owns the account; with a null parent the caller must delete it.
    auto* account = new SettingsAccount(parent);
    TavimoAuthManager& auth = TavimoAuthManager::shared();
    OAuthManager& oauth = OAuthManager::shared();
    account->oauth = &oauth;
    // Runs long after this function returns. The captured references are bound to the shared
    // managers themselves, not to locals, so they stay valid as long as the managers do.
    auto read = [account, &auth, &oauth] {
        AccountSnapshot s;
        s.isAuthenticated = auth.isAuthenticated();
        s.isAuthenticating = oauth.isAuthenticating();
        s.authError = auth.authError();
        s.accountName = auth.accountName();
        s.accountURL = auth.accountURL();
        s.contactEmail = auth.contactEmail();
        s.contactName = auth.contactName();
        s.accountUsage = auth.accountUsage();
        // Without usage data the plans URL keeps its default value.
        if (s.accountUsage)
            s.plansURL = s.accountUsage->plansURL;
        account->setSnapshot(s);
    };
    // Fills the snapshot once up front, so the account is current on return without waiting for a
    // signal.
    read();
    // The list deduces one type, so a signal added here needs the same signature as the others.
    // Passing the account as context drops the connections when it is destroyed, so the lambda
    // never uses a dead pointer.
    for (auto signal : {&TavimoAuthManager::isAuthenticatedChanged, &TavimoAuthManager::authErrorChanged,
                        &TavimoAuthManager::accountNameChanged, &TavimoAuthManager::accountURLChanged,
                        &TavimoAuthManager::accountUsageChanged, &TavimoAuthManager::contactEmailChanged,
                        &TavimoAuthManager::contactNameChanged})
        QObject::connect(&auth, signal, account, read);
    QObject::connect(&oauth, &OAuthManager::isAuthenticatingChanged, account, read);
    account->signIn = [&auth] { return auth.signIn(); };
    account->signOut = [&auth] { auth.signOut(); };
    account->fetchAccountInfo = [&auth] { return auth.fetchAccountInfo(); };
    account->fetchContactInfo = [&auth] { return auth.fetchContactInfo(); };
    account->refreshAccountUsage = [&auth] { return auth.refreshAccountUsage(); };
    return account;
}

SettingsEnvironment SettingsEnvironment::standard(QObject* owner)
{
    SettingsEnvironment env;
    env.account = SettingsAccount::live(owner);
    env.invites = &InviteTeamManager::shared();
    env.fetchFolders = [](int perPage) { return TavimoAPIClient::shared().fetchFolders(perPage); };
    env.searchFolders = [](QString query) { return TavimoAPIClient::shared().searchFolders(std::move(query)); };
    env.createFolder = [](QString name) { return TavimoAPIClient::shared().createFolder(std::move(name)); };
    env.openURL = [](const QUrl& url) {
        // Prefers the launched application's own opener when one is set; otherwise the desktop's
        // default handler takes the URL.
        if (AppDelegate* app = AppDelegate::sharedIfLaunched(); app && app->services().openURL)
            return app->services().openURL(url);
        return QDesktopServices::openUrl(url);
    };
    env.webApplicationHost = [] { return ServiceHosts::resolvedHost(ServiceHost::app); };
    env.isEditorOpen = [](const QString& path) { return EditorPanelRegistry::shared().isOpen(path); };
    env.updateViewModel = []() -> CheckForUpdatesViewModel* {
        AppDelegate* app = AppDelegate::sharedIfLaunched();
        return app ? app->updateViewModel() : nullptr;
    };
    env.hideCameraOverlayConfiguration = [] {
        if (AppDelegate* app = AppDelegate::sharedIfLaunched())
            app->hideCameraOverlayConfiguration();
    };
    env.activateApplication = [] {
        // The window is found by its exact title, so the two texts must change together. Hidden
        // windows are skipped, and without a match nothing happens.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isWindow() && w->windowTitle() == QLatin1String("Tavimo Settings"))
                w->activateWindow();
    };
    env.trackManageTeamOpened = [] { TelemetryService::shared().trackInvite(TelemetryInviteEvent::manageTeamOpened); };
    env.shortcutGrabFailed = [](ShortcutSlot slot) {
        AppDelegate* app = AppDelegate::sharedIfLaunched();
        // The cast goes by number, so both enums must keep their matching entries at equal values.
        // Before launch the answer is false.
        return app && app->hotkeyGrabFailed(static_cast<AppDelegate::HotkeyRole>(slot));
    };
    env.canGrabShortcut = [](uint16_t keyCode, uint64_t modifiers) {
        // The program's own grabs are released while a combination is typed, so a refusal here
        // means another program holds it.
        return GlobalHotKey::create(keyCode, modifiers, [] {}) != nullptr;
    };
    env.copyText = [](const QString& text) { QApplication::clipboard()->setText(text); };
    env.chooseFolder = [](QWidget* parent, const QString& start) -> std::optional<QString> {
        const QString path = QFileDialog::getExistingDirectory(parent, QStringLiteral("Save recordings to"), start,
                                                               QFileDialog::ShowDirsOnly);
        // Cancelling the dialog yields an empty path, which becomes nullopt so the caller can tell
        // it from a choice.
        if (path.isEmpty())
            return std::nullopt;
        return path;
    };
    return env;
}

} // namespace orvel
