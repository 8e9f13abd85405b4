#pragma once

#include <cstdint>

namespace orvel {

// The host clock of cursor and input times: seconds of the monotonic clock (time since boot on
// Linux), the clock of recording start times and event time stamps.
class HostClock {
public:
    static double now();
    // The host time of an X server time stamp (milliseconds, 32-bit, on the server's monotonic
    // clock). A local server shares our clock, so the stamp is kept when it is plausibly recent;
    // otherwise (a remote server, a wrapped or odd stamp) the time of arrival stands in.
    static double fromServerTime(uint32_t serverMs, double arrival);
};

} // namespace orvel
