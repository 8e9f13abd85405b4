/*
 * Works out the bubble's opacity at a given time from its keyframes, and converts the keyframes to
 * and from JSON. The lookup relies on ascending times, so reading from JSON sorts the entries,
 * while writing keeps the order it finds.
 */
#include "camera/CameraOcclusionTimeline.h"

#include <algorithm>
#include <cmath>

namespace orvel {

double CameraOcclusionTimeline::opacity(double at) const
{
    return opacity(keyframes, at);
}

double CameraOcclusionTimeline::opacity(const std::vector<Keyframe>& k, double x)
{
    if (k.empty())
        return 1;
    const size_t n = k.size();
    if (x <= k[0].t)
        return k[0].opacity;
    if (x >= k[n - 1].t)
        return k[n - 1].opacity;
    size_t lo = 0, hi = n - 1;
    // Halves the range while keeping k[lo].t <= x < k[hi].t. With keyframes (9.85, 1) and (10.0,
    // 0), x = 9.925 then gives 1 - 0.075 / 0.15 = 0.5.
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (x >= k[mid].t)
            lo = mid;
        else
            hi = mid;
    }
    const double span = k[hi].t - k[lo].t;
    if (span > 0)
        return k[lo].opacity + (k[hi].opacity - k[lo].opacity) * (x - k[lo].t) / span;
    return k[hi].opacity;
}

std::optional<nlohmann::json> CameraOcclusionTimeline::jsonObject() const
{
    nlohmann::json frames = nlohmann::json::array();
    for (const Keyframe& f : keyframes) {
        // One value that is not finite gives up the whole object rather than leaving a gap in the
        // fade.
        if (!std::isfinite(f.t) || !std::isfinite(f.opacity))
            return std::nullopt;
        frames.push_back({ { "t", f.t }, { "opacity", f.opacity } });
    }
    return nlohmann::json { { "keyframes", std::move(frames) } };
}

std::optional<CameraOcclusionTimeline> CameraOcclusionTimeline::fromJSONObject(const nlohmann::json* value)
{
    if (!value || !value->is_object())
        return std::nullopt;
    auto it = value->find("keyframes");
    if (it == value->end() || !it->is_array())
        return std::nullopt;
    CameraOcclusionTimeline timeline;
    for (const auto& entry : *it) {
        if (!entry.is_object())
            return std::nullopt;
        auto t = entry.find("t");
        auto o = entry.find("opacity");
        if (t == entry.end() || o == entry.end() || !t->is_number() || !o->is_number())
            return std::nullopt;
        timeline.keyframes.push_back({ t->get<double>(), o->get<double>() });
    }
    // The binary search in opacity needs this order. The sort is stable, so keyframes of equal
    // time stay as stored, and the last of them sets the value just after that time.
    std::stable_sort(timeline.keyframes.begin(), timeline.keyframes.end(),
        [](const Keyframe& a, const Keyframe& b) { return a.t < b.t; });
    return timeline;
}

} // namespace orvel
