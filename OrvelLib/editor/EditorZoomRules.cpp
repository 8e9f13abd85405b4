#include "editor/EditorZoomRules.h"

#include "edit/EditorLayoutSegment.h"
#include "render/ZoomCompositor.h"

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

double peak(const ZoomKeyframe& k) { return k.startTime + k.inDuration; }

std::vector<ZoomKeyframe> sortedByStart(std::vector<ZoomKeyframe> v)
{
    std::stable_sort(v.begin(), v.end(), [](const ZoomKeyframe& a, const ZoomKeyframe& b) { return a.startTime < b.startTime; });
    return v;
}

bool peakIdLess(const ZoomKeyframe& a, const ZoomKeyframe& b)
{
    if (peak(a) != peak(b))
        return peak(a) < peak(b);
    return a.id < b.id;
}

EditorZoomRules::Refusal refusalAt(const std::vector<ZoomKeyframe>& chain, double t)
{
    using R = EditorZoomRules::Refusal;
    if (chain.empty())
        return R::outsideZoom;
    const auto [start, end] = EditorZoomRules::span(chain);
    if (std::isnan(t) || t < start || t > end)
        return R::outsideZoom;
    if (t < start + 0.2 - 1e-9 || t > end - 0.2 + 1e-9)
        return R::tooCloseToEdge;
    for (const auto& k : chain) {
        if (std::abs(peak(k) - t) < 0.399999999)
            return R::tooCloseToFocusPoint;
    }
    return R::none;
}

ZoomKeyframe newKeyframe(const ZoomKeyframe& active, NormalizedPoint target)
{
    ZoomKeyframe k;
    k.id = EditorLayoutSegment::newID();
    k.target = target;
    k.scale = active.scale;
    k.preset = active.preset;
    k.source = active.source;
    return k;
}

std::optional<EditorZoomRules::InsertPlan> planBetween(std::vector<ZoomKeyframe> q, size_t b, const ZoomKeyframe& active,
                                                       double t, NormalizedPoint target)
{
    const double spanStart0 = EditorZoomRules::span(q).first;
    ZoomKeyframe& prev = q[b];
    const double prevPeak = peak(prev);
    if (prevPeak >= t)
        return std::nullopt;
    std::vector<size_t> later;
    for (size_t i = 0; i < q.size(); ++i) {
        if (peak(q[i]) > t)
            later.push_back(i);
    }
    if (later.empty())
        return std::nullopt;
    std::stable_sort(later.begin(), later.end(), [&](size_t x, size_t y) { return peakIdLess(q[x], q[y]); });
    const double newStart = std::max(prev.startTime + 0.001, t - 0.4);
    if (newStart >= t)
        return std::nullopt;
    const double newEnd = std::max(prev.endTime, t + 0.4);
    prev.endTime = t;
    prev.outDuration = std::min(t - prevPeak, prev.outDuration);

    double r = t;
    bool first = true;
    for (size_t j : later) {
        ZoomKeyframe& k = q[j];
        std::optional<double> candidate;
        if (first)
            candidate = t;
        else if (k.startTime <= r)
            candidate = r + 0.001;
        first = false;
        if (!candidate)
            continue;
        const double p = peak(k);
        if (p <= *candidate)
            return std::nullopt;
        k.startTime = *candidate;
        k.inDuration = p - *candidate;
        r = *candidate;
    }

    ZoomKeyframe inserted = newKeyframe(active, target);
    inserted.startTime = std::max(newStart, 0.0);
    inserted.endTime = newEnd;
    inserted.inDuration = t - inserted.startTime;
    inserted.outDuration = std::max(std::min(newEnd - t, 0.2), 0.05);

    std::vector<ZoomKeyframe> chain = q;
    chain.push_back(inserted);
    chain = sortedByStart(std::move(chain));
    if (chain.front().startTime > spanStart0) {
        ZoomKeyframe& f = chain.front();
        const double p = peak(f);
        if (!(p > spanStart0))
            return std::nullopt;
        f.startTime = spanStart0;
        f.inDuration = p - spanStart0;
        chain = sortedByStart(std::move(chain));
    }
    if (ZoomCompositor::chains(chain).size() != 1)
        return std::nullopt;
    for (const auto& k : chain) {
        if (k.id == inserted.id)
            inserted = k;
    }
    return EditorZoomRules::InsertPlan{inserted, chain};
}

