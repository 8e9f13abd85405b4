#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace orvel {

class UploadCancellation;

// Every wait of the upload queue (retry back-off, rate limits, swap polls, rename) goes through
// one clock, so tests drive them with a fake one.
class UploadClock {
public:
    virtual ~UploadClock() = default;
    // Monotonic time since an arbitrary start.
    virtual std::chrono::milliseconds now() const = 0;
    // Returns once `duration` has passed, or as soon as `cancellation` (when given) is cancelled.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration, std::shared_ptr<UploadCancellation> cancellation = {}) = 0;

    // The steady clock and the Qt event loop's timers.
    static std::shared_ptr<UploadClock> system();
};

} // namespace orvel
