/*
 * Turns sign-in failures into readable texts and short log labels, and decides whether a failed
 * token refresh ends the session. AuthError holds one of five error types and passes
 * errorDescription() on to the one it holds. isTransientRefreshFailure() looks for a
 * TokenRefreshFailure inside it and, for a rejected one, leaves the decision to
 * isTerminalOAuthRejection(), which judges the stored status and body.
 */
#include "auth/AuthErrors.h"

#include "service/ServiceHosts.h"


#include <nlohmann/json.hpp>

namespace orvel {

QString OAuthError::errorDescription() const
{
    switch (kind) {
    case Kind::tokenExchangeFailed:
        return QStringLiteral("Token exchange failed: ") + message;
    case Kind::refreshFailed:
        return QStringLiteral("Token refresh failed: ") + message;
    case Kind::networkError:
        return QStringLiteral("Network error: ") + message;
    case Kind::invalidResponse:
        return QStringLiteral("Invalid response from authorization server");
    case Kind::serverStartFailed:
        return QStringLiteral("Failed to start callback server");
    case Kind::browserOpenFailed:
        return QStringLiteral("Couldn't open your web browser to sign in. Check your default browser in your desktop's settings, then try again.");
    case Kind::callbackTimeout:
        return QStringLiteral("Sign-in wasn't finished in your browser, so we stopped waiting. Try again when you're ready.");
    case Kind::userCancelled:
        return QStringLiteral("Authentication was cancelled");
    case Kind::stateMismatch:
        return QStringLiteral("Security validation failed");
    case Kind::unexpectedURLScheme:
        return QStringLiteral("OAuth callback URL had an unexpected scheme.");
    case Kind::unexpectedURLHost:
        return QStringLiteral("OAuth callback URL had an unexpected host.");
    }
    // Reached when kind holds a value outside the enum. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point out a new kind without a text.
    return {};
}

QString TokenRefreshFailure::errorDescription() const
{
    switch (kind) {
    case Kind::transport:
        return QStringLiteral("Token refresh failed: ") + underlying;
    case Kind::rejected:
        // The status is filled in before the body text is appended, so a "%1" inside the reply is
        // not taken for a placeholder.
        return QStringLiteral("Token refresh rejected (%1): ").arg(status) + ServiceHosts::responseBodyDescription(body);
    case Kind::malformedTokenResponse:
        return QStringLiteral("Token refresh returned an unreadable response: ") + underlying;
    case Kind::scopeDowngrade:
        return QStringLiteral("Token refresh lost required scopes: ") + missing.join(QStringLiteral(", "));
    }
    return {};
}

QString TokenRefreshFailure::logClass() const
{
    switch (kind) {
    case Kind::transport:
        return QStringLiteral("transport");
    case Kind::rejected:
        // The label carries the status but not the reply: a refresh refused with status 400 gives
        // "rejected_400".
        return QStringLiteral("rejected_%1").arg(status);
    case Kind::malformedTokenResponse:
        return QStringLiteral("malformed_response");
    case Kind::scopeDowngrade:
        return QStringLiteral("scope_downgrade");
    }
    return {};
}

QString AuthError::errorDescription() const
{
    // The generic lambda is compiled for each alternative, so a new error type needs an
    // errorDescription() of its own.
    return std::visit([](const auto& e) { return e.errorDescription(); }, value);
}

QString AuthError::typeName() const
{
    // The cases are positions in the variant's type list and must change with it. Index 2,
    // CancellationError, takes the default.
    switch (value.index()) {
    case 0:
        return QStringLiteral("OAuthError");
    case 1:
        return QStringLiteral("TokenRefreshFailure");
    case 3:
        return QStringLiteral("DecodingError");
    case 4:
        return QStringLiteral("TransportError");
    default:
        return QStringLiteral("CancellationError");
    }
}

bool AuthError::is(OAuthError::Kind kind) const
{
    const auto* e = oauthError();
    return e && e->kind == kind;
}

QString TransientAuthError::errorDescription() const
{
    return QStringLiteral("Couldn't refresh the Tavimo sign-in right now: ")
           + (underlying ? underlying->errorDescription() : QString());
}

bool isTerminalOAuthRejection(int status, const QByteArray& body)
{
    if (status != 400 && status != 401)
        return false;
    // The final false turns parse exceptions off: a body that is not JSON, such as an HTML error
    // page, gives a discarded value and counts as not terminal.
    const auto parsed = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return false;
    const auto it = parsed.find("error");
    if (it == parsed.end() || !it->is_string())
        return false;
    const std::string& code = it->get_ref<const std::string&>();
    return code == "invalid_grant" || code == "invalid_client";
}

bool isTransientRefreshFailure(const AuthError& error)
{
    const auto* failure = error.refreshFailure();
    // Another error type, a cancellation for example, proves nothing about the refresh token, so
    // the tokens are kept.
    if (!failure)
        return true;
    switch (failure->kind) {
    case TokenRefreshFailure::Kind::transport:
    case TokenRefreshFailure::Kind::malformedTokenResponse:
        return true;
    case TokenRefreshFailure::Kind::rejected:
        // Status 400 with {"error":"invalid_grant"} gives false here; status 503 with the same
        // body gives true.
        return !isTerminalOAuthRejection(failure->status, failure->body);
    case TokenRefreshFailure::Kind::scopeDowngrade:
        return false;
    }
    return true;
}

} // namespace orvel
