#pragma once

// The app-wide messages. Each is a plain value; post with
// MessageCenter::defaultCenter().post(RecordingDidStop{...}) and observe by type.
// File locations are absolute paths.

#include "core/FullscreenRecoveryTrigger.h"
#include "core/StorageWarning.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace orvel {

struct RecordingWillStart {};
struct RecordingDidStart { QString outputURL; };
struct RecordingDidStop { std::optional<QString> outputURL; bool wasCancelled = false; };
struct RecordingBlockedByStorage { StorageWarning warning; };
struct RecordingBlockedByPermission { bool previouslyGranted = false; };
struct RecordingStartCaptureFailed { QString reason; };
struct RecordingWasRenamed { QString recordingURL; };
struct RecordingDidAutoDelete { QString fileURL; };
struct RecordingRestoreDidComplete { QString recordingURL; };
// A restore that did not happen: the recording is as it was, and `reason` says why for the user.
struct RecordingRestoreDidFail { QString recordingURL; QString reason; };
struct CountdownDidComplete {};
struct ScreenToggleDidChange { bool isScreenActive = false; };
struct ScreenContentUnavailable { int64_t consecutiveBlankFrames = 0; int64_t totalBlankFrames = 0; };
struct ScreenContentResumed {};
struct VideoEncoderStallDetected {
    int64_t consecutiveDroppedTicks = 0;
    int64_t totalDroppedTicks = 0;
    int64_t framesWritten = 0;
};
struct FullscreenRecoverySucceeded {
    FullscreenRecoveryTrigger trigger = FullscreenRecoveryTrigger::enterFullscreen;
    uint32_t oldWindowID = 0;
    uint32_t newWindowID = 0;
};
struct FullscreenRecoveryFailed { FullscreenRecoveryTrigger trigger = FullscreenRecoveryTrigger::enterFullscreen; QString reason; };
struct MicSilenceDetected {};
struct MicSilenceResolved {};
struct MicDeviceChanged { QString deviceName; };
struct CameraDeviceChanged { QString deviceName; };
struct UploadDidComplete { QString hashedId; std::optional<QString> accountURL; };
struct UploadDidFail { QString error; QUuid taskId; };
// A local edit was not applied: `reason` in plain words, and whether the recording is as it was.
struct EditDidFail { QString reason; QUuid taskId; QString recordingURL; bool recordingUnchanged = true; };
struct DrawingStrokesDidClear {};
struct HotkeySettingsDidChange {};
struct HotkeyRecordingDidStart {};
struct HotkeyRecordingDidStop {};
struct OnboardingDidComplete {};
struct SettingsWindowDidClose {};
struct RecordingsWindowDidClose {};
struct CameraOverlayConfigWindowDidClose {};
struct CameraOverlayConfigWindowDidHide {};
struct MenuBarIconOcclusionDidChange { bool isOccluded = false; };

} // namespace orvel
