#pragma once

#include "core/OverlayAnchor.h"
#include "capture/ContentInfo.h"
#include "recording/RecordingSettingsSnapshot.h"
#include "recording/TransitionAnimator.h"

#include <QSize>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace orvel {

struct RecordingEventLog;

// What a recording writes into its event log about itself: the set-up facts (sources, content
// type and placement, camera bubble geometry, gradient colours) and the layout events. Works from
// plain values so the session decides only when to write, not what.
class RecordingEventFacts {
public:
    // The recording as it starts.
    struct Setup {
        RecordingSettingsSnapshot settings;
        bool screenActive = true;
        bool systemAudioLost = false;  // the stream gave up its system audio
        std::optional<ContentInfo> content;
        QSize video;
        QSize capture;
    };
    // Device names come from the camera and microphone lists, the gradient from the settings.
    static void writeSetup(RecordingEventLog& log, const Setup& setup);

    // The layout now: screen and camera slots by the present state. Without a live layout the
    // camera sits at the origin at its relative size, narrowed on a portrait canvas.
    static TransitionAnimator::LayoutState layoutState(bool screenActive, bool cameraShown,
                                                       const std::optional<TransitionAnimator::LayoutState>& live,
                                                       QSize video);
    // Appends one layout event at time; a transition when easing is given.
    static void appendLayoutEvent(RecordingEventLog& log, double time, const TransitionAnimator::LayoutState& layout,
                                  OverlayAnchor anchor, std::optional<double> transitionDuration,
                                  std::optional<QString> easing, bool unframed);
    // What the event log says of the recording's layouts so far, under its own keys: the layout
    // events, the canvas size, the bubble's corner radius, shadow and picture-in-picture place, the
    // stage background.
    static nlohmann::json layoutFacts(const RecordingEventLog& log);
    // A hole in the recorded sound, at a recording time and of a length in seconds: a media event
    // ("microphone_gap" or "system_audio_gap") when there is a log, and a production-log line that
    // says how long and why (cause, may be empty).
    static void appendAudioGap(RecordingEventLog* log, bool microphone, double at, double length, const QString& cause);
};

}  // namespace orvel
