#include "capture/RecordingInterruptionMarker.h"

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

#include <cerrno>
#include <cmath>
#include <cstring>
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

// A marker holds a path and a number.
constexpr qint64 maxMarkerBytes = 64 * 1024;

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

// Whether a packet can be read from the file. An empty file, or one with its headers only (a
// recording killed before its first fragment), holds none; one that cannot be read is kept.
bool holdsMedia(const QString& path)
{
    if (QFileInfo(path).size() == 0)
        return false;
    return MediaFileProbe::firstPacket(path) != MediaFileProbe::Packets::none;
}

// Rounds halves away from zero.
int64_t roundedDimension(int value) { return int64_t(std::llround(double(value))); }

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
    out += "\"pid\":" + QByteArray::number(marker.pid) + "}";
    return out;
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
    return marker;
}

bool RecordingInterruptionMarker::write(const std::optional<QString>& compositePath, const QString& folder)
{
    Marker marker{compositePath, int32_t(::getpid())};
    return StateFile::writeWhole(markerPath(folder), encode(marker));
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
    StorageManager& storage = StorageManager::shared();
    QStringList folders{storage.recordingsDirectory()};
    const QString fallback = storage.defaultRecordingsDirectory();
    if (!folders.contains(fallback))
        folders << fallback;
    recoverIfNeeded(BundleInfo::applicationSupportDirectory(), folders);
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
                                                     && StateFile::jsonNestingWithin(file.bytes, 2)
                                                 ? decode(file.bytes)
                                                 : std::nullopt;
        if (!marker) {
            QFile::remove(path);
            continue;
        }
        Pending p{path, marker->compositePath};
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
            recoverComposite(*p.composite);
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

nlohmann::json RecordingInterruptionMarker::minimalRecoveryEventLog(int64_t width, int64_t height, double duration)
{
    nlohmann::json log = nlohmann::json::object();
    log["version"] = 3;
    log["recording_duration"] = duration;
    log["content_type"] = "display";
    log["output_resolution"] = {{"w", width}, {"h", height}};
    log["sources"] = nlohmann::json::object();
    log["layout_timings"] = nlohmann::json::array();
    log["media_events"] = nlohmann::json::array({
        {{"timing", 0.0}, {"type", "recording_started"}},
        {{"timing", duration}, {"type", "recording_stopped"}},
    });
    log["zoom_timings"] = nlohmann::json::array();
    log["zoom_triggers"] = nlohmann::json::array();
    log["fullscreen_segments"] = nlohmann::json::array();
    log["recording_interrupted"] = true;
    return log;
}

RecordingInterruptionMarker::Rebuild RecordingInterruptionMarker::rebuildCompositeFromFeeds(const QString& compositePath)
{
    const QString name = QFileInfo(compositePath).fileName();
    const auto feed = [&](const char* suffix) {
        return RecordingsManager::companionFileURL(compositePath, QLatin1String(suffix));
    };
    // A feed the repair could not finish still holds what it held: it is left for a later look,
    // and so is everything beside it.
    for (const QString& suffix : RecordingsManager::companionSuffixes()) {
        if (isRegularFile(RecordingsManager::companionFileURL(compositePath, suffix) + QStringLiteral(".partial"))) {
            logRecovery(QStringLiteral("%1 holds no media beside a feed that could not be finished — every file kept").arg(name));
            return Rebuild::failed;
        }
    }
    // The picture of the screen (else the camera's) and the voice (else the computer's sound):
    // what the composite shows and says first.
    std::vector<FragmentedFileFinisher::Track> tracks;
    QStringList used;
    for (const char* suffix : {"screen.mp4", "camera.mp4"}) {
        if (isRegularFile(feed(suffix)) && holdsMedia(feed(suffix))) {
            tracks.push_back({feed(suffix), true});
            used << QLatin1String(suffix);
            break;
        }
    }
    for (const char* suffix : {"mic.m4a", "system.m4a"}) {
        if (isRegularFile(feed(suffix)) && holdsMedia(feed(suffix))) {
            tracks.push_back({feed(suffix), false});
            used << QLatin1String(suffix);
            break;
        }
    }
    if (tracks.empty())
        return Rebuild::noMedia;
    // Made beside it under a name the library does not list, then put in its place whole.
    const QString building = QFileInfo(compositePath).absolutePath() + QStringLiteral("/.") + name + QStringLiteral(".rebuilding");
    QFile::remove(building);
    QString error;
    const FragmentedFileFinisher::Result result = FragmentedFileFinisher::combine(tracks, building, &error);
    if (result == FragmentedFileFinisher::Result::NoMedia) {
        QFile::remove(building);
        return Rebuild::noMedia;
    }
    if (result == FragmentedFileFinisher::Result::Failed || ::rename(QFile::encodeName(building).constData(),
                                                                      QFile::encodeName(compositePath).constData()) != 0) {
        if (error.isEmpty())
            error = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(building);
        logRecovery(QStringLiteral("%1 held no media and could not be rebuilt from its feeds: %2 — every file kept").arg(name, error));
        return Rebuild::failed;
    }
    logRecovery(QStringLiteral("%1 held no media — rebuilt from %2").arg(name, used.join(QStringLiteral(", "))));
    return Rebuild::rebuilt;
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

bool RecordingInterruptionMarker::recoverComposite(const QString& compositePath)
{
    const QString name = QFileInfo(compositePath).fileName();
    recoverFeeds(compositePath);
    // A cursor picture cut short by a full disk would be taken for the cursor: it goes.
    const QString glyph = RecordingsManager::companionFileURL(compositePath, QStringLiteral("cursor-glyph.png"));
    if (isRegularFile(glyph) && QImageReader(glyph).read().isNull()) {
        QFile::remove(glyph);
        logRecovery(QStringLiteral("%1 was not a whole picture — removed").arg(QFileInfo(glyph).fileName()));
    }
    bool rebuilt = false;
    if (!isRegularFile(compositePath) || !holdsMedia(compositePath)) {
        // The composite gives way to nothing: on a busy machine its first fragment can still be
        // in memory when the feeds already hold seconds. Those seconds are the recording.
        switch (rebuildCompositeFromFeeds(compositePath)) {
        case Rebuild::rebuilt:
            rebuilt = true;
            break;
        case Rebuild::failed:
            // Every file stays as it is: nothing that holds media is removed.
            logRecovery(QStringLiteral("%1 sidecar_written=false composite_loads=false").arg(name));
            return false;
        case Rebuild::noMedia:
            if (!isRegularFile(compositePath))
                break;
            // Killed before anything was recorded: nothing for the library to list, and no feed
            // left without the composite that names it.
            for (const QString& suffix : RecordingsManager::companionSuffixes()) {
                const QString companion = RecordingsManager::companionFileURL(compositePath, suffix);
                if (isRegularFile(companion) && QFile::remove(companion))
                    logRecovery(QStringLiteral("%1 of a composite without media — removed").arg(QFileInfo(companion).fileName()));
            }
            QFile::remove(compositePath);
            logRecovery(QStringLiteral("%1 held no media — removed").arg(name));
            return false;
        }
    }
    if (isRegularFile(compositePath) && !rebuilt) {
        // The length of the whole fragments on disk goes into the movie header, as at a stop.
        QString error;
        const auto stamped = FragmentedMovieDuration::stamp(compositePath, &error);
        if (stamped == FragmentedMovieDuration::Result::Failed)
            logRecovery(QStringLiteral("%1 duration not written: %2").arg(name, error));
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
            const int64_t w = probe->naturalSize ? roundedDimension(probe->naturalSize->width()) : 0;
            const int64_t h = probe->naturalSize ? roundedDimension(probe->naturalSize->height()) : 0;
            const std::string text = minimalRecoveryEventLog(w, h, probe->duration).dump(2);
            // A failed write is reported as not written, so the summary never claims a sidecar
            // that is not on disk.
            written = StateFile::writeWhole(sidecar, QByteArray::fromStdString(text));
        }
    }
    logRecovery(QStringLiteral("%1 sidecar_written=%2 composite_loads=%3")
                    .arg(name, written ? QStringLiteral("true") : QStringLiteral("false"), loads));
    return written;
}

} // namespace orvel
