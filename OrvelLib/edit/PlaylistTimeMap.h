#pragma once

#include <QUuid>

#include <optional>
#include <vector>

namespace orvel {

// One clip's place on the output timeline: output [outputStart, outputEnd) shows source
// [sourceStart, sourceEnd). A map's slots are in output order.
struct PlaylistTimeMapSlot {
    QUuid clipID;
    double outputStart = 0;
    double outputEnd = 0;
    double sourceStart = 0;
    double sourceEnd = 0;
};

struct PlaylistTimeMap {
    using Slot = PlaylistTimeMapSlot;
    std::vector<Slot> slots;

    // Output time of a source time: the first slot containing it; the last slot's source end maps
    // to its output end; anything else has none.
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
};

} // namespace orvel
