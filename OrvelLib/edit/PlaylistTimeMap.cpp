/*
 * Lays clips end to end on the output timeline and converts times and ranges between that timeline
 * and the recording. The constructor builds the slots, and the lookups scan them.
 */
#include "edit/PlaylistTimeMap.h"

namespace orvel {

PlaylistTimeMap::PlaylistTimeMap(const std::vector<EditIntent::Clip>& clips)
{
    double sum = 0;
    slots.reserve(clips.size());
    for (const EditIntent::Clip& c : clips) {
        // Each end becomes the next start, so slots touch without a rounding gap. Clips 0–4 and
        // 6–10 take outputs 0–4 and 4–8.
        const double end = (c.sourceEnd - c.sourceStart) + sum;
        slots.push_back({ c.id, sum, end, c.sourceStart, c.sourceEnd });
        sum = end;
    }
    totalOutputDuration = sum;
}

std::optional<std::pair<QUuid, double>> PlaylistTimeMap::sourceTime(double t) const
{
    // The negated test also rejects NaN.
    if (!(t >= 0 && t <= totalOutputDuration))
        return std::nullopt;
    for (const Slot& s : slots) {
        if (s.outputStart <= t && t < s.outputEnd)
            return std::pair { s.clipID, s.sourceStart + (t - s.outputStart) };
    }
    if (!slots.empty() && t == slots.back().outputEnd)
        return std::pair { slots.back().clipID, slots.back().sourceEnd };
    return std::nullopt;
}

std::optional<std::pair<double, double>> PlaylistTimeMap::outputRange(double a, double b) const
{
    std::optional<double> start = outputTime(a);
    if (!start) {
        // A start in removed time moves to the first slot beginning after it. With the clips
        // above, 5–7 becomes 4–5, while 4.5–5.5 shrinks to 4–4 and yields none.
        for (const Slot& s : slots) {
            if (s.sourceStart >= a) {
                start = s.outputStart;
                break;
            }
        }
    }
    if (!start)
        return std::nullopt;
    std::optional<double> end = outputTime(b);
    if (!end) {
        for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
            if (it->sourceEnd <= b) {
                end = it->outputEnd;
                break;
            }
        }
    }
    if (!end || !(*start < *end))
        return std::nullopt;
    return std::pair { *start, *end };
}

std::vector<TimeSpan> PlaylistTimeMap::mapSpans(const std::vector<TimeSpan>& spans, const std::vector<Slot>& slots)
{
    std::vector<TimeSpan> out;
    for (const TimeSpan& span : spans) {
        // Only the ends are checked: 3–7 spans the cut and becomes 3–5.
        const std::optional<double> start = outputTime(slots, span.start);
        const std::optional<double> end = start ? outputTime(slots, span.end) : std::nullopt;
        if (start && end)
            out.push_back({*start, *end});
    }
    return out;
}

} // namespace orvel
