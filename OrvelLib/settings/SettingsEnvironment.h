#pragma once

#include "service/AccountUsage.h"
#include "service/ServiceResult.h"
#include "service/TavimoProject.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvel {

class CheckForUpdatesViewModel;
class InviteTeamManager;
class OAuthManager;

// What the Tavimo page shows of the signed-in account.
struct AccountSnapshot {
    bool isAuthenticated = false;
    bool isAuthenticating = false;
    std::optional<QString> authError;
    std::optional<QString> accountName;
    std::optional<QString> accountURL;
    std::optional<QString> contactEmail;
    std::optional<QString> contactName;
    std::optional<AccountUsage> accountUsage;
    std::optional<QString> plansURL;
};

// The account as the settings window reads and drives it: the live one follows the
// authentication manager and the browser sign-in; screenshots and tests give a fixed one.
class SettingsAccount : public QObject {
    Q_OBJECT
public:
    // Follows the shared authentication and sign-in managers.
    static SettingsAccount* live(QObject* parent);
    // A fixed account; its actions only record that they ran.
    explicit SettingsAccount(QObject* parent = nullptr);

    const AccountSnapshot& snapshot() const { return m_snapshot; }
    void setSnapshot(const AccountSnapshot& snapshot);

    std::function<QCoro::Task<bool>()> signIn;
    std::function<void()> signOut;
    std::function<QCoro::Task<>()> fetchAccountInfo;
    std::function<QCoro::Task<>()> fetchContactInfo;
    std::function<QCoro::Task<>()> refreshAccountUsage;
    // The browser step's progress view (none: a spinner with "Continue in your browser").
    OAuthManager* oauth = nullptr;

Q_SIGNALS:
    void changed();

private:
    AccountSnapshot m_snapshot;
};

// Which global shortcut a row edits.
enum class ShortcutSlot { record, pause, restart, drawing };

// What the settings window reaches outside its own subsystem; standard() fills every hook with
// the program's shared services.
struct SettingsEnvironment {
    SettingsAccount* account = nullptr;
    InviteTeamManager* invites = nullptr;

    // The hosting service's folders.
    std::function<QCoro::Task<ServiceResult<std::vector<TavimoProject>>>(int perPage)> fetchFolders;
    std::function<QCoro::Task<ServiceResult<std::vector<TavimoProject>>>(QString query)> searchFolders;
    std::function<QCoro::Task<ServiceResult<TavimoProject>>(QString name)> createFolder;

    // The tray program.
    std::function<bool(const QUrl& url)> openURL;
    std::function<QString()> webApplicationHost;
    std::function<bool(const QString& recordingPath)> isEditorOpen;
    std::function<CheckForUpdatesViewModel*()> updateViewModel;
    std::function<void()> hideCameraOverlayConfiguration;
    std::function<void()> activateApplication;
    std::function<void()> trackManageTeamOpened;
    // Whether the program's grab of an enabled shortcut failed (another program holds it).
    std::function<bool(ShortcutSlot slot)> shortcutGrabFailed;
    // Whether a combination can be grabbed now (probed while the shortcuts are suspended).
    std::function<bool(uint16_t keyCode, uint64_t modifiers)> canGrabShortcut;
    std::function<void(const QString& text)> copyText;
    // Runs work after a delay in milliseconds (a main-loop timer when empty; tests hold the time).
    std::function<void(int ms, std::function<void()> work)> after;
    // The folder chooser: a chosen folder's path, none when cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& start)> chooseFolder;

    static SettingsEnvironment standard(QObject* owner);
};

} // namespace orvel
