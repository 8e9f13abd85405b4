/*
 * Turns a failed capture set-up into text for the user and into the coarser failure value that the
 * start reports.
 */
#include "recording/CaptureStartError.h"

namespace orvel {

QString errorDescription(RecordingError error)
{
    switch (error) {
    case RecordingError::noDisplaysAvailable:
        return QStringLiteral("No displays available for recording");
    case RecordingError::screenPermissionBroken:
        return QStringLiteral("Screen Recording permission is missing or needs repair");
    case RecordingError::screenCaptureUnavailable:
        return QStringLiteral("Couldn't access the screen");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

QString CaptureStartError::description() const
{
    // With neither a reason nor a kind, the result is an empty string.
    return reason.isEmpty() && kind ? errorDescription(*kind) : reason;
}

std::optional<RecordingStartFailure> CaptureStartError::startFailure() const
{
    if (!kind)
        return std::nullopt;
    switch (*kind) {
    case RecordingError::screenPermissionBroken:
        return RecordingStartFailure::screenPermissionBroken;
    // Two kinds share one failure value, so what tells them apart survives only in description().
    case RecordingError::noDisplaysAvailable:
    case RecordingError::screenCaptureUnavailable:
        return RecordingStartFailure::screenCaptureFailed;
    }
    return std::nullopt;
}

}  // namespace orvel
