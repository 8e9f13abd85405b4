#pragma once

#include "core/RecordingMode.h"
#include "telemetry/MachineIdentity.h"

#include <QSizeF>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace orvel {

// The quality figures of one finished recording, filled by the recording session at stop.
struct RecordingQualityReport {
    qint64 framesWritten = 0;
    qint64 droppedTicks = 0;
    double targetFrameRate = 30;
    double recordedSeconds = 0;
    bool stalled = false;
    RecordingMode mode = RecordingMode::screenOnly;
    std::optional<QSizeF> captureSize;
    QSizeF canvasSize;
    QString cursorGate;  // "display", "window" or "off"
    bool wasStreamed = false;
    std::optional<qint64> screenFeedFrames;
    std::optional<qint64> alphaFeedFrames;
    std::optional<qint64> cameraFeedFrames;
    // Frames a feed lost because it was behind (the composite is served first).
    std::optional<qint64> screenFeedDroppedFrames;
    std::optional<qint64> alphaFeedDroppedFrames;
    std::optional<qint64> cameraFeedDroppedFrames;
    MachineIdentity machine;

    bool operator==(const RecordingQualityReport&) const = default;

    // The object written under "recording_quality" in the recording's "events.json".
    nlohmann::json jsonObject() const;
};

// The recording-quality telemetry event's property.
struct RecordingQualityEventPayload {
    QString recordingKey;
    RecordingQualityReport report;

    QString propertyString() const;
};

} // namespace orvel
