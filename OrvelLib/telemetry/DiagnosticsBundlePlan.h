#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <vector>

namespace orvel {

// What goes into a diagnostics archive and what it is called, decided without touching the disk:
// the production log files under "logs/", the newest recording event logs under "recordings/",
// and a name carrying the version and the local date and time.
namespace DiagnosticsBundlePlan {

// One file to copy into the bundle folder.
struct Entry {
    QString source;        // path of the file to copy
    QString relativePath;  // "logs/<name>" or "recordings/<name>"
    bool operator==(const Entry&) const = default;
};

// One recording event log that may go in.
struct Candidate {
    QString url;         // path of "<recording>.events.json"
    QDateTime modified;  // content modification date; distantPast() when the file system gives none
    bool operator==(const Candidate&) const = default;
};

// The date that sorts before every real one.
QDateTime distantPast();

// "Tavimo-Desktop-Diagnostics-<version>-<YYYY-MM-DD_HH-MM-SS>", the date shown in `zone` (callers
// pass the system zone, so the name shows local time). No extension.
QString archiveName(const QDateTime& date, const QString& version,
                    const QTimeZone& zone = QTimeZone::systemTimeZone());

// The logs in the given order, then at most `limit` candidates, newest first; candidates with
// equal dates keep their input order. A limit of 0 or less keeps no candidate.
std::vector<Entry> entries(const QStringList& logs, const std::vector<Candidate>& candidates, int limit);

} // namespace DiagnosticsBundlePlan

} // namespace orvel
