#pragma once

#include "telemetry/TelemetryGateEvent.h"

#include <QSizeF>
#include <QString>

#include <optional>

namespace orvel {

// The content of one time-to-ready event: which gate, how long after its anchor, and what is
// known of the recording.
struct TelemetryEventPayload {
    TelemetryGateEvent event = TelemetryGateEvent::editorReady;
    qint64 elapsedMs = 0;
    QString recordingKey;
    std::optional<QString> hashedId;
    double recordedSeconds = 0;
    QSizeF resolution;
    bool wasStreamed = false;

    // "<key>-<hashed id or na>-<seconds, one decimal>-<W>x<H>-<1 when streamed, else 0>".
    QString propertyString() const;
};

} // namespace orvel
