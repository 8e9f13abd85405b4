#include "upload/UploadImportFacts.h"

#include "core/CanvasAspectRatio.h"
#include "cursor/RecordingEventLog.h"
#include "service/TavimoAPIClient.h"

#include <QUuid>

namespace orvel {

namespace {

std::vector<nlohmann::json> objectList(const nlohmann::json& log, const char* key)
{
    std::vector<nlohmann::json> list;
    if (!log.is_object() || !log.contains(key) || !log.at(key).is_array())
        return list;
    for (const auto& entry : log.at(key))
        if (entry.is_object())
            list.push_back(entry);
    return list;
}

} // namespace

std::optional<nlohmann::json> UploadImportFacts::readEventLog(const std::optional<QString>& eventsURL)
{
    if (!eventsURL)
        return std::nullopt;
    auto object = RecordingEventLog::readFileObject(*eventsURL);
    if (!object || !object->is_object())
        return std::nullopt;
    return object;
}

std::vector<nlohmann::json> UploadImportFacts::parseLayoutTimings(const std::optional<QString>& eventsURL)
{
    const auto log = readEventLog(eventsURL);
    return log ? objectList(*log, "layout_timings") : std::vector<nlohmann::json>{};
}

std::vector<nlohmann::json> UploadImportFacts::parseZoomTimings(const nlohmann::json& eventLog)
{
    return objectList(eventLog, "zoom_timings");
}

std::vector<nlohmann::json> UploadImportFacts::parseZoomTriggers(const nlohmann::json& eventLog)
{
    return objectList(eventLog, "zoom_triggers");
}

std::optional<nlohmann::json> UploadImportFacts::parseEditIntent(const std::optional<QString>& eventsURL)
{
    const auto log = readEventLog(eventsURL);
    if (!log || !log->contains("edit_intent") || !log->at("edit_intent").is_object())
        return std::nullopt;
    const nlohmann::json& intent = log->at("edit_intent");
    if (!intent.contains("clips") || !intent.at("clips").is_array())
        return std::nullopt;
    EditIntent edit;
    for (const auto& entry : intent.at("clips")) {
        if (!entry.is_object() || !entry.contains("id") || !entry.at("id").is_string() || !entry.contains("source_start")
            || !entry.at("source_start").is_number() || !entry.contains("source_end") || !entry.at("source_end").is_number())
            continue;
        const QUuid id = QUuid::fromString(QString::fromStdString(entry.at("id").get<std::string>()));
        if (id.isNull())
            continue;
        edit.clips.push_back({id, entry.at("source_start").get<double>(), entry.at("source_end").get<double>(), false, 1.0});
    }
    if (edit.clips.empty())
        return std::nullopt;
    edit.mutedTrack = intent.contains("muted_track") && intent.at("muted_track").is_boolean() && intent.at("muted_track").get<bool>();
    const double duration = log->contains("recording_duration") && log->at("recording_duration").is_number()
                              ? log->at("recording_duration").get<double>()
                              : 0.0;
    return TavimoAPIClient::editIntentPayload(edit, duration);
}

UploadImportFacts::Customizations UploadImportFacts::readImportFacts(const std::optional<QString>& eventsURL)
{
    Customizations facts;
    const auto log = readEventLog(eventsURL);
    if (!log)
        return facts;
    if (log->contains("canvas_ratio") && log->at("canvas_ratio").is_string()) {
        facts.canvasRatio = importWireValue(QString::fromStdString(log->at("canvas_ratio").get<std::string>()));
    }
    if (const auto background = RecordingEventLog::readStageBackground(*log)) {
        const auto resolution = RecordingEventLog::readOutputResolution(*log);
        const bool portrait = resolution && resolution->width < resolution->height;
        facts.stageBackground = background->uploadFormJSON(portrait);
    }
    return facts;
}

QString UploadImportFacts::layoutName(const std::vector<nlohmann::json>& layoutTimings)
{
    if (!layoutTimings.empty() && layoutTimings.front().is_object() && layoutTimings.front().contains("layout_type")
        && layoutTimings.front().at("layout_type").is_string())
        return QString::fromStdString(layoutTimings.front().at("layout_type").get<std::string>());
    return QStringLiteral("PRIMARY");
}

} // namespace orvel
