/*
 * Turns a reason into a short raw string and back, and into the text the user reads. The way back
 * has no table of its own but searches allUploadBlockedReasons through rawValue, so a new reason
 * needs a case in both switches and an entry in that array.
 */
#include "upload/UploadBlockedReason.h"

namespace orvel {

QString rawValue(UploadBlockedReason reason)
{
    switch (reason) {
    case UploadBlockedReason::destinationGone: return QStringLiteral("destination_gone");
    case UploadBlockedReason::signedOut: return QStringLiteral("signed_out");
    case UploadBlockedReason::localFileMissing: return QStringLiteral("local_file_missing");
    case UploadBlockedReason::resumeExpired: return QStringLiteral("resume_expired");
    }
    return {};
}

std::optional<UploadBlockedReason> uploadBlockedReasonFromRaw(const QString& raw)
{
    // "signed_out" fails against "destination_gone", then matches on the second pass; unknown or
    // empty text matches nothing and gives nullopt.
    for (UploadBlockedReason reason : allUploadBlockedReasons)
        if (rawValue(reason) == raw)
            return reason;
    return std::nullopt;
}

QString userText(UploadBlockedReason reason)
{
    switch (reason) {
    case UploadBlockedReason::destinationGone:
        return QStringLiteral("The upload folder is no longer available. Pick a different folder in Settings, then upload again.");
    case UploadBlockedReason::signedOut:
        return QStringLiteral("Your Tavimo connection expired. Reconnect your account in Settings, then upload again.");
    case UploadBlockedReason::localFileMissing:
        return QStringLiteral("The recording file is no longer on this computer, so it can't be uploaded.");
    case UploadBlockedReason::resumeExpired:
        return QStringLiteral("The partial upload expired. Retry to upload the recording from the start.");
    }
    return {};
}

} // namespace orvel
