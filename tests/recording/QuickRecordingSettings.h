#pragma once

// The settings of a short test recording: no sound, camera, cursor effects, countdown or review
// window, at 720p, with the screen on or off.

#include "core/SettingsManager.h"

namespace orvel::test {

inline void quickRecordingSettings(bool screenEnabled)
{
    SettingsManager& s = SettingsManager::shared();
    s.setScreenEnabled(screenEnabled);
    s.setIncludeMicrophone(false);
    s.setIncludeAudio(false);
    s.setCameraOverlayEnabled(false);
    s.setCursorEffectsEnabled(false);
    s.setShowTrimAfterRecording(false);
    s.setCountdownDuration(CountdownDuration::off);
    s.setCountdownSoundEnabled(false);
    s.setRecordingQuality(RecordingQuality::hd720);
}

}  // namespace orvel::test
