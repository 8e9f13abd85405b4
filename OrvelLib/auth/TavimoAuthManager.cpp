/*
 * Keeps one cached set of OAuth tokens and builds the signed-in session around it. Tokens arrive
 * from the keyring, a browser flow or a refresh, and each arrival plans the next refresh. Requests
 * and the timer both end in refreshTokens(), which runs one refresh at a time for a session and
 * shares its outcome. signOut() clears the state and bumps a generation number that restores and
 * refreshes compare after their waits, so a late reply can't bring back a finished session.
 * Keyring writes run detached and are only counted.
 */
#include "auth/TavimoAuthManager.h"

#include "auth/AuthScopes.h"
#include "core/BundleInfo.h"
#include "core/SettingsManager.h"
#include "platform/AwaitCallback.h"
#include "service/TavimoAPIClient.h"
#include "telemetry/TelemetryService.h"

#include <any>
#include <climits>
#include <cmath>

namespace orvel {

TavimoAuthManager& TavimoAuthManager::shared()
{
    // Never deleted, so the pointer held by the contact provider below stays valid until the
    // process ends.
    static TavimoAuthManager* manager = [] {
        Dependencies deps;
        deps.services = AuthServices::live();
        auto* made = new TavimoAuthManager(std::move(deps));
        // Every telemetry event of the program names the signed-in contact: read as each event is
        // built (both on the main thread), so a sign-in or sign-out counts from the next event on.
        TelemetryService::shared().contactIdProvider = [made] { return made->contactId(); };
        return made;
    }();
    return *manager;
}

// m_deps is declared before the members that read it, so it is already filled when their
// initializers run. The OAuth and settings objects are borrowed, not owned.
TavimoAuthManager::TavimoAuthManager(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      m_deps(std::move(dependencies)),
      m_oauth(m_deps.oauth ? m_deps.oauth : &OAuthManager::shared()),
      m_settings(m_deps.settings ? m_deps.settings : &SettingsManager::shared()),
      m_store(m_deps.keychainService.isEmpty() ? BundleInfo::bundleIdentifier() : m_deps.keychainService,
              m_deps.services)
{
    if (!m_deps.fetchAccountUsage)
        m_deps.fetchAccountUsage = [] { return TavimoAPIClient::shared().fetchAccountUsage(); };
    if (!m_deps.fetchDefaultFolder)
        m_deps.fetchDefaultFolder = [] { return TavimoAPIClient::shared().fetchDefaultFolder(); };
    m_oauth->setOutcomeRecorder([this](AuthOutcome outcome) { recordAuthOutcome(outcome); });
    m_refreshTimer.setSingleShot(true);
    // The timer is a single shot, so each firing either arms it again or refreshes. With tokens
    // that expire in 40 days the first shot comes after about 24.8 days and arms the rest; with a
    // second or less to go the refresh starts right away.
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        if (!m_cachedTokens)
            return;
        // Long delays are armed in steps (a timer holds at most ~24 days).
        if (m_cachedTokens->expiresAt - refreshThreshold - m_deps.services.now() > 1)
            scheduleTokenRefresh();
        else
            startRefreshInBackground();
    });
}

TavimoAuthManager::~TavimoAuthManager() = default;

// Maps the three results of validAccessToken() to two: a transient failure becomes a ServiceError
// that carries the original in a std::any, while "signed out" stays a successful result holding an
// empty optional.
void TavimoAuthManager::installAsTokenSource()
{
    TavimoAPIClient::setAccessTokenSource([]() -> QCoro::Task<ServiceResult<std::optional<QString>>> {
        AccessTokenResult result = co_await TavimoAuthManager::shared().validAccessToken();
        if (const auto* transient = std::get_if<TransientAuthError>(&result))
            co_return ServiceError::tokenSource(transient->errorDescription(), std::any(*transient));
        co_return std::get<std::optional<QString>>(result);
    });
}

// ---- observable properties: observers hear of changes only ----

void TavimoAuthManager::setIsAuthenticated(bool value)
{
    if (m_isAuthenticated == value)
        return;
    m_isAuthenticated = value;
    Q_EMIT isAuthenticatedChanged();
}


