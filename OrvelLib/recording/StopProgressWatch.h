#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <semaphore>

namespace orvel {

// Whether a stop has given up working: it is judged by what it writes (the size and number of
// the recording's files, and the bytes the process has written), not by how long it takes, so a
// slow disk finishes its files while a stop that writes nothing for `limit` is found stuck.
class StopProgressWatch {
public:
    using Clock = std::chrono::steady_clock;
    struct OnDisk {
        int64_t bytes = 0;
        int files = 0;
        // Bytes the process has handed to the disk so far: a file rewritten in place (its header
        // moved to the front) keeps its size, and only this tells that work goes on.
        int64_t written = 0;
        friend bool operator==(const OnDisk&, const OnDisk&) = default;
    };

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

// Waits for `done` until `clock` reads `limit` past its first reading, looking every `slice`:
// true when it was released in time. The bound is read on the clock given, so that it can be
// judged on a stand-in rather than on the wall time of a busy machine.
inline bool acquireWithin(std::counting_semaphore<>& done, std::chrono::milliseconds limit,
                          const std::function<StopProgressWatch::Clock::time_point()>& clock,
                          std::chrono::milliseconds slice = std::chrono::milliseconds(10))
{
    const StopProgressWatch::Clock::time_point deadline = clock() + limit;
    while (!done.try_acquire_for(slice))
        if (clock() >= deadline)
            return false;
    return true;
}

} // namespace orvel
