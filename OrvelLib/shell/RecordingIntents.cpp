/*
 * Turns the start, stop, pause-or-resume and status requests into calls on the shared recording
 * manager and settings, and words the outcome as either an error or a dialog. currentFlags takes a
 * snapshot of the recorder's state, and status, startRefusal and pauseResumeAnswer decide from
 * such a snapshot without touching the manager. Starting and stopping are coroutines that wait for
 * the manager, while pausing and asking for the status finish within the call. The fixed texts and
 * display names are plain switches over the enums.
 */
#include "shell/RecordingIntents.h"

#include "core/SettingsManager.h"
#include "recording/RecordingManager.h"

namespace orvel {

QString errorText(RecordingIntentError error)
{
    // There is no default case, so a compiler with switch warnings on can point out an enumerator
    // added without a text. A value outside the enum ends at the empty string below.
    switch (error) {
    case RecordingIntentError::alreadyRecording:
        return QStringLiteral("A recording is already in progress.");
    case RecordingIntentError::notRecording:
        return QStringLiteral("No recording is in progress.");
    case RecordingIntentError::screenPermissionRequired:
        // No system setting grants screen capture on X11: Tavimo's own permission step is the place.
        return QStringLiteral("Screen Recording permission is required. Open Tavimo to grant it.");
    case RecordingIntentError::blockedByStorage:
        return QStringLiteral("There isn't enough free disk space to start recording. Free up space, or change "
                              "your storage limit in Tavimo's settings.");
    case RecordingIntentError::startFailed:
        return QStringLiteral("The recording couldn't start. Open Tavimo for details.");
    }
    return {};
}

QString intentTitle(RecordingIntentKind intent)
{
    switch (intent) {
    case RecordingIntentKind::start: return QStringLiteral("Start Recording");
    case RecordingIntentKind::stop: return QStringLiteral("Stop Recording");
    case RecordingIntentKind::pauseResume: return QStringLiteral("Pause or Resume Recording");
    case RecordingIntentKind::status: return QStringLiteral("Get Recording Status");
    }
    return {};
}

QString intentDescription(RecordingIntentKind intent)
{
    switch (intent) {
    case RecordingIntentKind::start:
        return QStringLiteral("Starts a new recording. Optionally choose what to record; otherwise the current screen "
                              "and camera toggles are used.");
    case RecordingIntentKind::stop:
        return QStringLiteral("Stops the current recording. If a start countdown is underway, cancels it instead.");
    case RecordingIntentKind::pauseResume:
        return QStringLiteral("Pauses the current recording, or resumes it if paused.");
    case RecordingIntentKind::status:
        return QStringLiteral("Returns the current recording state: idle, starting, recording, paused, or stopping.");
    }
    return {};
}

// For showing only: "Screen Only" is not the raw value callers pass, which is "screenOnly".
QString displayName(RecordingModeAppEnum mode)
{
    switch (mode) {
    case RecordingModeAppEnum::screenAndCamera: return QStringLiteral("Screen and Camera");
    case RecordingModeAppEnum::screenOnly: return QStringLiteral("Screen Only");
    case RecordingModeAppEnum::cameraOnly: return QStringLiteral("Camera Only");
    case RecordingModeAppEnum::audioOnly: return QStringLiteral("Audio Only");
    }
    return {};
}

QString displayName(CanvasAspectRatioAppEnum ratio)
{
    switch (ratio) {
    case CanvasAspectRatioAppEnum::wide16x9: return QStringLiteral("16:9");
    case CanvasAspectRatioAppEnum::tall9x16: return QStringLiteral("9:16");
    case CanvasAspectRatioAppEnum::square1x1: return QStringLiteral("1:1");
    }
    return {};
}

QString displayName(RecordingIntentStatus status)
{
    switch (status) {
    case RecordingIntentStatus::idle: return QStringLiteral("Idle");
    case RecordingIntentStatus::starting: return QStringLiteral("Starting");
    case RecordingIntentStatus::recording: return QStringLiteral("Recording");
    case RecordingIntentStatus::paused: return QStringLiteral("Paused");
    case RecordingIntentStatus::stopping: return QStringLiteral("Stopping");
    }
    return {};
}

QString recordingModeTypeName() { return QStringLiteral("Recording Mode"); }
QString aspectRatioTypeName() { return QStringLiteral("Aspect Ratio"); }
QString recordingStatusTypeName() { return QStringLiteral("Recording Status"); }

// audioOnly is false here and in cameraOn, so choosing it turns both pictures off.
bool RecordingIntents::screenOn(RecordingModeAppEnum mode)
{
    return mode == RecordingModeAppEnum::screenAndCamera || mode == RecordingModeAppEnum::screenOnly;
}

bool RecordingIntents::cameraOn(RecordingModeAppEnum mode)
{
    return mode == RecordingModeAppEnum::screenAndCamera || mode == RecordingModeAppEnum::cameraOnly;
}

RecordingIntentFlags RecordingIntents::currentFlags()
{
    const RecordingManager& m = RecordingManager::shared();
    // A start in its first steps is starting too: a second start is refused, a stop cancels it.
    return {m.isRecording(), m.isRecordingStarting() || m.isStartPending(), m.isRecordingStopping(), m.isPaused(),
            m.isUnpauseCountdownActive()};
}

RecordingIntentResult RecordingIntents::status(const RecordingIntentFlags& f)
{
    // The order decides which state wins when several flags are set. Stopping comes first, so a
    // paused recording that is being stopped answers stopping.
    if (f.isRecordingStopping)
        return {std::nullopt, QStringLiteral("Recording is stopping."), RecordingIntentStatus::stopping};
    // Must come before the plain isRecording test: a paused recording has both flags set and would
    // otherwise answer recording.
    if (f.isRecording && f.isPaused)
        return {std::nullopt, QStringLiteral("Recording is paused."), RecordingIntentStatus::paused};
    if (f.isRecording)
        return {std::nullopt, QStringLiteral("Recording is in progress."), RecordingIntentStatus::recording};
    // Reached only when nothing is recording yet, so a starting flag still set beside isRecording
    // doesn't hide the recording.
    if (f.isRecordingStarting)
        return {std::nullopt, QStringLiteral("A recording is starting."), RecordingIntentStatus::starting};
    return {std::nullopt, QStringLiteral("Not recording."), RecordingIntentStatus::idle};
}

std::optional<RecordingIntentError> RecordingIntents::startRefusal(const RecordingIntentFlags& f, bool screenWanted,
                                                                  bool screenAllowed)
{
    // Tested before the permission, so a busy recorder is reported as busy even when the screen
    // isn't allowed.
    if (f.isRecording || f.isRecordingStarting)
        return RecordingIntentError::alreadyRecording;
    // A mode without the screen passes whatever the permission: cameraOnly gives screenWanted
    // false.
    if (screenWanted && !screenAllowed)
        return RecordingIntentError::screenPermissionRequired;
    return std::nullopt;
}

RecordingIntentResult RecordingIntents::pauseResumeAnswer(const RecordingIntentFlags& f)
{
    // A recording on its way to a stop can't be paused any more and gets the same refusal as no
    // recording at all.
    if (!f.isRecording || f.isRecordingStopping)
        return {RecordingIntentError::notRecording, {}, std::nullopt};
    // Tested before isPaused, because a toggle during the countdown calls the resume off; the
    // isPaused answer would announce the opposite.
    if (f.isUnpauseCountdownActive)
        return {std::nullopt, QStringLiteral("Resume countdown cancelled \u2014 the recording is still paused."), std::nullopt};
    if (f.isPaused)
        return {std::nullopt, QStringLiteral("Resuming recording."), std::nullopt};
    return {std::nullopt, QStringLiteral("Recording paused."), std::nullopt};
}

QCoro::Task<RecordingIntentResult> RecordingIntents::startRecording(std::optional<RecordingModeAppEnum> mode,
                                                                    std::optional<CanvasAspectRatioAppEnum> aspectRatio)
{
    SettingsManager& settings = SettingsManager::shared();
    // Without a mode the current screen toggle decides, since that is what the recording will use.
    const bool screenWanted = mode ? screenOn(*mode) : settings.screenEnabled();
    // X11 lets every client read the screen: there is no permission to preflight.
    constexpr bool screenAllowed = true;
    // The refusal comes before any setting is written, so a refused start leaves the user's
    // choices as they were.
    if (const auto refusal = startRefusal(currentFlags(), screenWanted, screenAllowed))
        co_return RecordingIntentResult{refusal, {}, std::nullopt};
    if (aspectRatio) {
        // Nothing here puts the old ratio back after the recording: the choice stays in the
        // settings.
        switch (*aspectRatio) {
        case CanvasAspectRatioAppEnum::wide16x9:
            settings.setCanvasAspectRatio(CanvasAspectRatio::wide16x9);
            break;
        case CanvasAspectRatioAppEnum::tall9x16:
            settings.setCanvasAspectRatio(CanvasAspectRatio::tall9x16);
            break;
        case CanvasAspectRatioAppEnum::square1x1:
            settings.setCanvasAspectRatio(CanvasAspectRatio::square1x1);
            break;
        }
    }
    if (mode) {
        // The manager's start takes no arguments, so the settings carry the choice to it and must
        // be written before the call. Both toggles are set each time: cameraOnly turns the screen
        // off and the camera on, whatever they were.
        settings.setScreenEnabled(screenOn(*mode));
        settings.setCameraOverlayEnabled(cameraOn(*mode));
    }
    RecordingManager& manager = RecordingManager::shared();
    co_await manager.startRecording();
    // The await ending doesn't tell success, so the state is read afresh. A start still under way
    // counts as started, which means a caller may get the success answer before isRecording is
    // true.
    if (!manager.isRecording() && !manager.isRecordingStarting()) {
        // The general error stands unless the manager names one of the two failures that have
        // their own text; other failures, or none recorded, keep startFailed.
        RecordingIntentError error = RecordingIntentError::startFailed;
        if (const auto failure = manager.lastStartFailure()) {
            if (*failure == RecordingStartFailure::blockedByStorage)
                error = RecordingIntentError::blockedByStorage;
            else if (*failure == RecordingStartFailure::screenPermissionBroken)
                error = RecordingIntentError::screenPermissionRequired;
        }
        co_return RecordingIntentResult{error, {}, std::nullopt};
    }
    co_return RecordingIntentResult{std::nullopt, QStringLiteral("Recording started."), std::nullopt};
}

QCoro::Task<RecordingIntentResult> RecordingIntents::stopRecording()
{
    RecordingManager& manager = RecordingManager::shared();
    // Answered as a success, not an error, and without asking the manager to stop a second time.
    if (manager.isRecordingStopping())
        co_return RecordingIntentResult{std::nullopt, QStringLiteral("The recording is already stopping."), std::nullopt};
    if (manager.isRecording()) {
        // The answer waits until the manager's stop has finished.
        co_await manager.stopRecording();
        co_return RecordingIntentResult{std::nullopt, QStringLiteral("Recording stopped."), std::nullopt};
    }
    // Nothing is recording yet, so the pending start is cancelled instead of stopped.
    if (manager.isStartPending()) {
        manager.cancelPendingStart();
        co_return RecordingIntentResult{std::nullopt, QStringLiteral("Recording countdown cancelled."), std::nullopt};
    }
    co_return RecordingIntentResult{RecordingIntentError::notRecording, {}, std::nullopt};
}

RecordingIntentResult RecordingIntents::pauseResumeRecording()
{
    // The answer is taken before the toggle, because the toggle changes the flags it is worded
    // from: a paused recording must answer "Resuming recording.", while flags read afterwards
    // could give "Recording paused."
    const RecordingIntentResult answer = pauseResumeAnswer(currentFlags());
    // On a refusal the manager is left alone.
    if (answer.ok())
        RecordingManager::shared().togglePause();
    return answer;
}

RecordingIntentResult RecordingIntents::recordingStatus()
{
    return status(currentFlags());
}

} // namespace orvel
