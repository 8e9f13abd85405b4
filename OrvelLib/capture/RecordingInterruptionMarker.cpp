#include "capture/RecordingInterruptionMarker.h"

#include "audio/SoftLimiter.h"
#include "capture/RecordedBubble.h"
#include "core/BundleInfo.h"
#include "cursor/RecordingEventLog.h"
#include "library/RecordingsManager.h"
#include "library/StorageManager.h"
#include "platform/SingleInstance.h"
#include "platform/StateFile.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/FragmentedFileFinisher.h"
#include "platform/media/FragmentedMovieDuration.h"
#include "platform/media/MediaFileProbe.h"
#include "telemetry/ProductionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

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

// Whether a packet can be read from the file. An empty file, or one with its headers only (a
// recording killed before its first fragment), holds none; one that cannot be read is kept.
bool holdsMedia(const QString& path)
{
    if (QFileInfo(path).size() == 0)
        return false;
    return MediaFileProbe::firstPacket(path) != MediaFileProbe::Packets::none;
}

// A feed that holds more than the composite by over this is the longer record of the
// recording, and the composite is made again from the feeds; closer than that, the composite,
// with its camera bubble and background, is what the user keeps.
constexpr double rebuildMargin = 1.0;
// Two ends this close are the same end: a frame or so, what the files of one recording differ by
// when nothing was lost.
constexpr double sameEnd = 0.1;
// A composite holding no more than this (its first fragment) beside feeds that hold seconds gives
// way to them even where they lack a little of it: a kill that early costs at most that second.
constexpr double sliver = 1.0;

// The feeds a composite can be made again from: what it shows (the screen's two feeds, then the
// camera's) and what it says (the voice and the computer's sound, which it mixes).
struct FeedKind {
    const char* suffix;
    bool picture;
};
constexpr FeedKind recordingFeeds[] = {
    {"screen.mp4", true}, {"screen-alpha.mov", true}, {"camera.mp4", true}, {"mic.m4a", false}, {"system.m4a", false},
};

struct HeldFeed {
    QString suffix;
    QString path;
    double end = 0;  // seconds its media reaches
};

// A feed's finished file with the end of what it gives a composite: the picture of a picture
// feed, the sound of a sound feed (the screen and camera feeds carry sound of their own). None
// when it holds none of that.
std::optional<HeldFeed> heldFeed(const QString& compositePath, const FeedKind& kind)
{
    const QString path = RecordingsManager::companionFileURL(compositePath, QLatin1String(kind.suffix));
    if (!isRegularFile(path) || !holdsMedia(path))
        return std::nullopt;
    const auto facts = MediaFileProbe::facts(path);
    const double end = facts ? (kind.picture ? facts->videoEnd : facts->audioEnd) : 0.0;
    if (end <= 0)
        return std::nullopt;
    return HeldFeed{QLatin1String(kind.suffix), path, end};
}

