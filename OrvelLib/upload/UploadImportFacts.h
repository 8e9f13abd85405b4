#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace orvel {

// What the desktop import carries from a recording's event log ("<stem>.events.json"). Timings
// and triggers go in the event log's own form; the edit intent in the service's.
class UploadImportFacts {
public:
    // The list under "layout_timings" (objects only); empty when anything is missing.
    static std::vector<nlohmann::json> parseLayoutTimings(const std::optional<QString>& eventsURL);
    static std::vector<nlohmann::json> parseZoomTimings(const nlohmann::json& eventLog);
    static std::vector<nlohmann::json> parseZoomTriggers(const nlohmann::json& eventLog);
    // The service's edit intent, or nothing when the log records no edit.
    static std::optional<nlohmann::json> parseEditIntent(const std::optional<QString>& eventsURL);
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
