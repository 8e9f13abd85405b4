/*
 * Works out where zooms can lie on a timeline without overlapping. occupiedSpans() turns chains
 * into sorted, widened intervals of the form freeSpans() expects, and freeSpans() returns the gaps
 * between them. fit() takes the chains directly and pushes one proposed interval out of their way.
 */
#include "editor/ManualZoomSpacer.h"

#include <algorithm>
#include <cmath>

namespace orvel {

std::vector<ManualZoomSpacer::Span> ManualZoomSpacer::freeSpans(const std::vector<Span>& occupied, double lower,
                                                                double upper)
{
    std::vector<Span> out;
    double cursor = lower;
    // The cursor is the furthest occupied end so far. With 1-3, 2-2.5 and 5-12 inside 0-10 the
    // gaps are 0-1 and 3-5; the nested 2-2.5 leaves the cursor at 3.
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

std::pair<double, double> ManualZoomSpacer::fit(double start, double end,
                                                const std::vector<ZoomCompositor::Chain>& chains, double limit,
                                                double clearance)
{
    const double a = start, b = end, c = limit, d = clearance;
    double len = 0;
    const double L = b - a;
    if (L >= 0) {
        len = L > c ? c : L;
    } else if (c < 0) {
        len = c;
    } else {
        // Written as a negation so that a NaN start also lands on 0.
        if (!(a >= 0))
            return {0.0, 0.0};
        if (a <= c)
            return {a, a};
        return {c, c};
    }
    const double a0 = a >= 0 ? a : 0;
    // Slides an overhanging span left, keeping its length: 9-12 with a limit of 10 becomes 7-10.
    double s = std::min(c - len, a0);
    double e = s + len;
    if (s >= e)
        return {s, e};

    // One pass: a move made for a later chain may land the span on one already passed.
    for (const ZoomCompositor::Chain& chain : chains) {
        if (chain.keyframes.empty())
            continue;
        // Taking the first start and last end relies on the keyframes being in time order.
        const double cs = std::max(chain.keyframes.front().startTime - d, 0.0);
        const double ce = std::min(chain.keyframes.back().endTime + d, c);
        if (cs >= e || s >= ce)
            continue;
        const double n = e - s;
        if (s <= cs && cs < e) {
            // In front of the chain.
            if (n > cs - s)
                s = std::max(cs - n, 0.0);
            e = cs;
        } else if (cs < s && ce <= e) {
            // Behind it.
            if (n > e - ce)
                e = std::min(ce + n, c);
            s = ce;
        } else if ((ce - e) > (s - cs)) {
            s = std::max(cs - n, 0.0);
            e = cs;
        } else {
            s = ce;
            e = std::min(ce + n, c);
        }
    }
    return {s, e};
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
