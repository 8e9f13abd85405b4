#pragma once

#include "render/ZoomModel.h"

#include <optional>
#include <string>
#include <vector>

namespace orvel {

// The timing rules that keep a zoom's keyframes one consistent chain while its edges are trimmed
// or a focus point is dragged. Pure; only the four times of a keyframe ever change.
class ZoomChainRetiming {
public:
    ZoomChainRetiming() = delete;

    // Every keyframe pulled inside [start, end] with its peak at least 0.05 s inside each end.
    // Spans under 0.1 s put the peaks at the span's middle, so they never leave it.
    static std::vector<ZoomKeyframe> refitChain(const std::vector<ZoomKeyframe>& chain, double start, double end);

    // The keyframe with that id with its peak moved towards `to`, limited by its neighbours'
    // peaks (at least minimumGap, 0.05 s at least, away) and by its own chain; none for an unknown
    // id. A non-finite `to` leaves the keyframe as it is.
    static std::optional<ZoomKeyframe> moveFocusPoint(const std::vector<ZoomKeyframe>& keyframes, const std::string& id,
                                                      double to, double minimumGap);
};

} // namespace orvel
