/*
 * Turns an in-memory event into the JSON payload that SentryEnvelope::encode writes out. toJson
 * starts from the fields every payload has, then adds optional parts only when they are set or
 * non-empty, using small helpers for addresses, times, string maps and stack traces. withMessage
 * and newEventId supply the starting pieces, but withMessage leaves the id and timestamp unset.
 * toJson writes whatever id and time it finds, so both must be filled in before it is called.
 */
#include "telemetry/crash/ReporterEvent.h"

#include <QUuid>

#include <cmath>

namespace orvel {

using nlohmann::json;

namespace {

// nlohmann::json expects its strings in UTF-8, which is what toStdString yields.
std::string str(const QString& s)
{
    return s.toStdString();
}

// Pads to 16 digits, so 4096 becomes 0x0000000000001000. Text keeps all 64 bits, where a JSON
// reader that stores numbers as doubles would round large addresses.
std::string hexAddress(quint64 address)
{
    return "0x" + QString::number(address, 16).rightJustified(16, QLatin1Char('0')).toStdString();
}

json stringMap(const std::map<QString, QString>& map)
{
    // Starts as an object so that an empty map gives an empty object and not null.
    json out = json::object();
    for (const auto& [k, v] : map)
        out[str(k)] = str(v);
    return out;
}

double unixSeconds(const QDateTime& date)
{
    // Milliseconds survive as the fraction: 1500 ms becomes 1.5.
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

json stackTraceJson(const ReporterStackTrace& trace)
{
    json frames = json::array();
    // Keeps the frame order, outermost caller first. Unset fields are left out, so an unknown
    // inApp stays distinct from false.
    for (const ReporterFrame& f : trace.frames) {
        json frame = json::object();
        if (f.function)
            frame["function"] = str(*f.function);
        if (f.inApp)
            frame["in_app"] = *f.inApp;
        if (f.module)
            frame["package"] = str(*f.module);
        if (f.instructionAddress)
            frame["instruction_addr"] = hexAddress(*f.instructionAddress);
        frames.push_back(std::move(frame));
    }
    return {{"frames", std::move(frames)}};
}

// Non-finite numbers cannot be written as JSON; they become null.
json finiteOnly(const json& value)
{
    if (value.is_number_float())
        return std::isfinite(value.get<double>()) ? value : json(nullptr);
    // Objects and arrays are copied and each element is replaced in the copy, so keys and nesting
    // survive and the caller's value is untouched.
    if (value.is_structured()) {
        json out = value;
        for (auto& item : out)
            item = finiteOnly(item);
        return out;
    }
    return value;
}

} // namespace

QString reporterLevelName(ReporterLevel level)
{
    switch (level) {
    case ReporterLevel::debug: return QStringLiteral("debug");
    case ReporterLevel::info: return QStringLiteral("info");
    case ReporterLevel::warning: return QStringLiteral("warning");
    case ReporterLevel::error: return QStringLiteral("error");
    case ReporterLevel::fatal: return QStringLiteral("fatal");
    }
    // Reached only by a value outside the enumerators, such as a cast integer. Leaving out a
    // default case lets compilers warn when a new level is not handled above.
    return QStringLiteral("error");
}

QString ReporterEvent::newEventId()
{
    // Id128 prints the UUID without braces or hyphens, which gives the 32 digits eventId calls
    // for.
    return QUuid::createUuid().toString(QUuid::Id128);
}

ReporterEvent ReporterEvent::withMessage(const QString& text, ReporterLevel level, json extras)
{
    ReporterEvent event;
    event.message = text;
    event.level = level;
    // toJson skips extras that are not an object, so null, text or an array is replaced by an
    // empty object that can take keyed entries.
    event.extras = extras.is_object() ? std::move(extras) : json::object();
    return event;
}

json ReporterEvent::toJson() const
{
    // A brace list made up only of pairs that start with a string becomes a JSON object; other
    // lists become arrays. Adding an entry that is not such a pair would change the shape of the
    // output.
    json out = {
        {"event_id", str(eventId)},
        {"timestamp", unixSeconds(timestamp)},
        {"platform", "native"},
        {"level", str(reporterLevelName(level))},
        {"sdk", {{"name", "orvel.reporter"}, {"version", "1.0.0"}}},
    };
    if (!environment.isEmpty())
        out["environment"] = str(environment);
    if (!release.isEmpty())
        out["release"] = str(release);
    if (message)
        out["message"] = {{"formatted", str(*message)}};
    // A list that is set but empty still writes an empty values array; only an unset one is left
    // out.
    if (exceptions) {
        json values = json::array();
        for (const ReporterException& e : *exceptions) {
            json ex = {{"type", str(e.type)}, {"value", str(e.value)}};
            if (e.mechanism) {
                json mechanism = {{"type", str(e.mechanism->type)}};
                if (e.mechanism->handled)
                    mechanism["handled"] = *e.mechanism->handled;
                // meta may be null, and is then left out instead of being written as null.
                if (e.mechanism->meta.is_object())
                    mechanism["meta"] = e.mechanism->meta;
                ex["mechanism"] = std::move(mechanism);
            }
            if (e.stackTrace)
                ex["stacktrace"] = stackTraceJson(*e.stackTrace);
            values.push_back(std::move(ex));
        }
        out["exception"] = {{"values", std::move(values)}};
    }
    if (tags)
        out["tags"] = stringMap(*tags);
    if (extras.is_object() && !extras.empty())
        out["extra"] = finiteOnly(extras);
    if (!breadcrumbs.empty()) {
        json values = json::array();
        for (const ReporterBreadcrumb& b : breadcrumbs) {
            json crumb = {{"timestamp", unixSeconds(b.timestamp)},
                          {"level", str(reporterLevelName(b.level))},
                          {"category", str(b.category)},
                          {"message", str(b.message)}};
            if (!b.data.empty())
                crumb["data"] = stringMap(b.data);
            values.push_back(std::move(crumb));
        }
        out["breadcrumbs"] = {{"values", std::move(values)}};
    }
    if (user)
        out["user"] = {{"id", str(user->id)}};
    if (request) {
        json r = json::object();
        // The url is written even when empty, the other fields only when filled.
        // ReporterEventScrubber::scrub empties the query string and cookies, so a scrubbed event
        // has neither key.
        r["url"] = str(request->url);
        if (!request->method.isEmpty())
            r["method"] = str(request->method);
        if (!request->headers.empty())
            r["headers"] = stringMap(request->headers);
        if (!request->queryString.isEmpty())
            r["query_string"] = str(request->queryString);
        if (!request->cookies.isEmpty())
            r["cookies"] = str(request->cookies);
        out["request"] = std::move(r);
    }
    if (threadStackTrace) {
        // json::array states outright that the single thread is a list of one, instead of leaving
        // that to how the nested braces are read.
        out["threads"] = {{"values", json::array({{{"current", true}, {"crashed", false},
                                                   {"stacktrace", stackTraceJson(*threadStackTrace)}}})}};
    }
    if (!images.empty()) {
        json list = json::array();
        for (const ReporterImage& image : images) {
            // image_addr has the same form as a frame's instruction_addr. A frame lies in this
            // image when its address is at least image_addr and below image_addr plus image_size.
            list.push_back({{"type", "elf"},
                            {"code_file", str(image.codeFile)},
                            {"image_addr", hexAddress(image.imageAddress)},
                            {"image_size", image.imageSize}});
        }
        out["debug_meta"] = {{"images", std::move(list)}};
    }
    if (!osContext.empty())
        out["contexts"] = {{"os", stringMap(osContext)}};
    return out;
}

} // namespace orvel
