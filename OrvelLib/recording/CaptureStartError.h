#pragma once

#include <QString>

#include <optional>

namespace orvel {

// Why the last start failed.
enum class RecordingStartFailure { blockedByStorage, screenPermissionBroken, screenCaptureFailed };

// Errors of the screen-capture set-up, each with its fixed user-facing text.
enum class RecordingError { noDisplaysAvailable, screenPermissionBroken, screenCaptureUnavailable };
QString errorDescription(RecordingError error);

// Why the capture of a recording could not be set up or started: the kind, and what the picker or
// the capture stream said about it, when it said anything. A stream that failed after its content
// was found has no kind: its own error passes through as the reason.
struct CaptureStartError {
    std::optional<RecordingError> kind;
    QString reason;

    // The reason when there is one, else the kind's fixed text.
    QString description() const;
    // What the start reports as its failure; none for a stream's own error (the start then
    // reports only its description).
    std::optional<RecordingStartFailure> startFailure() const;
    friend bool operator==(const CaptureStartError&, const CaptureStartError&) = default;
};

}  // namespace orvel
