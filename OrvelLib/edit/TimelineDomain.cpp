#include "edit/TimelineDomain.h"

#include "edit/EditedTime.h"

#include <algorithm>

namespace orvel {

TimelineDomain::TimelineDomain(double s, double e, const std::vector<std::pair<double, double>>& gaps)
    : start(s)
    , end(e < s || e != e ? s : e)
{
    for (auto [gs, ge] : gaps) {
        if (gs <= start)
            gs = start;
        if (end < ge)
            ge = end;
        if (ge - gs > 0.0005)
            collapsedGaps.push_back({ gs, ge });
    }
    // Surviving gaps have comparable starts (a NaN fails the length test above).
    std::stable_sort(collapsedGaps.begin(), collapsedGaps.end(),
        [](const Gap& a, const Gap& b) { return a.start < b.start; });
}

TimelineDomain TimelineDomain::fromClips(const std::vector<EditIntent::Clip>& clips, double s, double e)
{
    std::vector<std::pair<double, double>> gaps;
    bool inOrder = clips.size() >= 2;
    for (size_t i = 1; inOrder && i < clips.size(); ++i) {
        if (!(clips[i].sourceStart + 0.0005 >= clips[i - 1].sourceEnd))
            inOrder = false;
    }
    if (inOrder) {
        for (size_t i = 1; i < clips.size(); ++i) {
            if (clips[i].sourceStart - clips[i - 1].sourceEnd > 0.001)
                gaps.emplace_back(clips[i - 1].sourceEnd, clips[i].sourceStart);
        }
    }
    return TimelineDomain(s, e, gaps);
}

double TimelineDomain::span() const
{
    return std::max(end - start, 0.0001);
}

double TimelineDomain::collapsedSpan() const
{
    double removed = 0;
    for (const Gap& g : collapsedGaps)
        removed += g.end - g.start;
    return std::max(end - start - removed, 0.0001);
}

double TimelineDomain::collapsedOffset(double t) const
{
    // The stretches between the gaps played back to back are an edit of the domain: a time in it
    // lies where EditedTime puts it, a time in a gap at the start of the stretch after it. Off
    // either end a time keeps its distance from that end.
    std::vector<EditIntent::Clip> kept;
    double cursor = start;
    for (const Gap& g : collapsedGaps) {
        if (g.start > cursor)
            kept.push_back({QUuid(), cursor, g.start});
        cursor = std::max(cursor, g.end);
    }
    kept.push_back({QUuid(), cursor, std::max(cursor, end)});
    const double inside = std::clamp(t, start, end);
    return (EditedTime(kept, end).fromRecording(inside) + (t - inside)) / collapsedSpan();
}

double TimelineDomain::time(double fraction) const
{
    double remaining = fraction * collapsedSpan();
    double cursor = start;
    for (const Gap& g : collapsedGaps) {
        const double d = g.start - cursor;
        if (d >= remaining)
            break;
        remaining -= d;
        cursor = g.end;
    }
    return cursor + remaining;
}

} // namespace orvel
