#pragma once

#include "cursor/CursorTrackTypes.h"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace orvel {

// The short FIFO that holds composite frames back until the smoothed cursor is known for their
// time. Frame is the stream output's own delayed-frame record.
template <typename Frame> struct CursorDelayLine {
    std::deque<Frame> entries;
    int capacity = 9;

    // 9 ticks (300 ms at 30 fps) for a display, 11 for a window, whose samples wait for bounds.
    static int capacityFor(const CursorCaptureMode& mode) { return mode.isWindow() ? 11 : 9; }

    // Appends the frame; when the line already held capacity frames, the oldest leaves it.
    std::optional<Frame> push(Frame frame)
    {
        std::optional<Frame> oldest;
        if (int(entries.size()) >= capacity) {
            oldest = std::move(entries.front());
            entries.pop_front();
        }
        entries.push_back(std::move(frame));
        return oldest;
    }

    std::vector<Frame> takeAll()
    {
        std::vector<Frame> all(
            std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
        entries.clear();
        return all;
    }

    size_t size() const { return entries.size(); }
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
