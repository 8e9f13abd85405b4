/*
 * Turns a token reply's JSON into an OAuthTokens value and back. Decoding parses without
 * exceptions, reads the keys through two typed helpers and stops at the first that fails, leaving
 * its reason in the caller's error string. The lifetime in seconds becomes an absolute expiry on
 * the way in and a remaining lifetime again on the way out. Encoded data carries no "created_at",
 * so decoding it counts from the time passed in then; to keep the expiry, pass the time used for
 * encoding.
 */
#include "auth/OAuthTokens.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel {

namespace {

using json = nlohmann::json;

// Returns false so that a reader can record the reason and fail in one statement; a null error
// drops the text. The messages name keys but never quote values, which may be tokens.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// JSON null counts as a missing key. An empty string passes even when required, and out is
// untouched on failure.
bool readString(const json& object, const char* key, bool required, QString& out, QString* error)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required)
            return fail(error, QStringLiteral("The key \"%1\" is missing.").arg(QLatin1String(key)));
        out.clear();
        return true;
    }
    if (!it->is_string())
        return fail(error, QStringLiteral("The value of \"%1\" is not a string.").arg(QLatin1String(key)));
    out = QString::fromStdString(it->get<std::string>());
    return true;
}

// A JSON integer that fits a signed 64-bit number; fractions and strings are refused.
bool readInt64(const json& object, const char* key, bool required, std::optional<qint64>& out, QString* error)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required)
            return fail(error, QStringLiteral("The key \"%1\" is missing.").arg(QLatin1String(key)));
        out.reset();
        return true;
    }
    // The parser stores non-negative integers as unsigned, so this branch takes negatives such as
    // -5, while 3600 goes to the range check below.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        out = it->get<qint64>();
        return true;
    }
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value <= std::uint64_t(std::numeric_limits<qint64>::max())) {
            out = qint64(value);
            return true;
        }
    }
    return fail(error, QStringLiteral("The value of \"%1\" is not a 64-bit integer.").arg(QLatin1String(key)));
}

} // namespace

std::optional<OAuthTokens> OAuthTokens::decode(const QByteArray& bytes, double now, QString* error)
{
    const json object = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        fail(error, QStringLiteral("The data isn't a JSON object."));
        return std::nullopt;
    }
    OAuthTokens tokens;
    std::optional<qint64> expiresIn;
    std::optional<qint64> createdAt;
    // expires_in is required, so past this point expiresIn holds a value and can be dereferenced.
    if (!readString(object, "access_token", true, tokens.accessToken, error)
        || !readString(object, "refresh_token", true, tokens.refreshToken, error)
        || !readString(object, "token_type", true, tokens.tokenType, error)
        || !readString(object, "scope", false, tokens.scope, error)
        || !readInt64(object, "expires_in", true, expiresIn, error)
        || !readInt64(object, "created_at", false, createdAt, error))
        return std::nullopt;
    // The server's issue time wins over the local clock: 1000 + 3600 expires at 4600, whatever now
    // is.
    if (createdAt) {
        qint64 sum = 0;
        // A sum beyond 64 bits is no time the server can mean.
        if (__builtin_add_overflow(*createdAt, *expiresIn, &sum)) {
            fail(error, QStringLiteral("\"created_at\" + \"expires_in\" overflows."));
            return std::nullopt;
        }
        tokens.expiresAt = double(sum);
    } else {
        tokens.expiresAt = now + double(*expiresIn);
    }
    return tokens;
}

QByteArray OAuthTokens::encode(double now) const
{
    // Rounds toward zero: 3599.5 seconds left become 3599. An expired token gives zero or a
    // negative count, which decode accepts.
    const double remaining = std::trunc(expiresAt - now);
    // Clamp far-off expiries into the 64-bit range instead of converting out of range.
    constexpr double limit = 9.2e18;
    // NaN would pass through clamp, and converting it to an integer is undefined, so it becomes 0.
    const qint64 expiresIn = std::isnan(remaining) ? 0 : qint64(std::clamp(remaining, -limit, limit));
    nlohmann::ordered_json object;
    object["access_token"] = accessToken.toStdString();
    object["refresh_token"] = refreshToken.toStdString();
    object["token_type"] = tokenType.toStdString();
    object["scope"] = scope.toStdString();
    object["expires_in"] = expiresIn;
    return QByteArray::fromStdString(object.dump());
}

} // namespace orvel
