/*
 * Maps each gate to its wire label and back, and says which anchor its time is measured from. The
 * switch in rawValue() is the one source of labels, and the reverse lookup compares against it.
 */
#include "telemetry/TelemetryGateEvent.h"

namespace orvel {

namespace {

// telemetryGateEvent() searches this list, so a gate left out of it would have a label but never
// be found by it.
constexpr TelemetryGateEvent allGates[] = {TelemetryGateEvent::editorReady, TelemetryGateEvent::linkReady,
                                           TelemetryGateEvent::uploadStarted, TelemetryGateEvent::editsApplied,
                                           TelemetryGateEvent::editUploadStarted};

} // namespace

QString rawValue(TelemetryGateEvent gate)
{
    switch (gate) {
    case TelemetryGateEvent::editorReady: return QStringLiteral("editor_ready");
    case TelemetryGateEvent::linkReady: return QStringLiteral("link_ready");
    case TelemetryGateEvent::uploadStarted: return QStringLiteral("upload_started");
    case TelemetryGateEvent::editsApplied: return QStringLiteral("edits_applied");
    case TelemetryGateEvent::editUploadStarted: return QStringLiteral("edit_upload_started");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

std::optional<TelemetryGateEvent> telemetryGateEvent(const QString& raw)
{
    for (const TelemetryGateEvent gate : allGates)
        if (rawValue(gate) == raw)
            return gate;
    return std::nullopt;
}

bool isAnchoredToStop(TelemetryGateEvent gate)
{
    return gate == TelemetryGateEvent::editorReady || gate == TelemetryGateEvent::linkReady
        || gate == TelemetryGateEvent::uploadStarted;
}

} // namespace orvel
