#pragma once

#include <QDateTime>
#include <QString>

#include <map>
#include <vector>

namespace orvel {

// One telemetry event's tracker parameters, exactly as they go on the wire.
using TelemetryParameters = std::map<QString, QString>;

// The file of telemetry events whose delivery failed, sent again at the next start-up.
// Stateless: every operation reads or rewrites the file. Main thread only.
//
// File: a JSON array, oldest first, of {"parameters": {...strings}, "queuedAt": seconds since
// 2001-01-01T00:00:00Z}.
class TelemetryRetryQueue {
public:
    struct Entry {
        TelemetryParameters parameters;
        QDateTime queuedAt;
        bool operator==(const Entry&) const = default;
    };

    static constexpr double maxAgeSeconds = 604'800;  // 7 days
    static constexpr std::size_t maxEntries = 200;

    // "pending-telemetry.json" in the Application Support folder.
    static QString fileURL();

    // The entries of the file; empty when it is absent, unreadable or not an array of entries.
    static std::vector<Entry> load(const QString& file);
    // Drops entries older than 7 days, then keeps the 200 most recently queued.
    static std::vector<Entry> prune(std::vector<Entry> entries, const QDateTime& now);
    // Adds one entry per map, queued now, and rewrites the file atomically. An empty list
    // leaves the file alone.
    static void append(const std::vector<TelemetryParameters>& maps, const QDateTime& now, const QString& file);

    // The start-up flush works in two steps so that nothing is lost when the process ends while
    // the sends run: pending() reads (and prunes) without touching the file; settle() then takes
    // the flushed entries out of the file, adds the ones that failed again as fresh entries, and
    // removes the file when nothing is left. Entries appended meanwhile stay.
    static std::vector<Entry> pending(const QString& file, const QDateTime& now);
    static void settle(const std::vector<Entry>& flushed, const std::vector<TelemetryParameters>& failed,
                       const QDateTime& now, const QString& file);

    // Seconds since 2001-01-01T00:00:00Z, the file's date form.
    static double referenceSeconds(const QDateTime& date);
    static QDateTime dateFromReferenceSeconds(double seconds);

private:
    static void write(const std::vector<Entry>& entries, const QString& file);
};

} // namespace orvel
