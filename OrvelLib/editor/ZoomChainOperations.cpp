/*
 * Measures, splits, trims and re-spans lists of zoom keyframes, and finds room for a new one.
 * Results are new values: the input lists are left alone and no state is kept between calls.
 * Splitting and trimming turn on a keyframe's peak, startTime plus inDuration, and rewrite the in
 * ramp whenever they move a start, so that the peak stays put. Both trims change one outer
 * keyframe, then hand the list to ZoomChainRetiming::refitChain to bring the others inside the new
 * bounds.
 */
#include "editor/ZoomChainOperations.h"

#include "editor/ZoomChainRetiming.h"

#include <algorithm>
#include <cmath>

namespace orvel {

ZoomChainOperations::ChainSpan ZoomChainOperations::chainSpan(const std::vector<ZoomKeyframe>& chain)
{
    if (chain.empty())
        return {};
    // Seeding from a real keyframe means the list may be in any order and needs no sentinel
    // values.
    ChainSpan span{chain.front().startTime, chain.front().endTime};
    for (const ZoomKeyframe& k : chain) {
        span.start = std::min(span.start, k.startTime);
        span.end = std::max(span.end, k.endTime);
    }
    return span;
}

std::vector<ZoomKeyframe> ZoomChainOperations::convertingToManual(const std::vector<ZoomKeyframe>& keyframes,
                                                                  const std::set<std::string>& ids)
{
    std::vector<ZoomKeyframe> out = keyframes;
    for (ZoomKeyframe& k : out) {
        if (ids.count(k.id))
            k.source = ZoomSource::manual;
    }
    return out;
}

double ZoomChainOperations::splitTime(const std::vector<ZoomKeyframe>& chain)
{
    if (chain.empty())
        return 0;
    std::vector<double> peaks;
    for (const ZoomKeyframe& k : chain)
        peaks.push_back(peakTime(k));
    std::sort(peaks.begin(), peaks.end());
    // A lone peak has no neighbour to take a midpoint with, so the cut falls on the peak itself,
    // and splitting then keeps the half before it.
    if (peaks.size() == 1)
        return peaks.front();
    const ChainSpan span = chainSpan(chain);
    const double centre = (span.start + span.end) / 2;
    // Peaks 1, 2 and 6 in a span of 0 to 8 give midpoints 1.5 and 4 against a centre of 4, so the
    // result is 4.
    double best = (peaks[0] + peaks[1]) / 2;
    for (size_t i = 1; i + 1 < peaks.size(); ++i) {
        const double candidate = (peaks[i] + peaks[i + 1]) / 2;
        if (std::abs(candidate - centre) < std::abs(best - centre))
            best = candidate;
    }
    return best;
}

// Cuts the listed keyframes at t. Each stays one keyframe, on the side of the cut that holds its
// peak, and loses the part on the other side; none is duplicated.
std::vector<ZoomKeyframe> ZoomChainOperations::splitting(const std::vector<ZoomKeyframe>& keyframes,
                                                         const std::set<std::string>& ids, double t)
{
    if (!std::isfinite(t))
        return keyframes;
    std::vector<ZoomKeyframe> out;
    out.reserve(keyframes.size());
    for (ZoomKeyframe k : keyframes) {
        if (!ids.count(k.id)) {
            out.push_back(std::move(k));
            continue;
        }
        const double peak = peakTime(k);
        // The peak is at or before the cut, so the tail goes. With start 2, ramps of 1 and end 5,
        // a cut at 3.4 leaves the peak at 3, the end at 3.4 and an out ramp of 0.4.
        if (t >= peak && k.endTime > t) {
            k.endTime = t;
            k.outDuration = std::min(std::max(t - peak, 0.0), k.outDuration);
        } else if (t < peak && k.startTime <= t) {
            // Starting exactly at the cut still touches the earlier half: move it past too.
            k.startTime = std::min(peak, t + 0.001);
            k.inDuration = peak - k.startTime;
        }
        // Applies to every listed keyframe, cut or not: one shorter than 0.05 s is dropped, so the
        // result can have fewer entries than the input.
        if (k.endTime - k.startTime >= 0.05)
            out.push_back(std::move(k));
    }
    return out;
}

std::vector<ZoomKeyframe> ZoomChainOperations::trimmingChainStart(const std::vector<ZoomKeyframe>& chain, double t)
{
    if (chain.empty() || !std::isfinite(t))
        return chain;
    std::vector<ZoomKeyframe> edited = chain;
    size_t first = 0;
    for (size_t i = 1; i < edited.size(); ++i) {
        if (edited[i].startTime < edited[first].startTime)
            first = i;
    }
    ZoomKeyframe& k = edited[first];
    const double peak = peakTime(k);
    // The 0.2 s limit is applied after the floor at zero, so the in ramp keeps at least that
    // length: with the peak at 3, a t of 2.9 gives a start of 2.8.
    const double s = std::min(peak - 0.2, std::max(t, 0.0));
    k.startTime = s;
    k.inDuration = peak - s;
    double end = edited.front().endTime;
    for (const ZoomKeyframe& m : edited)
        end = std::max(end, m.endTime);
    // The new start may lie past the starts or even the peaks of other stops; refitting pulls
    // those in.
    return ZoomChainRetiming::refitChain(edited, s, end);
}

std::vector<ZoomKeyframe> ZoomChainOperations::trimmingChainEnd(const std::vector<ZoomKeyframe>& chain, double t)
{
    if (chain.empty() || !std::isfinite(t))
        return chain;
    std::vector<ZoomKeyframe> edited = chain;
    size_t last = 0;
    for (size_t i = 1; i < edited.size(); ++i) {
        if (edited[i].endTime > edited[last].endTime)
            last = i;
    }
    ZoomKeyframe& k = edited[last];
    const double peak = peakTime(k);
    // Only a lower limit applies here, 0.2 s after the peak; keeping t within the recording is up
    // to the caller.
    const double e = std::max(t, peak + 0.2);
    k.endTime = e;
    // The out ramp now begins right at the peak, so this stop has no hold left between its ramps.
    k.outDuration = e - peak;
    double start = edited.front().startTime;
    for (const ZoomKeyframe& m : edited)
        start = std::min(start, m.startTime);
    return ZoomChainRetiming::refitChain(edited, start, e);
}

std::vector<ZoomKeyframe> ZoomChainOperations::settingManualSpan(const std::vector<ZoomKeyframe>& keyframes,
                                                                 const std::string& id, double start, double end)
{
    if (!std::isfinite(start) || !std::isfinite(end) || end < start)
        return keyframes;
    std::vector<ZoomKeyframe> out = keyframes;
    const auto it = std::find_if(out.begin(), out.end(), [&](const ZoomKeyframe& k) { return k.id == id; });
    if (it == out.end())
        return out;
    it->startTime = start;
    it->endTime = end;
    const double length = end - start;
    const double ramps = it->inDuration + it->outDuration;
    // A zero-length span is accepted but leaves the ramps as they were. Otherwise one factor
    // scales both and keeps their ratio: two ramps of 0.5 in a span of 0.4 give f = 0.36 and ramps
    // of 0.18.
    if (length > 0 && length < ramps) {
        const double f = 0.9 * length / ramps;
        it->inDuration *= f;
        it->outDuration *= f;
    }
    return out;
}

// Nothing is added or removed: an edited keyframe with an unknown id is ignored, and a current one
// missing from edited stays. Target, scale and the other fields keep their current values.
std::vector<ZoomKeyframe> ZoomChainOperations::applyingEditedKeyframes(const std::vector<ZoomKeyframe>& current,
                                                                       const std::vector<ZoomKeyframe>& edited)
{
    std::vector<ZoomKeyframe> out = current;
    for (const ZoomKeyframe& e : edited) {
        // One bad time skips the whole keyframe, so a half-updated set of times cannot result.
        if (!std::isfinite(e.startTime) || !std::isfinite(e.endTime) || !std::isfinite(e.inDuration)
            || !std::isfinite(e.outDuration))
            continue;
        const auto it = std::find_if(out.begin(), out.end(), [&](const ZoomKeyframe& k) { return k.id == e.id; });
        if (it == out.end())
            continue;
        it->startTime = e.startTime;
        it->endTime = e.endTime;
        it->inDuration = e.inDuration;
        it->outDuration = e.outDuration;
    }
    return out;
}

// Leaves out the whole chain that holds the id, not just that keyframe. An unknown id gives back
// every chain.
std::vector<ZoomCompositor::Chain> ZoomChainOperations::otherChains(const std::vector<ZoomKeyframe>& keyframes,
                                                                    const std::string& id)
{
    std::vector<ZoomCompositor::Chain> out;
    for (ZoomCompositor::Chain& c : ZoomCompositor::chains(keyframes)) {
        if (std::none_of(c.keyframes.begin(), c.keyframes.end(), [&](const ZoomKeyframe& k) { return k.id == id; }))
            out.push_back(std::move(c));
    }
    return out;
}

std::vector<double> ZoomChainOperations::stopMarkPositions(const std::vector<double>& xs, double lo, double hi,
                                                           double markSize)
{
    const double inset = markSize * 0.5 * std::sqrt(2.0) + 8;
    const double minX = lo + inset, maxX = hi - inset;
    const size_t n = xs.size();
    std::vector<double> out;
    if (n == 0)
        return out;
    if (n == 1) {
        // A bar too narrow for both insets would make minX exceed maxX, so the mark goes to the
        // middle instead.
        out.push_back(hi - lo > 2 * inset ? std::min(std::max(xs[0], minX), maxX) : (lo + hi) / 2);
        return out;
    }
    const double need = static_cast<double>(n - 1) * 16;
    out.resize(n);
    if (maxX - minX >= need) {
        for (size_t i = 0; i < n; ++i)
            out[i] = std::min(std::max(xs[i], minX), maxX);
        // The forward pass pushes crowded marks right; if the last one overshoots, it is pinned to
        // maxX and a backward pass pushes the others left. Between 0 and 100, wanted positions 90,
        // 95, 98 become 90, 106, 122, then 68, 84, 100. The room check above ensures the first
        // mark does not fall below minX.
        for (size_t i = 1; i < n; ++i)
            out[i] = std::max(out[i], out[i - 1] + 16);
        if (out[n - 1] > maxX) {
            out[n - 1] = maxX;
            for (size_t i = n - 1; i-- > 0;)
                out[i] = std::min(out[i], out[i + 1] - 16);
        }
    } else {
        // Without enough room the wanted positions are ignored and the marks sit 16 apart around
        // the middle, past the insets if need be: three marks in 0 to 40 land on 4, 20 and 36.
        for (size_t i = 0; i < n; ++i)
            out[i] = (lo + hi) / 2 - need / 2 + 16 * static_cast<double>(i);
    }
    return out;
}

// Mirrors the room check in stopMarkPositions for a markSize of 13, so the two must change
// together. One point gives about 34.4 and three give about 66.4; a count of zero is treated as
// one, which also avoids unsigned wrap-around.
double ZoomChainOperations::compactThreshold(size_t focusPointCount)
{
    const double extra = focusPointCount > 1 ? static_cast<double>(focusPointCount - 1) : 0.0;
    return 16 * extra + 2 * (13 * 0.5 * std::sqrt(2.0) + 8);
}

std::optional<ManualZoomSpacer::Span> ZoomChainOperations::newZoomSpan(const std::vector<ZoomKeyframe>& keyframes,
                                                                       double duration, double t)
{
    if (!std::isfinite(duration))
        return std::nullopt;
    return placeNewZoom(ManualZoomSpacer::occupiedSpans(ZoomCompositor::chains(keyframes), duration), 0, duration, t);
}

std::optional<ManualZoomSpacer::Span> ZoomChainOperations::placeNewZoom(const std::vector<ManualZoomSpacer::Span>& occupied,
                                                                        double lower, double upper, double t)
{
    if (!std::isfinite(t) || !std::isfinite(lower) || !std::isfinite(upper))
        return std::nullopt;
    const auto free = ManualZoomSpacer::freeSpans(occupied, lower, upper);
    if (free.empty())
        return std::nullopt;
    // Points into free, which must stay unchanged until the span is returned.
    const ManualZoomSpacer::Span* chosen = nullptr;
    for (const auto& span : free) {
        if (span.start <= t && t <= span.end) {
            chosen = &span;
            break;
        }
    }
    if (!chosen) {
        for (const auto& span : free) {
            if (!chosen || std::abs((span.start + span.end) / 2 - t) < std::abs((chosen->start + chosen->end) / 2 - t))
                chosen = &span;
        }
    }
    // The choice is final: if this gap is too short the result is none, even when a longer gap
    // exists elsewhere.
    if (!(chosen->end - chosen->start >= 0.4))
        return std::nullopt;
    const double L = std::min(2.0, chosen->end - chosen->start);
    double s = t - 0.25 * L, e = t + 0.75 * L;
    // L never exceeds the gap, so sliding the span against one edge cannot push it over the other.
    // In a gap of 3 to 10 with t = 3.2, the span 2.7 to 4.7 becomes 3 to 5.
    if (chosen->start > s) {
        s = chosen->start;
        e = chosen->start + L;
    }
    if (e > chosen->end) {
        s = chosen->end - L;
        e = chosen->end;
    }
    return ManualZoomSpacer::Span{s, e};
}

// The id should be unique in the list, since settingManualSpan and applyingEditedKeyframes change
// just the first match.
ZoomKeyframe ZoomChainOperations::makeManualZoom(const std::string& id, double start, double end)
{
    // Ramps of 0.5 s whatever the span: in a gap under a second they overlap, and the zoom
    // arrives later and leaves sooner, as a zoom resized by hand would not.
    ZoomKeyframe k;
    k.id = id;
    k.target = {0.5, 0.5};
    k.scale = 1.75;
    k.startTime = start;
    k.endTime = end;
    k.inDuration = 0.5;
    k.outDuration = 0.5;
    k.preset = ZoomMotionPreset::smooth;
    k.source = ZoomSource::manual;
    return k;
}

std::vector<ZoomKeyframe> ZoomChainOperations::addingZoom(const std::vector<ZoomKeyframe>& keyframes,
                                                          const ZoomKeyframe& zoom)
{
    std::vector<ZoomKeyframe> out = keyframes;
    // Appended before the stable sort, so the new zoom lands behind existing ones with the same
    // start.
    out.push_back(zoom);
    std::stable_sort(out.begin(), out.end(),
                     [](const ZoomKeyframe& a, const ZoomKeyframe& b) { return a.startTime < b.startTime; });
    return out;
}

} // namespace orvel
