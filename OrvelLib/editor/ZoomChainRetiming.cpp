/*
 * Retimes the stops of a zoom chain, either all at once to fit new outer bounds or one at a time
 * as its focus point moves. Both routes work on the peak, startTime plus inDuration, and derive
 * the ramps from where it ends up. A single move is first limited by the neighbouring peaks in the
 * whole list, then by the stop's place in its own chain, which decides whether the keyframe shifts
 * whole or only its peak moves.
 */
#include "editor/ZoomChainRetiming.h"

#include "render/ZoomCompositor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel {

std::vector<ZoomKeyframe> ZoomChainRetiming::refitChain(const std::vector<ZoomKeyframe>& chain, double start,
                                                        double end)
{
    // A span too short to keep 0.05 s on both sides puts every stop at start + 0.05.
    const double lo = start + 0.05;
    const double hi = lo <= end - 0.05 ? end - 0.05 : lo;
    std::vector<ZoomKeyframe> out;
    out.reserve(chain.size());
    for (const ZoomKeyframe& k : chain) {
        const double S = k.startTime, E = k.endTime, I = k.inDuration, O = k.outDuration;
        const double R = S + I;
        // A stop that already fits is copied untouched, so refitting to unchanged bounds does not
        // disturb it.
        if (S >= start && E <= end && lo <= R && R <= hi) {
            out.push_back(k);
            continue;
        }
        double r = R <= lo ? lo : R;
        if (hi < r)
            r = hi;
        // The start may not pass the peak and the end may not precede it, so neither ramp turns
        // negative. Refitting start 1, ramps 0.5 and 1, end 4 to bounds of 2 and 5 gives peak
        // 2.05, start 2, end 4 and an in ramp of 0.05.
        const double s = std::min(r, std::max(S, start));
        const double e = std::max(r, std::min(E, end));
        ZoomKeyframe m = k;
        m.startTime = s;
        m.endTime = e;
        m.inDuration = r - s;
        m.outDuration = std::min(e - r, O);
        out.push_back(m);
    }
    return out;
}

std::optional<ZoomKeyframe> ZoomChainRetiming::moveFocusPoint(const std::vector<ZoomKeyframe>& keyframes,
                                                              const std::string& id, double to, double minimumGap)
{
    std::vector<ZoomKeyframe> sorted = keyframes;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ZoomKeyframe& a, const ZoomKeyframe& b) {
        return a.startTime + a.inDuration < b.startTime + b.inDuration;
    });
    const auto it = std::find_if(sorted.begin(), sorted.end(), [&](const ZoomKeyframe& k) { return k.id == id; });
    if (it == sorted.end())
        return std::nullopt;
    const size_t index = static_cast<size_t>(it - sorted.begin());
    ZoomKeyframe k = *it;
    if (!std::isfinite(to))
        return k;
    const double S = k.startTime, E = k.endTime, I = k.inDuration, O = k.outDuration;
    const double R = S + I;
    const double g = minimumGap > 0.05 ? minimumGap : 0.05;
    constexpr double inf = std::numeric_limits<double>::infinity();

    // Limits on the peak's travel, relative to R. A neighbour already closer than g gives a limit
    // of 0: the stop may not move nearer but is not pushed away. With g = 0.5, R = 5 and the
    // previous peak at 2, lower is -2.5.
    double lower = -inf, upper = inf;
    if (index > 0) {
        const double x = sorted[index - 1].startTime + sorted[index - 1].inDuration + g - R;
        lower = x > 0 ? 0 : x;
    }
    if (index + 1 < sorted.size()) {
        const double y = sorted[index + 1].startTime + sorted[index + 1].inDuration - g - R;
        upper = y < 0 ? 0 : y;
    }
    const double delta = to - R;

    std::vector<ZoomKeyframe> chain;
    for (ZoomCompositor::Chain& c : ZoomCompositor::chains(keyframes)) {
        if (std::any_of(c.keyframes.begin(), c.keyframes.end(), [&](const ZoomKeyframe& m) { return m.id == id; })) {
            chain = std::move(c.keyframes);
            break;
        }
    }

    const auto shiftWhole = [&](double lo, double up) {
        if (up < lo)
            return k;
        const double d = std::max(lo, std::min(delta, up));
        ZoomKeyframe m = k;
        m.startTime = std::max(S + d, 0.0);
        // The end follows the shift really made, so stopping at zero keeps the length: 1 to 3
        // moved by -2 becomes 0 to 2, not 0 to 1.
        m.endTime = E + (m.startTime - S);
        return m;
    };

    if (chain.size() < 2)
        return shiftWhole(lower, upper);

    double earliest = inf, latest = -inf;
    for (const ZoomKeyframe& m : chain) {
        earliest = std::min(earliest, m.startTime);
        latest = std::max(latest, m.endTime);
    }
    // A stop on the chain's outer edge keeps its start and end, so the chain's span holds still
    // while the peak slides between them. With 0 to 4, ramps of 1 and a target of 3.5, the in ramp
    // becomes 3.5 and the out ramp 0.5.
    if (S <= earliest || E >= latest) {
        const double lo = std::max(lower, std::min(S + 0.05 - R, 0.0));
        const double up = std::min(upper, std::max(E - 0.05 - R, 0.0));
        if (up < lo)
            return k;
        const double d = std::max(lo, std::min(delta, up));
        const double r = R + d;
        ZoomKeyframe m = k;
        m.inDuration = r - S;
        m.outDuration = std::min(E - r, O);
        return m;
    }

    size_t j = 0;
    while (j < chain.size() && chain[j].id != id)
        ++j;
    // An inner stop moves whole, but must keep 0.05 s of overlap with the chain members before and
    // after it. If the previous one ends at 4 and this one starts at 3.5, it can move at most 0.45
    // later; an overlap already smaller than that allows no move in that direction.
    double up = upper, lo = lower;
    if (j > 0)
        up = std::min(upper, std::max(chain[j - 1].endTime - 0.05 - S, 0.0));
    if (j + 1 < chain.size())
        lo = std::max(lower, std::min(chain[j + 1].startTime + 0.05 - E, 0.0));
    return shiftWhole(lo, up);
}

} // namespace orvel
