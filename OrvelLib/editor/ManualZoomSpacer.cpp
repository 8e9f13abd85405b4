#include "editor/ManualZoomSpacer.h"

#include <algorithm>
#include <cmath>

namespace orvel {

std::vector<ManualZoomSpacer::Span> ManualZoomSpacer::freeSpans(const std::vector<Span>& occupied, double lower,
                                                                double upper)
{
    std::vector<Span> out;
    double cursor = lower;
    for (const Span& span : occupied) {
        double s = span.start <= lower ? lower : span.start;
        // A span starting past upper must not open a gap beyond it.
        s = std::min(s, upper);
        const double e = upper < span.end ? upper : span.end;
        if (s > cursor)
            out.push_back({cursor, s});
        if (cursor <= e)
            cursor = e;
    }
    if (upper > cursor)
        out.push_back({cursor, upper});
    return out;
}

std::optional<std::pair<double, double>> ManualZoomSpacer::fit(double start, double end,
                                                                const std::vector<ZoomCompositor::Chain>& chains,
                                                                double limit, double clearance)
{
    const double a = start, b = end, c = limit, d = clearance;
    double len = 0;
    const double L = b - a;
    if (L >= 0) {
        len = L > c ? c : L;
    } else if (c < 0) {
        len = c;
    } else {
        if (!(a >= 0))
            return std::pair{0.0, 0.0};
        if (a <= c)
            return std::pair{a, a};
        return std::pair{c, c};
    }
    const double a0 = a >= 0 ? a : 0;
    double s = std::min(c - len, a0);
    double e = s + len;
    if (!(s < e))
        return std::pair{s, e};

    struct Blocked {
        double cs, ce;
    };
    std::vector<Blocked> blocked;
    for (const ZoomCompositor::Chain& chain : chains) {
        if (chain.keyframes.empty())
            continue;
        blocked.push_back({std::max(chain.keyframes.front().startTime - d, 0.0),
                           std::min(chain.keyframes.back().endTime + d, c)});
    }
    const auto touches = [&](const Blocked& k) { return !(k.cs >= e || s >= k.ce); };

    const auto push = [&](const Blocked& k) {
        const double n = e - s;
        if (s <= k.cs && k.cs < e) {
            if (n > k.cs - s) {
                s = std::max(k.cs - n, 0.0);
                e = k.cs;
            } else {
                e = k.cs;
            }
        } else if (k.cs < s && k.ce <= e) {
            if (n > e - k.ce) {
                s = k.ce;
                e = std::min(k.ce + n, c);
            } else {
                s = k.ce;
            }
        } else if ((k.ce - e) > (s - k.cs)) {
            s = std::max(k.cs - n, 0.0);
            e = k.cs;
        } else {
            s = k.ce;
            e = std::min(k.ce + n, c);
        }
    };
    for (const Blocked& k : blocked) {
        if (touches(k))
            push(k);
    }
    if (s < e && std::none_of(blocked.begin(), blocked.end(), touches))
        return std::pair{s, e};

    // A push can land the span on a chain already passed (or squeeze it to nothing): then it
    // takes the nearest gap that holds its whole length, behind on a tie, or has no place.
    std::vector<Span> occupied;
    for (const Blocked& k : blocked)
        occupied.push_back({k.cs, k.ce});
    std::stable_sort(occupied.begin(), occupied.end(), [](const Span& x, const Span& y) { return x.start < y.start; });
    std::optional<std::pair<double, double>> best;
    double bestDistance = 0;
    for (const Span& gap : freeSpans(occupied, 0, c)) {
        if (gap.end - gap.start < len)
            continue;
        const double placed = std::min(std::max(a0, gap.start), gap.end - len);
        const double distance = std::abs(placed - a0);
        if (!best || distance <= bestDistance) {
            best = std::pair{placed, placed + len};
            bestDistance = distance;
        }
    }
    return best;
}

std::vector<ManualZoomSpacer::Span> ManualZoomSpacer::occupiedSpans(const std::vector<ZoomCompositor::Chain>& chains,
                                                                    double duration, double clearance)
{
    std::vector<Span> out;
    for (const ZoomCompositor::Chain& chain : chains) {
        if (chain.keyframes.empty())
            continue;
        out.push_back({std::max(0.0, chain.keyframes.front().startTime - clearance),
                       std::min(duration, chain.keyframes.back().endTime + clearance)});
    }
    std::stable_sort(out.begin(), out.end(), [](const Span& x, const Span& y) { return x.start < y.start; });
    return out;
}

} // namespace orvel
