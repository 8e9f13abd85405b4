#include "platform/media/FrameGrid.h"

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// Ticks remembered: the slowest reader (a feed's first picture written at the blank ticks held
// before it, a delay line, a feed's queues) asks for ticks of the last seconds; this is a minute
// at 60 frames a second.
constexpr size_t kRemembered = 4096;

} // namespace

FrameGrid::FrameGrid(double frameRate) : m_rate(frameRate > 0 && std::isfinite(frameRate) ? frameRate : 30) {}

std::optional<int64_t> FrameGrid::nextSlot(double slots, std::optional<int64_t> lastSlot)
{
    int64_t slot = int64_t(std::llround(slots));
    if (lastSlot && slot > *lastSlot + 1 && slots - double(*lastSlot + 1) < 0.75)
        slot = *lastSlot + 1;
    if (lastSlot && slot <= *lastSlot)
        return std::nullopt;
    return slot;
}

MediaTime FrameGrid::slotTime(int64_t slot) const
{
    // Exact on the 1/600 s clock for the usual rates (10, 12, 15, 20, 24, 25, 30, 60 frames a second).
    const double perSlot = 600.0 / m_rate;
    if (perSlot == std::floor(perSlot))
        return m_start + MediaTime(slot * int64_t(perSlot), 600);
    return m_start + MediaTime::fromSeconds(double(slot) / m_rate, 90000);
}

const FrameGrid::Placed* FrameGrid::find(MediaTime tick) const
{
    const auto at = std::lower_bound(m_placed.begin(), m_placed.end(), tick,
                                     [](const Placed& p, MediaTime t) { return p.tick < t; });
    return at != m_placed.end() && at->tick == tick ? &*at : nullptr;
}

std::optional<MediaTime> FrameGrid::place(MediaTime tick, MediaTime sessionStart)
{
    std::lock_guard lock(m_lock);
    if (const Placed* known = find(tick))
        return known->slotTime;
    if (!m_start.isValid())
        m_start = sessionStart;
    if (!tick.isValid() || !m_start.isValid() || tick < m_start || (!m_placed.empty() && tick < m_placed.back().tick))
        return tick;  // not on this grid: the encoders decide as without one
    const std::optional<int64_t> slot = nextSlot((tick - m_start).seconds() * m_rate, m_lastSlot);
    if (slot)
        m_lastSlot = slot;
    m_placed.push_back(Placed{tick, slot ? std::optional<MediaTime>(slotTime(*slot)) : std::nullopt});
    if (m_placed.size() > kRemembered)
        m_placed.pop_front();
    return m_placed.back().slotTime;
}

std::optional<MediaTime> FrameGrid::writtenTime(MediaTime tick) const
{
    std::lock_guard lock(m_lock);
    if (const Placed* known = find(tick))
        return known->slotTime;
    return tick;
}

} // namespace orvel
