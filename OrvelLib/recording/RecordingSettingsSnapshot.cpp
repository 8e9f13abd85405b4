/*
 * Copies the settings a recording needs into one plain value and checks the two stored device ids
 * on the way. The checks come in as functions, so a caller of take can put its own in place of the
 * real device lists that presentDevices asks. An id that fails its check is left unset, without an
 * error.
 */
#include "recording/RecordingSettingsSnapshot.h"

#include "audio/AudioDeviceManager.h"
#include "camera/CameraDeviceManager.h"
#include "core/SettingsManager.h"

namespace orvel {

RecordingSettingsSnapshot::DevicePresence RecordingSettingsSnapshot::presentDevices()
{
    DevicePresence devices;
    // The list is built on each call, so the answer reflects the inputs at that moment.
    devices.microphone = [](const QString& id) {
        for (const AudioInputDevice& device : AudioDeviceManager::buildList())
            if (device.id == id)
                return true;
        return false;
    };
    devices.camera = [](const QString& id) {
        CameraDeviceManager& cameras = CameraDeviceManager::shared();
        // Refreshed before reading, or a camera unplugged since the last refresh could still be
        // found.
        cameras.refreshDevicesSync();
        for (const VideoInputDevice& device : cameras.availableDevices())
            if (device.id == id)
                return true;
        return false;
    };
    return devices;
}

RecordingSettingsSnapshot RecordingSettingsSnapshot::take(const SettingsManager& settings,
                                                          const DevicePresence& devices)
{
    RecordingSettingsSnapshot s;
    s.includeAudio = settings.includeAudio();
    s.includeMicrophone = settings.includeMicrophone();
    const std::optional<QString> microphone = settings.selectedMicrophoneID();
    // The order matters: the device list is built only for an id that is stored and is not the
    // system default marker. The marker and the id of an unplugged microphone both end up as no
    // id.
    if (microphone && *microphone != QLatin1String(AudioInputDevice::systemDefaultID) && devices.microphone(*microphone))
        s.microphoneDeviceID = microphone;
    s.automaticLevelControl = settings.automaticLevelControl();
    s.quality = settings.recordingQuality();
    s.canvasRatio = settings.canvasAspectRatio();
    s.cameraOverlayEnabled = settings.cameraOverlayEnabled();
    const std::optional<QString> camera = settings.selectedCameraID();
    if (camera && devices.camera(*camera))
        s.cameraID = camera;
    s.cursorEffectsEnabled = settings.cursorEffectsEnabled();
    s.drawingAnnotationsEnabled = settings.drawingAnnotationsEnabled();
    s.screenEnabled = settings.screenEnabled();
    s.transcriptionEnabled = settings.transcriptionEnabled();
    // Transcription has no locale of its own here; it follows the teleprompter's.
    s.transcriptionLocale = settings.teleprompterSpeechLocale();
    s.stageBackground = settings.lastStageBackground();
    s.countdown = settings.countdownDuration();
    s.countdownSound = settings.countdownSoundEnabled();
    return s;
}

}  // namespace orvel
