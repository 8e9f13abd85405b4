#pragma once

#include <cstdint>
#include <optional>

namespace orvel {

// Places the frames of an audio stream on the host clock. A block's arrival time is its capture
// time plus a delivery delay that a busy machine stretches to hundreds of milliseconds and then
// makes up in a burst, so the anchor (host time of stream frame 0) follows the earliest
// arrivals: a block that arrives sooner than predicted moves it earlier, a late one leaves it
// alone and joins seamlessly. Only when every block of a whole window arrived later than
// predicted (the stream lost frames, or its clock runs slow) does the anchor move later, to the
// window's earliest arrival; and only when the window's blocks came late by a steady amount, at
// the stream's own pace. A reader working through a backlog (late for longer than a window on a
// loaded machine) receives them faster or slower than they play, ever later or ever sooner, and
// its blocks lost nothing: moving the anchor then would open a hole in the sound and lay the
// blocks after it over the ones before. One thread at a time.
class StreamClockAnchor {
public:
    explicit StreamClockAnchor(double sampleRate, double window = 2.0, double tolerance = 0.02)
        : m_rate(sampleRate), m_window(window), m_tolerance(tolerance)
    {
    }

    // The host time of a block's first frame, given the host time it arrived.
    double place(double arrival, int64_t firstFrame, int64_t frames);

private:
    double m_rate;
    double m_window;
    double m_tolerance;
    std::optional<double> m_anchor;
    double m_windowStart = 0;
    int64_t m_windowStartFrame = 0;  // the stream's frames delivered when the window opened
    std::optional<double> m_windowEarliest;
    std::optional<double> m_windowLatest;
};

}  // namespace orvel