void TavimoAuthManager::showAccountForPictures(const std::optional<QString>& accountName)
{
    setAccountName(accountName);
    setIsAuthenticated(accountName.has_value());
}

void TavimoAuthManager::setAuthError(const std::optional<QString>& value)
{
    if (m_authError == value)
        return;
    m_authError = value;
    Q_EMIT authErrorChanged();
}

void TavimoAuthManager::setAccountName(const std::optional<QString>& value)
{
    if (m_accountName == value)
        return;
    m_accountName = value;
    Q_EMIT accountNameChanged();
}

void TavimoAuthManager::setAccountURL(const std::optional<QString>& value)
{
    if (m_accountURL == value)
        return;
    m_accountURL = value;
    Q_EMIT accountURLChanged();
}

void TavimoAuthManager::setAccountUsage(const std::optional<AccountUsage>& value)
{
    if (m_accountUsage == value)
        return;
    m_accountUsage = value;
    Q_EMIT accountUsageChanged();
}

void TavimoAuthManager::setContactEmail(const std::optional<QString>& value)
{
    if (m_contactEmail == value)
        return;
    m_contactEmail = value;
    Q_EMIT contactEmailChanged();
}

void TavimoAuthManager::setContactId(const std::optional<qint64>& value)
{
    if (m_contactId == value)
        return;
    m_contactId = value;
    Q_EMIT contactIdChanged();
}

void TavimoAuthManager::setContactName(const std::optional<QString>& value)
{
    if (m_contactName == value)
        return;
    m_contactName = value;
    Q_EMIT contactNameChanged();
}

void TavimoAuthManager::setLastAuthOutcome(const std::optional<AuthOutcome>& value)
{
    if (m_lastAuthOutcome == value)
        return;
    m_lastAuthOutcome = value;
    Q_EMIT lastAuthOutcomeChanged();
}

// Unlike the other setters this one doesn't compare first, so observers are told even when equal
// tokens are stored again.
void TavimoAuthManager::setCachedTokens(const std::optional<OAuthTokens>& value)
{
    m_cachedTokens = value;
    Q_EMIT cachedTokensChanged();
}

// ---- keyring work that nobody waits for ----

void TavimoAuthManager::detach(std::function<QCoro::Task<>()> work)
{
    ++m_pendingWork;
    // The lambda captures nothing on purpose: it is a temporary that dies with this statement,
    // while coroutine parameters are kept in the coroutine's own frame. `work`, and whatever it
    // captured, therefore lives until the co_await has ended.
    [](TavimoAuthManager* self, std::function<QCoro::Task<>()> work) -> QCoro::Task<> {
        co_await work();
        --self->m_pendingWork;
    }(this, std::move(work));
}

// Overlapping operations share one counter, so keychainIdle comes when the last of them ends: two
// overlapping writes count 1, 2, 1, 0 and signal once. At that moment the work still counts in
// m_pendingWork, because detach() lowers its own counter only afterwards.
void TavimoAuthManager::keychainWork(std::function<QCoro::Task<>()> work)
{
    ++m_pendingKeychain;
    detach([this, work = std::move(work)]() -> QCoro::Task<> {
        co_await work();
        if (--m_pendingKeychain == 0)
            Q_EMIT keychainIdle();
    });
}

// ---- launch, sign-in, sign-out ----

QCoro::Task<> TavimoAuthManager::restoreSession()
{
    const quint64 generation = m_sessionGeneration;
    // Counted by hand because the tokens are needed here, while keychainWork() returns nothing to
    // wait for.
    ++m_pendingKeychain;
    const auto tokens = co_await m_store.loadStoredTokens();
    if (--m_pendingKeychain == 0)
        Q_EMIT keychainIdle();
    // A sign-in or sign-out while the keyring was read has the last word.
    if (generation != m_sessionGeneration || m_cachedTokens)
        co_return;
    adoptRestoredTokens(tokens);
}

