#include "capture/RecordingInterruptionMarker.h"

#include "capture/CompositeRebuild.h"
#include "core/BundleInfo.h"
#include "cursor/RecordingEventLog.h"
#include "library/RecordingsManager.h"
#include "library/StorageManager.h"
#include "platform/SingleInstance.h"
#include "platform/StateFile.h"
#include "platform/media/FragmentedFileFinisher.h"
#include "platform/media/FragmentedMovieDuration.h"
#include "platform/media/MediaFileProbe.h"
#include "telemetry/ProductionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <unistd.h>

#include <cmath>
#include <mutex>

namespace orvel {

namespace {

std::mutex& recoveryMutex()
{
    static std::mutex m;
    return m;
}

std::optional<PoolTask<void>>& recoverySlot()
{
    static std::optional<PoolTask<void>> slot;
    return slot;
}

QString markerPath(const QString& folder)
{
    return folder + QLatin1Char('/') + QLatin1String(RecordingInterruptionMarker::fileName);
}

// A marker taken by a launch's repair: one per interrupted recording until its repair is done.
QString repairMarkerPath(const QString& folder, int n)
{
    return folder + QStringLiteral("/recording-in-repair-%1.json").arg(n);
}

// A marker holds a path, a number and the recording's layouts.
constexpr qint64 maxMarkerBytes = 64 * 1024;
// Its layouts nest as the event log's do: the marker, its layouts, their list, a layout, its
// slots, a slot, its offset.
constexpr int maxMarkerDepth = 8;

void logRecovery(const QString& message)
{
    ProductionLog::shared().log(QStringLiteral("Recovery"), message);
}

// Far beyond any recording's event log: the size every reader of the log holds to.
constexpr qint64 maxEventLogBytes = RecordingEventLog::maxFileBytes;

bool isReadableEventLog(const QString& path)
{
    const StateFile::Result file = StateFile::read(path, maxEventLogBytes);
    if (file.status != StateFile::Status::read)
        return false;
    const nlohmann::json log = nlohmann::json::parse(file.bytes.constData(), file.bytes.constData() + file.bytes.size(),
                                                     nullptr, false);
    return log.is_object();
}

bool isRegularFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

} // namespace

QByteArray RecordingInterruptionMarker::encode(const Marker& marker)
{
    // Keys in this order, compact, with forward slashes escaped like the original writer does.
    QByteArray out = "{";
    if (marker.compositePath) {
        std::string escaped = nlohmann::json(marker.compositePath->toStdString()).dump();
        QByteArray path = QByteArray::fromStdString(escaped);
        path.replace("/", "\\/");
        out += "\"compositePath\":" + path + ",";
    }
    out += "\"pid\":" + QByteArray::number(marker.pid);
    if (marker.layout && marker.layout->is_object())
        out += ",\"layout\":" + QByteArray::fromStdString(marker.layout->dump());
    return out + "}";
}

std::optional<RecordingInterruptionMarker::Marker> RecordingInterruptionMarker::decode(const QByteArray& bytes)
{
    const nlohmann::json json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    auto pid = json.find("pid");
    if (pid == json.end() || !pid->is_number_integer())
        return std::nullopt;
    const int64_t pidValue = pid->get<int64_t>();
    if (pidValue < INT32_MIN || pidValue > INT32_MAX)
        return std::nullopt;
    Marker marker;
    marker.pid = int32_t(pidValue);
    auto path = json.find("compositePath");
    if (path != json.end() && !path->is_null()) {
        if (!path->is_string())
            return std::nullopt;
        marker.compositePath = QString::fromStdString(path->get<std::string>());
    }
    if (const auto layout = json.find("layout"); layout != json.end() && layout->is_object())
        marker.layout = *layout;
    return marker;
}

bool RecordingInterruptionMarker::write(const std::optional<QString>& compositePath, const QString& folder,
                                        const std::optional<nlohmann::json>& layout)
{
    Marker marker{compositePath, int32_t(::getpid()), layout};
    QByteArray bytes = encode(marker);
    // A marker the next launch would refuse as too large keeps its path: the bubble is the
    // lesser loss.
    if (bytes.size() > maxMarkerBytes) {
        marker.layout.reset();
        bytes = encode(marker);
    }
    return StateFile::writeWhole(markerPath(folder), bytes);
}

void RecordingInterruptionMarker::clear(const QString& folder)
{
    QFile::remove(markerPath(folder));
}

bool RecordingInterruptionMarker::isAcceptableCompositePath(const QString& path, const QStringList& recordingsFolders)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QFileInfo info(path);
    if (!RecordingsManager::isRecordingFileName(info.fileName()))
        return false;
    // The folder that holds the file, with links and ".." resolved, must be a recordings folder.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (parent.isEmpty())
        return false;
    for (const QString& folder : recordingsFolders) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty() && canonical == parent)
            return true;
    }
    return false;
}

