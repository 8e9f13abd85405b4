#pragma once

#include "telemetry/crash/CrashReporter.h"

#include <QTemporaryDir>

#include <mutex>
#include <utility>
#include <vector>

namespace orvel::test {

// The events the process's crash reporter is given, held back before they are stored. The
// reporter starts once per process: every test of the area shares this one catcher.
class CaughtReporterEvents {
public:
    static CaughtReporterEvents& shared()
    {
        static CaughtReporterEvents caught;
        return caught;
    }
    std::vector<ReporterEvent> take()
    {
        CrashReporter::shared().waitForStorage();
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }

private:
    CaughtReporterEvents()
    {
        CrashReporter::shared().start([this](ReporterOptions& o) {
            o.dsn = QStringLiteral("https://key@127.0.0.1:9/1");
            o.databasePath = m_store.path();
            o.installCrashHandler = false;
            o.beforeSend = [this](ReporterEvent event) -> std::optional<ReporterEvent> {
                std::lock_guard lock(m_mutex);
                m_events.push_back(std::move(event));
                return std::nullopt;
            };
        });
    }
    QTemporaryDir m_store;
    std::mutex m_mutex;
    std::vector<ReporterEvent> m_events;
};

} // namespace orvel::test
