/*
 * Turns a recording's event log into the JSON an upload passes on: layout timings, zoom timings
 * and triggers, the edit intent, the canvas ratio and the stage background. readEventLog parses
 * the file, objectList picks out one list, and mapped rewrites each entry through a function for
 * its form. The two zoom functions take a log already parsed, while the others take its path and
 * read the file on each call. An absent or unusable part gives an empty list, no value or a
 * default rather than an error.
 */
#include "upload/UploadImportFacts.h"

#include "core/CanvasAspectRatio.h"
#include "cursor/RecordingEventLog.h"
#include "service/TavimoAPIClient.h"

#include <QUuid>

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvel {

namespace {

using nlohmann::json;

// The entries under `key` when it is a list of objects only; one entry of another kind makes the
// whole list unusable, so nothing is sent rather than a list with holes.
std::vector<json> objectList(const json& log, const char* key)
{
    if (!log.is_object())
        return {};
    const auto it = log.find(key);
    if (it == log.end() || !it->is_array())
        return {};
    for (const auto& entry : *it)
        if (!entry.is_object())
            return {};
    return it->get<std::vector<json>>();
}

bool hasNumber(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number();
}

// Seconds to whole milliseconds, truncated toward zero (2.9999 s is 2999 ms, -0.0015 s is -1 ms).
// Times far beyond any recording are held at the integer's ends rather than overflowing.
std::int64_t milliseconds(double seconds)
{
    const double ms = std::trunc(seconds * 1000.0);
    // Both tests are written as negations so that NaN, which compares false with everything, is
    // caught here and becomes the minimum. 9.2e18 lies just inside the 64-bit limit of about
    // 9.223e18, so the cast below stays in range.
    if (!(ms > -9.2e18))
        return std::numeric_limits<std::int64_t>::min();
    if (!(ms < 9.2e18))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(ms);
}

std::int64_t millisecondsOf(const json& object, const char* key)
{
    // 1.25 gives 1250; a missing or non-numeric value gives 0.
    return hasNumber(object, key) ? milliseconds(object.at(key).get<double>()) : 0;
}

// A point ({"x", "y"}) counts only when every value it holds is a number; otherwise both are 0.
std::pair<double, double> pointOf(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_object())
        return {0.0, 0.0};
    for (const auto& value : *it)
        if (!value.is_number())
            return {0.0, 0.0};
    // value() throws when the stored type does not fit, which the loop above rules out. A missing
    // coordinate is 0, so {"x": 5} reads as (5, 0).
    return {it->value("x", 0.0), it->value("y", 0.0)};
}

// The entry's own value of `key` (whatever it holds), or the fallback when it has none.
json valueOr(const json& object, const char* key, json fallback)
{
    const auto it = object.find(key);
    return it != object.end() ? *it : std::move(fallback);
}

json layoutTiming(const json& entry)
{
    json out = json::object();
    // Without a numeric timing the key is left out, whereas millisecondsOf would have given 0.
    if (hasNumber(entry, "timing"))
        out["offset_ms"] = milliseconds(entry.at("timing").get<double>());
    if (const auto it = entry.find("layout_type"); it != entry.end())
        out["layout_type"] = *it;
    const auto slots = entry.find("slots");
    if (slots == entry.end() || !slots->is_array())
        return out;
    json list = json::array();
    for (const auto& slot : *slots) {
        // One bad slot drops the whole slots key, because the list is attached only after the loop
        // has finished. The offset and layout type already set are still returned.
        if (!slot.is_object())
            return out;
        // The service places the slots itself; only the source is the recording's.
        list.push_back({{"source", valueOr(slot, "source", "screen")},
                        {"scale", 1},
                        {"offset", {{"x", 0}, {"y", 0}}}});
    }
    out["slots"] = std::move(list);
    return out;
}

json zoomTiming(const json& entry)
{
    const auto id = entry.find("id");
    const auto [x, y] = pointOf(entry, "target");
    // An entry without a string id gets a new one, the first eight hex digits of a random UUID in
    // upper case, so converting the same entry twice gives two different ids.
    return {{"id", id != entry.end() && id->is_string()
                       ? id->get<std::string>()
                       : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8).toStdString()},
            {"target_x", x},
            {"target_y", y},
            {"scale", valueOr(entry, "scale", 1.0)},
            {"start_ms", millisecondsOf(entry, "start")},
            {"end_ms", millisecondsOf(entry, "end")},
            {"in_ms", millisecondsOf(entry, "in")},
            {"out_ms", millisecondsOf(entry, "out")},
            {"preset", valueOr(entry, "preset", "focused")},
            {"source", valueOr(entry, "source", "auto_click")}};
}

