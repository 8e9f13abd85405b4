#pragma once

#include "edit/EditIntent.h"

#include <QUuid>

#include <optional>
#include <utility>
#include <vector>

namespace orvel {

// One clip's place on the output timeline: output [outputStart, outputEnd) shows source
// [sourceStart, sourceEnd). A map's slots are in output order.
// A span of time (seconds), such as one the recorded window spent full screen.
struct TimeSpan {
    double start = 0;
    double end = 0;
    bool operator==(const TimeSpan&) const = default;
};

struct PlaylistTimeMapSlot {
    QUuid clipID;
    double outputStart = 0;
    double outputEnd = 0;
    double sourceStart = 0;
    double sourceEnd = 0;
    bool operator==(const PlaylistTimeMapSlot&) const = default;
};

// Output time (the clips played back to back in list order) against source time (the raw
// recording). Lookups are linear scans without allocation: they run once per rendered frame.
struct PlaylistTimeMap {
    using Slot = PlaylistTimeMapSlot;
    // Source spans carried onto the output timeline; a span whose start or end was cut out is
    // left out.
    static std::vector<TimeSpan> mapSpans(const std::vector<TimeSpan>& spans, const std::vector<Slot>& slots);
    std::vector<Slot> slots;
    double totalOutputDuration = 0;

    PlaylistTimeMap() = default;
    explicit PlaylistTimeMap(const std::vector<EditIntent::Clip>& clips);

    // Output time of a source time: the first slot containing it; the last slot's source end maps
    // to its output end; anything else (removed time, the end of a clip not last) has none.
    std::optional<double> outputTime(double sourceTime) const { return outputTime(slots, sourceTime); }
    static std::optional<double> outputTime(const std::vector<Slot>& slots, double sourceTime)
    {
        for (const Slot& s : slots) {
            if (s.sourceStart <= sourceTime && sourceTime < s.sourceEnd)
                return sourceTime - s.sourceStart + s.outputStart;
        }
        if (!slots.empty() && sourceTime == slots.back().sourceEnd)
            return slots.back().outputEnd;
        return std::nullopt;
    }

    // The clip playing at an output time and the source time there; the total duration maps to
    // the last clip's end.
    std::optional<std::pair<QUuid, double>> sourceTime(double outputTime) const;

    // The output range a source range lands on; ends in removed time snap inward to the nearest
    // kept stretch. None when nothing of the range is kept.
    std::optional<std::pair<double, double>> outputRange(double sourceStart, double sourceEnd) const;
};

} // namespace orvel
