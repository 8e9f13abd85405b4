#pragma once

#include "core/CanvasAspectRatio.h"
#include "core/CountdownDuration.h"
#include "core/RecordingQuality.h"
#include "core/StageBackground.h"

#include <QString>

#include <functional>
#include <optional>

namespace orvel {

class SettingsManager;

// The settings a recording runs with, read once when it starts (and again when it restarts), so
// a change in the settings window mid-recording does not reach the running recording's set-up.
// Devices that are no longer present are resolved to the system default when it is taken.
struct RecordingSettingsSnapshot {
    bool includeAudio = true;
    bool includeMicrophone = false;
    std::optional<QString> microphoneDeviceID;  // nothing: the system default
    bool automaticLevelControl = true;
    RecordingQuality quality = RecordingQuality::hd1080;
    CanvasAspectRatio canvasRatio = CanvasAspectRatio::wide16x9;
    bool cameraOverlayEnabled = false;
    std::optional<QString> cameraID;  // nothing: the first camera
    bool cursorEffectsEnabled = false;
    bool drawingAnnotationsEnabled = false;
    bool screenEnabled = true;
    bool transcriptionEnabled = true;
    QString transcriptionLocale;
    StageBackground stageBackground = StageBackground::defaultBackground();
    CountdownDuration countdown = CountdownDuration::off;
    bool countdownSound = true;

    // Which stored device ids are present now (the device lists are asked only when a stored id
    // needs checking).
    struct DevicePresence {
        std::function<bool(const QString&)> microphone;
        std::function<bool(const QString&)> camera;
    };
    static DevicePresence presentDevices();

    static RecordingSettingsSnapshot take(const SettingsManager& settings,
                                          const DevicePresence& devices = presentDevices());
};

}  // namespace orvel
