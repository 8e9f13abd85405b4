#pragma once

#include "edit/EditIntent.h"

#include <utility>
#include <vector>

namespace orvel {

// The editor timeline's source-time range with the stretches removed between clips collapsed;
// converts between a source time and a position along it, as a fraction of what remains once the
// gaps are collapsed, so the domain's end sits at 1 however much was cut.
struct TimelineDomain {
    struct Gap {
        double start = 0;
        double end = 0;
        bool operator==(const Gap&) const = default;
    };

    double start = 0;
    double end = 0;
    std::vector<Gap> collapsedGaps;

    bool operator==(const TimelineDomain&) const = default;

    TimelineDomain() = default;
    // Gaps are clamped into the domain, those of 0.0005 s or less dropped, the rest sorted by start.
    TimelineDomain(double start, double end, const std::vector<std::pair<double, double>>& gaps = {});
    // Gaps between consecutive clips, when the clips stand in source order.
    static TimelineDomain fromClips(const std::vector<EditIntent::Clip>& clips, double start, double end);

    double span() const;
    // The seconds left once the gaps are collapsed: what the whole timeline width stands for.
    double collapsedSpan() const;
    // The fraction of the collapsed span at which t lies: EditedTime's conversion over the
    // stretches between the gaps, so a time in a gap lies at the start of the stretch after it.
    // Callers clamp t into [start, end] first.
    double collapsedOffset(double t) const;
    // Not clamped: fractions outside 0...1 give times outside the domain.
    double time(double fraction) const;
};

} // namespace orvel
