/*
 * Works out what the zoom inspector shows and how a zoom's stops change when one is added, removed
 * or adjusted. The functions take keyframes by value or const reference and return new lists, so
 * nothing changes until the caller stores the result. An insertion is checked by
 * focusPointRefusal, planned by planStopInsert and merged by applyingPlan; a removal is judged by
 * deletion and carried out by keyframesRemovingStop. Stops are ordered and spaced by their peaks,
 * while chains are stored sorted by start. Edits to the neighbours aim to keep the zoom's outer
 * span and the peaks of the remaining stops.
 */
#include "editor/ZoomInspectorOperations.h"

#include "render/ZoomCompositor.h"

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// The moment the zoom-in ends: start 2 with in-duration 0.5 peaks at 2.5. Code that moves a
// startTime has to save the peak first and recompute inDuration from it, or the peak moves along.
double peakOf(const ZoomKeyframe& k)
{
    return k.startTime + k.inDuration;
}

bool finite(NormalizedPoint p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

} // namespace

// The result is the 1-based number given by focusRows, not a vector position.
std::optional<int> ZoomInspectorOperations::ZoomContext::selectedRowIndex() const
{
    for (const FocusRow& row : rows) {
        if (row.isSelected)
            return row.index;
    }
    return std::nullopt;
}

// Finds the chain that holds the active stop and derives rows, span and numbering from it. With no
// id, or an unknown one, stops stay empty and active stays unset.
ZoomInspectorOperations::ZoomContext ZoomInspectorOperations::makeContext(
    const std::vector<ZoomKeyframe>& keyframes, const std::optional<std::string>& activeStopID)
{
    ZoomContext context;
    const auto chains = ZoomCompositor::chains(keyframes);
    if (activeStopID) {
        // The empty() test ends the outer loop once a chain has matched, as the break leaves just
        // the inner one.
        for (size_t i = 0; i < chains.size() && context.stops.empty(); ++i) {
            for (const ZoomKeyframe& k : chains[i].keyframes) {
                if (k.id == *activeStopID) {
                    context.stops = chains[i].keyframes;
                    context.zoomIndex = static_cast<int>(i) + 1;
                    break;
                }
            }
        }
        for (const ZoomKeyframe& k : context.stops) {
            if (k.id == *activeStopID) {
                context.active = k;
                break;
            }
        }
    }
    context.rows = focusRows(context.stops, activeStopID);
    context.span = span(context.stops);
    // At least 1, even when there are no keyframes.
    context.zoomCount = chains.empty() ? 1 : static_cast<int>(chains.size());
    return context;
}

// Rows are numbered from 1 in peak order, which can differ from start order. Equal peaks are
// ordered by id, so the numbering doesn't depend on the input order.
std::vector<ZoomInspectorOperations::FocusRow> ZoomInspectorOperations::focusRows(
    const std::vector<ZoomKeyframe>& stops, const std::optional<std::string>& activeStopID)
{
    std::vector<ZoomKeyframe> sorted = stops;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ZoomKeyframe& a, const ZoomKeyframe& b) {
        if (peakOf(a) != peakOf(b))
            return peakOf(a) < peakOf(b);
        return a.id < b.id;
    });
    std::vector<FocusRow> rows;
    for (size_t i = 0; i < sorted.size(); ++i)
        rows.push_back({sorted[i].id, static_cast<int>(i) + 1, peakOf(sorted[i]),
                        activeStopID.has_value() && *activeStopID == sorted[i].id});
    return rows;
}

// Stops may overlap, so the one that starts last need not end last; both ends are searched over
// all stops.
ZoomInspectorOperations::Span ZoomInspectorOperations::span(const std::vector<ZoomKeyframe>& stops)
{
    if (stops.empty())
        return {};
    Span s{stops.front().startTime, stops.front().endTime};
    for (const ZoomKeyframe& k : stops) {
        s.start = std::min(s.start, k.startTime);
        s.end = std::max(s.end, k.endTime);
    }
    return s;
}

// Stable, so stops with equal starts keep their given order.
std::vector<ZoomKeyframe> ZoomInspectorOperations::sortedByStart(std::vector<ZoomKeyframe> keyframes)
{
    std::stable_sort(keyframes.begin(), keyframes.end(),
                     [](const ZoomKeyframe& a, const ZoomKeyframe& b) { return a.startTime < b.startTime; });
    return keyframes;
}

