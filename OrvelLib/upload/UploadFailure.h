#pragma once

#include "service/ServiceResult.h"
#include "upload/UploadBlockedReason.h"

#include <QString>

#include <optional>

namespace orvel {

// How the upload queue judges and reports a failed step.
class UploadFailure {
public:
    // The service is unreachable or answered 502/503/504 (or a tus server error): trying again
    // later may work.
    static bool isTransientNetworkError(const ServiceError& error);
    // The user must repair something first; none when the error names no such cause.
    static std::optional<UploadBlockedReason> blockedReason(const ServiceError& error);

    enum class RetryClass { retryable, retryableAfterTokenReset, notRetryable, rateLimited };
    // Retryable: tus or API server errors, transport and local failures while the recording exists.
    static RetryClass classify(const ServiceError& error, bool recordingExists);

    struct ReportKind {
        enum class Kind { blocked, transient, connectivity, failed };
        Kind kind = Kind::failed;
        UploadBlockedReason reason = UploadBlockedReason::localFileMissing;  // blocked
        bool operator==(const ReportKind&) const = default;
    };
    static ReportKind failureReportKind(const ServiceError& error, bool willRetry, bool recordingMissing);
    // One breadcrumb or event for the crash and error reporter.
    static void reportUploadFailure(const ReportKind& kind, const QString& phase, const ServiceError& error,
                                    const QString& recordingFilename);

    // The error's description as the logs and the reporter see it: one line, credentials redacted,
    // at most 300 characters (reply bodies can be long and carry anything).
    static QString describe(const ServiceError& error);
    // Any text made fit for a log line the same way.
    static QString cutForLog(const QString& text);
    // A local edit that was not applied, as the user reads it: that it was not applied, why in
    // plain words with the system's own reason beside them, and whether the recording is as it was
    // before ("Edit not applied: the disk is full (No space left on device). The recording is
    // unchanged.").
    static QString describeFailedEdit(const QString& detail, bool recordingUnchanged);
    // The reason alone, in plain words with the system's reason beside them, starting in lower case.
    static QString failedEditReason(const QString& detail);
    // The error's type name for the log line ("APIError", "TusUploadError", …).
    static QString typeName(const ServiceError& error);
    // A Retry-After in seconds made sleepable: absent or non-finite gives 10 s; a negative one 0 s;
    // one beyond a 64-bit nanosecond count that count.
    static double clampedRetryAfter(std::optional<double> seconds);
};

} // namespace orvel
