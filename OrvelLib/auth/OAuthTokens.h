#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvel {

// The token reply of the authorization server and the session's copy of the tokens. The expiry is
// an absolute time in seconds since 1970 (with fraction).
struct OAuthTokens {
    QString accessToken;
    QString refreshToken;
    double expiresAt = 0;
    QString tokenType;
    QString scope;

    friend bool operator==(const OAuthTokens&, const OAuthTokens&) = default;

    // Decodes a token endpoint reply. "created_at" + "expires_in" give the expiry when both are
    // present, else the moment of decoding (`now`) + "expires_in". On failure the result is empty
    // and *error names the first missing or mistyped key in reading order.
    static std::optional<OAuthTokens> decode(const QByteArray& json, double now, QString* error = nullptr);
    // The reply form again: "expires_in" counts whole seconds from `now`, truncated toward zero.
    QByteArray encode(double now) const;
};

} // namespace orvel
