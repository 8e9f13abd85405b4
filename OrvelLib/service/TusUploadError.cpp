/*
 * Turns a tus failure into its message text and tells server-side HTTP failures from the others.
 */
#include "service/TusUploadError.h"

namespace orvel {

QString TusUploadError::errorDescription() const
{
    switch (kind) {
    case Kind::createFailed:
        // The status is substituted before the detail is appended, so a "%1" inside the detail
        // stays as it is.
        return QStringLiteral("tus CREATE failed (%1): ").arg(statusCode) + detail;
    case Kind::uploadFailed:
        return QStringLiteral("tus PATCH upload failed (%1): ").arg(statusCode) + detail;
    case Kind::concatenationFailed:
        return QStringLiteral("tus concatenation failed (%1): ").arg(statusCode) + detail;
    case Kind::fileNotReadable:
        return QStringLiteral("File not readable: ") + url.path();
    case Kind::missingLocationHeader:
        return QStringLiteral("tus CREATE response missing Location header");
    case Kind::resumeExpired:
        return QStringLiteral("tus upload resume expired");
    }
    return {};
}

bool TusUploadError::isServerError() const
{
    const bool withStatus = kind == Kind::createFailed || kind == Kind::uploadFailed || kind == Kind::concatenationFailed;
    // 500 and above count, 499 does not, and a status of 0 gives false.
    return withStatus && statusCode > 499;
}

} // namespace orvel
