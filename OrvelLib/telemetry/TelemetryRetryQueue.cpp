/*
 * Keeps undelivered telemetry events in a JSON file between runs. Each change loads the whole
 * file, edits the list in memory, prunes it and writes it back, so calls must not overlap. A flush
 * calls pending() first and settle() once the sends are over.
 */
#include "telemetry/TelemetryRetryQueue.h"

#include "platform/StateFile.h"

#include "core/BundleInfo.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace orvel {

using nlohmann::json;

namespace {
constexpr qint64 referenceDateMsecs = 978'307'200'000LL;  // 2001-01-01T00:00:00Z
}

double TelemetryRetryQueue::referenceSeconds(const QDateTime& date)
{
    // 978,307,201,500 ms since the Unix epoch gives 1.5.
    return double(date.toMSecsSinceEpoch() - referenceDateMsecs) / 1000.0;
}

QDateTime TelemetryRetryQueue::dateFromReferenceSeconds(double seconds)
{
    // Rounding to the nearest millisecond undoes the small error of the division by 1000, so a
    // date read back equals the one that was written.
    return QDateTime::fromMSecsSinceEpoch(referenceDateMsecs + qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

QString TelemetryRetryQueue::fileURL()
{
    static const QString url = BundleInfo::applicationSupportDirectory() + QStringLiteral("/pending-telemetry.json");
    return url;
}

std::vector<TelemetryRetryQueue::Entry> TelemetryRetryQueue::load(const QString& file)
{
    // Never a blocking open: a FIFO at the path would hold the launch.
    const StateFile::Result read = StateFile::read(file);
    if (read.status != StateFile::Status::read)
        return {};
    const QByteArray& bytes = read.bytes;
    // The last argument turns exceptions off: malformed text gives a discarded value, which fails
    // the array test below.
    const json doc = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!doc.is_array())
        return {};
    std::vector<Entry> out;
    out.reserve(doc.size());
    // Decoded as a whole: one malformed entry makes the file unusable, as for any typed decode.
    for (const json& item : doc) {
        if (!item.is_object())
            return {};
        const auto params = item.find("parameters");
        const auto queued = item.find("queuedAt");
        if (params == item.end() || !params->is_object() || queued == item.end() || !queued->is_number())
            return {};
        const double seconds = queued->get<double>();
        if (!std::isfinite(seconds))
            return {};
        Entry entry;
        for (auto it = params->begin(); it != params->end(); ++it) {
            if (!it.value().is_string())
                return {};
            entry.parameters[QString::fromStdString(it.key())] = QString::fromStdString(it.value().get<std::string>());
        }
        entry.queuedAt = dateFromReferenceSeconds(seconds);
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<TelemetryRetryQueue::Entry> TelemetryRetryQueue::prune(std::vector<Entry> entries, const QDateTime& now)
{
    std::vector<Entry> kept;
    kept.reserve(entries.size());
    for (Entry& e : entries) {
        // A date ahead of now gives a negative age, so a clock that was set back does not drop the
        // entry.
        const double age = double(e.queuedAt.msecsTo(now)) / 1000.0;
        // An entry exactly 7 days old still stays.
        if (age <= maxAgeSeconds)
            kept.push_back(std::move(e));
    }
    // New entries are added at the end, so the oldest are at the front: with 203 entries the first
    // 3 go.
    if (kept.size() > maxEntries)
        kept.erase(kept.begin(), kept.begin() + std::ptrdiff_t(kept.size() - maxEntries));
    return kept;
}

void TelemetryRetryQueue::write(const std::vector<Entry>& entries, const QString& file)
{
    json doc = json::array();
    for (const Entry& e : entries) {
        const double seconds = referenceSeconds(e.queuedAt);
        // A non-finite number would be dumped as null, and load() would then reject the whole
        // file.
        if (!std::isfinite(seconds))
            continue;
        json params = json::object();
        for (const auto& [key, value] : e.parameters)
            params[key.toStdString()] = value.toStdString();
        doc.push_back({{"parameters", std::move(params)}, {"queuedAt", seconds}});
    }
    // Invalid UTF-8 is replaced in the output instead of making dump() throw.
    const std::string text = doc.dump(-1, ' ', false, json::error_handler_t::replace);
    // Whole or not at all: a short write keeps the queue as it was instead of emptying it.
    StateFile::writeWhole(file, QByteArray::fromStdString(text));
}

void TelemetryRetryQueue::append(const std::vector<TelemetryParameters>& maps, const QDateTime& now, const QString& file)
{
    if (maps.empty())
        return;
    std::vector<Entry> entries = load(file);
    for (const TelemetryParameters& map : maps)
        entries.push_back({map, now});
    // Pruning after the new entries are in makes them count toward the limit, so a full queue
    // gives up its oldest ones for them.
    write(prune(std::move(entries), now), file);
}

std::vector<TelemetryRetryQueue::Entry> TelemetryRetryQueue::pending(const QString& file, const QDateTime& now)
{
    return prune(load(file), now);
}

void TelemetryRetryQueue::settle(const std::vector<Entry>& flushed, const std::vector<TelemetryParameters>& failed,
                                 const QDateTime& now, const QString& file)
{
    // Read again instead of reusing the list from pending(), since events may have been appended
    // while the sends ran.
    std::vector<Entry> entries = load(file);
    for (const Entry& done : flushed) {
        // Equality covers parameters and date, and one match is erased per flushed entry, so of
        // two identical entries each needs its own flushed one. A flushed entry that is no longer
        // in the file is skipped.
        const auto it = std::find(entries.begin(), entries.end(), done);
        if (it != entries.end())
            entries.erase(it);
    }
    // Queued with the current time, so the 7 days start over after each failed resend.
    for (const TelemetryParameters& map : failed)
        entries.push_back({map, now});
    entries = prune(std::move(entries), now);
    if (entries.empty()) {
        QFile::remove(file);
        return;
    }
    write(entries, file);
}

} // namespace orvel
