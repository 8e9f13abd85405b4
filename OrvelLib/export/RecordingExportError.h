#pragma once

#include <QString>

namespace orvel {

// Why an export operation gave no result, with its fixed user-facing text.
struct RecordingExportError {
    enum class Kind { exportFailed, exportCancelled, invalidTimeRange, exportStalled };

    Kind kind = Kind::exportFailed;
    QString message;  // what failed, for exportFailed

    static RecordingExportError exportFailed(QString message) { return {Kind::exportFailed, std::move(message)}; }
    static RecordingExportError exportCancelled() { return {Kind::exportCancelled, QString()}; }
    static RecordingExportError invalidTimeRange() { return {Kind::invalidTimeRange, QString()}; }
    static RecordingExportError exportStalled() { return {Kind::exportStalled, QString()}; }

    // "Export failed: <message>", "Export was cancelled", "Invalid time range",
    // "Export stalled and was cancelled".
    QString text() const;

    bool operator==(const RecordingExportError&) const = default;
};

} // namespace orvel