void RecordingInterruptionMarker::recoverIfNeeded()
{
    recoverIfNeeded(BundleInfo::applicationSupportDirectory(), StorageManager::shared().foldersToSweep());
}

void RecordingInterruptionMarker::recoverIfNeeded(const QString& folder, const QStringList& recordingsFolders)
{
    // Only the one instance of the program may take the marker: another instance's recording may
    // still be writing it.
    if (!SingleInstance::holdsLock())
        return;

    // The marker is moved to a name of its own at once, so a recording this launch starts (and
    // its marker) cannot replace it; it goes only once its repair has written its results, so a
    // launch killed during a slow repair leaves it, with any older ones, for the next.
    const QString url = markerPath(folder);
    const StateFile::Result current = StateFile::read(url, maxMarkerBytes);
    if (current.status == StateFile::Status::notRegular) {
        // Never opened for reading: a FIFO there would hold every launch.
        StateFile::setAside(url, QStringLiteral(".corrupt"));
        logRecovery(QStringLiteral("previous session marker is not a regular file — set aside"));
    } else if (current.status != StateFile::Status::missing) {
        for (int n = 1;; ++n) {
            const QString taken = repairMarkerPath(folder, n);
            if (QFileInfo(taken).exists() || QFileInfo(taken).isSymLink())
                continue;
            if (!QFile::rename(url, taken)) {
                logRecovery(QStringLiteral("previous session marker could not be taken — left in place"));
                return;
            }
            break;
        }
    }

    struct Pending {
        QString path;
        std::optional<QString> composite;
        std::optional<nlohmann::json> layout;
        bool rejected = false;
    };
    std::vector<Pending> pending;
    QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("recording-in-repair-*.json")}, QDir::AllEntries | QDir::System,
                                            QDir::Name);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        const StateFile::Result file = StateFile::read(path, maxMarkerBytes);
        if (file.status == StateFile::Status::notRegular) {
            // Never opened for reading: a FIFO there would hold every launch.
            StateFile::setAside(path, QStringLiteral(".corrupt"));
            logRecovery(QStringLiteral("previous session marker is not a regular file — set aside"));
            continue;
        }
        const std::optional<Marker> marker = file.status == StateFile::Status::read
                                                     && StateFile::jsonNestingWithin(file.bytes, maxMarkerDepth)
                                                 ? decode(file.bytes)
                                                 : std::nullopt;
        if (!marker) {
            QFile::remove(path);
            continue;
        }
        Pending p{path, marker->compositePath, marker->layout};
        if (p.composite && !isAcceptableCompositePath(*p.composite, recordingsFolders)) {
            p.composite.reset();
            p.rejected = true;
        }
        pending.push_back(std::move(p));
    }
    if (pending.empty())
        return;

    PoolTask<void> task = runInPool([pending] {
        for (const Pending& p : pending) {
            if (!p.composite) {
                logRecovery(p.rejected
                                ? QStringLiteral("previous session marker names no recording in the recordings folder — ignored")
                                : QStringLiteral("previous session ended during pre-roll — nothing to recover"));
                QFile::remove(p.path);
                continue;
            }
            const QString name = QFileInfo(*p.composite).fileName();
            logRecovery(QStringLiteral("previous session ended mid-recording %1 — recovering").arg(name));
            recoverComposite(*p.composite, p.layout);
            QFile::remove(p.path);
        }
    });
    std::lock_guard lock(recoveryMutex());
    recoverySlot() = task;
}

