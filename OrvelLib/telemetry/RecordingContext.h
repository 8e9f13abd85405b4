#pragma once

#include "telemetry/TelemetryGateEvent.h"

#include <QSizeF>

#include <chrono>
#include <optional>
#include <set>

namespace orvel {

// What the time-to-ready reports need to know of one stopped recording, kept by the telemetry
// service under the recording's composite URL. The session stores it when a recording stops.
struct RecordingContext {
    std::chrono::steady_clock::time_point stopAnchor;  // when the user's stop was handled
    double recordedSeconds = 0;
    QSizeF resolution{0, 0};  // the output size; zero without one (not QSizeF(), which is -1 x -1)
    bool wasStreamed = false;  // a streaming upload was attached to the recording
    std::optional<std::chrono::steady_clock::time_point> applyAnchor;
    std::set<TelemetryGateEvent> firedGates;
};

} // namespace orvel
