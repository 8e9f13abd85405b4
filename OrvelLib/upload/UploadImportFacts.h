#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace orvel {

// What the desktop import carries from a recording's event log ("<stem>.events.json"), turned
// from the recorder's form into the service's: times in whole milliseconds, flat keys. Nothing
// here fails: a missing or ill-typed piece gives an empty list, a left-out key or its default.
class UploadImportFacts {
public:
    // The "layout_timings" list in the service's form; empty when the file can't be read, is no
    // object, or the list is missing or holds anything but objects.
    static std::vector<nlohmann::json> importLayoutTimings(const std::optional<QString>& eventsURL);
    // "zoom_timings" and "zoom_triggers" of a parsed event log, likewise.
    static std::vector<nlohmann::json> importZoomTimings(const nlohmann::json& eventLog);
    static std::vector<nlohmann::json> importZoomTriggers(const nlohmann::json& eventLog);
    // The recorder's trigger kind as the service names it ("leftClick" -> "left_click"); any
    // other text is kept.
    static QString importTriggerKind(const QString& kind);
    // The service's edit intent, or nothing when the log records no edit.
    static std::optional<nlohmann::json> importEditIntent(const std::optional<QString>& eventsURL);
    // The parsed top-level object, or nothing.
    static std::optional<nlohmann::json> readEventLog(const std::optional<QString>& eventsURL);

    struct Customizations {
        std::optional<QString> canvasRatio;
        std::optional<nlohmann::json> stageBackground;
    };
    static Customizations readImportFacts(const std::optional<QString>& eventsURL);
    // "layout_type" of the first layout timing when it is text, else "PRIMARY".
    static QString layoutName(const std::vector<nlohmann::json>& layoutTimings);
};

} // namespace orvel
