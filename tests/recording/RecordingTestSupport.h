#pragma once

// Shared pieces of the recording tests: the settings of a short test recording, and the messages
// posted while a test runs.

#include "core/MessageCenter.h"
#include "core/SettingsManager.h"

#include <vector>

namespace orvel::test {

// No sound, camera, cursor effects, countdown or review window, at 720p, with the screen on or off.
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

// Messages of one type posted while it lives.
template <typename M>
struct Posted {
    std::vector<M> messages;
    MessageObservation token{MessageCenter::defaultCenter().observe<M>([this](const M& m) { messages.push_back(m); })};
};

}  // namespace orvel::test
