#pragma once

#include <functional>
#include <memory>

namespace orvel {

// The time that export watches go by. The system clock is the monotonic clock with Qt timers; tests
// put in a clock of their own and move it by hand.
class ExportClock {
public:
    virtual ~ExportClock() = default;

    // Seconds on this clock.
    virtual double now() const = 0;

    // Calls fire on the main thread once `seconds` have passed on this clock. Calling the returned
    // function before then drops the call.
    virtual std::function<void()> schedule(double seconds, std::function<void()> fire) = 0;

    // The monotonic clock; schedule needs the main thread's event loop.
    static std::shared_ptr<ExportClock> system();
};

} // namespace orvel
