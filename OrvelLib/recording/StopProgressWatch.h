#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

namespace orvel {

// Whether a stop has given up working: it is judged by what it writes (the size and number of
// the recording's files), not by how long it takes, so a slow disk finishes its files while a
// stop that writes nothing for `limit` is found stuck.
class StopProgressWatch {
public:
    using Clock = std::chrono::steady_clock;
    using OnDisk = std::pair<int64_t, int>;  // bytes, files

    StopProgressWatch(std::chrono::milliseconds limit, Clock::time_point now, OnDisk onDisk)
        : m_limit(limit)
        , m_lastChange(now)
        , m_last(onDisk)
    {
    }

    // Looked at now, with what is on disk now: true once nothing has changed for the limit.
    bool stuck(Clock::time_point now, OnDisk onDisk)
    {
        if (onDisk != m_last) {
            m_last = onDisk;
            m_lastChange = now;
        }
        return now - m_lastChange >= m_limit;
    }

    // How long nothing has changed, as of the last look.
    std::chrono::milliseconds quietFor(Clock::time_point now) const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastChange);
    }

private:
    std::chrono::milliseconds m_limit;
    Clock::time_point m_lastChange;
    OnDisk m_last;
};

} // namespace orvel
