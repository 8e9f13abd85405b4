/*
 * Turns a long run of dropped ticks into a single stall report.
 */
#include "capture/EncoderStallMonitor.h"

namespace orvel {

std::optional<EncoderStallMonitor::Stall> EncoderStallMonitor::noteDroppedTick(int64_t totalDropped,
                                                                              int64_t framesWritten)
{
    ++consecutiveDroppedTicks;
    // With the default of 90, the 90th drop in a row reports; warned then stays set, so later runs
    // only count.
    if (warned || consecutiveDroppedTicks < warnAfterConsecutiveDrops)
        return std::nullopt;
    warned = true;
    return Stall{consecutiveDroppedTicks, totalDropped, framesWritten};
}

}  // namespace orvel
