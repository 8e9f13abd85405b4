/*
 * Time is read from the steady clock, and each wait gets its own single-shot timer, owned by the
 * application object and deleted after it fires.
 */
#include "export/ExportClock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cmath>

namespace orvel {

namespace {

class SystemExportClock final : public ExportClock {
public:
    double now() const override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    std::function<void()> schedule(double seconds, std::function<void()> fire) override
    {
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        // deleteLater only queues the deletion, so this lambda and the fire it holds outlive the
        // call.
        QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)] {
            timer->deleteLater();
            fire();
        });
        // Rounded up to whole milliseconds: 0.0004 s waits 1 ms, not 0; a negative wait becomes 0.
        timer->start(int(std::ceil(std::max(0.0, seconds) * 1000)));
        return [guard = QPointer<QTimer>(timer)] {
            if (guard)
                guard->deleteLater();
        };
    }
};

} // namespace

std::shared_ptr<ExportClock> ExportClock::system()
{
    static const auto clock = std::make_shared<SystemExportClock>();
    return clock;
}

} // namespace orvel
