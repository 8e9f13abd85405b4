#include "platform/capture/StreamClockAnchor.h"

#include <algorithm>

namespace orvel {

double StreamClockAnchor::place(double arrival, int64_t firstFrame, int64_t frames)
{
    // The anchor this block would give if it had arrived the moment its last frame was captured.
    const double candidate = arrival - double(firstFrame + frames) / m_rate;
    if (!m_anchor || candidate < *m_anchor) {
        m_anchor = candidate;
        m_windowStart = arrival;
        m_windowEarliest.reset();
    } else {
        m_windowEarliest = std::min(m_windowEarliest.value_or(candidate), candidate);
        if (arrival - m_windowStart >= m_window) {
            if (*m_windowEarliest > *m_anchor + m_tolerance)
                m_anchor = *m_windowEarliest;
            m_windowStart = arrival;
            m_windowEarliest.reset();
        }
    }
    return *m_anchor + double(firstFrame) / m_rate;
}

}  // namespace orvel
