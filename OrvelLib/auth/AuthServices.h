#pragma once

#include "telemetry/AuthOutcome.h"

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>

namespace orvel {

// What the sign-in subsystem needs of the world: the clock, waits, the crash reporter, the
// production log and telemetry. live() gives the real ones; tests put in a fake clock, instant
// waits and recorders.
struct AuthServices {
    // Seconds since 1970, with fraction.
    std::function<double()> now;
    // Waits the given seconds on the main event loop.
    std::function<QCoro::Task<>(double seconds)> sleep;
    // A warning event to the crash and error reporter.
    std::function<void(const QString& message, const nlohmann::json& extras)> reportWarning;
    // One production-log line.
    std::function<void(const QString& category, const QString& message)> log;
    std::function<void(AuthOutcome)> trackAccountCompleted;

    static AuthServices live();
};

} // namespace orvel
