/*
 * Judges a ServiceError in three ways: whether to retry it (classify), whether the user must act
 * first (blockedReason) and how to report it (failureReportKind, whose result reportUploadFailure
 * sends). The judgments are separate switches over the error's source and can differ: a file error
 * while the recording exists is retryable to classify, yet blockedReason calls it
 * localFileMissing. No state is kept between calls. Error descriptions are redacted and shortened
 * before they reach the reporter, and the same is done to the sentence a user reads about a failed
 * edit.
 */
#include "upload/UploadFailure.h"

#include "auth/AuthErrors.h"
#include "telemetry/ProductionLog.h"
#include "telemetry/crash/CrashReporter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvel {

namespace {

bool isGatewayStatus(int status)
{
    // 500 is not in this set, so an API requestFailed with 500 is retryable to classify but, once
    // retries end, is not reported as connectivity.
    return status == 502 || status == 503 || status == 504;
}

// The authentication error a token-source failure carries, if any.
const AuthError* carriedAuthError(const ServiceError& error)
{
    if (error.source != ServiceError::Source::tokenSource || !error.detail.has_value())
        return nullptr;
    // The pointer form of any_cast gives null on another type instead of throwing, so the two
    // types can be tried in turn. The result points into the error or what it holds and must not
    // outlive it.
    if (const auto* transient = std::any_cast<TransientAuthError>(&error.detail))
        return transient->underlying.get();
    if (const auto* auth = std::any_cast<AuthError>(&error.detail))
        return auth;
    return nullptr;
}

// A token refresh that may work later is judged by what ended it: a request that got no reply is
// the network's own failure, a refresh the server refused only when a gateway answered.
bool isTransientAuthFailure(const AuthError& auth)
{
    if (auth.transportError())
        return true;
    if (const TokenRefreshFailure* refresh = auth.refreshFailure()) {
        // A refresh rejected with 503 is transient; one rejected with 400 is not, and
        // failureReportKind goes on to its later tests.
        if (refresh->kind == TokenRefreshFailure::Kind::rejected)
            return isGatewayStatus(refresh->status);
        return refresh->kind == TokenRefreshFailure::Kind::transport;
    }
    return false;
}

} // namespace

bool UploadFailure::isTransientNetworkError(const ServiceError& error)
{
    switch (error.source) {
    case ServiceError::Source::transport:
        return true;
    case ServiceError::Source::api:
        if (error.api.kind == APIError::Kind::networkError)
            return true;
        return (error.api.kind == APIError::Kind::requestFailed || error.api.kind == APIError::Kind::uploadFailed)
            && isGatewayStatus(error.api.status);
    case ServiceError::Source::tus:
        return error.tus.isServerError();
    case ServiceError::Source::tokenSource: {
        const AuthError* auth = carriedAuthError(error);
        return auth && isTransientAuthFailure(*auth);
    }
    default:
        return false;
    }
}