void TavimoAuthManager::adoptRestoredTokens(const std::optional<OAuthTokens>& tokens)
{
    if (!tokens)
        return;
    // Tokens and the signed-in flag must be set before the loaders start: without tokens the
    // account and contact loaders return at once, and without the flag the usage loader does.
    setCachedTokens(tokens);
    setIsAuthenticated(true);
    detach([this] { return loadAccountData(); });
    scheduleTokenRefresh();
    // The flag is read again because the line above may start a refresh at once, and a refresh
    // that fails for good signs the user out.
    if (m_isAuthenticated && !m_settings->isProjectManuallySelected())
        detach([this] { return resolveDefaultFolder(); });
}

QCoro::Task<bool> TavimoAuthManager::signIn()
{
    co_return co_await authenticate(false);
}

QCoro::Task<bool> TavimoAuthManager::signUp()
{
    co_return co_await authenticate(true);
}

QCoro::Task<bool> TavimoAuthManager::authenticate(bool isSignup)
{
    setAuthError(std::nullopt);
    // Not a conditional expression: GCC 12 mishandles the temporaries of co_await inside ?:.
    std::optional<TokenResult> flow;
    if (isSignup)
        flow = co_await m_oauth->signup();
    else
        flow = co_await m_oauth->login();
    const TokenResult result = std::move(*flow);
    if (const auto* error = std::get_if<AuthError>(&result)) {
        // A cancelled flow, in either of its two forms, is no error to show: the caller gets false
        // and the error text stays cleared.
        if (!error->isCancellation() && !error->is(OAuthError::Kind::userCancelled))
            setAuthError(error->errorDescription());
        co_return false;
    }
    co_return co_await completeAuthentication(std::get<OAuthTokens>(result),
                                              isSignup ? AuthOutcome::signup : AuthOutcome::login);
}

// The granted scopes are checked before anything is stored, so a grant that lacks one leaves the
// keyring and the cached tokens as they were.
QCoro::Task<bool> TavimoAuthManager::completeAuthentication(OAuthTokens tokens, AuthOutcome outcome)
{
    const QStringList missing = missingScopes(tokens.scope);
    if (!missing.isEmpty()) {
        reportMissingScopes(m_deps.services, ScopeCheckSource::oauthGrant, missing, tokens.scope);
        setAuthError(QLatin1String(missingPermissionsText));
        co_return false;
    }
    // The lambda holds its own copy of the tokens, since the write may still run after this
    // coroutine has ended.
    keychainWork([this, tokens]() -> QCoro::Task<> { co_await m_store.storeTokens(tokens); });
    setCachedTokens(tokens);
    setIsAuthenticated(true);
    // Sign-in waits for this load, including its retries, whose pauses alone can add up to 12 s.
    // By the time the completion callback runs, the account and contact values are set if they
    // could be fetched.
    co_await loadAccountData();
    if (m_deps.services.trackAccountCompleted)
        m_deps.services.trackAccountCompleted(outcome);
    if (!m_settings->isProjectManuallySelected())
        detach([this] { return resolveDefaultFolder(); });
    scheduleTokenRefresh();
    co_return true;
}

void TavimoAuthManager::signOut()
{
    // Comes first so that work already waiting on the keyring or the server sees a different
    // generation when it resumes.
    ++m_sessionGeneration;
    // Needs the access token, so it has to run before the cached tokens are cleared.
    if (m_cachedTokens && m_deps.unregisterDevice)
        m_deps.unregisterDevice(m_cachedTokens->accessToken);
    keychainWork([this]() -> QCoro::Task<> { co_await m_store.clearStoredTokens(); });
    setCachedTokens(std::nullopt);
    setIsAuthenticated(false);
    setLastAuthOutcome(std::nullopt);
    setAccountName(std::nullopt);
    setAccountURL(std::nullopt);
    setAccountUsage(std::nullopt);
    setContactEmail(std::nullopt);
    setContactName(std::nullopt);
    m_settings->setAccountBrandColorHex(std::nullopt);
    setContactId(std::nullopt);
    m_refreshTimer.stop();
    // The refresh in flight ends on its own as cancelled: its generation no longer matches, so it
    // stores and caches nothing.
    m_refreshTask.reset();
    // Otherwise the 30 s spacing of this session would also hold back the first refresh of the
    // next one.
    m_lastRefreshAt.reset();
    // The upload folder belongs to the account that leaves. With the manual flag cleared, the next
    // sign-in looks up its own default folder.
    m_settings->setDefaultProjectHashedId(std::nullopt);
    m_settings->setDefaultProjectName(std::nullopt);
    m_settings->setIsProjectManuallySelected(false);
}

