#pragma once

#include <QString>

#include <array>
#include <optional>

namespace orvel {

// Why a failed upload needs the user before it can go again.
enum class UploadBlockedReason { destinationGone, signedOut, localFileMissing, resumeExpired };

inline constexpr std::array<UploadBlockedReason, 4> allUploadBlockedReasons{
    UploadBlockedReason::destinationGone, UploadBlockedReason::signedOut, UploadBlockedReason::localFileMissing,
    UploadBlockedReason::resumeExpired};

QString rawValue(UploadBlockedReason reason);
std::optional<UploadBlockedReason> uploadBlockedReasonFromRaw(const QString& raw);
// The failed task's message for the reason.
QString userText(UploadBlockedReason reason);

} // namespace orvel
