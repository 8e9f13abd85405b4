#pragma once

#include "export/ExportClock.h"
#include "export/ExportResult.h"
#include "render/CursorReplay.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace orvel {

// Static export operations on a recording's files; no instances, no stored state.
class RecordingExportService {
public:
    RecordingExportService() = delete;

    // ---- Companion file names ----------------------------------------------------------------

    // The path without its last extension.
    static QString plainStem(const QString& path);
    // The plain stem, less a further ".raw": the same for "<stem>.mp4" and "<stem>.raw.mp4".
    static QString recordingStem(const QString& path);
    // "<recording stem>.screen-source.mp4" / "<recording stem>.camera-source.mp4"; whether or not
    // they exist.
    static QString screenSourceURL(const QString& path);
    static QString cameraSourceURL(const QString& path);

    // ---- Progressive remux -------------------------------------------------------------------

    // Copies the file, without re-encoding, into "<plain stem>.progressive.mp4" with its movie
    // header first, replacing an earlier one; returns the new file's path, which the caller then
    // owns. The file itself is left as it is. A failed remux leaves no output. A remux that makes
    // no progress for 30 s on the clock is cancelled and fails with "Export stalled and was
    // cancelled" as its message. Main thread.
    static QCoro::Task<ExportResult<QString>> remuxToProgressive(QString path);
    static QCoro::Task<ExportResult<QString>> remuxToProgressive(QString path, std::shared_ptr<ExportClock> clock);

    static constexpr double stallThreshold = 30.0;

    // ---- Cursor replay ---------------------------------------------------------------------

    struct CursorReplayResolution {
        enum class Kind { ready, ungated, blocked };
        Kind kind = Kind::ungated;
        std::optional<CursorReplay> replay;  // with ready
    };

    // Whether a re-render must draw the recorded cursor (ready: and can; blocked: cannot, its
    // track or glyph is missing) or need not (ungated). events: the parsed event log, or null.
    static CursorReplayResolution resolveCursorReplay(const nlohmann::json& events, const QString& compositePath);

    // True only for a display recording without an alpha screen feed that needs no cursor replay:
    // its uploaded screen feed can stand in as the re-render source. An unreadable event log: false.
    static bool isCursorReplayUngated(const QString& compositePath, const std::optional<QString>& eventsPath);

    // Whether the event log reads as a JSON object recording a camera overlay region.
    static bool hasCameraOverlay(const std::optional<QString>& eventsPath);
};

} // namespace orvel
