/*
 * Turns timestamped screen locations into positions relative to the captured content, holding
 * window samples until bounds covering their time have arrived. Samples wait in a queue; new
 * bounds extend a time-ordered list and then drain the queue from its oldest end. The time of the
 * newest bounds says what can be mapped, and the newest time seen from either source says when a
 * sample has waited too long. A final flush settles what is left.
 */
#include "cursor/CursorBoundsMapper.h"

#include "platform/input/DesktopGeometry.h"
#include "platform/input/HostClock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel {

CursorBoundsMapper::CursorBoundsMapper()
    : inputFrontier(-std::numeric_limits<double>::infinity())
    , boundsWatermark(-std::numeric_limits<double>::infinity())
{ }

std::optional<PointD> CursorBoundsMapper::displayMapping(
    const std::optional<PointD>& location, const std::optional<RectD>& bounds)
{
    // The negated comparisons also turn away a size that is not a number, so the divisors below
    // are positive.
    if (!location || !bounds || !(bounds->width > 0) || !(bounds->height > 0)
        || !bounds->contains(location->x, location->y))
        return std::nullopt;
    return PointD { (location->x - bounds->x) / bounds->width, (location->y - bounds->y) / bounds->height };
}

CursorBoundsMapper::WindowLookup CursorBoundsMapper::lookUpWindow(uint32_t windowID)
{
    const DesktopGeometry::WindowLookup answer = DesktopGeometry::lookUpWindow(windowID);
    const double observedAt = HostClock::now();
    switch (answer.kind) {
    case DesktopGeometry::WindowLookup::Kind::gone:
        return { WindowLookup::Kind::gone, {}, observedAt };
    case DesktopGeometry::WindowLookup::Kind::unavailable:
        return { WindowLookup::Kind::unavailable, {}, observedAt };
    case DesktopGeometry::WindowLookup::Kind::bounds:
        if (!(answer.rect.width > 0) || !(answer.rect.height > 0))
            return { WindowLookup::Kind::unavailable, {}, observedAt };
        return { WindowLookup::Kind::bounds, answer.rect, observedAt - 0.008 };
    }
    return {};
}

std::vector<CursorBoundsMapper::MappedSample> CursorBoundsMapper::observe(
    const RectD& r, double t, const ContentGeometry& geometry)
{
    // Bounds no newer than the last are not stored, which keeps the list strictly increasing in
    // time, as rect() needs. The queue is processed either way.
    if (t > boundsWatermark) {
        observations.push_back({ t, r });
        boundsWatermark = t;
        inputFrontier = std::max(inputFrontier, t);
    }
    auto mapped = process(geometry);
    pruneObservations();
    return mapped;
}

void CursorBoundsMapper::enqueue(double t, std::optional<PointD> location)
{
    pending.push_back({ t, location });
    inputFrontier = std::max(inputFrontier, t);
}

std::vector<CursorBoundsMapper::MappedSample> CursorBoundsMapper::process(const ContentGeometry& geometry)
{
    std::vector<MappedSample> out;
    const double W = boundsWatermark;
    size_t n = 0;
    for (; n < pending.size(); ++n) {
        const Pending& p = pending[n];
        // With bounds up to 10.00 and the newest input at 10.10, a sample at 10.00 is mapped, one
        // at 10.03 is given up as outside, and one at 10.07 stops the loop and waits.
        if (p.t <= W) {
            countHold(p.t);
            out.push_back({ p.t, windowMapping(p, geometry) });
        } else if (p.t < inputFrontier - 0.05) {
            countHold(p.t);
            out.push_back({ p.t, std::nullopt });
        } else {
            break;
        }
    }
    pending.erase(pending.begin(), pending.begin() + long(n));
    return out;
}