json zoomTrigger(const json& entry)
{
    const auto kind = entry.find("kind");
    const auto [x, y] = pointOf(entry, "pos");
    // A trigger without a string kind is kept, with an empty kind.
    return {{"kind", kind != entry.end() && kind->is_string()
                         ? UploadImportFacts::importTriggerKind(QString::fromStdString(kind->get<std::string>())).toStdString()
                         : std::string()},
            {"pts_ms", millisecondsOf(entry, "pts")},
            {"pos_x", x},
            {"pos_y", y}};
}

std::vector<json> mapped(std::vector<json> entries, json (*form)(const json&))
{
    // The list is the function's own copy and is overwritten in place, so count and order stay as
    // they were in the log.
    for (json& entry : entries)
        entry = form(entry);
    return entries;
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

std::vector<nlohmann::json> UploadImportFacts::importLayoutTimings(const std::optional<QString>& eventsURL)
{
    const auto log = readEventLog(eventsURL);
    // A log that can't be read and a log without layout timings give the same empty list.
    return log ? mapped(objectList(*log, "layout_timings"), layoutTiming) : std::vector<json>{};
}

std::vector<nlohmann::json> UploadImportFacts::importZoomTimings(const nlohmann::json& eventLog)
{
    return mapped(objectList(eventLog, "zoom_timings"), zoomTiming);
}

std::vector<nlohmann::json> UploadImportFacts::importZoomTriggers(const nlohmann::json& eventLog)
{
    return mapped(objectList(eventLog, "zoom_triggers"), zoomTrigger);
}

QString UploadImportFacts::importTriggerKind(const QString& kind)
{
    if (kind == QLatin1String("leftClick"))
        return QStringLiteral("left_click");
    if (kind == QLatin1String("rightClick"))
        return QStringLiteral("right_click");
    if (kind == QLatin1String("cursorSample"))
        return QStringLiteral("cursor_sample");
    // A kind not listed above is passed on unchanged.
    return kind;
}

std::optional<nlohmann::json> UploadImportFacts::importEditIntent(const std::optional<QString>& eventsURL)
{
    const auto log = readEventLog(eventsURL);
    if (!log || !log->contains("edit_intent") || !log->at("edit_intent").is_object())
        return std::nullopt;
    const nlohmann::json& intent = log->at("edit_intent");
    if (!intent.contains("clips") || !intent.at("clips").is_array())
        return std::nullopt;
    EditIntent edit;
    for (const auto& entry : intent.at("clips")) {
        // Unlike objectList, which gives up the whole list, this skips only the bad clip and keeps
        // the rest. The type tests must precede the reads below, as get throws on a mismatch.
        if (!entry.is_object() || !entry.contains("id") || !entry.at("id").is_string() || !entry.contains("source_start")
            || !entry.at("source_start").is_number() || !entry.contains("source_end") || !entry.at("source_end").is_number())
            continue;
        const QUuid id = QUuid::fromString(QString::fromStdString(entry.at("id").get<std::string>()));
        // fromString gives a null id for text that is not a UUID, and such a clip is skipped too.
        if (id.isNull())
            continue;
        // Only the id and the two times come from the log; the last two values are the same for
        // every clip.
        edit.clips.push_back({id, entry.at("source_start").get<double>(), entry.at("source_end").get<double>(), false, 1.0});
    }
    // When no clip survives, the result is the same as for a log without an edit intent.
    if (edit.clips.empty())
        return std::nullopt;
    // A missing or non-boolean value counts as not muted.
    edit.mutedTrack = intent.contains("muted_track") && intent.at("muted_track").is_boolean() && intent.at("muted_track").get<bool>();
    // The duration falls back to 0 when the log has no numeric one, and the payload is still
    // built.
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
        // 1080 by 1920 is portrait; a square, or a log without a resolution, is not.
        const bool portrait = resolution && resolution->width < resolution->height;
        facts.stageBackground = background->uploadFormJSON(portrait);
    }
    return facts;
}

QString UploadImportFacts::layoutName(const std::vector<nlohmann::json>& layoutTimings)
{
    // Only the first timing is looked at. layoutTiming copies layout_type as it finds it, or
    // leaves it out, so both its presence and its type are tested before the read; any other case
    // gives "PRIMARY".
    if (!layoutTimings.empty() && layoutTimings.front().is_object() && layoutTimings.front().contains("layout_type")
        && layoutTimings.front().at("layout_type").is_string())
        return QString::fromStdString(layoutTimings.front().at("layout_type").get<std::string>());
    return QStringLiteral("PRIMARY");
}

} // namespace orvel
