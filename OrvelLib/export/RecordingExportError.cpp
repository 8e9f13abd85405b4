/*
 * Turns an export error's kind into its text; only exportFailed adds the stored message.
 */
#include "export/RecordingExportError.h"

namespace orvel {

QString RecordingExportError::text() const
{
    switch (kind) {
    case Kind::exportFailed:
        return QStringLiteral("Export failed: ") + message;
    case Kind::exportCancelled:
        return QStringLiteral("Export was cancelled");
    case Kind::invalidTimeRange:
        return QStringLiteral("Invalid time range");
    case Kind::exportStalled:
        return QStringLiteral("Export stalled and was cancelled");
    }
    // Reached only if kind holds a value outside the enum.
    return QString();
}

} // namespace orvel
