/*
 * Turns request errors into display texts and reads the two parts of a reply that need strict
 * parsing, the body text and the retry delay. Input that fails a check gives an empty optional, or
 * "Unknown error" in unexpectedStatus().
 */
#include "service/APIError.h"

#include <QStringDecoder>

#include <cmath>
#include <cstdlib>

namespace orvel {

QString APIError::errorDescription() const
{
    switch (kind) {
    case Kind::permissionDenied:
        return QStringLiteral("Permission denied: ") + message;
    case Kind::requestFailed:
        // The status is filled in before the message is appended, so a "%1" inside the message
        // stays untouched.
        return QStringLiteral("Request failed (%1): ").arg(status) + message;
    case Kind::uploadFailed:
        return QStringLiteral("Upload failed (%1): ").arg(status) + message;
    case Kind::networkError:
        return QStringLiteral("Network error: ") + message;
    case Kind::rateLimited:
        return QStringLiteral("Too many requests. Please wait a moment.");
    case Kind::notAuthenticated:
        return QStringLiteral("Not authenticated with Tavimo");
    case Kind::unauthorized:
        return QStringLiteral("Authorization expired");
    case Kind::insufficientPermissions:
        return QStringLiteral("Permission denied. Please reconnect your Tavimo account to enable folder creation.");
    case Kind::invalidURL:
        return QStringLiteral("Invalid URL");
    case Kind::invalidResponse:
        return QStringLiteral("Invalid response from server");
    }
    return {};
}

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes count as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result becomes a QString, so hasError() means something only
    // after this line.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

APIError APIError::unexpectedStatus(int status, const QByteArray& body)
{
    // An empty body is valid UTF-8 and gives an empty message, not "Unknown error".
    return requestFailed(status, strictUtf8(body).value_or(QStringLiteral("Unknown error")));
}

std::optional<double> APIError::retryAfterSeconds(const std::optional<QByteArray>& headerValue)
{
    // An empty value must stop here: strtod would consume nothing and the end check below would
    // accept it as 0.
    if (!headerValue || headerValue->isEmpty())
        return std::nullopt;
    const QByteArray& v = *headerValue;
    // Only plain decimal numbers: strtod alone would also take hex, "inf" and leading blanks.
    for (char c : v) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    }
    const std::string text = v.toStdString();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end check refuses leftovers such as "12e" or "1-2"; the finite check refuses "1e999".
    if (end != text.c_str() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace orvel
