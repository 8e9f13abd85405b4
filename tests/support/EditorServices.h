#pragma once

// The editor's services answered in the test, with no network, queue or account: nothing is
// uploaded, nobody is signed in, no waveform loads. Tests override what they exercise.

#include "editor/RecordingEditorState.h"

#include <functional>
#include <optional>

namespace orvel::test {

inline RecordingEditorState::Services offlineEditorServices()
{
    RecordingEditorState::Services s;
    s.uploadTask = [](const QString&) { return std::optional<UploadTask>(); };
    s.remoteHashedId = [](const QString&) { return std::optional<QString>(); };
    s.isAuthenticated = [] { return false; };
    s.autoUploadEnabled = [] { return false; };
    s.lastStageBackground = [] { return std::optional<StageBackground>(); };
    s.markEditApplyStarted = [](const QString&) {};
    s.trackEditBreakdown = [](const QString&, const std::optional<QString>&, const EditApplyBreakdown&) {};
    s.restoreCompositeFromRaw = [](const QString&) {};
    s.loadWaveform = [](const QString&, std::function<void(std::optional<Waveform>)> done) { done(std::nullopt); };
    return s;
}

} // namespace orvel::test
