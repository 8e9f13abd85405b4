#include "platform/input/HostClock.h"

#include <chrono>
#include <cmath>

namespace orvel {

double HostClock::now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double HostClock::fromServerTime(uint32_t serverMs, double arrival)
{
    // The stamp itself, in whole milliseconds: events stamped alike (a press and its release sent
    // together) must get one time, so that their order of arrival decides, never the sub-millisecond
    // moment each was read.
    const int64_t arrivalMs = std::llround(arrival * 1000.0);
    const auto age = int32_t(uint32_t(uint64_t(arrivalMs) & 0xffffffffu) - serverMs);
    if (age >= 0 && age < 1000)
        return double(arrivalMs - age) / 1000.0;
    return arrival;
}

} // namespace orvel