std::optional<EditorZoomRules::InsertPlan> insertPlan(const std::vector<ZoomKeyframe>& stops, const ZoomKeyframe& active,
                                                      double t, NormalizedPoint target)
{
    if (stops.empty() || refusalAt(stops, t) != EditorZoomRules::Refusal::none)
        return std::nullopt;
    std::vector<ZoomKeyframe> q = sortedByStart(stops);
    const auto [spanStart, spanEnd] = EditorZoomRules::span(q);
    double lo = peak(q.front()), hi = peak(q.front());
    for (const auto& k : q) {
        lo = std::min(lo, peak(k));
        hi = std::max(hi, peak(k));
    }
    if (lo < t && t < hi) {
        std::optional<size_t> b;
        for (size_t i = 0; i < q.size(); ++i) {
            if (peak(q[i]) < t && (!b || peakIdLess(q[*b], q[i])))
                b = i;
        }
        if (!b)
            return std::nullopt;
        return planBetween(q, *b, active, t, target);
    }
    if (t <= lo) {
        for (auto& k : q) {
            if (k.startTime < t) {
                const double p = peak(k);
                k.startTime = t;
                k.inDuration = p - t;
            }
        }
        const double newEnd = std::min(t + 0.4, spanEnd);
        ZoomKeyframe inserted = newKeyframe(active, target);
        inserted.startTime = spanStart;
        inserted.endTime = newEnd;
        inserted.inDuration = t - spanStart;
        inserted.outDuration = std::min(newEnd - t, 0.2);
        q.push_back(inserted);
        return EditorZoomRules::InsertPlan{inserted, sortedByStart(std::move(q))};
    }
    const ZoomKeyframe last = q.back();
    for (auto& k : q) {
        if (k.endTime > t) {
            k.outDuration = std::min(t - peak(k), k.outDuration);
            k.endTime = t;
        }
    }
    double latestStart = q.front().startTime;
    double lastEnd = last.endTime;
    for (const auto& k : q) {
        latestStart = std::max(latestStart, k.startTime);
        if (k.id == last.id)
            lastEnd = k.endTime;
    }
    const double newStart = std::min(std::max(latestStart + 0.001, t - 0.4), lastEnd - 0.001);
    if (newStart >= t)
        return std::nullopt;
    ZoomKeyframe inserted = newKeyframe(active, target);
    inserted.startTime = newStart;
    inserted.endTime = spanEnd;
    inserted.inDuration = t - newStart;
    inserted.outDuration = std::min(spanEnd - t, last.outDuration);
    q.push_back(inserted);
    return EditorZoomRules::InsertPlan{inserted, sortedByStart(std::move(q))};
}

std::vector<ZoomKeyframe> chainRemovingStop(const std::vector<ZoomKeyframe>& zoom, const std::string& id)
{
    auto removedIt = std::find_if(zoom.begin(), zoom.end(), [&](const ZoomKeyframe& k) { return k.id == id; });
    if (removedIt == zoom.end())
        return zoom;
    const ZoomKeyframe removed = *removedIt;
    const std::vector<ZoomKeyframe> sorted = sortedByStart(zoom);
    std::vector<ZoomKeyframe> remaining;
    size_t k = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (sorted[i].id == id) {
            if (sorted[i] == removed)
                k = i;
            continue;
        }
        remaining.push_back(sorted[i]);
    }
    if (remaining.empty())
        return {};
    if (k > 0 && k + 1 < sorted.size()) {
        const std::string& before = sorted[k - 1].id;
        for (auto& r : remaining) {
            if (r.id == before && r.endTime < removed.endTime) {
                r.endTime = removed.endTime;
                break;
            }
        }
    }
    const auto [origStart, origEnd] = EditorZoomRules::span(zoom);
    const auto [newStart, newEnd] = EditorZoomRules::span(remaining);
    if (newStart > origStart) {
        ZoomKeyframe& f = remaining.front();
        const double p = peak(f);
        f.startTime = origStart;
        f.inDuration = p - origStart;
    }
    if (newEnd < origEnd) {
        size_t li = 0;
        for (size_t i = 0; i < remaining.size(); ++i) {
            if (remaining[i].startTime >= remaining[li].startTime)
                li = i;
        }
        ZoomKeyframe& l = remaining[li];
        l.endTime = origEnd;
        l.outDuration = std::min(origEnd - peak(l), removed.outDuration);
    }
    return remaining;
}

} // namespace

