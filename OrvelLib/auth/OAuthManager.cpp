#include "auth/OAuthManager.h"

#include "auth/Pkce.h"
#include "platform/browser/BrowserLauncher.h"
#include "service/APIError.h"
#include "service/ApiSession.h"
#include "service/ServiceHosts.h"

#include <memory>

namespace orvel {

namespace {

QString redirectURIFor(quint16 port)
{
    // "localhost", as registered with the authorization server; the listener serves it on both
    // loopback addresses.
    return QStringLiteral("http://localhost:%1/callback").arg(port);
}

// POSTs a form to the token endpoint on the shared API session. Nothing is sent to an address
// that is not the web application's over https (http to loopback only).
QCoro::Task<std::optional<HttpReply>> postToTokenEndpoint(QByteArray form)
{
    const QUrl url = ServiceHosts::oauthTokenURL();
    if (!ServiceHosts::mayCarryCredential(url, ServiceHost::app))
        co_return std::nullopt;
    QNetworkRequest request = ApiSession::request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    co_return co_await ApiSession::send(std::move(request), "POST", std::move(form));
}

} // namespace

OAuthManager& OAuthManager::shared()
{
    static OAuthManager* manager = new OAuthManager(AuthServices::live());
    return *manager;
}

OAuthManager::OAuthManager(AuthServices services, BrowserOpener opener, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_openBrowser(opener ? std::move(opener) : BrowserOpener([](const QUrl& url) { return BrowserLauncher::open(url); })),
      m_portSource(&OAuthCallbackServer::randomPort)
{
}

OAuthManager::~OAuthManager()
{
    cancel();
}

void OAuthManager::setIsAuthenticating(bool value)
{
    if (!value)
        setPendingBrowserStep(std::nullopt);
    if (m_isAuthenticating == value)
        return;
    m_isAuthenticating = value;
    Q_EMIT isAuthenticatingChanged();
}

void OAuthManager::setPendingBrowserStep(const std::optional<BrowserStep>& step)
{
    if (m_pendingBrowserStep == step)
        return;
    m_pendingBrowserStep = step;
    Q_EMIT pendingBrowserStepChanged();
}

void OAuthManager::setCurrentState(const std::optional<QString>& value)
{
    if (m_currentState == value)
        return;
    m_currentState = value;
    Q_EMIT currentStateChanged();
}

void OAuthManager::setCurrentVerifier(const std::optional<QString>& value)
{
    if (m_currentVerifier == value)
        return;
    m_currentVerifier = value;
    Q_EMIT currentVerifierChanged();
}

void OAuthManager::replaceCallbackServer(OAuthCallbackServer* server)
{
    if (m_callbackServer == server)
        return;
    if (m_callbackServer) {
        m_callbackServer->stop();
        m_callbackServer->deleteLater();
    }
    m_callbackServer = server;
    Q_EMIT callbackServerChanged();
}

QCoro::Task<TokenResult> OAuthManager::login()
{
    co_return co_await run(false);
}

QCoro::Task<TokenResult> OAuthManager::signup()
{
    co_return co_await run(true);
}

QCoro::Task<TokenResult> OAuthManager::run(bool isSignup)
{
    cancel();
    setIsAuthenticating(true);
    TokenResult result = co_await flow(isSignup);
    if (std::holds_alternative<OAuthTokens>(result)) {
        if (m_recordOutcome)
            m_recordOutcome(isSignup ? AuthOutcome::signup : AuthOutcome::login);
        setIsAuthenticating(false);
    } else if (!std::get<AuthError>(result).isCancellation()) {
        // A cancellation belongs to whoever cancelled: the next flow or the user interface.
        setIsAuthenticating(false);
    }
    co_return result;
}

QUrl OAuthManager::browserURL(bool isSignup, const QString& redirectURI, const QString& state, const QString& challenge)
{
    QUrl url = isSignup ? ServiceHosts::registrationURL() : ServiceHosts::oauthAuthorizeURL();
    const QString client = QLatin1String(clientID);
    const QString scope = QLatin1String(scopes);
    const QString s256 = QStringLiteral("S256");
    std::vector<std::pair<QString, QString>> items;
    if (isSignup)
        items = {{QStringLiteral("client_id"), client}, {QStringLiteral("redirect_uri"), redirectURI}, {QStringLiteral("state"), state},
                 {QStringLiteral("code_challenge"), challenge}, {QStringLiteral("code_challenge_method"), s256}, {QStringLiteral("scope"), scope}};
    else
        items = {{QStringLiteral("client_id"), client}, {QStringLiteral("response_type"), QStringLiteral("code")}, {QStringLiteral("redirect_uri"), redirectURI},
                 {QStringLiteral("scope"), scope}, {QStringLiteral("state"), state}, {QStringLiteral("code_challenge"), challenge}, {QStringLiteral("code_challenge_method"), s256}};
    // Encoded by hand: a space is %20, and ":" and "/" of the redirect URI stay as they are.
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(name, ":/") + '=' + QUrl::toPercentEncoding(value, ":/");
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

QCoro::Task<TokenResult> OAuthManager::flow(bool isSignup)
{
    const quint64 generation = m_flowGeneration;
    const auto verifier = generateCodeVerifier();
    const auto state = generateState();
    if (!verifier || !state)  // the kernel gave no random bytes: nothing safe to start with
        co_return AuthError::oauth(OAuthError::Kind::serverStartFailed);
    const QString challenge = generateCodeChallenge(*verifier);
    setCurrentVerifier(*verifier);
    setCurrentState(*state);

    auto* server = new OAuthCallbackServer(*state, this);
    server->setPortSource(m_portSource);
    replaceCallbackServer(server);
    const auto started = server->startListening();
    if (const auto* error = std::get_if<AuthError>(&started))
        co_return *error;
    const QString redirectURI = redirectURIFor(std::get<quint16>(started));

    const QUrl url = browserURL(isSignup, redirectURI, *state, challenge);
    if (!url.isValid())
        co_return AuthError::oauth(OAuthError::Kind::invalidResponse);
    QPointer<OAuthCallbackServer> guard(server);
    const bool opened = co_await m_openBrowser(url);
    if (generation != m_flowGeneration)  // cancelled while the browser was being opened
        co_return AuthError(CancellationError{});
    if (!opened) {
        if (guard)
            guard->stop();
        co_return AuthError::oauth(OAuthError::Kind::browserOpenFailed);
    }
    setPendingBrowserStep(BrowserStep{url, isSignup});

    // A sign-up may take the user a while (a new account); only cancel() ends its wait.
    std::optional<OAuthCallbackResult> waited;  // (no ?: around co_await: GCC 12 mishandles it)
    if (isSignup)
        waited = co_await server->waitForCallback();
    else
        waited = co_await awaitCallback(guard);
    const OAuthCallbackResult callback = std::move(*waited);
    if (const auto* error = std::get_if<AuthError>(&callback)) {
        if (guard)
            guard->stop();
        co_return *error;
    }
    if (generation == m_flowGeneration)
        setPendingBrowserStep(std::nullopt);
    // The listener keeps answering (with the same state rule) until the next flow's cancel():
    // a browser that asks again gets the same page.
    const auto& [code, returnedState] = std::get<OAuthCallback>(callback);
    if (returnedState != *state)
        co_return AuthError::oauth(OAuthError::Kind::stateMismatch);
    co_return co_await exchangeCode(code, *verifier, redirectURI);
}

QCoro::Task<OAuthCallbackResult> OAuthManager::awaitCallback(QPointer<OAuthCallbackServer> server)
{
    if (!server)
        co_return AuthError(CancellationError{});
    // The watchdog ends the wait through the listener, so the listener is stopped at that moment
    // and a callback coming later finds nobody.
    auto done = std::make_shared<bool>(false);
    [](AuthServices services, QPointer<OAuthCallbackServer> server, std::shared_ptr<bool> done) -> QCoro::Task<> {
        co_await services.sleep(callbackTimeoutSeconds);
        if (!*done && server)
            server->fail(AuthError::oauth(OAuthError::Kind::callbackTimeout));
    }(m_services, server, done);
    OAuthCallbackResult result = co_await server->waitForCallback();
    *done = true;
    co_return result;
}

QByteArray OAuthManager::formURLEncoded(const std::vector<std::pair<QString, QString>>& fields)
{
    QByteArray form;
    for (const auto& [name, value] : fields) {
        if (!form.isEmpty())
            form += '&';
        form += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return form;
}

QCoro::Task<TokenResult> OAuthManager::exchangeCode(QString code, QString verifier, QString redirectURI)
{
    // Built before the co_await: an initializer list inside one trips GCC 12's coroutines.
    QByteArray form = formURLEncoded({{QString::fromLatin1("grant_type"), QString::fromLatin1("authorization_code")},
                                      {QString::fromLatin1("code"), code},
                                      {QString::fromLatin1("redirect_uri"), redirectURI},
                                      {QString::fromLatin1("client_id"), QLatin1String(clientID)},
                                      {QString::fromLatin1("code_verifier"), verifier}});
    const auto reply = co_await postToTokenEndpoint(std::move(form));
    if (!reply)
        co_return AuthError::oauth(OAuthError::Kind::networkError, QString::fromLatin1("The sign-in address isn't allowed."));
    if (reply->transportFailed)
        co_return AuthError(TransportError{reply->errorText});
    if (reply->status == 200) {
        QString decodeError;
        if (auto tokens = OAuthTokens::decode(reply->body, m_services.now(), &decodeError))
            co_return *tokens;
        // The reply holds secrets: only what was wrong with it goes on, none of its text.
        co_return AuthError(DecodingError{decodeError});
    }
    co_return AuthError::oauth(OAuthError::Kind::tokenExchangeFailed,
                               strictUtf8(reply->body).value_or(QString::fromLatin1("Unknown error")));
}

QCoro::Task<RefreshResult> OAuthManager::refreshTokens(QString refreshToken)
{
    QByteArray form = formURLEncoded({{QString::fromLatin1("grant_type"), QString::fromLatin1("refresh_token")},
                                      {QString::fromLatin1("refresh_token"), refreshToken},
                                      {QString::fromLatin1("client_id"), QLatin1String(clientID)}});
    const auto reply = co_await postToTokenEndpoint(std::move(form));
    if (!reply)
        co_return TokenRefreshFailure::transport(QString::fromLatin1("The sign-in address isn't allowed."));
    if (reply->transportFailed)
        co_return TokenRefreshFailure::transport(reply->errorText);
    if (reply->status == 200) {
        QString decodeError;
        if (auto tokens = OAuthTokens::decode(reply->body, m_services.now(), &decodeError))
            co_return *tokens;
        co_return TokenRefreshFailure::malformed(decodeError);
    }
    co_return TokenRefreshFailure::rejected(reply->status, reply->body.left(1024));
}

void OAuthManager::cancel()
{
    ++m_flowGeneration;
    replaceCallbackServer(nullptr);  // stops it: its pending wait ends as cancelled
    setCurrentState(std::nullopt);
    setCurrentVerifier(std::nullopt);
    setPendingBrowserStep(std::nullopt);
}

void OAuthManager::openInBrowser()
{
    if (!m_pendingBrowserStep)
        return;
    [](BrowserOpener open, QUrl url) -> QCoro::Task<> { co_await open(url); }(m_openBrowser, m_pendingBrowserStep->url);
}

void OAuthManager::handleDeepLink(const QUrl&)
{
    // No flow waits for a URL-scheme callback; the loopback listener is the only way back.
}

} // namespace orvel
