#pragma once

#include <cstdint>
#include <optional>

namespace orvel {

// Counts ticks dropped in a row because the video encoder was busy; reports once per writer when
// a run reaches warnAfterConsecutiveDrops.
struct EncoderStallMonitor {
    struct Stall {
        int64_t consecutiveDroppedTicks = 0;
        int64_t totalDroppedTicks = 0;
        int64_t framesWritten = 0;
        bool operator==(const Stall&) const = default;
    };

    int warnAfterConsecutiveDrops = 90;
    int consecutiveDroppedTicks = 0;
    bool warned = false;

    // One dropped tick; totalDropped is the writer's count including this one. The stall to
    // report, the first time a run crosses the threshold.
    std::optional<Stall> noteDroppedTick(int64_t totalDropped, int64_t framesWritten);
    void noteReadyTick() { consecutiveDroppedTicks = 0; }
};

}  // namespace orvel
