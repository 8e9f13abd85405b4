#pragma once

#include "cursor/CursorTrackTypes.h"

#include <chrono>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace orvel {

// The short FIFO that holds composite frames back until the smoothed cursor is known for their
// time. Frame is the stream output's own delayed-frame record.
template <typename Frame> struct CursorDelayLine {
    int capacity = 9;
    // How long a frame waits at most (seconds of the frames' own timestamps): one older than
    // this leaves with the next tick, even when late or skipped ticks left the line short of
    // frames behind it.
    double span = std::numeric_limits<double>::infinity();

    // 9 ticks (300 ms at 30 fps) for a display, 11 for a window, whose samples wait for bounds.
    static int capacityFor(const CursorCaptureMode& mode) { return mode.isWindow() ? 11 : 9; }

    // Appends the frame stamped `time`; when the line already held capacity frames, the oldest
    // leaves it. The frames wait in slots made once and reused, so a steady line moves frames
    // without allocating.
    std::optional<Frame> push(Frame frame, double time = 0)
    {
        fitSlots();
        std::optional<Frame> oldest;
        if (m_count >= size_t(std::max(1, capacity))) {
            oldest = popOldest();
        }
        const size_t at = (m_head + m_count) % m_slots.size();
        m_slots[at] = std::move(frame);
        m_times[at] = time;
        ++m_count;
        return oldest;
    }

    // The oldest frame when at `now` it has waited longer than the span; none otherwise. Called
    // until it answers none, it lets every overdue frame go, oldest first.
    std::optional<Frame> takeOverdue(double now)
    {
        if (m_count == 0 || !(now - m_times[m_head] > span))
            return std::nullopt;
        return popOldest();
    }

    // Hands every frame overdue at `now` to leave, oldest first, while canLeave allows; the
    // frames it holds back stay for a later tick.
    template <typename CanLeave, typename Leave> void releaseOverdue(double now, CanLeave&& canLeave, Leave&& leave)
    {
        while (m_count > 0 && canLeave()) {
            std::optional<Frame> overdue = takeOverdue(now);
            if (!overdue)
                return;
            leave(std::move(*overdue));
        }
    }

    // The waiting frames, oldest first; the line is empty after.
    std::vector<Frame> takeAll()
    {
        std::vector<Frame> all;
        all.reserve(m_count);
        for (size_t i = 0; i < m_count; ++i) {
            Frame& slot = m_slots[(m_head + i) % m_slots.size()];
            all.push_back(std::move(slot));
            slot = Frame{};
        }
        m_head = 0;
        m_count = 0;
        return all;
    }

    void clear() { takeAll(); }
    size_t size() const { return m_count; }

private:
    Frame popOldest()
    {
        Frame oldest = std::move(m_slots[m_head]);
        m_slots[m_head] = Frame{};
        m_head = (m_head + 1) % m_slots.size();
        --m_count;
        return oldest;
    }

    // A slot for every frame the line may hold (more while a lowered capacity still has the
    // frames of the old one waiting).
    void fitSlots()
    {
        const size_t needed = std::max(size_t(std::max(1, capacity)), m_count);
        if (m_slots.size() >= needed)
            return;
        std::vector<double> times(needed);
        for (size_t i = 0; i < m_count; ++i)
            times[i] = m_times[(m_head + i) % m_slots.size()];
        std::vector<Frame> waiting = takeAll();
        m_slots.clear();
        m_slots.resize(needed);
        m_times = std::move(times);
        for (Frame& f : waiting)
            m_slots[m_count++] = std::move(f);
    }

    std::vector<Frame> m_slots;
    std::vector<double> m_times;  // each slot's frame's timestamp
    size_t m_head = 0;
    size_t m_count = 0;
};

// What a drain (pause, stop, degrade) may still spend waiting for the encoder.
struct DrainReadinessBudget {
    double remaining = 0.25;

    // Waits in 2 ms steps until isReady holds; false once the budget is spent (the frame is then
    // dropped by the caller).
    bool waitUntilReady(
        const std::function<bool()>& isReady, const std::function<void(double)>& sleep = [](double s) {
            std::this_thread::sleep_for(std::chrono::duration<double>(s));
        })
    {
        while (!isReady()) {
            if (remaining <= 0)
                return false;
            remaining -= 0.002;
            sleep(0.002);
        }
        return true;
    }
};

} // namespace orvel
