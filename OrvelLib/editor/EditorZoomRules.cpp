#include "editor/EditorZoomRules.h"

#include "editor/ZoomInspectorOperations.h"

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
        const auto plan = ZoomInspectorOperations::planStopInsert(chain, t);
        if (!plan)
            return std::nullopt;
        return InsertPlan{plan->inserted, plan->chain};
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
        return ZoomInspectorOperations::keyframesRemovingStop(id, keyframes);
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