std::pair<double, double> EditorZoomRules::span(const std::vector<ZoomKeyframe>& chain)
{
    if (chain.empty())
        return {0, 0};
    double start = chain.front().startTime, end = chain.front().endTime;
    for (const auto& k : chain) {
        start = std::min(start, k.startTime);
        end = std::max(end, k.endTime);
    }
    return {start, end};
}

QString EditorZoomRules::rejectionMessage(Refusal refusal)
{
    switch (refusal) {
    case Refusal::none:
        return {};
    case Refusal::outsideZoom:
        return QStringLiteral("Move the playhead inside this zoom to add a focus point.");
    case Refusal::tooCloseToFocusPoint:
        return QStringLiteral("Too close to a focus point \u2014 they need at least %1 seconds between them.")
            .arg(QString::asprintf("%.1f", 0.4));
    case Refusal::tooCloseToEdge:
        return QStringLiteral("Too close to the zoom's edge. Move the playhead further inside.");
    case Refusal::tooShort:
        return QStringLiteral("This zoom is too short for another focus point. Lengthen it on the timeline first.");
    }
    return {};
}

EditorZoomRules EditorZoomRules::defaults()
{
    EditorZoomRules rules;
    rules.insertRefusal = refusalAt;
    rules.hasRoomForFocusPoint = [](const std::vector<ZoomKeyframe>& chain) {
        if (chain.empty())
            return false;
        const auto [start, end] = span(chain);
        std::vector<double> candidates{start + 0.2, end - 0.2};
        for (const auto& k : chain) {
            candidates.push_back(peak(k) - 0.4);
            candidates.push_back(peak(k) + 0.4);
        }
        return std::any_of(candidates.begin(), candidates.end(),
                           [&](double c) { return refusalAt(chain, c) == Refusal::none; });
    };
    rules.planFocusPointInsert = [](const std::vector<ZoomKeyframe>& chain, double t) -> std::optional<InsertPlan> {
        if (chain.empty())
            return std::nullopt;
        size_t nearest = 0;
        for (size_t i = 1; i < chain.size(); ++i) {
            if (std::abs(peak(chain[i]) - t) < std::abs(peak(chain[nearest]) - t))
                nearest = i;
        }
        const NormalizedPoint target = ZoomCompositor::state(chain, t).target;
        return insertPlan(chain, chain[nearest], t, target);
    };
    rules.focusPointNeighbour = [](const std::vector<ZoomKeyframe>& chain,
                                   const std::string& id) -> std::optional<std::string> {
        const auto sorted = sortedByStart(chain);
        if (sorted.size() < 2)
            return std::nullopt;
        for (size_t i = 0; i < sorted.size(); ++i) {
            if (sorted[i].id == id)
                return i + 1 < sorted.size() ? sorted[i + 1].id : sorted[i - 1].id;
        }
        return std::nullopt;
    };
    rules.removingFocusPoint = [](const std::string& id, const std::vector<ZoomKeyframe>& keyframes) {
        const auto zoom = ZoomCompositor::chain(id, keyframes);
        if (!zoom)
            return keyframes;
        std::vector<ZoomKeyframe> result;
        for (const auto& k : keyframes) {
            const bool inZoom = std::any_of(zoom->keyframes.begin(), zoom->keyframes.end(),
                                            [&](const ZoomKeyframe& z) { return z.id == k.id; });
            if (!inZoom)
                result.push_back(k);
        }
        for (auto& k : chainRemovingStop(zoom->keyframes, id))
            result.push_back(std::move(k));
        return sortedByStart(std::move(result));
    };
    rules.freeSpans = [](const std::vector<Span>& occupied, double lower, double upper) {
        std::vector<Span> gaps;
        double c = lower;
        for (const auto& span : occupied) {
            const double s = std::min(std::max(span.start, lower), upper);
            if (c < s)
                gaps.push_back({c, s});
            c = std::max(c, std::min(span.end, upper));
        }
        if (upper > c)
            gaps.push_back({c, upper});
        return gaps;
    };
    return rules;
}

} // namespace orvel
