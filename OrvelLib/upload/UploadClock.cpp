#include "upload/UploadClock.h"

#include "upload/UploadCancellation.h"

#include <QTimer>

#include <algorithm>
#include <limits>

#include <qcoro/qcorosignal.h>

namespace orvel {

namespace {

class SystemUploadClock final : public UploadClock {
public:
    std::chrono::milliseconds now() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    }
    QCoro::Task<> sleep(std::chrono::milliseconds duration, std::shared_ptr<UploadCancellation> cancellation) override
    {
        // A timer holds at most about 24 days: a longer wait (a service's Retry-After) runs in slices.
        constexpr std::chrono::milliseconds slice(std::numeric_limits<int>::max());
        auto remaining = std::max<std::chrono::milliseconds>(duration, std::chrono::milliseconds(0));
        do {
            if (cancellation && cancellation->isCancelled())
                co_return;
            const auto step = std::min(remaining, slice);
            remaining -= step;
            QTimer timer;
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            timer.start(step);
            // A cancellation fires the timer on the next turn of the loop.
            if (cancellation)
                QObject::connect(cancellation.get(), &UploadCancellation::cancelled, &timer, [&timer] { timer.start(0); });
            co_await qCoro(&timer, &QTimer::timeout);
        } while (remaining.count() > 0);
    }
};

} // namespace

std::shared_ptr<UploadClock> UploadClock::system()
{
    static const auto clock = std::make_shared<SystemUploadClock>();
    return clock;
}

} // namespace orvel
