#pragma once

#include "editor/ManualZoomSpacer.h"
#include "render/ZoomCompositor.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvel {

// The value operations behind the zoom lane and its menus: measuring chains, converting,
// splitting and trimming them, writing a manual zoom's span and placing a new one, and laying out
// focus-point marks. Pure functions over keyframe lists passed by value. A non-finite time leaves
// the keyframes as they are, so no NaN or infinity ever reaches a keyframe from here.
// The zoom lane (ZoomKeyframeTrackView) inherits these, so callers may name them through it.
class ZoomChainOperations {
protected:
    ZoomChainOperations() = default;

public:

    struct ChainSpan {
        double start = 0;
        double end = 0;
        bool operator==(const ChainSpan&) const = default;
    };

    static double peakTime(const ZoomKeyframe& k) { return k.startTime + k.inDuration; }
    // (smallest startTime, largest endTime); (0, 0) for an empty chain.
    static ChainSpan chainSpan(const std::vector<ZoomKeyframe>& chain);
    static std::vector<ZoomKeyframe> convertingToManual(const std::vector<ZoomKeyframe>& keyframes,
                                                        const std::set<std::string>& ids);
    // The midpoint between neighbouring peaks nearest the span's centre (the earlier on a tie).
    static double splitTime(const std::vector<ZoomKeyframe>& chain);
    static std::vector<ZoomKeyframe> splitting(const std::vector<ZoomKeyframe>& keyframes,
                                               const std::set<std::string>& ids, double t);
    static std::vector<ZoomKeyframe> trimmingChainStart(const std::vector<ZoomKeyframe>& chain, double t);
    static std::vector<ZoomKeyframe> trimmingChainEnd(const std::vector<ZoomKeyframe>& chain, double t);
    // The first keyframe with the id given the span; ramps longer than the span shrink to fill
    // 90 % of it. Unchanged for an unknown id or a non-finite or reversed span.
    static std::vector<ZoomKeyframe> settingManualSpan(const std::vector<ZoomKeyframe>& keyframes,
                                                       const std::string& id, double start, double end);
    // Copies the four times of each edited keyframe into the keyframe with its id.
    static std::vector<ZoomKeyframe> applyingEditedKeyframes(const std::vector<ZoomKeyframe>& current,
                                                             const std::vector<ZoomKeyframe>& edited);
    static std::vector<ZoomCompositor::Chain> otherChains(const std::vector<ZoomKeyframe>& keyframes,
                                                          const std::string& id);
    // Marks (squares of markSize turned 45°) for wanted x positions in ascending order, kept inside
    // [lo, hi] by half a diagonal plus 8 and at least 16 apart.
    static std::vector<double> stopMarkPositions(const std::vector<double>& xs, double lo, double hi, double markSize);
    // A bar narrower than this many points for n focus points is drawn compact.
    static double compactThreshold(size_t focusPointCount);

    // Where "Add zoom" at time t puts a new manual zoom of up to 2 s: inside the free span that
    // holds t (or whose middle is nearest), t a quarter of the way in. None without room (0.4 s).
    static std::optional<ManualZoomSpacer::Span> newZoomSpan(const std::vector<ZoomKeyframe>& keyframes,
                                                             double duration, double t);
    // The same placement among given occupied spans (sorted by start) within [lower, upper]: the
    // editor's command places by it on the edited timeline.
    static std::optional<ManualZoomSpacer::Span> placeNewZoom(const std::vector<ManualZoomSpacer::Span>& occupied,
                                                              double lower, double upper, double t);
    // The manual zoom "Add Zoom" makes over a span: centred target, 1.75×, ramps of 0.5 s.
    static ZoomKeyframe makeManualZoom(const std::string& id, double start, double end);
    // keyframes plus the new zoom, stably sorted by start.
    static std::vector<ZoomKeyframe> addingZoom(const std::vector<ZoomKeyframe>& keyframes, const ZoomKeyframe& zoom);
};

} // namespace orvel
