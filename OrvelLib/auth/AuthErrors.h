#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <variant>

namespace orvel {

// Errors of the browser sign-in, the callback listener and the session, with their fixed texts.
struct OAuthError {
    enum class Kind {
        tokenExchangeFailed,
        refreshFailed,
        networkError,
        invalidResponse,
        serverStartFailed,
        browserOpenFailed,
        callbackTimeout,
        userCancelled,
        stateMismatch,
        unexpectedURLScheme,
        unexpectedURLHost,
    };
    Kind kind = Kind::invalidResponse;
    // The message of tokenExchangeFailed and refreshFailed; the underlying error's description of
    // networkError.
    QString message;

    QString errorDescription() const;
    friend bool operator==(const OAuthError&, const OAuthError&) = default;
};

// Why a token refresh failed. logClass() is the label of the session's "Auth" log line.
struct TokenRefreshFailure {
    enum class Kind { transport, rejected, malformedTokenResponse, scopeDowngrade };
    Kind kind = Kind::transport;
    QString underlying;   // transport and malformedTokenResponse: the underlying error's description
    int status = 0;       // rejected
    QByteArray body;      // rejected: at most the first 1024 bytes of the reply
    QStringList missing;  // scopeDowngrade

    static TokenRefreshFailure transport(QString underlying) { return {Kind::transport, std::move(underlying), 0, {}, {}}; }
    static TokenRefreshFailure rejected(int status, QByteArray body) { return {Kind::rejected, {}, status, std::move(body), {}}; }
    static TokenRefreshFailure malformed(QString underlying) { return {Kind::malformedTokenResponse, std::move(underlying), 0, {}, {}}; }
    static TokenRefreshFailure scopeDowngrade(QStringList missing) { return {Kind::scopeDowngrade, {}, 0, {}, std::move(missing)}; }

    QString errorDescription() const;
    QString logClass() const;
};

// A flow or refresh that ended because someone cancelled it (a new flow, cancel(), sign-out).
struct CancellationError {
    QString errorDescription() const { return QStringLiteral("The operation was cancelled."); }
};

// A reply that arrived but did not decode; the description names what was wrong with it (a
// missing key, a value of the wrong type), never a value from it.
struct DecodingError {
    QString description;
    QString errorDescription() const { return description; }
};

// A request that got no reply (refused, reset, timed out, a failed TLS handshake), with the
// network layer's own description of why.
struct TransportError {
    QString description;
    QString errorDescription() const { return description; }
};

// Any failure of this subsystem's operations, carried as a value.
struct AuthError {
    std::variant<OAuthError, TokenRefreshFailure, CancellationError, DecodingError, TransportError> value;

    AuthError(OAuthError e) : value(std::move(e)) {}
    AuthError(TokenRefreshFailure e) : value(std::move(e)) {}
    AuthError(CancellationError e) : value(e) {}
    AuthError(DecodingError e) : value(std::move(e)) {}
    AuthError(TransportError e) : value(std::move(e)) {}
    static AuthError oauth(OAuthError::Kind kind, QString message = {}) { return OAuthError{kind, std::move(message)}; }

    QString errorDescription() const;
    // The type's name, logged in place of a refresh failure's class.
    QString typeName() const;
    bool isCancellation() const { return std::holds_alternative<CancellationError>(value); }
    bool is(OAuthError::Kind kind) const;
    const OAuthError* oauthError() const { return std::get_if<OAuthError>(&value); }
    const TokenRefreshFailure* refreshFailure() const { return std::get_if<TokenRefreshFailure>(&value); }
    const DecodingError* decodingError() const { return std::get_if<DecodingError>(&value); }
    const TransportError* transportError() const { return std::get_if<TransportError>(&value); }
};

// Returned by the session's access-token operation when a refresh failed for a transient reason
// and no unexpired token is left.
struct TransientAuthError {
    std::shared_ptr<AuthError> underlying;
    QString errorDescription() const;
};

// Whether a rejected refresh proves the refresh token dead: status 400 or 401 with an OAuth error
// body naming "invalid_grant" or "invalid_client".
bool isTerminalOAuthRejection(int status, const QByteArray& body);
// True when the session should keep its tokens and try again later, false when it should sign out.
bool isTransientRefreshFailure(const AuthError& error);

} // namespace orvel
