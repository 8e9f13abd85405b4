#pragma once

#include "render/ZoomCompositor.h"

#include <optional>
#include <utility>
#include <vector>

namespace orvel {

// Interval arithmetic that keeps zooms apart on the output timeline: the room left for a new
// zoom, and where a zoom being moved or trimmed may lie among the others. Pure; any thread.
class ManualZoomSpacer {
public:
    ManualZoomSpacer() = delete;

    struct Span {
        double start = 0;
        double end = 0;
        bool operator==(const Span&) const = default;
    };

    // The positive gaps between occupied spans (sorted by start; they may overlap or nest) inside
    // [lower, upper], in order. No gap reaches past upper.
    static std::vector<Span> freeSpans(const std::vector<Span>& occupied, double lower, double upper);

    // Places [start, end] inside [0, limit] clear of the chains (sorted as ZoomCompositor::chains
    // gives them), in one pass over them: each chain it touches moves it in front of or behind
    // that chain, shortened where 0 or limit cuts it. A reversed or empty span comes back as a
    // point clamped into [0, limit] without looking at the chains.
    static std::pair<double, double> fit(double start, double end, const std::vector<ZoomCompositor::Chain>& chains,
                                         double limit, double clearance);

    // The occupied spans of chains, widened by the clearance and cut to [0, duration], by start.
    static std::vector<Span> occupiedSpans(const std::vector<ZoomCompositor::Chain>& chains, double duration,
                                           double clearance = 0.05);
};

} // namespace orvel