std::vector<CursorBoundsMapper::MappedSample> CursorBoundsMapper::flush(const ContentGeometry& geometry)
{
    std::vector<MappedSample> out;
    for (const Pending& p : pending) {
        // Samples newer than the last bounds are dropped here without a result or a histogram
        // entry, unlike in process().
        if (p.t <= boundsWatermark) {
            countHold(p.t);
            out.push_back({ p.t, windowMapping(p, geometry) });
        }
    }
    pending.clear();
    return out;
}

void CursorBoundsMapper::countHold(double t)
{
    double hold = (inputFrontier - t) * 1000.0;
    if (!(hold > 0))
        hold = 0;
    // Fractions are cut off, so 12.7 ms falls in bin 12; the last bin takes everything from 101 ms
    // up.
    const size_t bin = size_t(std::min(101.0, std::floor(hold)));
    ++holdHistogramMs[bin];
    ++holdSampleCount;
}

std::optional<PointD> CursorBoundsMapper::windowMapping(const Pending& p, const ContentGeometry& g) const
{
    if (!p.location)
        return std::nullopt;
    auto r = rect(p.t);
    if (!r || !(r->width > 0) || !(r->height > 0) || !r->contains(p.location->x, p.location->y)
        || !(g.captureSize.width > 0) || !(g.captureSize.height > 0))
        return std::nullopt;
    const double relX = (p.location->x - r->x) / r->width;
    const double relY = (p.location->y - r->y) / r->height;
    if (!g.contentRect)
        return PointD { relX, relY };
    const RectD& cr = *g.contentRect;
    // Points become pixels, then a share of the capture: relX 0.25 in a content rect at x 20, 400
    // wide, at scale 2 in a 1000 pixel capture gives (20 + 100) * 2 / 1000 = 0.24.
    return PointD { (cr.x + relX * cr.width) * g.displayScale / g.captureSize.width,
        (cr.y + relY * cr.height) * g.displayScale / g.captureSize.height };
}

std::optional<RectD> CursorBoundsMapper::rect(double t) const
{
    if (observations.empty() || t > observations.back().t)
        return std::nullopt;
    size_t i = 0;
    while (i < observations.size() && observations[i].t < t)
        ++i;
    if (i == observations.size())
        return std::nullopt;
    // A time at or before the oldest bounds gets those bounds unchanged, as there is nothing
    // earlier to blend with.
    if (i == 0 || !(observations[i].t > observations[i - 1].t))
        return observations[i].rect;
    const Observation& a = observations[i - 1];
    const Observation& b = observations[i];
    const double f = (t - a.t) / (b.t - a.t);
    return RectD { a.rect.x + (b.rect.x - a.rect.x) * f, a.rect.y + (b.rect.y - a.rect.y) * f,
        a.rect.width + (b.rect.width - a.rect.width) * f,
        a.rect.height + (b.rect.height - a.rect.height) * f };
}

void CursorBoundsMapper::pruneObservations()
{
    if (observations.size() < 2)
        return;
    const double x = pending.empty() ? inputFrontier : pending.front().t;
    long a = -1;
    for (size_t i = 0; i < observations.size(); ++i) {
        if (observations[i].t <= x)
            a = long(i);
    }
    // The last bounds at or before the oldest waiting sample must stay, since rect() blends from
    // them. With bounds at 1, 2 and 3 and a sample at 2.5, only those at 1 go.
    if (a > 0)
        observations.erase(observations.begin(), observations.begin() + a);
}

std::optional<double> CursorBoundsMapper::holdP95Ms() const
{
    const int n = holdSampleCount;
    if (n < 1)
        return std::nullopt;
    // For 30 samples the target is 29, and the answer is the first bin where the running sum
    // reaches it.
    const int target = int(std::ceil(0.95 * n));
    int sum = 0;
    for (size_t bin = 0; bin < holdHistogramMs.size(); ++bin) {
        sum += holdHistogramMs[bin];
        if (sum >= target)
            return double(bin);
    }
    return 101.0;
}

} // namespace orvel
