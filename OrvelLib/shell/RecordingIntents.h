/*
 * Declares the vocabulary and the entry points of the recording intents: the choices a caller can
 * make, the answer it gets and the class that carries the request out. The RawValues tables give
 * the choices and the states their text form, which the bus service uses to read arguments and to
 * answer the status. A request is checked against RecordingIntentFlags, goes to the recording
 * manager when it is accepted, and ends in a RecordingIntentResult.
 */
#pragma once

#include "core/RawValueEnum.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvel {

// Each mode stands for a pair of switches, screen and camera, which screenOn and cameraOn read
// out; audioOnly is both off.
enum class RecordingModeAppEnum { screenAndCamera, screenOnly, cameraOnly, audioOnly };
enum class CanvasAspectRatioAppEnum { wide16x9, tall9x16, square1x1 };
enum class RecordingIntentStatus { idle, starting, recording, paused, stopping };
enum class RecordingIntentError { alreadyRecording, notRecording, screenPermissionRequired, blockedByStorage, startFailed };

// These strings are what callers of the bus type, and the service's "Unknown mode" message lists
// them by hand, so the two must change together.
template <> struct RawValues<RecordingModeAppEnum> {
    // The array's length is deduced from its rows, so a new enumerator needs a row here but no
    // count.
    static constexpr std::array table {
        RawValue<RecordingModeAppEnum> { RecordingModeAppEnum::screenAndCamera, "screenAndCamera" },
        RawValue<RecordingModeAppEnum> { RecordingModeAppEnum::screenOnly, "screenOnly" },
        RawValue<RecordingModeAppEnum> { RecordingModeAppEnum::cameraOnly, "cameraOnly" },
        RawValue<RecordingModeAppEnum> { RecordingModeAppEnum::audioOnly, "audioOnly" },
    };
};
// The service's "Unknown aspect ratio" message repeats these strings.
template <> struct RawValues<CanvasAspectRatioAppEnum> {
    static constexpr std::array table {
        RawValue<CanvasAspectRatioAppEnum> { CanvasAspectRatioAppEnum::wide16x9, "wide16x9" },
        RawValue<CanvasAspectRatioAppEnum> { CanvasAspectRatioAppEnum::tall9x16, "tall9x16" },
        RawValue<CanvasAspectRatioAppEnum> { CanvasAspectRatioAppEnum::square1x1, "square1x1" },
    };
};
// Sent as the first item of the bus's status answer, so renaming one changes what callers receive.
template <> struct RawValues<RecordingIntentStatus> {
    static constexpr std::array table {
        RawValue<RecordingIntentStatus> { RecordingIntentStatus::idle, "idle" },
        RawValue<RecordingIntentStatus> { RecordingIntentStatus::starting, "starting" },
        RawValue<RecordingIntentStatus> { RecordingIntentStatus::recording, "recording" },
        RawValue<RecordingIntentStatus> { RecordingIntentStatus::paused, "paused" },
        RawValue<RecordingIntentStatus> { RecordingIntentStatus::stopping, "stopping" },
    };
};

QString errorText(RecordingIntentError error);

// The names the intents and their values are shown with (the command line's help).
enum class RecordingIntentKind { start, stop, pauseResume, status };
QString intentTitle(RecordingIntentKind intent);
QString intentDescription(RecordingIntentKind intent);
QString displayName(RecordingModeAppEnum mode);
QString displayName(CanvasAspectRatioAppEnum ratio);
QString displayName(RecordingIntentStatus status);
QString recordingModeTypeName();
QString aspectRatioTypeName();
QString recordingStatusTypeName();

// What an intent answers: a dialog, or an error with its fixed text.
struct RecordingIntentResult {
    // Results are built by position as error, dialog, status; keep the fields in this order.
    std::optional<RecordingIntentError> error;
    QString dialog;
    // Set only by RecordingIntents::status; the other intents leave it empty.
    std::optional<RecordingIntentStatus> status;

    bool ok() const { return !error; }
    QString text() const { return error ? errorText(*error) : dialog; }
};

// The recorder's flags the intents decide on.
struct RecordingIntentFlags {
    // currentFlags fills these five by position, and as all are bool, a swapped pair would still
    // compile.
    bool isRecording = false;
    bool isRecordingStarting = false;
    bool isRecordingStopping = false;
    bool isPaused = false;
    bool isUnpauseCountdownActive = false;
};

// The four recording intents (start, stop, pause or resume, status) against the shared
// recording manager and settings. Main thread.
class RecordingIntents {
public:
    // A snapshot: it doesn't follow the manager, so take a new one after a wait.
    static RecordingIntentFlags currentFlags();

    // An empty mode or ratio keeps the current setting; a given one is written to the settings and
    // stays there.
    static QCoro::Task<RecordingIntentResult> startRecording(std::optional<RecordingModeAppEnum> mode,
                                                             std::optional<CanvasAspectRatioAppEnum> aspectRatio);
    static QCoro::Task<RecordingIntentResult> stopRecording();
    static RecordingIntentResult pauseResumeRecording();
    static RecordingIntentResult recordingStatus();

    // The pure decisions, for the flags given.
    static RecordingIntentResult status(const RecordingIntentFlags& flags);
    // An empty result means the start may go ahead.
    static std::optional<RecordingIntentError> startRefusal(const RecordingIntentFlags& flags, bool screenWanted,
                                                             bool screenAllowed);
    static RecordingIntentResult pauseResumeAnswer(const RecordingIntentFlags& flags);
    static bool screenOn(RecordingModeAppEnum mode);
    static bool cameraOn(RecordingModeAppEnum mode);
};

} // namespace orvel