std::optional<PoolTask<void>> RecordingInterruptionMarker::recoveryTask()
{
    std::lock_guard lock(recoveryMutex());
    return recoverySlot();
}

void RecordingInterruptionMarker::waitForRecovery()
{
    if (auto task = recoveryTask())
        task->waitForFinished();
}

std::optional<RecordingInterruptionMarker::Probe> RecordingInterruptionMarker::probeComposite(const QString& path)
{
    if (!isRegularFile(path))
        return std::nullopt;
    const auto facts = MediaFileProbe::facts(path);
    if (!facts || facts->streamCount == 0)
        return std::nullopt;
    Probe probe;
    probe.duration = facts->duration;
    if (facts->videoSize)
        probe.naturalSize = *facts->videoSize;
    return probe;
}

bool RecordingInterruptionMarker::compositeLoads(const QString& path)
{
    if (!isRegularFile(path))
        return false;
    const auto facts = MediaFileProbe::facts(path);
    return facts && facts->streamCount > 0;
}

void RecordingInterruptionMarker::recoverFeeds(const QString& compositePath)
{
    for (const QString& suffix : RecordingsManager::companionSuffixes()) {
        if (!suffix.endsWith(QLatin1String(".mp4")) && !suffix.endsWith(QLatin1String(".mov"))
            && !suffix.endsWith(QLatin1String(".m4a")))
            continue;
        const QString feed = RecordingsManager::companionFileURL(compositePath, suffix);
        const QString partial = feed + QStringLiteral(".partial");
        if (!isRegularFile(partial))
            continue;
        const QString name = QFileInfo(feed).fileName();
        QString error;
        // The feeds read over the network (the MP4s) keep their movie header in front.
        switch (FragmentedFileFinisher::finish(partial, feed, suffix.endsWith(QLatin1String(".mp4")), &error)) {
        case FragmentedFileFinisher::Result::Finished:
            QFile::remove(partial);
            logRecovery(QStringLiteral("%1 finished").arg(name));
            break;
        case FragmentedFileFinisher::Result::NoMedia:
            // Only a file from which no packet can be read goes: one whose tracks would not
            // probe still holds what it holds.
            if (CompositeRebuild::holdsMedia(partial)) {
                QFile::remove(feed);
                logRecovery(QStringLiteral("%1 could not be finished: its tracks cannot be read — kept").arg(name));
                break;
            }
            QFile::remove(partial);
            logRecovery(QStringLiteral("%1 held no media — removed").arg(name));
            break;
        case FragmentedFileFinisher::Result::Failed:
            QFile::remove(feed);
            logRecovery(QStringLiteral("%1 could not be finished: %2").arg(name, error));
            break;
        }
    }
}