// Tests from the coarsest reason to the finest. For a zoom from 2 to 6 s with one peak at 4, it
// accepts 2.2 to 3.6 and 4.4 to 5.8.
FocusPointRefusal ZoomInspectorOperations::focusPointRefusal(double t, const std::vector<ZoomKeyframe>& stops)
{
    const Span s = span(stops);
    // NaN needs its own test: its comparisons are all false, so it would pass every check below.
    if (std::isnan(t) || t < s.start || t > s.end)
        return FocusPointRefusal::outsideZoom;
    if (t < s.start + 0.2 - 1e-9 || t > s.end - 0.2 + 1e-9)
        return FocusPointRefusal::tooCloseToEdge;
    for (const ZoomKeyframe& k : stops) {
        // Slightly under 0.4, so that a time computed as peak plus or minus 0.4 isn't refused
        // through rounding.
        if (std::abs(peakOf(k) - t) < 0.399999999)
            return FocusPointRefusal::tooCloseToFocusPoint;
    }
    return FocusPointRefusal::none;
}

// The allowed times are the span less its margins and a window around each peak. If any time is
// left, one of the limits of those ranges is allowed too, so testing the limits is enough. A zoom
// from 0 to 1 s with its peak at 0.5 yields 0.2, 0.8, 0.1 and 0.9, all refused: no room.
bool ZoomInspectorOperations::hasRoomForFocusPoint(const std::vector<ZoomKeyframe>& stops)
{
    if (stops.empty())
        return false;
    const Span s = span(stops);
    std::vector<double> candidates{s.start + 0.2, s.end - 0.2};
    for (const ZoomKeyframe& k : stops) {
        candidates.push_back(peakOf(k) - 0.4);
        candidates.push_back(peakOf(k) + 0.4);
    }
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](double c) { return focusPointRefusal(c, stops) == FocusPointRefusal::none; });
}

FocusPointRefusal ZoomInspectorOperations::addRefusal(double t, const std::vector<ZoomKeyframe>& stops, bool hasActive)
{
    if (!hasActive || stops.empty())
        return FocusPointRefusal::outsideZoom;
    const FocusPointRefusal r = focusPointRefusal(t, stops);
    // When no time in the zoom would do, the specific reason gives way to zoomTooShort, since
    // moving the playhead wouldn't help.
    if (r != FocusPointRefusal::none && !hasRoomForFocusPoint(stops))
        return FocusPointRefusal::zoomTooShort;
    return r;
}

// Three cases by where t falls: between the lowest and highest peak, before them all, or after
// them all. The refusal check has already kept t about 0.4 s away from each peak and 0.2 s from
// the ends. The new stop takes scale, preset and source from active.
std::optional<ZoomInspectorOperations::StopInsertPlan> ZoomInspectorOperations::planStopInsert(
    const std::vector<ZoomKeyframe>& stops, const ZoomKeyframe& active, double t, NormalizedPoint target)
{
    if (stops.empty() || !std::isfinite(t) || !finite(target)
        || focusPointRefusal(t, stops) != FocusPointRefusal::none)
        return std::nullopt;
    std::vector<ZoomKeyframe> q = sortedByStart(stops);
    const Span s = span(q);
    double lo = peakOf(q.front()), hi = lo;
    for (const ZoomKeyframe& k : q) {
        lo = std::min(lo, peakOf(k));
        hi = std::max(hi, peakOf(k));
    }
    ZoomKeyframe inserted;
    inserted.id = makeZoomKeyframeID();
    inserted.target = target;
    inserted.scale = active.scale;
    inserted.preset = active.preset;
    inserted.source = active.source;

    if (lo < t && t < hi) {
        std::optional<size_t> before;
        for (size_t i = 0; i < q.size(); ++i) {
            if (peakOf(q[i]) >= t)
                continue;
            // Picks the highest peak below t; among equal peaks the larger id wins, which is the
            // last of them in focusRows order.
            if (!before || peakOf(q[i]) > peakOf(q[*before])
                || (peakOf(q[i]) == peakOf(q[*before]) && q[i].id > q[*before].id))
                before = i;
        }
        if (!before)
            return std::nullopt;
        return planStopInsertBetween(q, *before, active, t, target);
    }
    // The new stop takes over the zoom's start, and stops that began before t now begin at t with
    // their peaks unmoved. With one stop from 2 to 6 peaking at 4 and t = 3, that stop runs from 3
    // with in-duration 1, and the new one from 2 to 3.4 with in-duration 1 and out-duration 0.2.
    if (t <= lo) {
        for (ZoomKeyframe& k : q) {
            if (k.startTime < t) {
                const double peak = peakOf(k);
                k.startTime = t;
                k.inDuration = peak - t;
            }
        }
        const double newEnd = std::min(t + 0.4, s.end);
        inserted.startTime = s.start;
        inserted.endTime = newEnd;
        inserted.inDuration = t - s.start;
        inserted.outDuration = std::min(newEnd - t, 0.2);
    } else {
        // Copied before the loop trims the stops, because the new stop inherits this stop's
        // untrimmed out-duration.
        const ZoomKeyframe last = q.back();
        for (ZoomKeyframe& k : q) {
            if (k.endTime > t) {
                // Capped at the time between peak and new end, so the zoom-out can't begin before
                // the peak.
                k.outDuration = std::min(t - peakOf(k), k.outDuration);
                k.endTime = t;
            }
        }
        double latestStart = q.front().startTime;
        double lastEnd = last.endTime;
        for (const ZoomKeyframe& k : q) {
            latestStart = std::max(latestStart, k.startTime);
            if (k.id == last.id)
                lastEnd = k.endTime;
        }
        // Aims for 0.4 s before t, but 1 ms after the latest start, so the new stop sorts last,
        // and at least 1 ms before the last stop's end, so the two overlap. The overlap wins if
        // both can't hold. With a stop from 2 to 6 and t = 5, that stop is cut to end at 5 and the
        // new one starts at 4.6.
        const double newStart = std::min(std::max(latestStart + 0.001, t - 0.4), lastEnd - 0.001);
        if (newStart >= t)
            return std::nullopt;
        inserted.startTime = newStart;
        inserted.endTime = s.end;
        inserted.inDuration = t - newStart;
        inserted.outDuration = std::min(s.end - t, last.outDuration);
    }
    q.push_back(inserted);
    return StopInsertPlan{inserted, sortedByStart(std::move(q))};
}