// The sound feeds mixed into one track as the composite mixes them: the voice (one channel) on
// both sides, the computer's sound beside it, each from the recording's start, summed and
// softly limited; AAC in an M4A at destination. False with error set when it could not be made.
bool mixSound(const std::vector<HeldFeed>& feeds, const QString& destination, QString* error)
{
    constexpr int rate = 48000;
    constexpr int64_t block = 4800;
    struct Source {
        std::optional<AudioFileReader> reader;
        int channels = 2;
        bool ended = false;
    };
    std::vector<Source> sources(feeds.size());
    for (size_t i = 0; i < feeds.size(); ++i) {
        sources[i].channels = feeds[i].suffix == QLatin1String("mic.m4a") ? 1 : 2;
        sources[i].reader = AudioFileReader::openMovie(feeds[i].path, rate, sources[i].channels);
        if (!sources[i].reader) {
            *error = QStringLiteral("%1 could not be read").arg(feeds[i].suffix);
            return false;
        }
    }
    AssetWriterSettings settings;
    settings.container = ContainerFormat::M4A;
    settings.outputPath = destination;  // written beside it as ".partial", renamed when whole
    AssetWriter writer(settings);
    AudioInputSettings audio;
    audio.sampleRate = rate;
    audio.channels = 2;
    AssetWriterInput* input = writer.addAudioInput(audio);
    const auto failed = [&](const QString& what) {
        *error = writer.errorString().isEmpty() ? what : what + QStringLiteral(": ") + writer.errorString();
        if (writer.status() == AssetWriterStatus::Writing)
            writer.cancelWriting();
        QFile::remove(destination + QStringLiteral(".partial"));
        return false;
    };
    if (!input || !writer.startWriting())
        return failed(QStringLiteral("the mixed sound could not be started"));
    writer.startSession(MediaTime(0, rate));
    std::vector<float> read(size_t(block * 2));
    int64_t position = 0;
    for (;;) {
        std::vector<float> mixed(size_t(block * 2), 0.0f);
        int64_t frames = 0;
        for (size_t i = 0; i < sources.size(); ++i) {
            Source& source = sources[i];
            if (source.ended)
                continue;
            const qint64 got = source.reader->read(read.data(), block);
            if (got < 0)
                return failed(QStringLiteral("%1 does not decode").arg(feeds[i].suffix));
            if (got == 0) {
                source.ended = true;
                continue;
            }
            for (qint64 f = 0; f < got; ++f) {
                if (source.channels == 1) {
                    mixed[size_t(2 * f)] += read[size_t(f)];
                    mixed[size_t(2 * f + 1)] += read[size_t(f)];
                } else {
                    mixed[size_t(2 * f)] += read[size_t(2 * f)];
                    mixed[size_t(2 * f + 1)] += read[size_t(2 * f + 1)];
                }
            }
            frames = std::max<int64_t>(frames, got);
        }
        if (frames == 0)
            break;
        mixed.resize(size_t(frames * 2));
        SoftLimiter::apply(mixed);
        while (!input->isReadyForMoreMediaData()) {
            if (writer.status() != AssetWriterStatus::Writing)
                return failed(QStringLiteral("the mixed sound could not be written"));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!input->appendSampleBuffer(SampleBuffer::fromFloats(mixed, 2, rate, MediaTime(position, rate))))
            return failed(QStringLiteral("the mixed sound could not be written"));
        position += frames;
    }
    input->markAsFinished();
    if (!writer.finishWritingAndWait() || writer.status() != AssetWriterStatus::Completed)
        return failed(QStringLiteral("the mixed sound could not be finished"));
    return true;
}

QString seconds(double value) { return QString::number(value, 'f', 2); }