bool RecordingInterruptionMarker::recoverComposite(const QString& compositePath,
                                                   const std::optional<nlohmann::json>& markedLayout)
{
    const QString name = QFileInfo(compositePath).fileName();
    // Which feeds the recording wrote, before those that hold nothing go: the sources its
    // composite shows and mixes.
    CompositeRebuild::Held recorded;
    const auto wrote = [&](const char* suffix) {
        const QString feed = RecordingsManager::companionFileURL(compositePath, QLatin1String(suffix));
        return isRegularFile(feed) || isRegularFile(feed + QStringLiteral(".partial"));
    };
    recorded.screenRecorded = wrote("screen-alpha.mov");
    for (const char* sound : {"mic.m4a", "system.m4a"})
        if (wrote(sound))
            recorded.soundFeeds << QLatin1String(sound);
    recoverFeeds(compositePath);
    // A cursor picture cut short by a full disk would be taken for the cursor: it goes.
    const QString glyph = RecordingsManager::companionFileURL(compositePath, QStringLiteral("cursor-glyph.png"));
    if (isRegularFile(glyph) && QImageReader(glyph).read().isNull()) {
        QFile::remove(glyph);
        logRecovery(QStringLiteral("%1 was not a whole picture — removed").arg(QFileInfo(glyph).fileName()));
    }
    if (!isRegularFile(compositePath) || !CompositeRebuild::holdsMedia(compositePath)) {
        // The composite gives way to nothing: on a busy machine its first fragment can still be
        // in memory when the feeds already hold seconds. Those seconds are the recording.
        switch (CompositeRebuild::fromFeeds(compositePath, QStringLiteral("held no media"), std::nullopt, markedLayout)) {
        case CompositeRebuild::Result::rebuilt:
            break;
        case CompositeRebuild::Result::failed:
            // Every file stays as it is: nothing that holds media is removed.
            logRecovery(QStringLiteral("%1 sidecar_written=false composite_loads=false").arg(name));
            return false;
        case CompositeRebuild::Result::noMedia:
            if (!isRegularFile(compositePath))
                break;
            // Killed before anything was recorded: nothing for the library to list, and no feed
            // left without the composite that names it. Any file beside it that holds media (a
            // feed none of the above, or one the rebuild could not read) keeps them all.
            for (const QString& suffix : RecordingsManager::companionSuffixes()) {
                const QString companion = RecordingsManager::companionFileURL(compositePath, suffix);
                for (const QString& file : {companion, companion + QStringLiteral(".partial")}) {
                    const bool media = suffix.endsWith(QLatin1String(".mp4")) || suffix.endsWith(QLatin1String(".mov"))
                                       || suffix.endsWith(QLatin1String(".m4a"));
                    if (media && isRegularFile(file) && CompositeRebuild::holdsMedia(file)) {
                        logRecovery(QStringLiteral("%1 held no media beside %2, which holds some — every file kept")
                                        .arg(name, QFileInfo(file).fileName()));
                        logRecovery(QStringLiteral("%1 sidecar_written=false composite_loads=false").arg(name));
                        return false;
                    }
                }
            }
            for (const QString& suffix : RecordingsManager::companionSuffixes()) {
                const QString companion = RecordingsManager::companionFileURL(compositePath, suffix);
                if (isRegularFile(companion) && QFile::remove(companion))
                    logRecovery(QStringLiteral("%1 of a composite without media — removed").arg(QFileInfo(companion).fileName()));
            }
            QFile::remove(compositePath);
            logRecovery(QStringLiteral("%1 held no media — removed").arg(name));
            return false;
        }
    } else {
        // The length of the whole fragments on disk goes into the movie header, as at a stop.
        QString error;
        const auto stamped = FragmentedMovieDuration::stamp(compositePath, &error);
        if (stamped == FragmentedMovieDuration::Result::Failed)
            logRecovery(QStringLiteral("%1 duration not written: %2").arg(name, error));
        CompositeRebuild::ifFeedsHoldMore(compositePath, recorded, markedLayout);
    }
    const std::optional<Probe> probe = probeComposite(compositePath);
    const QString sidecar = RecordingsManager::companionFileURL(compositePath, QStringLiteral("events.json"));
    const QFileInfo sidecarInfo(sidecar);
    bool sidecarExists = sidecarInfo.exists() || sidecarInfo.isSymLink();
    // One that does not read as an event log (cut short, or something else) is no event log: it
    // goes aside, and the one written in its place says the recording was interrupted.
    if (sidecarExists && !isReadableEventLog(sidecar) && StateFile::setAside(sidecar, QStringLiteral(".corrupt"))) {
        logRecovery(QStringLiteral("%1 was not a readable event log — set aside").arg(sidecarInfo.fileName()));
        sidecarExists = false;
    }

    bool written = false;
    QString loads = QStringLiteral("false");
    if (probe) {
        loads = QStringLiteral("true");
        if (!sidecarExists && std::isfinite(probe->duration)) {
            std::optional<SizeD> size;
            if (probe->naturalSize)
                size = SizeD{double(probe->naturalSize->width()), double(probe->naturalSize->height())};
            // A failed write is reported as not written, so the summary never claims a sidecar
            // that is not on disk.
            written = RecordingEventLog::minimalRecovery(probe->duration, size).writeToFile(sidecar);
        }
    }
    logRecovery(QStringLiteral("%1 sidecar_written=%2 composite_loads=%3")
                    .arg(name, written ? QStringLiteral("true") : QStringLiteral("false"), loads));
    return written;
}

} // namespace orvel
