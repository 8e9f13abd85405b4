#pragma once

#include <QString>

#include <optional>

namespace orvel {

// The moments after a stop at which a recording becomes useful; each is reported once per
// context ("time_to_ready").
enum class TelemetryGateEvent { editorReady, linkReady, uploadStarted, editsApplied, editUploadStarted };

// The event's label ("se_la"), such as "upload_started".
QString rawValue(TelemetryGateEvent gate);
// Exactly one of the five labels gives its gate; any other text gives none.
std::optional<TelemetryGateEvent> telemetryGateEvent(const QString& raw);
// Stop-anchored gates measure from the recording's stop, the others from the last apply.
bool isAnchoredToStop(TelemetryGateEvent gate);

} // namespace orvel