// Splits the chain at t: the stop before it ends there, the stops peaking later start there or
// just after, and the new one overlaps both sides. Any step that would leave a stop without time
// to zoom in returns no plan, as does a result that is no longer one chain. The index before
// refers to sortedStops and must name a stop peaking ahead of t.
std::optional<ZoomInspectorOperations::StopInsertPlan> ZoomInspectorOperations::planStopInsertBetween(
    const std::vector<ZoomKeyframe>& sortedStops, size_t before, const ZoomKeyframe& active, double t,
    NormalizedPoint target)
{
    if (before >= sortedStops.size())
        return std::nullopt;
    std::vector<ZoomKeyframe> q = sortedStops;
    const double spanStart0 = span(q).start;
    ZoomKeyframe& prev = q[before];
    const double prevPeak = peakOf(prev);
    if (prevPeak >= t)
        return std::nullopt;
    std::vector<size_t> later;
    for (size_t i = 0; i < q.size(); ++i) {
        if (peakOf(q[i]) > t)
            later.push_back(i);
    }
    if (later.empty())
        return std::nullopt;
    std::stable_sort(later.begin(), later.end(), [&](size_t a, size_t b) {
        if (peakOf(q[a]) != peakOf(q[b]))
            return peakOf(q[a]) < peakOf(q[b]);
        return q[a].id < q[b].id;
    });
    const double newStart = std::max(prev.startTime + 0.001, t - 0.4);
    if (newStart >= t)
        return std::nullopt;
    // Has to be read before prev.endTime is overwritten below: the new stop reaches at least as
    // far as prev did.
    const double newEnd = std::max(prev.endTime, t + 0.4);
    prev.outDuration = std::min(t - prevPeak, prev.outDuration);
    prev.endTime = t;

    // The first later stop starts exactly at t, whether it began earlier or later. The others move
    // just if they start at or before the last start set, to 1 ms after it. With t = 5, starts of
    // 4.5, 4.8 and 5.5 become 5, 5.001 and 5.5.
    double r = t;
    for (size_t n = 0; n < later.size(); ++n) {
        ZoomKeyframe& k = q[later[n]];
        double c = 0;
        if (n == 0)
            c = t;
        else if (k.startTime <= r)
            c = r + 0.001;
        else
            continue;
        const double peak = peakOf(k);
        // The start would reach the peak and leave no zoom-in, so the whole plan is dropped.
        if (peak <= c)
            return std::nullopt;
        k.startTime = c;
        k.inDuration = peak - c;
        r = c;
    }

    ZoomKeyframe inserted;
    inserted.id = makeZoomKeyframeID();
    inserted.target = target;
    inserted.scale = active.scale;
    inserted.startTime = std::max(newStart, 0.0);
    inserted.endTime = newEnd;
    // Measured from the start after its clamp to zero, so the peak lands on t.
    inserted.inDuration = t - inserted.startTime;
    inserted.outDuration = std::max(std::min(newEnd - t, 0.2), 0.05);
    inserted.preset = active.preset;
    inserted.source = active.source;

    q.push_back(inserted);
    std::vector<ZoomKeyframe> chain = sortedByStart(std::move(q));
    // The span's start is lost when the stop that began first peaks after t and was moved. With
    // stops starting at 1 (peak 4) and 2 (peak 3) and t = 3.5, the first moves to 3.5, so the
    // second is stretched back to 1 and keeps its peak at 3.
    if (chain.front().startTime > spanStart0) {
        ZoomKeyframe& first = chain.front();
        const double peak = peakOf(first);
        if (!(peak > spanStart0))
            return std::nullopt;
        first.startTime = spanStart0;
        first.inDuration = peak - spanStart0;
        chain = sortedByStart(std::move(chain));
    }
    if (ZoomCompositor::chains(chain).size() != 1)
        return std::nullopt;
    // The stretch above may have changed the new stop, so it is read back to match its entry in
    // the chain.
    for (const ZoomKeyframe& k : chain) {
        if (k.id == inserted.id)
            inserted = k;
    }
    return StopInsertPlan{inserted, chain};
}

