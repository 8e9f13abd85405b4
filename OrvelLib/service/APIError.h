#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvel {

// The error of every hosting-service request, with the texts the user sees.
struct APIError {
    enum class Kind {
        permissionDenied,
        requestFailed,
        uploadFailed,
        networkError,
        rateLimited,
        notAuthenticated,
        unauthorized,
        insufficientPermissions,
        invalidURL,
        invalidResponse,
    };

    Kind kind = Kind::invalidResponse;
    int status = 0;                       // requestFailed, uploadFailed
    QString message;                      // permissionDenied, requestFailed, uploadFailed; the
                                          // underlying error's description for networkError
    std::optional<double> retryAfter;     // rateLimited

    static APIError permissionDenied(QString message) { return {Kind::permissionDenied, 0, std::move(message), {}}; }
    static APIError requestFailed(int status, QString message) { return {Kind::requestFailed, status, std::move(message), {}}; }
    static APIError uploadFailed(int status, QString message) { return {Kind::uploadFailed, status, std::move(message), {}}; }
    static APIError networkError(QString description) { return {Kind::networkError, 0, std::move(description), {}}; }
    static APIError rateLimited(std::optional<double> retryAfter) { return {Kind::rateLimited, 0, {}, retryAfter}; }
    static APIError notAuthenticated() { return {Kind::notAuthenticated, 0, {}, {}}; }
    static APIError unauthorized() { return {Kind::unauthorized, 0, {}, {}}; }
    static APIError insufficientPermissions() { return {Kind::insufficientPermissions, 0, {}, {}}; }
    static APIError invalidURL() { return {Kind::invalidURL, 0, {}, {}}; }
    static APIError invalidResponse() { return {Kind::invalidResponse, 0, {}, {}}; }

    QString errorDescription() const;

    // requestFailed of an unexpected reply: the body as UTF-8 text, or "Unknown error".
    static APIError unexpectedStatus(int status, const QByteArray& body);

    // The delay of a 429 reply's "Retry-After" value: only a whole decimal number, nothing
    // around it (no blanks, no unit, no HTTP date).
    static std::optional<double> retryAfterSeconds(const std::optional<QByteArray>& headerValue);

    bool operator==(const APIError&) const = default;
};

// The body as UTF-8 text, or nothing when it is no valid UTF-8.
std::optional<QString> strictUtf8(const QByteArray& bytes);

} // namespace orvel
