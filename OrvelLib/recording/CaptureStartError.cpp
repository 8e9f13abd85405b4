#include "recording/CaptureStartError.h"

namespace orvel {

QString errorDescription(RecordingError error)
{
    switch (error) {
    case RecordingError::noDisplaysAvailable:
        return QStringLiteral("No displays available for recording");
    case RecordingError::screenPermissionBroken:
        return QStringLiteral("Screen capture isn't available on this display");
    case RecordingError::screenCaptureUnavailable:
        return QStringLiteral("Couldn't access the screen");
    case RecordingError::streamFailed:
        return QStringLiteral("The screen capture could not start");
    }
    return {};
}

QString CaptureStartError::description() const
{
    return reason.isEmpty() ? errorDescription(kind) : reason;
}

std::optional<RecordingStartFailure> CaptureStartError::startFailure() const
{
    switch (kind) {
    case RecordingError::screenPermissionBroken:
        return RecordingStartFailure::screenPermissionBroken;
    case RecordingError::noDisplaysAvailable:
    case RecordingError::screenCaptureUnavailable:
        return RecordingStartFailure::screenCaptureFailed;
    case RecordingError::streamFailed:
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace orvel