// Supplies what the full version needs: the stop with the nearest peak acts as active, the lower
// index winning a tie, and the target is the one the chain already shows at t.
std::optional<ZoomInspectorOperations::StopInsertPlan> ZoomInspectorOperations::planStopInsert(
    const std::vector<ZoomKeyframe>& chain, double t)
{
    if (chain.empty() || !std::isfinite(t))
        return std::nullopt;
    size_t nearest = 0;
    for (size_t i = 1; i < chain.size(); ++i) {
        if (std::abs(peakOf(chain[i]) - t) < std::abs(peakOf(chain[nearest]) - t))
            nearest = i;
    }
    const NormalizedPoint target = ZoomCompositor::state(chain, t).target;
    return planStopInsert(chain, chain[nearest], t, target);
}

// Matches by id: stops already present are replaced, new ones appended, and keyframes outside the
// plan stay as they are.
std::vector<ZoomKeyframe> ZoomInspectorOperations::applyingPlan(const StopInsertPlan& plan,
                                                                const std::vector<ZoomKeyframe>& keyframes)
{
    std::vector<ZoomKeyframe> out = keyframes;
    for (const ZoomKeyframe& k : plan.chain) {
        const auto it = std::find_if(out.begin(), out.end(), [&](const ZoomKeyframe& m) { return m.id == k.id; });
        if (it != out.end())
            *it = k;
        else
            out.push_back(k);
    }
    return sortedByStart(std::move(out));
}

// Decides without removing anything. An unknown id gives a default Deletion, and the sole stop of
// a zoom is refused. Otherwise the selection passes to the following stop, or to the previous one
// if the last goes: of A, B and C, removing B selects C and removing C selects B.
ZoomInspectorOperations::Deletion ZoomInspectorOperations::deletion(const std::string& id,
                                                                    const std::vector<ZoomKeyframe>& chain)
{
    const std::vector<ZoomKeyframe> sorted = sortedByStart(chain);
    size_t i = 0;
    while (i < sorted.size() && sorted[i].id != id)
        ++i;
    if (i == sorted.size())
        return {};
    if (sorted.size() == 1)
        return {Deletion::Outcome::refused, id, {}};
    const size_t next = i + 1 < sorted.size() ? i + 1 : i - 1;
    return {Deletion::Outcome::remove, id, sorted[next].id};
}

// The whole chain is taken out and put back, because removing one stop also changes its
// neighbours' times. If the stop was the chain's only one, nothing is put back and the zoom
// disappears.
std::vector<ZoomKeyframe> ZoomInspectorOperations::keyframesRemovingStop(const std::string& id,
                                                                         const std::vector<ZoomKeyframe>& keyframes)
{
    const auto zoom = ZoomCompositor::chain(id, keyframes);
    if (!zoom)
        return keyframes;
    std::vector<ZoomKeyframe> out;
    for (const ZoomKeyframe& k : keyframes) {
        if (std::none_of(zoom->keyframes.begin(), zoom->keyframes.end(),
                         [&](const ZoomKeyframe& m) { return m.id == k.id; }))
            out.push_back(k);
    }
    for (ZoomKeyframe& k : chainRemovingStop(zoom->keyframes, id))
        out.push_back(std::move(k));
    return sortedByStart(std::move(out));
}