// ---- access tokens and the one refresh ----

QCoro::Task<AccessTokenResult> TavimoAuthManager::validAccessToken()
{
    if (!m_cachedTokens)
        co_return std::optional<QString>();
    const double now = m_deps.services.now();
    // This reference is used only up to the co_await below. During that wait the cached tokens can
    // be replaced or cleared, so the code after it goes back to m_cachedTokens.
    const OAuthTokens& tokens = *m_cachedTokens;
    // With an expiry at 10000 the token is handed out as it is up to 9699; from 9700 on it counts
    // as expiring.
    if (now + refreshThreshold < tokens.expiresAt)
        co_return std::optional<QString>(tokens.accessToken);
    if (now < tokens.expiresAt) {
        // Still valid: after a transient failure wait out the cooldown, and never refresh a
        // short-lived token more often than every 30 s.
        if (m_lastTransientRefreshFailure && now - *m_lastTransientRefreshFailure < refreshCooldown)
            co_return std::optional<QString>(tokens.accessToken);
        if (m_lastRefreshAt && now - *m_lastRefreshAt < refreshSpacing)
            co_return std::optional<QString>(tokens.accessToken);
    }
    // Reached by an expiring token that neither pause holds back, and by an expired one in every
    // case, since the pauses apply only while the old token still works.
    RefreshOutcome outcome = co_await refreshTokens();
    if (const auto* fresh = std::get_if<OAuthTokens>(&outcome))
        co_return std::optional<QString>(fresh->accessToken);
    const AuthError& error = std::get<AuthError>(outcome);
    if (!isTransientRefreshFailure(error))
        co_return std::optional<QString>();  // signed out by the failure
    // The refresh failed but the session stands, so the old token serves until its real expiry.
    // The clock is read again because the attempt itself took time.
    if (m_cachedTokens && m_deps.services.now() < m_cachedTokens->expiresAt)
        co_return std::optional<QString>(m_cachedTokens->accessToken);
    if (!m_cachedTokens && error.isCancellation())
        co_return std::optional<QString>();  // signed out while it ran
    co_return TransientAuthError{std::make_shared<AuthError>(error)};
}

QCoro::Task<TavimoAuthManager::RefreshOutcome> TavimoAuthManager::refreshTokens()
{
    // Later callers join the running refresh instead of sending the same refresh token twice. The
    // local shared pointer keeps the flight alive even when signOut() drops m_refreshTask
    // meanwhile.
    if (const auto flight = m_refreshTask) {
        // A named awaiter: GCC 12 mis-destroys a temporary one inside co_await.
        AwaitCallback<RefreshOutcome> joined([flight](std::function<void(RefreshOutcome)> done) {
            if (flight->result)
                done(*flight->result);
            else
                flight->waiters.push_back(std::move(done));
        });
        RefreshOutcome outcome = co_await joined;
        co_return outcome;
    }
    if (!m_cachedTokens)
        co_return AuthError::oauth(OAuthError::Kind::refreshFailed, QStringLiteral("No tokens available"));
    const auto flight = std::make_shared<RefreshFlight>();
    // Published before the wait below, so that a caller arriving during it finds the flight and
    // joins.
    m_refreshTask = flight;
    RefreshOutcome outcome = co_await performRefresh(*m_cachedTokens);
    // Only the task that is still the current one is cleared.
    if (m_refreshTask == flight)
        m_refreshTask.reset();
    flight->result = outcome;
    // The list is moved out before the first call, because a resumed waiter may run code that
    // comes back into this class.
    for (auto& waiter : std::exchange(flight->waiters, {}))
        waiter(outcome);
    co_return outcome;
}

