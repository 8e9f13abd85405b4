/*
 * Plans a diagnostics archive as plain data, with no disk access: a name stamped with version and
 * time, and an ordered list of source paths paired with their places in the bundle. Log entries go
 * in first and unconditionally; recording candidates follow, ranked by modification date and cut
 * to the limit. An unreadable date takes the lowest rank instead of failing the plan.
 */
#include "telemetry/DiagnosticsBundlePlan.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace orvel::DiagnosticsBundlePlan {

QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

QString archiveName(const QDateTime& date, const QString& version, const QTimeZone& zone)
{
    const QDateTime local = date.toTimeZone(zone);
    const QDate day = local.date();
    const QTime time = local.time();
    // An invalid date or time supplies no components; each counts as 0.
    const auto part = [](bool valid, int value) { return valid ? value : 0; };
    // Zero padding keeps the stamp at a fixed width for four-digit years, so names of one version
    // sort by time. An invalid date gives 0000-00-00_00-00-00.
    const QString stamp = QString::asprintf("%04d-%02d-%02d_%02d-%02d-%02d", part(day.isValid(), day.year()),
                                            part(day.isValid(), day.month()), part(day.isValid(), day.day()),
                                            part(time.isValid(), time.hour()), part(time.isValid(), time.minute()),
                                            part(time.isValid(), time.second()));
    return QStringLiteral("Tavimo-Desktop-Diagnostics-") + version + QLatin1Char('-') + stamp;
}

std::vector<Entry> entries(const QStringList& logs, const std::vector<Candidate>& candidates, int limit)
{
    std::vector<Entry> out;
    for (const QString& log : logs)
        out.push_back({log, QStringLiteral("logs/") + QFileInfo(log).fileName()});
    if (limit <= 0 || candidates.empty())
        return out;

    // An invalid date counts as the distant past, which sorts after every real date.
    const auto key = [](const QDateTime& date) {
        return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    std::vector<const Candidate*> ordered;
    for (const Candidate& candidate : candidates)
        ordered.push_back(&candidate);
    // Pointers are sorted, so no candidate is copied; they point into the caller's vector, which
    // outlives this call.
    std::stable_sort(ordered.begin(), ordered.end(), [&](const Candidate* a, const Candidate* b) {
        return key(a->modified) > key(b->modified);
    });
    // The cast is sound because limits of 0 or less returned earlier; a negative one would turn
    // into a huge count. With 3 candidates and a limit of 5, 3 are kept.
    const std::size_t kept = std::min(ordered.size(), std::size_t(limit));
    for (std::size_t i = 0; i < kept; ++i)
        out.push_back({ordered[i]->url, QStringLiteral("recordings/") + QFileInfo(ordered[i]->url).fileName()});
    return out;
}

} // namespace orvel::DiagnosticsBundlePlan