std::vector<ZoomKeyframe> ZoomInspectorOperations::chainRemovingStop(const std::vector<ZoomKeyframe>& zoom,
                                                                     const std::string& id)
{
    const auto removedIt = std::find_if(zoom.begin(), zoom.end(), [&](const ZoomKeyframe& k) { return k.id == id; });
    if (removedIt == zoom.end())
        return zoom;
    const ZoomKeyframe removed = *removedIt;
    const std::vector<ZoomKeyframe> sorted = sortedByStart(zoom);
    std::vector<ZoomKeyframe> remaining;
    for (const ZoomKeyframe& k : sorted) {
        if (k.id != id)
            remaining.push_back(k);
    }
    if (remaining.empty())
        return {};
    size_t k = 0;
    while (sorted[k].id != id)
        ++k;
    // A middle stop leaves a gap that the previous one fills. With stops at 0 to 2, 1.8 to 4 and
    // 3.8 to 6, removing the second extends the first to 4, so it still overlaps the third.
    if (k > 0 && k + 1 < sorted.size()) {
        for (ZoomKeyframe& m : remaining) {
            if (m.id == sorted[k - 1].id) {
                if (m.endTime < removed.endTime)
                    m.endTime = removed.endTime;
                break;
            }
        }
    }
    const Span orig = span(zoom);
    const Span now = span(remaining);
    // The first stop was removed, so the new first is stretched back to the old start with its
    // peak unmoved. If 0 to 2 goes and the next starts at 1.8 and peaks at 2.3, that one starts at
    // 0 with in-duration 2.3.
    if (now.start > orig.start) {
        ZoomKeyframe& first = remaining.front();
        const double peak = peakOf(first);
        first.startTime = orig.start;
        first.inDuration = peak - orig.start;
    }
    // The stop with the latest start is extended to the old end. It takes over the removed stop's
    // out-duration, limited to the time left after its own peak.
    if (now.end < orig.end) {
        size_t last = 0;
        for (size_t i = 1; i < remaining.size(); ++i) {
            if (remaining[i].startTime >= remaining[last].startTime)
                last = i;
        }
        ZoomKeyframe& m = remaining[last];
        m.endTime = orig.end;
        m.outDuration = std::min(orig.end - peakOf(m), removed.outDuration);
    }
    return remaining;
}

// Falls back from the active stop to the chain's first, then to a fixed level when no zoom is
// selected.
double ZoomInspectorOperations::zoomLevel(const ZoomContext& context)
{
    if (context.active)
        return context.active->scale;
    if (!context.stops.empty())
        return context.stops.front().scale;
    return 1.75;
}

std::vector<ZoomKeyframe> ZoomInspectorOperations::settingZoomLevel(const std::vector<ZoomKeyframe>& keyframes,
                                                                    const std::optional<std::string>& activeStopID,
                                                                    double v)
{
    if (!activeStopID || !std::isfinite(v))
        return keyframes;
    std::vector<ZoomKeyframe> out = keyframes;
    const auto it = std::find_if(out.begin(), out.end(), [&](const ZoomKeyframe& k) { return k.id == *activeStopID; });
    if (it == out.end())
        return out;
    it->scale = std::min(std::max(v, 1.0), 3.0);
    // Half the visible part's size at this scale; keeping the target that far from the borders
    // keeps the view inside the picture. At scale 2 the margin is 0.25, so a target x of 0.1
    // becomes 0.25; at scale 1 the target is forced to 0.5.
    const double m = 0.5 / std::max(1.0, it->scale);
    if (m > 1 - m) {
        it->target = {0.5, 0.5};
    } else {
        it->target.x = std::min(std::max(it->target.x, m), 1 - m);
        it->target.y = std::min(std::max(it->target.y, m), 1 - m);
    }
    return out;
}

// The target is stored as given, without the border limits settingZoomLevel applies; a non-finite
// one changes nothing.
std::vector<ZoomKeyframe> ZoomInspectorOperations::settingActiveTarget(const std::vector<ZoomKeyframe>& keyframes,
                                                                       const std::optional<std::string>& activeStopID,
                                                                       NormalizedPoint target)
{
    if (!activeStopID || !finite(target))
        return keyframes;
    std::vector<ZoomKeyframe> out = keyframes;
    const auto it = std::find_if(out.begin(), out.end(), [&](const ZoomKeyframe& k) { return k.id == *activeStopID; });
    if (it != out.end())
        it->target = target;
    return out;
}

ZoomInspectorOperations::ScrollCues ZoomInspectorOperations::scrollCuesFor(double contentOffset, double contentHeight,
                                                                           double visibleHeight)
{
    // One unit of slack at either end keeps fractional offsets from showing a cue. With content
    // 500 and 300 visible, offset 0 gives just the second cue, and offset 199.5 just the first.
    return {contentOffset > 1, contentHeight - 1 > visibleHeight + contentOffset};
}

} // namespace orvel
