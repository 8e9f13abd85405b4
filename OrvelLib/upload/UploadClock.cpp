#include "upload/UploadClock.h"

#include "upload/UploadCancellation.h"

#include <QTimer>

#include <algorithm>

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
        if (cancellation && cancellation->isCancelled())
            co_return;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        timer.start(std::max<std::chrono::milliseconds>(duration, std::chrono::milliseconds(0)));
        // A cancellation fires the timer on the next turn of the loop.
        if (cancellation)
            QObject::connect(cancellation.get(), &UploadCancellation::cancelled, &timer, [&timer] { timer.start(0); });
        co_await qCoro(&timer, &QTimer::timeout);
    }
};

} // namespace

std::shared_ptr<UploadClock> UploadClock::system()
{
    static const auto clock = std::make_shared<SystemUploadClock>();
    return clock;
}

} // namespace orvel
