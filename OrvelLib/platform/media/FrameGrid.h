#pragma once

#include "platform/media/MediaTime.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace orvel {

// The slot of the frame-rate grid each frame-clock tick of a recording takes, decided once for
// every file written from the ticks: the composite and its feeds. Decided by each encoder from
// the frames it took before, a late tick took the free slot after the last one, so a file whose
// encoder had lacked the tick before (a feed behind, or the composite) put the late tick a slot
// later than the others: at that slot the files held pictures of different ticks, and a
// re-render that reads a feed at the composite's frame time drew another picture than the
// composite shows there. Thread-safe: the ticks are placed on the composite's writing queue and
// looked up on the feeds' queues.
class FrameGrid {
public:
    explicit FrameGrid(double frameRate);

    double frameRate() const { return m_rate; }

    // The slot a frame `slots` frame lengths past the session's start takes after `lastSlot`
    // (none before the first frame): its nearest, or the free one after the last when it is less
    // than three quarters of a frame late for that one, so the on-time frame after it keeps its
    // own. None when that slot is taken.
    static std::optional<int64_t> nextSlot(double slots, std::optional<int64_t> lastSlot);

    // Places the tick stamped `tick` (host time) of a session that starts at `sessionStart` and
    // answers its slot's host time; none when the tick before took that slot (every file leaves
    // the tick out). The first tick placed sets the start; a tick placed again keeps its slot.
    std::optional<MediaTime> place(MediaTime tick, MediaTime sessionStart);

    // The time a frame of the tick stamped `tick` is written at: its slot's time, none when the
    // tick is left out, and `tick` itself for a tick never placed (the encoder then decides).
    std::optional<MediaTime> writtenTime(MediaTime tick) const;
    // The same without a grid: `tick` itself.
    static std::optional<MediaTime> writtenTime(const FrameGrid* grid, MediaTime tick)
    {
        return grid ? grid->writtenTime(tick) : std::optional<MediaTime>(tick);
    }

private:
    struct Placed {
        MediaTime tick;
        std::optional<MediaTime> slotTime;
    };
    MediaTime slotTime(int64_t slot) const;
    const Placed* find(MediaTime tick) const;  // under m_lock

    const double m_rate;
    mutable std::mutex m_lock;
    MediaTime m_start = MediaTime::invalid();  // under m_lock
    std::optional<int64_t> m_lastSlot;         // under m_lock
    std::deque<Placed> m_placed;               // under m_lock: the newest ticks, in order
};

} // namespace orvel
