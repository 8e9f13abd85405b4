/*
 * Converts zoom keyframes between three forms: the in-memory struct, its JSON object, and a copy
 * whose times lie on the edited output instead of the recording. The enum helpers come in pairs,
 * one writing a fixed string and one reading it back, and the JSON functions go through them, so
 * changing a string makes files already written unreadable. Reading is strict and yields nothing
 * on an unknown string or a missing field, while the time mapping drops only the keyframes it
 * can't place.
 */
#include "edit/ZoomModel.h"

#include "edit/PlaylistTimeMap.h"

#include <algorithm>

namespace orvel {

std::string toRawValue(ZoomMotionPreset preset)
{
    return preset == ZoomMotionPreset::smooth ? "smooth" : "focused";
}

std::optional<ZoomMotionPreset> zoomMotionPresetFromRaw(const std::string& raw)
{
    if (raw == "focused")
        return ZoomMotionPreset::focused;
    if (raw == "smooth")
        return ZoomMotionPreset::smooth;
    return std::nullopt;
}

std::string toRawValue(ZoomSource source)
{
    switch (source) {
    case ZoomSource::autoClick:
        return "auto_click";
    case ZoomSource::autoKeystroke:
        return "auto_keystroke";
    case ZoomSource::autoCursor:
        return "auto_cursor";
    case ZoomSource::manual:
        return "manual";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "manual";
}

std::optional<ZoomSource> zoomSourceFromRaw(const std::string& raw)
{
    if (raw == "auto_click")
        return ZoomSource::autoClick;
    if (raw == "auto_keystroke")
        return ZoomSource::autoKeystroke;
    if (raw == "auto_cursor")
        return ZoomSource::autoCursor;
    if (raw == "manual")
        return ZoomSource::manual;
    return std::nullopt;
}

std::string ZoomTrigger::kindName(Kind kind)
{
    switch (kind) {
    case Kind::leftClick:
        return "leftClick";
    case Kind::rightClick:
        return "rightClick";
    case Kind::keystroke:
        return "keystroke";
    case Kind::cursorSample:
        return "cursorSample";
    case Kind::scroll:
        return "scroll";
    }
    return "leftClick";
}

std::optional<ZoomTrigger::Kind> ZoomTrigger::kindFromRaw(const std::string& raw)
{
    // Searching through kindName keeps the strings in one place. A new kind has to be added to
    // this list too, or its name would be written but not read back.
    for (Kind k : { Kind::leftClick, Kind::rightClick, Kind::keystroke, Kind::cursorSample, Kind::scroll }) {
        if (kindName(k) == raw)
            return k;
    }
    return std::nullopt;
}

// Keyframes are handled one by one and keep their order, but the result can be shorter than the
// input. The examples below use two slots: source 2–5 s shown at output 0–3 s, and source 8–12 s
// shown at output 3–7 s.
std::vector<ZoomKeyframe> ZoomKeyframe::mapToOutputTime(
    const std::vector<ZoomKeyframe>& keyframes, const std::vector<PlaylistTimeMapSlot>& timeMap)
{
    std::vector<ZoomKeyframe> result;
    if (timeMap.empty())
        return result;
    // The outer bounds of the output come from a scan of all slots, so they don't depend on the
    // order of the list. They tell the edit's own start and end from a cut inside it.
    double firstOutput = timeMap.front().outputStart, lastOutput = timeMap.front().outputEnd;
    for (const PlaylistTimeMapSlot& s : timeMap) {
        firstOutput = std::min(firstOutput, s.outputStart);
        lastOutput = std::max(lastOutput, s.outputEnd);
    }
    for (const ZoomKeyframe& k : keyframes) {
        ZoomKeyframe mapped = k;
        // An end in removed time is clipped to the kept footage the zoom covers. At the edit's
        // own start or end the zoom keeps its motion (its ramp runs on outside the edit, where
        // nothing is shown), so the first kept frames look as they did in the recording; at a
        // cut inside the edit the ramp is shortened to end where it ended.
        if (auto start = PlaylistTimeMap::outputTime(timeMap, k.startTime)) {
            mapped.startTime = *start;
        } else {
            const PlaylistTimeMapSlot* next = nullptr;
            // Takes the first slot in list order that begins strictly inside the keyframe.
            for (const PlaylistTimeMapSlot& s : timeMap)
                if (s.sourceStart > k.startTime && s.sourceStart < k.endTime) {
                    next = &s;
                    break;
                }
            if (!next)
                continue;
            // Source time between the zoom's start and the first footage kept. A zoom from 1 s has
            // a lead of 1 and starts at output -1, so its ramp is already under way at 0.
            const double lead = next->sourceStart - k.startTime;
            if (next->outputStart <= firstOutput) {
                mapped.startTime = next->outputStart - lead;
            } else {
                mapped.startTime = next->outputStart;
                // A zoom from 6 s with a ramp of 3 s has a lead of 2: it starts at output 3 with 1
                // s of ramp left, ending at output 4, which is source 9 as before. A ramp shorter
                // than the lead becomes 0.
                mapped.inDuration = std::max(0.0, k.inDuration - lead);
            }
        }
        if (auto end = PlaylistTimeMap::outputTime(timeMap, k.endTime)) {
            mapped.endTime = *end;
        } else {
            const PlaylistTimeMapSlot* previous = nullptr;
            // Mirrors the search above from the back of the list, for the last slot that ends
            // inside the keyframe.
            for (auto s = timeMap.rbegin(); s != timeMap.rend(); ++s)
                if (s->sourceEnd < k.endTime && s->sourceEnd > k.startTime) {
                    previous = &*s;
                    break;
                }
            if (!previous)
                continue;
            const double tail = k.endTime - previous->sourceEnd;
            if (previous->outputEnd >= lastOutput) {
                mapped.endTime = previous->outputEnd + tail;
            } else {
                mapped.endTime = previous->outputEnd;
                // A zoom ending at 6 s with a ramp of 1.5 s has a tail of 1: it ends at output 3
                // with 0.5 s of ramp, which still begins at source 4.5.
                mapped.outDuration = std::max(0.0, k.outDuration - tail);
            }
        }
        result.push_back(mapped);
    }
    return result;
}

nlohmann::json ZoomKeyframe::toJSON() const
{
    return nlohmann::json {
        { "id", id },
        { "target", { { "x", target.x }, { "y", target.y } } },
        { "scale", scale },
        { "startTime", startTime },
        { "endTime", endTime },
        { "inDuration", inDuration },
        { "outDuration", outDuration },
        { "preset", toRawValue(preset) },
        { "source", toRawValue(source) },
    };
}

std::optional<ZoomKeyframe> ZoomKeyframe::fromJSON(const nlohmann::json& v)
{
    if (!v.is_object())
        return std::nullopt;
    // Integers count as numbers too, so a stored 2 reads as 2.0.
    auto num = [&](const char* key) -> std::optional<double> {
        auto it = v.find(key);
        if (it == v.end() || !it->is_number())
            return std::nullopt;
        return it->get<double>();
    };
    auto id = v.find("id");
    auto target = v.find("target");
    auto preset = v.find("preset");
    auto source = v.find("source");
    if (id == v.end() || !id->is_string() || target == v.end() || !target->is_object() || preset == v.end()
        || !preset->is_string() || source == v.end() || !source->is_string())
        return std::nullopt;
    // The target is known to be an object by now, which these lookups rely on.
    auto tx = target->find("x");
    auto ty = target->find("y");
    if (tx == target->end() || !tx->is_number() || ty == target->end() || !ty->is_number())
        return std::nullopt;
    auto scale = num("scale"), start = num("startTime"), end = num("endTime"), in = num("inDuration"),
         out = num("outDuration");
    auto p = zoomMotionPresetFromRaw(preset->get<std::string>());
    auto s = zoomSourceFromRaw(source->get<std::string>());
    // One bad field rejects the whole keyframe, so defaults never stand in for missing data.
    if (!scale || !start || !end || !in || !out || !p || !s)
        return std::nullopt;
    ZoomKeyframe k;
    k.id = id->get<std::string>();
    k.target = { tx->get<double>(), ty->get<double>() };
    k.scale = *scale;
    k.startTime = *start;
    k.endTime = *end;
    k.inDuration = *in;
    k.outDuration = *out;
    k.preset = *p;
    k.source = *s;
    return k;
}

} // namespace orvel