std::optional<UploadBlockedReason> UploadFailure::blockedReason(const ServiceError& error)
{
    using R = UploadBlockedReason;
    switch (error.source) {
    case ServiceError::Source::tus:
        switch (error.tus.kind) {
        case TusUploadError::Kind::createFailed:
            // These statuses answer the creation of an upload, so they speak of its destination.
            // Below, once an upload exists, 404 means the partial upload is gone, and 403 names no
            // reason.
            if (error.tus.statusCode == 403 || error.tus.statusCode == 404)
                return R::destinationGone;
            if (error.tus.statusCode == 401)
                return R::signedOut;
            return std::nullopt;
        case TusUploadError::Kind::uploadFailed:
        case TusUploadError::Kind::concatenationFailed:
            if (error.tus.statusCode == 401)
                return R::signedOut;
            if (error.tus.statusCode == 404)
                return R::resumeExpired;
            return std::nullopt;
        case TusUploadError::Kind::fileNotReadable:
            return R::localFileMissing;
        case TusUploadError::Kind::resumeExpired:
            return R::resumeExpired;
        case TusUploadError::Kind::missingLocationHeader:
            return std::nullopt;
        }
        return std::nullopt;
    case ServiceError::Source::file:
        return R::localFileMissing;
    case ServiceError::Source::api:
        switch (error.api.kind) {
        case APIError::Kind::permissionDenied:
        case APIError::Kind::insufficientPermissions:
            return R::destinationGone;
        case APIError::Kind::requestFailed:
        case APIError::Kind::uploadFailed:
            if (error.api.status == 403 || error.api.status == 404)
                return R::destinationGone;
            if (error.api.status == 401)
                return R::signedOut;
            return std::nullopt;
        case APIError::Kind::notAuthenticated:
        case APIError::Kind::unauthorized:
            return R::signedOut;
        default:
            return std::nullopt;
        }
    case ServiceError::Source::tokenSource:
        // Only a scope downgrade blocks here. Any other token failure, a rejected refresh
        // included, gives no reason.
        if (const AuthError* auth = carriedAuthError(error))
            if (const TokenRefreshFailure* refresh = auth->refreshFailure())
                if (refresh->kind == TokenRefreshFailure::Kind::scopeDowngrade)
                    return R::signedOut;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

UploadFailure::RetryClass UploadFailure::classify(const ServiceError& error, bool recordingExists)
{
    switch (error.source) {
    case ServiceError::Source::tus:
        return error.tus.isServerError() ? RetryClass::retryable : RetryClass::notRetryable;
    case ServiceError::Source::api:
        switch (error.api.kind) {
        case APIError::Kind::requestFailed:
        case APIError::Kind::uploadFailed:
            // 500 and above is retried, 499 and below is not.
            return error.api.status > 499 ? RetryClass::retryable : RetryClass::notRetryable;
        case APIError::Kind::notAuthenticated:
        case APIError::Kind::unauthorized:
            return RetryClass::retryableAfterTokenReset;
        case APIError::Kind::rateLimited:
            return RetryClass::rateLimited;
        default:
            return RetryClass::notRetryable;
        }
    // Transport, decoding, token, file and local errors all land here, and the error itself is not
    // looked at: the recording's presence alone decides.
    default:
        return recordingExists ? RetryClass::retryable : RetryClass::notRetryable;
    }
}

UploadFailure::ReportKind UploadFailure::failureReportKind(const ServiceError& error, bool willRetry, bool recordingMissing)
{
    // The order of these tests is the rule. A step that will be retried is transient whatever its
    // error; connectivity comes before blocked, so an API requestFailed with 503 counts as
    // connectivity even when the recording is missing; and recordingMissing is asked only when the
    // error itself names no reason.
    if (willRetry)
        return {ReportKind::Kind::transient};
    if (isTransientNetworkError(error))
        return {ReportKind::Kind::connectivity};
    if (const auto reason = blockedReason(error))
        return {ReportKind::Kind::blocked, *reason};
    if (recordingMissing)
        return {ReportKind::Kind::blocked, UploadBlockedReason::localFileMissing};
    return {ReportKind::Kind::failed};
}

void UploadFailure::reportUploadFailure(const ReportKind& kind, const QString& phase, const ServiceError& error,
                                        const QString& recordingFilename)
{
    const QString description = describe(error);
    CrashReporter& reporter = CrashReporter::shared();
    const std::string recording = recordingFilename.toStdString();
    switch (kind.kind) {
    case ReportKind::Kind::transient: {
        ReporterBreadcrumb crumb;
        crumb.level = ReporterLevel::info;
        crumb.category = QStringLiteral("upload");
        crumb.message = QStringLiteral("transient upload error [") + phase + QStringLiteral("]: ") + description;
        // While a retry is still to come only a breadcrumb is left; no message or event is
        // captured.
        reporter.addBreadcrumb(std::move(crumb));
        return;
    }
    case ReportKind::Kind::connectivity:
        reporter.captureMessage(QStringLiteral("Upload abandoned: connectivity [") + phase + QLatin1Char(']'), ReporterLevel::warning,
                                {{"recording", recording}, {"error", description.toStdString()}});
        return;
    case ReportKind::Kind::blocked:
        // The reason is read for this kind only. In the others it holds its default,
        // localFileMissing, and means nothing.
        reporter.captureMessage(QStringLiteral("Upload blocked: ") + rawValue(kind.reason), ReporterLevel::warning,
                                {{"recording", recording},
                                 {"phase", phase.toStdString()},
                                 {"reason", rawValue(kind.reason).toStdString()},
                                 {"error", description.toStdString()}});
        return;
    case ReportKind::Kind::failed: {
        ReporterEvent event;
        event.level = ReporterLevel::error;
        event.message = QStringLiteral("Upload failed [") + phase + QLatin1Char(']');
        event.extras = {{"recording", recording}, {"error", description.toStdString()}};
        ReporterAttachment attachment;
        attachment.filename = QStringLiteral("tavimo-desktop-log-tail.txt");
        attachment.contentType = QStringLiteral("text/plain");
        // Only a plain failure carries the log tail; the blocked and connectivity messages go
        // without it.
        attachment.data = ProductionLog::shared().tail(48000).toUtf8();
        event.attachments.push_back(std::move(attachment));
        reporter.capture(std::move(event));
        return;
    }
    }
}

QString UploadFailure::describe(const ServiceError& error)
{
    return cutForLog(error.description());
}

QString UploadFailure::cutForLog(const QString& message)
{
    constexpr int limit = 300;
    // Redaction has to come before the cut: a credential split at the limit might no longer be
    // recognised. A text of 350 characters ends up as its first 299 and an ellipsis, 300 in all.
    QString text = ProductionLog::redact(message);
    if (text.size() > limit)
        text = text.left(limit - 1) + QChar(0x2026);
    return text;
}

QString UploadFailure::failedEditReason(const QString& detail)
{
    // "Export failed: No space left on device." loses its prefix, the colon and space, then the
    // full stop. What remains matches the first group below and gives "the disk is full (No space
    // left on device)".
    QString why = detail.trimmed();
    if (why.startsWith(QLatin1String("Export failed")))
        why = why.mid(int(qstrlen("Export failed")));
    while (why.startsWith(QLatin1Char(':')) || why.startsWith(QLatin1Char(' ')))
        why.remove(0, 1);
    while (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    // Trimmed again because removing the full stops can uncover a space before them.
    why = why.trimmed();
    // The system's words are kept: they are what a search or a support request needs.
    const auto has = [&](const char* text) { return why.contains(QLatin1String(text), Qt::CaseInsensitive); };
    const auto with = [&](const QString& plain) { return why.isEmpty() ? plain : plain + QStringLiteral(" (") + why + QLatin1Char(')'); };
    // The first matching group wins, so a text with both "Permission denied" and "Cannot read" is
    // put down to the folder, not the recording. The match ignores case but relies on the English
    // wording.
    if (has("No space left") || has("Disk quota exceeded") || has("File too large"))
        return with(QStringLiteral("the disk is full"));
    if (has("Read-only file system") || has("Permission denied") || has("Operation not permitted"))
        return with(QStringLiteral("the recordings folder can't be written to"));
    if (has("Cannot read") || has("Invalid data") || has("No such file") || has("does not decode"))
        return with(QStringLiteral("the recording can't be read"));
    // The cancelled and stalled reasons stand alone, without the detail in brackets.
    if (has("cancelled"))
        return QStringLiteral("it was cancelled");
    if (has("stalled"))
        return QStringLiteral("the export stopped making progress");
    if (why.isEmpty())
        return QStringLiteral("the export failed");
    return QStringLiteral("the export failed (") + why + QLatin1Char(')');
}

QString UploadFailure::describeFailedEdit(const QString& detail, bool recordingUnchanged)
{
    QString text = QStringLiteral("Edit not applied: ") + failedEditReason(detail) + QLatin1Char('.');
    if (recordingUnchanged)
        text += QStringLiteral(" The recording is unchanged.");
    constexpr int limit = 300;
    // Redacted as a finished sentence, since the detail is quoted inside it. The limit counts the
    // fixed words too.
    text = ProductionLog::redact(text);
    if (text.size() > limit)
        text = text.left(limit - 1) + QChar(0x2026);
    return text;
}

QString UploadFailure::typeName(const ServiceError& error)
{
    // The name follows the source alone: a tokenSource error is "TransientAuthError" even when its
    // detail holds a plain AuthError.
    switch (error.source) {
    case ServiceError::Source::api: return QStringLiteral("APIError");
    case ServiceError::Source::tus: return QStringLiteral("TusUploadError");
    case ServiceError::Source::transport: return QStringLiteral("NetworkError");
    case ServiceError::Source::decoding: return QStringLiteral("DecodingError");
    case ServiceError::Source::tokenSource: return QStringLiteral("TransientAuthError");
    case ServiceError::Source::file: return QStringLiteral("FileError");
    case ServiceError::Source::local: return QStringLiteral("LocalError");
    }
    return QStringLiteral("Error");
}

double UploadFailure::clampedRetryAfter(std::optional<double> seconds)
{
    if (!seconds)
        return 10.0;
    // This must come before the clamp: NaN compares false with both ends and would pass through
    // it. Infinity also gives 10 s, not the longest wait.
    if (!std::isfinite(*seconds))
        return 10.0;
    // The longest wait a 64-bit count of nanoseconds holds; anything within it is waited as asked.
    constexpr double longest = double(std::numeric_limits<std::uint64_t>::max() / 1'000'000'000u);
    // -5 becomes 0, 30 stays 30, and the upper end is 18446744073 s, about 584 years.
    return std::clamp(*seconds, 0.0, longest);
}

} // namespace orvel