// The bubble the recording drew over the screen's picture, from its layouts: the event log's
// when it has them (written at the stop), else those the marker kept while it ran. None when the
// recording never showed it.
std::unique_ptr<RecordedBubble> recordedBubble(const QString& compositePath, const std::optional<nlohmann::json>& markedLayout,
                                               const QString& cameraFeed, const QString& screenPicture)
{
    std::optional<nlohmann::json> facts;
    const QString log = RecordingsManager::companionFileURL(compositePath, QStringLiteral("events.json"));
    if (isReadableEventLog(log))
        facts = RecordingEventLog::readFileObject(log);
    if (!facts || RecordedBubble::steps(*facts).empty())
        facts = markedLayout;
    if (!facts)
        return nullptr;
    const auto screen = MediaFileProbe::facts(screenPicture);
    if (!screen || !screen->videoSize)
        return nullptr;
    // The picture is coded again at an even size.
    const QSize frame(screen->videoSize->width() & ~1, screen->videoSize->height() & ~1);
    return RecordedBubble::open(*facts, cameraFeed, frame);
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

RecordingInterruptionMarker::Rebuild RecordingInterruptionMarker::rebuildCompositeFromFeeds(const QString& compositePath,
                                                                                             const QString& reason,
                                                                                             const std::optional<Held>& mustHold,
                                                                                             const std::optional<nlohmann::json>& markedLayout)
{
    const QString name = QFileInfo(compositePath).fileName();
    // A feed the repair could not finish still holds what it held: it is left for a later look,
    // and so is everything beside it.
    for (const QString& suffix : RecordingsManager::companionSuffixes()) {
        if (isRegularFile(RecordingsManager::companionFileURL(compositePath, suffix) + QStringLiteral(".partial"))) {
            logRecovery(QStringLiteral("%1 %2 beside a feed that could not be finished — every file kept").arg(name, reason));
            return Rebuild::failed;
        }
    }
    std::optional<HeldFeed> screen, camera;
    std::vector<HeldFeed> sounds;  // the voice, then the computer's sound
    for (const FeedKind& kind : recordingFeeds) {
        std::optional<HeldFeed> feed = heldFeed(compositePath, kind);
        if (!feed)
            continue;
        const QLatin1String suffix(kind.suffix);
        if (suffix == QLatin1String("screen.mp4") || suffix == QLatin1String("screen-alpha.mov")) {
            if (!screen || feed->end > screen->end + sameEnd)
                screen = std::move(feed);
        } else if (suffix == QLatin1String("camera.mp4")) {
            camera = std::move(feed);
        } else {
            sounds.push_back(std::move(*feed));
        }
    }
    // The screen's picture from whichever of its two feeds holds more of it (the H.264 one, copied
    // as it is, when they end together). A composite that must be held shows what it showed: the
    // screen when the recording had it on, else the camera. Otherwise the camera's picture only
    // where no screen feed holds any, or it holds more by over the margin.
    std::optional<HeldFeed> picture;
    if (mustHold && mustHold->picture > 0)
        picture = mustHold->screenRecorded ? screen : camera;
    else
        picture = !screen || (camera && camera->end > screen->end + rebuildMargin) ? camera : screen;
    if (!picture && sounds.empty())
        return Rebuild::noMedia;

    // Where the feeds do not reach as far as the composite, it stays as it is.
    QStringList lacking;
    if (mustHold) {
        const QString shown = mustHold->screenRecorded ? QStringLiteral("the screen's") : QStringLiteral("the camera's");
        if (mustHold->picture > 0 && (!picture || picture->end < mustHold->picture - sameEnd))
            lacking << QStringLiteral("%1 picture reaches %2 s in it, %3 s in its feeds")
                          .arg(shown, seconds(mustHold->picture), seconds(picture ? picture->end : 0));
        if (mustHold->sound > 0) {
            for (const QString& feed : mustHold->soundFeeds) {
                const auto held = std::find_if(sounds.begin(), sounds.end(), [&](const HeldFeed& f) { return f.suffix == feed; });
                const double end = held == sounds.end() ? 0 : held->end;
                if (end < mustHold->sound - sameEnd)
                    lacking << QStringLiteral("its sound reaches %1 s, %2 %3 s").arg(seconds(mustHold->sound), feed, seconds(end));
            }
        }
    }
    if (!lacking.isEmpty()) {
        logRecovery(QStringLiteral("%1 %2, but its feeds hold less than it: %3 — every file kept")
                        .arg(name, reason, lacking.join(QStringLiteral("; "))));
        return Rebuild::failed;
    }

    // Made beside it under names the library does not list, then put in its place whole.
    const QString folder = QFileInfo(compositePath).absolutePath();
    const QString building = folder + QStringLiteral("/.") + name + QStringLiteral(".rebuilding");
    const QString pictureBuilding = folder + QStringLiteral("/.") + name + QStringLiteral(".picture.rebuilding");
    const QString soundBuilding = folder + QStringLiteral("/.") + name + QStringLiteral(".sound.rebuilding");
    const auto removeBuilding = [&] {
        for (const QString& file : {building, pictureBuilding, soundBuilding, soundBuilding + QStringLiteral(".partial")})
            QFile::remove(file);
    };
    removeBuilding();
    const auto giveUp = [&](const QString& why) {
        removeBuilding();
        logRecovery(QStringLiteral("%1 %2 and could not be rebuilt from its feeds: %3 — every file kept").arg(name, reason, why));
        return Rebuild::failed;
    };
    std::vector<FragmentedFileFinisher::Track> tracks;
    QStringList used;
    double expected = 0;
    QString error;
    if (picture) {
        QString source = picture->path;
        // The screen's picture with the camera bubble the recording showed over it, drawn again
        // from the camera feed.
        std::unique_ptr<RecordedBubble> bubble;
        if (camera && picture->suffix != camera->suffix)
            bubble = recordedBubble(compositePath, markedLayout, camera->path, picture->path);
        // The alpha feed's picture goes into no MP4 as it is, nor a picture with something drawn
        // on it: it is coded again first.
        if (bubble || picture->suffix.endsWith(QLatin1String(".mov"))) {
            FragmentedFileFinisher::DrawOver draw;
            if (bubble)
                draw = [&bubble](QImage& frame, double seconds) { bubble->drawOver(frame, seconds); };
            const auto coded = FragmentedFileFinisher::reencodePicture(picture->path, pictureBuilding, &error, draw);
            if (coded == FragmentedFileFinisher::Result::Failed)
                return giveUp(error);
            source = coded == FragmentedFileFinisher::Result::Finished ? pictureBuilding : QString();
        }
        if (!source.isEmpty()) {
            tracks.push_back({source, true});
            used << picture->suffix;
            if (bubble)
                used << camera->suffix;
            expected = picture->end;
        }
    }
    if (sounds.size() == 1) {
        tracks.push_back({sounds.front().path, false});
    } else if (sounds.size() > 1) {
        // The composite mixes its sound sources: so does the file in its place.
        if (!mixSound(sounds, soundBuilding, &error))
            return giveUp(error);
        tracks.push_back({soundBuilding, false});
    }
    for (const HeldFeed& sound : sounds) {
        used << sound.suffix;
        expected = std::max(expected, sound.end);
    }
    const FragmentedFileFinisher::Result result = tracks.empty() ? FragmentedFileFinisher::Result::NoMedia
                                                                 : FragmentedFileFinisher::combine(tracks, building, &error);
    QFile::remove(pictureBuilding);
    QFile::remove(soundBuilding);
    if (result == FragmentedFileFinisher::Result::NoMedia) {
        removeBuilding();
        return Rebuild::noMedia;
    }
    if (result == FragmentedFileFinisher::Result::Failed)
        return giveUp(error);
    // It takes the composite's place only once it plays to its end: every frame decodes, and the
    // last reaches as far as the feeds it was made from; its picture and its sound each reach as
    // far as the composite's did.
    const std::optional<double> reached = MediaFileProbe::decodedEnd(building, &error);
    if (!reached)
        return giveUp(QStringLiteral("the rebuilt file %1").arg(error));
    if (*reached < expected - sameEnd)
        return giveUp(QStringLiteral("the rebuilt file plays to %1 s of %2 s").arg(seconds(*reached), seconds(expected)));
    if (mustHold) {
        const auto built = MediaFileProbe::facts(building);
        const double builtPicture = built ? built->videoEnd : 0;
        const double builtSound = built ? built->audioEnd : 0;
        if (builtPicture < mustHold->picture - sameEnd || builtSound < mustHold->sound - sameEnd)
            return giveUp(QStringLiteral("the rebuilt file's picture reaches %1 s and its sound %2 s, the composite's %3 s and %4 s")
                              .arg(seconds(builtPicture), seconds(builtSound), seconds(mustHold->picture),
                                   seconds(mustHold->sound)));
    }
    if (::rename(QFile::encodeName(building).constData(), QFile::encodeName(compositePath).constData()) != 0)
        return giveUp(QString::fromLocal8Bit(std::strerror(errno)));
    logRecovery(QStringLiteral("%1 %2 — rebuilt from %3").arg(name, reason, used.join(QStringLiteral(", "))));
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
            // Only a file from which no packet can be read goes: one whose tracks would not
            // probe still holds what it holds.
            if (holdsMedia(partial)) {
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
    Held recorded;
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
    if (!isRegularFile(compositePath) || !holdsMedia(compositePath)) {
        // The composite gives way to nothing: on a busy machine its first fragment can still be
        // in memory when the feeds already hold seconds. Those seconds are the recording.
        switch (rebuildCompositeFromFeeds(compositePath, QStringLiteral("held no media"), std::nullopt, markedLayout)) {
        case Rebuild::rebuilt:
            break;
        case Rebuild::failed:
            // Every file stays as it is: nothing that holds media is removed.
            logRecovery(QStringLiteral("%1 sidecar_written=false composite_loads=false").arg(name));
            return false;
        case Rebuild::noMedia:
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
                    if (media && isRegularFile(file) && holdsMedia(file)) {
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
        // A composite that held back while its feeds went on (its encoder is the busiest) may
        // hold a sliver of what they hold: then they are the recording, and it is made again from
        // them. What it holds stays until the new one plays to its end. One that holds more than
        // a sliver gives way only to a file that holds all it held, in each of its streams.
        const auto facts = MediaFileProbe::facts(compositePath);
        const double held = facts ? facts->end : 0;
        std::optional<HeldFeed> longest;
        for (const FeedKind& kind : recordingFeeds) {
            std::optional<HeldFeed> feed = heldFeed(compositePath, kind);
            if (feed && (!longest || feed->end > longest->end))
                longest = std::move(feed);
        }
        if (longest && longest->end > held + rebuildMargin) {
            std::optional<Held> mustHold;
            if (held > sliver) {
                recorded.picture = facts ? facts->videoEnd : 0;
                recorded.sound = facts ? facts->audioEnd : 0;
                mustHold = recorded;
            }
            rebuildCompositeFromFeeds(compositePath,
                                      QStringLiteral("held %1 s where %2 holds %3 s")
                                          .arg(seconds(held), longest->suffix, seconds(longest->end)),
                                      mustHold, markedLayout);
        }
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
