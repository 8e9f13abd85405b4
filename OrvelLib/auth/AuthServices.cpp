/*
 * Connects the callbacks of the sign-in subsystem to the system clock, Qt timers and the shared
 * crash reporter, production log and telemetry objects.
 */
#include "auth/AuthServices.h"

#include "telemetry/ProductionLog.h"
#include "telemetry/TelemetryService.h"
#include "telemetry/crash/CrashReporter.h"

#include <QDateTime>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace orvel {

AuthServices AuthServices::live()
{
    AuthServices services;
    services.now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    services.sleep = [](double seconds) -> QCoro::Task<> {
        if (seconds <= 0)
            co_return;
        // The timer lives in the coroutine frame, so it outlasts the suspension at co_await.
        QTimer timer;
        timer.setSingleShot(true);
        // The conversion cuts off fractions of a millisecond: 1.5 seconds becomes 1500 ms, 0.0004
        // becomes 0.
        timer.start(std::chrono::milliseconds(qint64(seconds * 1000)));
        co_await timer;
    };
    services.reportWarning = [](const QString& message, const nlohmann::json& extras) {
        CrashReporter::shared().captureMessage(message, ReporterLevel::warning, extras);
    };
    services.log = [](const QString& category, const QString& message) {
        ProductionLog::shared().log(category, message);
    };
    services.trackAccountCompleted = [](AuthOutcome outcome) {
        TelemetryService::shared().trackAccountCompleted(outcome);
    };
    return services;
}

} // namespace orvel
