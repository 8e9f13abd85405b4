/*
 * Checks the planning of a diagnostics archive: its name, and which files go in, in what order and
 * under which relative path. The plan works on paths and dates handed to it, so the tests use
 * made-up paths and fixed times. Small helpers build the candidates and reduce the resulting
 * entries to their relative paths, which are compared with expected lists. Logs must come first
 * and stay outside the limit, followed by the newest recordings.
 */
#include "telemetry/DiagnosticsBundlePlan.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace orvel;
using Plan = orvel::DiagnosticsBundlePlan::Entry;

namespace {

// Seconds from 09:00 on a fixed day, negative for earlier. QTime wraps at midnight and the date
// stays the same: at(-100000) is 05:13:20 on that day, which is still before at(1).
QDateTime at(int second)
{
    return QDateTime(QDate(2026, 3, 1), QTime(9, 0).addSecs(second), QTimeZone::utc());
}

std::vector<DiagnosticsBundlePlan::Candidate> candidates(const std::vector<std::pair<const char*, QDateTime>>& list)
{
    std::vector<DiagnosticsBundlePlan::Candidate> out;
    for (const auto& [name, date] : list)
        out.push_back({QStringLiteral("/rec/") + QLatin1String(name), date});
    return out;
}

QStringList paths(const std::vector<DiagnosticsBundlePlan::Entry>& entries)
{
    QStringList out;
    for (const auto& e : entries)
        out << e.relativePath;
    return out;
}

} // namespace

TEST(DiagnosticsArchiveName, Table)
{
    // A fixed offset without daylight saving, so the expected text holds everywhere: 23:30 UTC on
    // 31 December becomes 01:30 on 1 January of the next year.
    const QTimeZone plusTwo(2 * 3600);
    struct Case {
        const char* name;
        QDateTime date;
        QString version;
        QTimeZone zone;
        QString expected;
    } cases[] = {
        {"localTime", QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9), Qt::LocalTime), QStringLiteral("2.4.0"),
         QTimeZone::systemTimeZone(), QStringLiteral("Tavimo-Desktop-Diagnostics-2.4.0-2026-03-05_14-07-09")},
        {"noVersion", QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9), Qt::LocalTime), QStringLiteral("0"),
         QTimeZone::systemTimeZone(), QStringLiteral("Tavimo-Desktop-Diagnostics-0-2026-03-05_14-07-09")},
        // The zone's wall clock, across a day boundary.
        {"otherZone", QDateTime(QDate(2026, 12, 31), QTime(23, 30, 0), QTimeZone::utc()), QStringLiteral("3.0"),
         plusTwo, QStringLiteral("Tavimo-Desktop-Diagnostics-3.0-2027-01-01_01-30-00")},
        {"zeroPadded", QDateTime(QDate(987, 1, 2), QTime(3, 4, 5), QTimeZone::utc()), QStringLiteral("1"),
         QTimeZone::utc(), QStringLiteral("Tavimo-Desktop-Diagnostics-1-0987-01-02_03-04-05")},
        // No date at all supplies no components.
        {"invalidDate", QDateTime(), QStringLiteral("1"), QTimeZone::utc(),
         QStringLiteral("Tavimo-Desktop-Diagnostics-1-0000-00-00_00-00-00")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiagnosticsBundlePlan::archiveName(c.date, c.version, c.zone), c.expected) << c.name;
    // Leaves out the zone to use the default argument. The current time cannot be predicted, so
    // just the start of the name is compared.
    EXPECT_TRUE(DiagnosticsBundlePlan::archiveName(QDateTime::currentDateTime(), QStringLiteral("0"))
                    .startsWith(QStringLiteral("Tavimo-Desktop-Diagnostics-0-")));
}

TEST(DiagnosticsBundleEntries, LogsFirstThenTheNewestRecordings)
{
    const QStringList logs{QStringLiteral("/support/tavimo-desktop.1.log"), QStringLiteral("/support/tavimo-desktop.log")};

    // 25 candidates, dates shuffled: the ten newest come out newest first.
    std::vector<DiagnosticsBundlePlan::Candidate> many;
    for (int i = 0; i < 25; ++i) {
        // 7 and 25 share no factor, so no age repeats: i = 0, 1, 2, 3, 4 gives 0, 7, 14, 21, 3.
        const int age = (i * 7) % 25;  // a permutation of 0..24
        many.push_back({QStringLiteral("/rec/r%1.events.json").arg(age), at(-age)});
    }
    QStringList expected{QStringLiteral("logs/tavimo-desktop.1.log"), QStringLiteral("logs/tavimo-desktop.log")};
    for (int age = 0; age < 10; ++age)
        expected << QStringLiteral("recordings/r%1.events.json").arg(age);
    // The limit of 10 counts recordings alone, so with the two logs 12 entries are expected.
    const auto entries = DiagnosticsBundlePlan::entries(logs, many, 10);
    EXPECT_EQ(paths(entries), expected);
    EXPECT_EQ(entries.front(), (Plan{logs[0], QStringLiteral("logs/tavimo-desktop.1.log")}));
    // Index 2 is the first entry after the logs. The source keeps the full path, while the
    // relative path has just the file name under its folder.
    EXPECT_EQ(entries[2].source, QStringLiteral("/rec/r0.events.json"));

    // Among the cases, equal dates keep their input order, so with a limit of 3 the last of the
    // three tied files is cut. A missing date does not drop a file: it comes out behind the
    // distantPast() one that stood before it. A negative limit acts like zero.
    struct Case {
        const char* name;
        std::vector<DiagnosticsBundlePlan::Candidate> candidates;
        int limit;
        QStringList expected;
    } cases[] = {
        {"tiesKeepInputOrder",
         candidates({{"b.events.json", at(5)}, {"a.events.json", at(9)}, {"c.events.json", at(5)}, {"d.events.json", at(5)}}),
         3, {"recordings/a.events.json", "recordings/b.events.json", "recordings/c.events.json"}},
        {"distantPastSortsLast",
         candidates({{"old.events.json", DiagnosticsBundlePlan::distantPast()}, {"x.events.json", at(-100000)},
                     {"none.events.json", QDateTime()}, {"y.events.json", at(1)}}),
         10, {"recordings/y.events.json", "recordings/x.events.json", "recordings/old.events.json",
              "recordings/none.events.json"}},
        {"limitZero", candidates({{"a.events.json", at(1)}}), 0, {}},
        {"limitNegative", candidates({{"a.events.json", at(1)}}), -1, {}},
        {"noCandidates", {}, 10, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paths(DiagnosticsBundlePlan::entries({}, c.candidates, c.limit)), c.expected) << c.name;
        // The logs always lead, whatever the recordings.
        const auto withLogs = paths(DiagnosticsBundlePlan::entries(logs, c.candidates, c.limit));
        // `expected` is the list from the first part of the test, whose first two entries are the
        // logs; c.expected holds the recordings of this case.
        EXPECT_EQ(withLogs.mid(0, 2), expected.mid(0, 2)) << c.name;
        EXPECT_EQ(withLogs.mid(2), c.expected) << c.name;
    }
    EXPECT_TRUE(DiagnosticsBundlePlan::entries({}, {}, 10).empty());
}