// Takes the tokens by value: signOut() may clear the cached ones while the request runs.
QCoro::Task<TavimoAuthManager::RefreshOutcome> TavimoAuthManager::performRefresh(OAuthTokens tokens)
{
    const quint64 generation = m_sessionGeneration;
    RefreshResult result = co_await m_oauth->refreshTokens(tokens.refreshToken);
    std::optional<AuthError> failure;
    if (generation != m_sessionGeneration) {
        // Signed out while it ran: the reply is dropped, and the refresh ends as cancelled, through
        // the same failure handling as any other.
        const AuthError cancelled{CancellationError{}};
        handleRefreshFailure(cancelled);
        co_return cancelled;
    }
    if (const auto* error = std::get_if<TokenRefreshFailure>(&result)) {
        failure = *error;
    } else {
        const OAuthTokens& fresh = std::get<OAuthTokens>(result);
        // A refresh can return fewer scopes than the sign-in did. That counts as a failure even
        // though the server answered with tokens, and the new tokens are not kept.
        const QStringList missing = missingScopes(fresh.scope);
        if (!missing.isEmpty()) {
            reportMissingScopes(m_deps.services, ScopeCheckSource::refresh, missing, fresh.scope);
            failure = TokenRefreshFailure::scopeDowngrade(missing);
        }
    }
    if (failure) {
        handleRefreshFailure(*failure);
        co_return *failure;
    }
    const OAuthTokens fresh = std::get<OAuthTokens>(result);
    keychainWork([this, fresh]() -> QCoro::Task<> { co_await m_store.storeTokens(fresh); });
    setCachedTokens(fresh);
    m_lastTransientRefreshFailure.reset();
    // Set before the next refresh is planned, because scheduleTokenRefresh() reads it to keep the
    // spacing.
    m_lastRefreshAt = m_deps.services.now();
    scheduleTokenRefresh();
    co_return fresh;
}

// Decides whether the session survives. A transient failure only notes the time, which starts the
// 60 s cooldown in validAccessToken(); every other failure signs out.
void TavimoAuthManager::handleRefreshFailure(const AuthError& error)
{
    const QString failureClass = error.refreshFailure() ? error.refreshFailure()->logClass() : error.typeName();
    if (isTransientRefreshFailure(error)) {
        m_lastTransientRefreshFailure = m_deps.services.now();
        if (m_deps.services.log)
            m_deps.services.log(QStringLiteral("Auth"),
                                QStringLiteral("refresh failed class=%1 outcome=keep_session").arg(failureClass));
        return;
    }
    if (m_deps.services.log)
        m_deps.services.log(QStringLiteral("Auth"), QStringLiteral("refresh failed class=%1 outcome=logout").arg(failureClass));
    signOut();
}

void TavimoAuthManager::scheduleTokenRefresh()
{
    m_refreshTimer.stop();
    if (!m_cachedTokens)
        return;
    const double now = m_deps.services.now();
    // Tokens with 1000 s left give a delay of 700 s. With 200 s left the result is -100, which the
    // spacing below lifts to 30 s right after a refresh.
    double delay = m_cachedTokens->expiresAt - refreshThreshold - now;
    // A token that lives 300 s or less is "expiring" from the start: refresh it no more often
    // than every 30 s while it is valid, instead of in a loop.
    if (m_lastRefreshAt && now < m_cachedTokens->expiresAt)
        delay = std::max(delay, *m_lastRefreshAt + refreshSpacing - now);
    if (delay > 0) {
        // Rounding up keeps a tiny positive delay from becoming 0 ms: 0.0004 s arms 1 ms. The cap
        // keeps the value inside the timer's int range, and the timeout handler arms what is left.
        m_refreshTimer.start(std::chrono::milliseconds(qint64(std::min(std::ceil(delay * 1000), double(INT_MAX)))));
        return;
    }
    startRefreshInBackground();
}

void TavimoAuthManager::startRefreshInBackground()
{
    // The outcome can be dropped here because performRefresh() has already stored the tokens or
    // handled the failure. If a refresh is running, this joins it.
    detach([this]() -> QCoro::Task<> { co_await refreshTokens(); });
}

// ---- account data ----

QCoro::Task<> TavimoAuthManager::retryWait(int attempt)
{
    // `attempt` indexes a table of three, so callers must stay within 0 to 2. The first try starts
    // without a pause, the second waits 2 s and the third 10 s.
    if (retryDelays[attempt] > 0)
        co_await m_deps.services.sleep(retryDelays[attempt]);
}

} // namespace orvel
