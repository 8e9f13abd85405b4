#pragma once

#include "auth/AuthErrors.h"
#include "auth/AuthServices.h"
#include "auth/OAuthCallbackServer.h"
#include "auth/OAuthTokens.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace orvel {

using TokenResult = std::variant<OAuthTokens, AuthError>;
using RefreshResult = std::variant<OAuthTokens, TokenRefreshFailure>;

// The OAuth authorization-code flow with PKCE in the user's default browser, and the two requests
// of the token endpoint. A sign-in sends the browser to the authorization page, a sign-up to the
// registration page; both come back to a loopback listener whose code is exchanged for tokens.
// Main thread.
class OAuthManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* clientID = "orvel";
    static constexpr const char* scopes = "media:read media:upload project:write all:delegate_to_contact_permissions";
    static constexpr double callbackTimeoutSeconds = 300;

    struct BrowserStep {
        QUrl url;
        bool isSignup = false;
        friend bool operator==(const BrowserStep&, const BrowserStep&) = default;
    };
    using BrowserOpener = std::function<QCoro::Task<bool>(const QUrl&)>;

    static OAuthManager& shared();
    explicit OAuthManager(AuthServices services, BrowserOpener opener = {}, QObject* parent = nullptr);
    ~OAuthManager() override;

    bool isAuthenticating() const { return m_isAuthenticating; }
    void setIsAuthenticating(bool value);
    const std::optional<BrowserStep>& pendingBrowserStep() const { return m_pendingBrowserStep; }
    OAuthCallbackServer* callbackServer() const { return m_callbackServer; }
    const std::optional<QString>& currentState() const { return m_currentState; }
    const std::optional<QString>& currentVerifier() const { return m_currentVerifier; }

    // Called with the kind of a flow that returned tokens (the session's outcome record).
    void setOutcomeRecorder(std::function<void(AuthOutcome)> recorder) { m_recordOutcome = std::move(recorder); }
    // Tests: how the listener of each flow draws its port.
    void setPortSource(std::function<quint16()> source) { m_portSource = std::move(source); }

    QCoro::Task<TokenResult> login();
    QCoro::Task<TokenResult> signup();
    void cancel();
    void openInBrowser();
    QCoro::Task<RefreshResult> refreshTokens(QString refreshToken);
    // URL-scheme callbacks are not part of any flow: they are ignored.
    void handleDeepLink(const QUrl& url);

    // "name=value&..." with everything but ALPHA, DIGIT and "-._~" percent-encoded, so "+", "&"
    // and "=" inside a value reach the server as themselves.
    static QByteArray formURLEncoded(const std::vector<std::pair<QString, QString>>& fields);
    static QUrl browserURL(bool isSignup, const QString& redirectURI, const QString& state, const QString& challenge);

Q_SIGNALS:
    void isAuthenticatingChanged();
    void pendingBrowserStepChanged();
    void callbackServerChanged();
    void currentStateChanged();
    void currentVerifierChanged();

private:
    QCoro::Task<TokenResult> run(bool isSignup);
    QCoro::Task<TokenResult> flow(bool isSignup);
    QCoro::Task<OAuthCallbackResult> awaitCallback(QPointer<OAuthCallbackServer> server);
    QCoro::Task<TokenResult> exchangeCode(QString code, QString verifier, QString redirectURI);
    void setPendingBrowserStep(const std::optional<BrowserStep>& step);
    void setCurrentState(const std::optional<QString>& value);
    void setCurrentVerifier(const std::optional<QString>& value);
    void replaceCallbackServer(OAuthCallbackServer* server);

    AuthServices m_services;
    BrowserOpener m_openBrowser;
    std::function<void(AuthOutcome)> m_recordOutcome;
    std::function<quint16()> m_portSource;
    bool m_isAuthenticating = false;
    std::optional<BrowserStep> m_pendingBrowserStep;
    QPointer<OAuthCallbackServer> m_callbackServer;
    std::optional<QString> m_currentState;
    std::optional<QString> m_currentVerifier;
    quint64 m_flowGeneration = 0;  // bumped by cancel(): a flow that sees it change was cancelled
};

} // namespace orvel
