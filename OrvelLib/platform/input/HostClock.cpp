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
    const auto arrivalMs = uint32_t(uint64_t(std::llround(arrival * 1000.0)) & 0xffffffffu);
    const auto age = int32_t(arrivalMs - serverMs);
    if (age >= 0 && age < 1000)
        return arrival - age / 1000.0;
    return arrival;
}

} // namespace orvel
