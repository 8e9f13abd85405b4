/*
 * Packs what is known of a recording into the one property text of its event.
 */
#include "telemetry/TelemetryEventPayload.h"

#include "telemetry/TelemetryService.h"

#include <QStringList>

namespace orvel {

QString TelemetryEventPayload::propertyString() const
{
    // For key "ab12", no id, 12.34 s, 1920x1080 and no streaming: "ab12-na-12.3-1920x1080-0".
    return QStringList{recordingKey, hashedId.value_or(QStringLiteral("na")), QString::asprintf("%.1f", recordedSeconds),
                       TelemetryService::resolutionText(resolution.width(), resolution.height()),
                       wasStreamed ? QStringLiteral("1") : QStringLiteral("0")}
        .join(QLatin1Char('-'));
}

} // namespace orvel
