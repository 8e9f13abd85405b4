#pragma once

#include <chrono>

#include <time.h>

namespace orvel {

// A monotonic clock that keeps counting while the machine sleeps (CLOCK_BOOTTIME):
// std::chrono::steady_clock stops during a suspend, so a lid closed for a minute would count as no
// time at all.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept
    {
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

} // namespace orvel
