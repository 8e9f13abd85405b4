/*
 * Converts a clip list to and from JSON and answers whether it changes or can play the recording.
 * Writing drops what JSON cannot hold and logs it, while reading rejects the whole intent at the
 * first bad clip. Reading checks kinds but not ranges, so a decoded clip may run backwards, and
 * isPlayable is what finds it. A volume that isIdentity takes as 1 is also one that writing leaves
 * out.
 */
#include "edit/EditIntent.h"

#include "platform/Logger.h"

#include <cmath>

using json = nlohmann::json;

namespace orvel {

namespace {

const Logger& logger()
{
    static const Logger log = makeLogger(QStringLiteral("EditIntent"));
    return log;
}

// T appears only in the return type, so callers have to name it, as in fail<Clip>.
template <typename T> std::optional<T> fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

bool EditIntent::Clip::isPlayable() const
{
    // The strict comparison rules out an empty range. A NaN volume also makes a clip unplayable
    // here, though toJSON still writes that clip without its volume, which then decodes as 1.
    return std::isfinite(sourceStart) && std::isfinite(sourceEnd) && std::isfinite(volume) && sourceEnd > sourceStart;
}

std::optional<json> EditIntent::Clip::toJSON() const
{
    // Both bounds are required when reading, so a clip written without one would make the whole
    // intent fail to decode. Leaving out this one clip keeps the others readable.
    if (!std::isfinite(sourceStart) || !std::isfinite(sourceEnd)) {
        logger().warning(QStringLiteral("Edit intent: left out clip %1, a bound is not a finite number")
                             .arg(id.toString(QUuid::WithoutBraces)));
        return std::nullopt;
    }
    json o = { { "id", id.toString(QUuid::WithoutBraces).toUpper().toStdString() }, { "source_start", sourceStart },
        { "source_end", sourceEnd } };
    if (muted)
        o["muted"] = true;
    if (!std::isfinite(volume)) {
        logger().warning(QStringLiteral("Edit intent: left out the volume of clip %1, it is not a finite number")
                             .arg(id.toString(QUuid::WithoutBraces)));
    } else if (std::abs(volume - 1) > 0.0001) {
        o["volume"] = volume;
    }
    return o;
}

std::optional<EditIntent::Clip> EditIntent::Clip::fromJSON(const json& value, std::string* error)
{
    if (!value.is_object())
        return fail<Clip>(error, "clip: expected an object");
    Clip c;
    auto id = value.find("id");
    if (id == value.end() || !id->is_string())
        return fail<Clip>(error, "clip: \"id\" is missing or not a string");
    const QString text = QString::fromStdString(id->get<std::string>());
    // QUuid::fromString also takes an id in braces, which is 38 characters long. The length test
    // admits only the plain hyphenated form.
    c.id = text.size() == 36 ? QUuid::fromString(text) : QUuid();
    // A null id is both the result of a failed parse and the value of the all-zero text, so the
    // text itself has to tell them apart.
    if (c.id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return fail<Clip>(error, "clip: \"id\" is not a UUID");
    for (auto [key, field] : { std::pair { "source_start", &c.sourceStart }, std::pair { "source_end", &c.sourceEnd } }) {
        // Any JSON number will do: an integer 3 is read as 3.0.
        auto it = value.find(key);
        if (it == value.end() || !it->is_number())
            return fail<Clip>(error, std::string("clip: \"") + key + "\" is missing or not a number");
        *field = it->get<double>();
    }
    if (auto it = value.find("muted"); it != value.end() && !it->is_null()) {
        if (!it->is_boolean())
            return fail<Clip>(error, "clip: \"muted\" is not a boolean");
        c.muted = it->get<bool>();
    }
    if (auto it = value.find("volume"); it != value.end() && !it->is_null()) {
        if (!it->is_number())
            return fail<Clip>(error, "clip: \"volume\" is not a number");
        c.volume = it->get<double>();
    }
    return c;
}

bool EditIntent::isIdentity(double duration) const
{
    if (mutedTrack || clips.size() != 1)
        return false;
    const Clip& c = clips.front();
    // For a duration of 10, a clip from 0.005 to 9.995 counts as the whole recording. An end
    // beyond the duration passes too.
    return !c.muted && std::abs(c.volume - 1) < 0.0001 && c.sourceStart < 0.01 && c.sourceEnd >= duration - 0.01;
}

bool EditIntent::hasUnplayableClip() const
{
    for (const Clip& c : clips) {
        if (!c.isPlayable())
            return true;
    }
    return false;
}

json EditIntent::toJSON() const
{
    json list = json::array();
    // The array order is the playing order. If no clip can be written, the result is an empty
    // array, which fromJSON accepts.
    for (const Clip& c : clips) {
        if (auto o = c.toJSON())
            list.push_back(std::move(*o));
    }
    return { { "clips", std::move(list) }, { "muted_track", mutedTrack } };
}

std::optional<EditIntent> EditIntent::fromJSON(const json& value, std::string* error)
{
    if (!value.is_object())
        return fail<EditIntent>(error, "edit intent: expected an object");
    auto clips = value.find("clips");
    if (clips == value.end() || !clips->is_array())
        return fail<EditIntent>(error, "edit intent: \"clips\" is missing or not an array");
    auto muted = value.find("muted_track");
    if (muted == value.end() || !muted->is_boolean())
        return fail<EditIntent>(error, "edit intent: \"muted_track\" is missing or not a boolean");
    EditIntent out;
    out.mutedTrack = muted->get<bool>();
    for (const json& c : *clips) {
        // Clip::fromJSON has already filled in the error, so the failure is passed on as it is.
        auto clip = Clip::fromJSON(c, error);
        if (!clip)
            return std::nullopt;
        out.clips.push_back(*clip);
    }
    return out;
}

} // namespace orvel
