#include "platform/capture/StreamClockAnchor.h"

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {
// How far a window's blocks may come off the stream's own pace (jitter of the arrivals at the
// window's two ends) and still count as arriving at it.
constexpr double kPaceTolerance = 0.1;
// How much the lateness of a window's blocks may vary (a loaded machine's delivery jitter) for
// it to count as steady.
constexpr double kSteadyLateness = 0.25;
}  // namespace

double StreamClockAnchor::place(double arrival, int64_t firstFrame, int64_t frames)
{
    // The anchor this block would give if it had arrived the moment its last frame was captured.
    const double candidate = arrival - double(firstFrame + frames) / m_rate;
    const int64_t delivered = firstFrame + frames;
    if (!m_anchor || candidate < *m_anchor) {
        m_anchor = candidate;
        m_windowStart = arrival;
        m_windowStartFrame = delivered;
        m_windowEarliest.reset();
        m_windowLatest.reset();
    } else {
        m_windowEarliest = std::min(m_windowEarliest.value_or(candidate), candidate);
        m_windowLatest = std::max(m_windowLatest.value_or(candidate), candidate);
        const double span = arrival - m_windowStart;
        if (span >= m_window) {
            const double played = double(delivered - m_windowStartFrame) / m_rate;
            const bool ownPace = std::abs(played - span) <= kPaceTolerance * span;
            const bool steady = *m_windowLatest - *m_windowEarliest <= kSteadyLateness;
            if (ownPace && steady && *m_windowEarliest > *m_anchor + m_tolerance)
                m_anchor = *m_windowEarliest;
            m_windowStart = arrival;
            m_windowStartFrame = delivered;
            m_windowEarliest.reset();
            m_windowLatest.reset();
        }
    }
    return *m_anchor + double(firstFrame) / m_rate;
}

}  // namespace orvel
