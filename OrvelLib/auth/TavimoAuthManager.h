#pragma once

#include "auth/AuthErrors.h"
#include "auth/AuthServices.h"
#include "auth/KeychainTokenStore.h"
#include "auth/OAuthManager.h"
#include "auth/OAuthTokens.h"
#include "service/AccountUsage.h"
#include "service/ServiceResult.h"
#include "service/TavimoProject.h"
#include "telemetry/AuthOutcome.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace orvel {

class SettingsManager;

// What a request gets from validAccessToken(): a token, nothing (signed out, also right after a
// refresh proved the tokens dead), or a transient failure while the session stays signed in.
using AccessTokenResult = std::variant<std::optional<QString>, TransientAuthError>;

// The signed-in session of the hosting-service account: restores the tokens from the keyring at
// launch, signs in, up and out through the browser, hands every request a valid access token with
// one shared refresh, refreshes ahead of expiry, and loads the account, contact and usage data.
// Main thread.
class TavimoAuthManager : public QObject {
    Q_OBJECT
public:
    static constexpr double refreshThreshold = 300;  // a token counts as expiring this long before
    static constexpr double refreshCooldown = 60;    // after a transient failure, while still valid
    static constexpr double refreshSpacing = 30;     // between refreshes of a still-valid token
    static constexpr double retryDelays[3] = {0, 2, 10};
    static constexpr const char* missingPermissionsText =
        "Your Tavimo account is missing required permissions. Please contact your account admin.";

    struct Dependencies {
        AuthServices services;
        OAuthManager* oauth = nullptr;         // OAuthManager::shared() when empty
        SettingsManager* settings = nullptr;   // SettingsManager::shared() when empty
        QString keychainService;               // the bundle identifier when empty
        std::function<QCoro::Task<ServiceResult<AccountUsage>>()> fetchAccountUsage;     // the shared client's
        std::function<QCoro::Task<ServiceResult<TavimoProject>>()> fetchDefaultFolder;   // the shared client's
        // Removes this machine's push registration at sign-out; no push service here, so empty.
        std::function<void(const QString& accessToken)> unregisterDevice;
    };

    static TavimoAuthManager& shared();
    explicit TavimoAuthManager(Dependencies dependencies, QObject* parent = nullptr);
    ~TavimoAuthManager() override;

    // Makes validAccessToken() of the shared session the hosting-service client's token source.
    static void installAsTokenSource();

    QCoro::Task<> restoreSession();
    QCoro::Task<bool> signIn();
    QCoro::Task<bool> signUp();
    void signOut();
    QCoro::Task<AccessTokenResult> validAccessToken();
    void recordAuthOutcome(AuthOutcome outcome) { setLastAuthOutcome(outcome); }

    QCoro::Task<> loadAccountData();
    QCoro::Task<> fetchAccountInfo();
    QCoro::Task<> fetchContactInfo();
    QCoro::Task<> refreshAccountUsage();
    QCoro::Task<> resolveDefaultFolder();

    bool isAuthenticated() const { return m_isAuthenticated; }
    const std::optional<QString>& authError() const { return m_authError; }
    void setAuthError(const std::optional<QString>& value);
    // Pictures of windows only: shows this account signed in (none: signed out) without a session.
    void showAccountForPictures(const std::optional<QString>& accountName);
    const std::optional<QString>& accountName() const { return m_accountName; }
    const std::optional<QString>& accountURL() const { return m_accountURL; }
    const std::optional<AccountUsage>& accountUsage() const { return m_accountUsage; }
    const std::optional<QString>& contactEmail() const { return m_contactEmail; }
    const std::optional<qint64>& contactId() const { return m_contactId; }
    const std::optional<QString>& contactName() const { return m_contactName; }
    const std::optional<AuthOutcome>& lastAuthOutcome() const { return m_lastAuthOutcome; }
    const std::optional<OAuthTokens>& cachedTokens() const { return m_cachedTokens; }
    const std::optional<double>& lastTransientRefreshFailure() const { return m_lastTransientRefreshFailure; }
    bool isRefreshing() const { return bool(m_refreshTask); }
    const QTimer& refreshTimer() const { return m_refreshTimer; }
    OAuthManager& oauth() { return *m_oauth; }
    KeychainTokenStore& keychain() { return m_store; }
    // Keyring writes and deletes started and not yet finished (sign-out does not wait for its own).
    int pendingKeychainOperations() const { return m_pendingKeychain; }
    // Work started and not awaited (keyring, account data, default folder, refreshes).
    int pendingBackgroundWork() const { return m_pendingWork; }

Q_SIGNALS:
    void isAuthenticatedChanged();
    void authErrorChanged();
    void accountNameChanged();
    void accountURLChanged();
    void accountUsageChanged();
    void contactEmailChanged();
    void contactIdChanged();
    void contactNameChanged();
    void lastAuthOutcomeChanged();
    void cachedTokensChanged();
    void keychainIdle();

private:
    using RefreshOutcome = std::variant<OAuthTokens, AuthError>;
    struct RefreshFlight {
        std::optional<RefreshOutcome> result;
        std::vector<std::function<void(RefreshOutcome)>> waiters;
    };

    QCoro::Task<bool> authenticate(bool isSignup);
    void adoptRestoredTokens(const std::optional<OAuthTokens>& tokens);
    QCoro::Task<bool> completeAuthentication(OAuthTokens tokens, AuthOutcome outcome);
    QCoro::Task<RefreshOutcome> refreshTokens();
    QCoro::Task<RefreshOutcome> performRefresh(OAuthTokens tokens);
    void handleRefreshFailure(const AuthError& error);
    void scheduleTokenRefresh();
    void startRefreshInBackground();
    void keychainWork(std::function<QCoro::Task<>()> work);
    void detach(std::function<QCoro::Task<>()> work);
    QCoro::Task<> retryWait(int attempt);

    void setIsAuthenticated(bool value);
    void setAccountName(const std::optional<QString>& value);
    void setAccountURL(const std::optional<QString>& value);
    void setAccountUsage(const std::optional<AccountUsage>& value);
    void setContactEmail(const std::optional<QString>& value);
    void setContactId(const std::optional<qint64>& value);
    void setContactName(const std::optional<QString>& value);
    void setLastAuthOutcome(const std::optional<AuthOutcome>& value);
    void setCachedTokens(const std::optional<OAuthTokens>& value);

    Dependencies m_deps;
    OAuthManager* m_oauth;
    SettingsManager* m_settings;
    KeychainTokenStore m_store;

    bool m_isAuthenticated = false;
    std::optional<QString> m_authError;
    std::optional<QString> m_accountName;
    std::optional<QString> m_accountURL;
    std::optional<AccountUsage> m_accountUsage;
    std::optional<QString> m_contactEmail;
    std::optional<qint64> m_contactId;
    std::optional<QString> m_contactName;
    std::optional<AuthOutcome> m_lastAuthOutcome;
    std::optional<OAuthTokens> m_cachedTokens;
    std::shared_ptr<RefreshFlight> m_refreshTask;
    std::optional<double> m_lastTransientRefreshFailure;
    std::optional<double> m_lastRefreshAt;  // when the last refresh succeeded
    QTimer m_refreshTimer;
    // Bumped by signOut(): work that started before it and ends after it changes nothing.
    quint64 m_sessionGeneration = 0;
    int m_pendingKeychain = 0;
    int m_pendingWork = 0;
};

} // namespace orvel
