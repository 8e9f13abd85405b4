#include "capture/CompositeRebuild.h"

#include "audio/SoftLimiter.h"
#include "capture/RecordedBubble.h"
#include "cursor/RecordingEventLog.h"
#include "library/RecordingsManager.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/FragmentedFileFinisher.h"
#include "platform/media/MediaFileProbe.h"
#include "telemetry/ProductionLog.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace orvel {

namespace {

void logRecovery(const QString& message)
{
    ProductionLog::shared().log(QStringLiteral("Recovery"), message);
}

bool isRegularFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

QString seconds(double value) { return QString::number(value, 'f', 2); }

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
    if (!isRegularFile(path) || !CompositeRebuild::holdsMedia(path))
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

// The recording's layouts: the event log's when it has them (written at the stop), else those the
// marker kept while it ran.
std::optional<nlohmann::json> recordedLayouts(const QString& compositePath, const std::optional<nlohmann::json>& markedLayout)
{
    std::optional<nlohmann::json> facts
        = RecordingEventLog::readFileObject(RecordingsManager::companionFileURL(compositePath, QStringLiteral("events.json")));
    if (!facts || RecordedBubble::steps(*facts).empty())
        facts = markedLayout;
    return facts;
}

// Whether the layouts show the screen at some time; true when they say nothing.
bool showsTheScreen(const nlohmann::json& layouts)
{
    const std::vector<RecordedBubble::Step> steps = RecordedBubble::steps(layouts);
    return steps.empty()
        || std::any_of(steps.begin(), steps.end(), [](const RecordedBubble::Step& s) { return s.layout.screenOpacity > 0; });
}

// The bubble the recording drew over the screen's picture, from its layouts. None when the
// recording never showed it.
std::unique_ptr<RecordedBubble> recordedBubble(const QString& compositePath, const std::optional<nlohmann::json>& markedLayout,
                                               const QString& cameraFeed, const QString& screenPicture)
{
    const std::optional<nlohmann::json> facts = recordedLayouts(compositePath, markedLayout);
    if (!facts)
        return nullptr;
    const auto screen = MediaFileProbe::facts(screenPicture);
    if (!screen || !screen->videoSize)
        return nullptr;
    // The picture is coded again at an even size.
    const QSize frame(screen->videoSize->width() & ~1, screen->videoSize->height() & ~1);
    return RecordedBubble::open(*facts, cameraFeed, frame);
}

// The camera as a recording that never showed the screen drew it: framed on its background, on
// the recording's canvas (the size its layouts give, else the composite's own). None when the
// layouts show the screen, or say nothing of the camera.
std::unique_ptr<RecordedBubble> framedCamera(const QString& compositePath, const std::optional<nlohmann::json>& markedLayout,
                                             const QString& cameraFeed, QSize* canvas)
{
    const std::optional<nlohmann::json> facts = recordedLayouts(compositePath, markedLayout);
    if (!facts)
        return nullptr;
    QSize size;
    if (const std::optional<SizeD> output = RecordingEventLog::readOutputResolution(*facts))
        size = QSize(int(output->width), int(output->height));
    else if (const auto composite = MediaFileProbe::facts(compositePath); composite && composite->videoSize)
        size = *composite->videoSize;
    // Coded at an even size, as the composite is.
    size = QSize(size.width() & ~1, size.height() & ~1);
    if (size.width() < 2 || size.height() < 2)
        return nullptr;
    *canvas = size;
    return RecordedBubble::openFramed(*facts, cameraFeed, size);
}

// A feed the repair could not finish still holds what it held: it is left for a later look, and
// so is everything beside it.
bool besideUnfinishedFeed(const QString& compositePath)
{
    for (const QString& suffix : RecordingsManager::companionSuffixes())
        if (isRegularFile(RecordingsManager::companionFileURL(compositePath, suffix) + QStringLiteral(".partial")))
            return true;
    return false;
}

// The finished feeds that hold media: the screen's picture from whichever of its two feeds holds
// more of it (the H.264 one, copied as it is, when they end together), the camera's, and the
// sound feeds (the voice, then the computer's sound).
struct Feeds {
    std::optional<HeldFeed> screen, camera;
    std::vector<HeldFeed> sounds;

    static Feeds of(const QString& compositePath)
    {
        Feeds feeds;
        for (const FeedKind& kind : recordingFeeds) {
            std::optional<HeldFeed> feed = heldFeed(compositePath, kind);
            if (!feed)
                continue;
            const QLatin1String suffix(kind.suffix);
            if (suffix == QLatin1String("screen.mp4") || suffix == QLatin1String("screen-alpha.mov")) {
                if (!feeds.screen || feed->end > feeds.screen->end + sameEnd)
                    feeds.screen = std::move(feed);
            } else if (suffix == QLatin1String("camera.mp4")) {
                feeds.camera = std::move(feed);
            } else {
                feeds.sounds.push_back(std::move(*feed));
            }
        }
        return feeds;
    }

    // A composite that must be held shows what it showed: the screen when the recording had it
    // on, else the camera. Otherwise the camera's picture only where no screen feed holds any, or
    // it holds more by over the margin.
    std::optional<HeldFeed> picture(const std::optional<CompositeRebuild::Held>& mustHold) const
    {
        if (mustHold && mustHold->picture > 0)
            return mustHold->screenRecorded ? screen : camera;
        return !screen || (camera && camera->end > screen->end + rebuildMargin) ? camera : screen;
    }
};

// What the feeds lack of what the composite held (none without mustHold): each a phrase for the
// log.
QStringList lacking(const std::optional<HeldFeed>& picture, const std::vector<HeldFeed>& sounds,
                    const std::optional<CompositeRebuild::Held>& mustHold)
{
    QStringList lacks;
    if (!mustHold)
        return lacks;
    const QString shown = mustHold->screenRecorded ? QStringLiteral("the screen's") : QStringLiteral("the camera's");
    if (mustHold->picture > 0 && (!picture || picture->end < mustHold->picture - sameEnd))
        lacks << QStringLiteral("%1 picture reaches %2 s in it, %3 s in its feeds")
                     .arg(shown, seconds(mustHold->picture), seconds(picture ? picture->end : 0));
    if (mustHold->sound > 0) {
        for (const QString& feed : mustHold->soundFeeds) {
            const auto held = std::find_if(sounds.begin(), sounds.end(), [&](const HeldFeed& f) { return f.suffix == feed; });
            const double end = held == sounds.end() ? 0 : held->end;
            if (end < mustHold->sound - sameEnd)
                lacks << QStringLiteral("its sound reaches %1 s, %2 %3 s").arg(seconds(mustHold->sound), feed, seconds(end));
        }
    }
    return lacks;
}

// The files a rebuild makes beside the composite, under names the library does not list: the
// new composite, and the picture and the mixed sound it is made of where they must be made first.
// Whatever is left of them goes with this.
struct Workbench {
    QString composite, picture, sound;

    explicit Workbench(const QString& compositePath)
    {
        const QFileInfo info(compositePath);
        const QString stem = info.absolutePath() + QStringLiteral("/.") + info.fileName();
        composite = stem + QStringLiteral(".rebuilding");
        picture = stem + QStringLiteral(".picture.rebuilding");
        sound = stem + QStringLiteral(".sound.rebuilding");
        clear();
    }
    ~Workbench() { clear(); }
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    void clear() const
    {
        for (const QString& file : {composite, picture, sound, sound + QStringLiteral(".partial")})
            QFile::remove(file);
    }
};

// One step's outcome: the tracks gathered so far, or why the rebuild stops.
struct Made {
    std::vector<FragmentedFileFinisher::Track> tracks;
    QStringList used;   // the feeds the tracks come from
    double expected = 0;  // how far the new file must play: the furthest of them
};

// The picture's track: a screen feed's picture with the camera bubble the recording showed over
// it drawn again from the camera feed; the camera framed on the recording's background as a
// recording without the screen drew it; or a picture feed as it is. The alpha feed's picture goes
// into no MP4 as it is, nor a picture with something drawn on it: it is coded again first. False
// with error set when it could not be made.
bool addPicture(const HeldFeed& picture, const Feeds& feeds, const QString& compositePath,
                const std::optional<nlohmann::json>& markedLayout, const Workbench& bench, Made& made, QString* error)
{
    QString source = picture.path;
    const bool ofTheCamera = feeds.camera && picture.suffix == feeds.camera->suffix;
    std::unique_ptr<RecordedBubble> bubble, framed;
    QSize canvas;
    if (feeds.camera && !ofTheCamera)
        bubble = recordedBubble(compositePath, markedLayout, feeds.camera->path, picture.path);
    if (ofTheCamera)
        framed = framedCamera(compositePath, markedLayout, picture.path, &canvas);
    if (bubble || framed || picture.suffix.endsWith(QLatin1String(".mov"))) {
        FragmentedFileFinisher::DrawOver draw;
        if (bubble)
            draw = [&bubble](QImage& frame, double seconds) { bubble->drawOver(frame, seconds); };
        if (framed)
            draw = [&framed](QImage& frame, double seconds) { framed->drawFramed(frame, seconds); };
        const auto coded = FragmentedFileFinisher::reencodePicture(picture.path, bench.picture, error, draw,
                                                                   framed ? canvas : QSize());
        if (coded == FragmentedFileFinisher::Result::Failed)
            return false;
        if (coded != FragmentedFileFinisher::Result::Finished)
            return true;
        source = bench.picture;
    }
    made.tracks.push_back({source, true});
    made.used << (framed ? picture.suffix + QStringLiteral(" framed on its background") : picture.suffix);
    if (bubble)
        made.used << feeds.camera->suffix;
    made.expected = picture.end;
    return true;
}

// The sound's track: the one sound feed as it is, or the two mixed as the composite mixes its
// sources. False with error set when the mix could not be made.
bool addSound(const std::vector<HeldFeed>& sounds, const Workbench& bench, Made& made, QString* error)
{
    if (sounds.size() == 1) {
        made.tracks.push_back({sounds.front().path, false});
    } else if (sounds.size() > 1) {
        if (!mixSound(sounds, bench.sound, error))
            return false;
        made.tracks.push_back({bench.sound, false});
    }
    for (const HeldFeed& sound : sounds) {
        made.used << sound.suffix;
        made.expected = std::max(made.expected, sound.end);
    }
    return true;
}

// Why the new file may not take the composite's place; empty when it may: every frame decodes,
// the last reaches as far as the feeds it was made from, and its picture and its sound each reach
// as far as the composite's did.
QString whyItFallsShort(const QString& built, double expected, const std::optional<CompositeRebuild::Held>& mustHold)
{
    QString error;
    const std::optional<double> reached = MediaFileProbe::decodedEnd(built, &error);
    if (!reached)
        return QStringLiteral("the rebuilt file %1").arg(error);
    if (*reached < expected - sameEnd)
        return QStringLiteral("the rebuilt file plays to %1 s of %2 s").arg(seconds(*reached), seconds(expected));
    if (!mustHold)
        return {};
    const auto facts = MediaFileProbe::facts(built);
    const double picture = facts ? facts->videoEnd : 0;
    const double sound = facts ? facts->audioEnd : 0;
    if (picture < mustHold->picture - sameEnd || sound < mustHold->sound - sameEnd)
        return QStringLiteral("the rebuilt file's picture reaches %1 s and its sound %2 s, the composite's %3 s and %4 s")
            .arg(seconds(picture), seconds(sound), seconds(mustHold->picture), seconds(mustHold->sound));
    return {};
}

} // namespace

bool CompositeRebuild::holdsMedia(const QString& path)
{
    if (QFileInfo(path).size() == 0)
        return false;
    return MediaFileProbe::firstPacket(path) != MediaFileProbe::Packets::none;
}

CompositeRebuild::Result CompositeRebuild::fromFeeds(const QString& compositePath, const QString& reason,
                                                     const std::optional<Held>& mustHold,
                                                     const std::optional<nlohmann::json>& markedLayout)
{
    const QString name = QFileInfo(compositePath).fileName();
    if (besideUnfinishedFeed(compositePath)) {
        logRecovery(QStringLiteral("%1 %2 beside a feed that could not be finished — every file kept").arg(name, reason));
        return Result::failed;
    }
    Feeds feeds = Feeds::of(compositePath);
    // A recording that never showed the screen writes its feed all the same, black: its picture
    // is the camera's.
    if (const auto layouts = recordedLayouts(compositePath, markedLayout); layouts && !showsTheScreen(*layouts))
        feeds.screen.reset();
    const std::optional<HeldFeed> picture = feeds.picture(mustHold);
    if (!picture && feeds.sounds.empty())
        return Result::noMedia;
    // Where the feeds do not reach as far as the composite, it stays as it is.
    if (const QStringList lacks = lacking(picture, feeds.sounds, mustHold); !lacks.isEmpty()) {
        logRecovery(QStringLiteral("%1 %2, but its feeds hold less than it: %3 — every file kept")
                        .arg(name, reason, lacks.join(QStringLiteral("; "))));
        return Result::failed;
    }

    // Made beside it, then put in its place whole.
    const Workbench bench(compositePath);
    const auto giveUp = [&](const QString& why) {
        logRecovery(QStringLiteral("%1 %2 and could not be rebuilt from its feeds: %3 — every file kept").arg(name, reason, why));
        return Result::failed;
    };
    Made made;
    QString error;
    if (picture && !addPicture(*picture, feeds, compositePath, markedLayout, bench, made, &error))
        return giveUp(error);
    if (!addSound(feeds.sounds, bench, made, &error))
        return giveUp(error);
    const FragmentedFileFinisher::Result combined = made.tracks.empty()
                                                        ? FragmentedFileFinisher::Result::NoMedia
                                                        : FragmentedFileFinisher::combine(made.tracks, bench.composite, &error);
    if (combined == FragmentedFileFinisher::Result::NoMedia)
        return Result::noMedia;
    if (combined == FragmentedFileFinisher::Result::Failed)
        return giveUp(error);
    if (const QString why = whyItFallsShort(bench.composite, made.expected, mustHold); !why.isEmpty())
        return giveUp(why);
    if (::rename(QFile::encodeName(bench.composite).constData(), QFile::encodeName(compositePath).constData()) != 0)
        return giveUp(QString::fromLocal8Bit(std::strerror(errno)));
    logRecovery(QStringLiteral("%1 %2 — rebuilt from %3").arg(name, reason, made.used.join(QStringLiteral(", "))));
    return Result::rebuilt;
}

void CompositeRebuild::ifFeedsHoldMore(const QString& compositePath, Held recorded,
                                       const std::optional<nlohmann::json>& markedLayout)
{
    // A composite that held back while its feeds went on (its encoder is the busiest) may hold a
    // sliver of what they hold: then they are the recording, and it is made again from them. What
    // it holds stays until the new one plays to its end. One that holds more than a sliver gives
    // way only to a file that holds all it held, in each of its streams; so does a sliver beside
    // feeds that hold less than a second more (a kill in the first second: every file holds its
    // first fragment or two), in its picture or in its sound (its sound may hold no packet yet).
    const QString name = QFileInfo(compositePath).fileName();
    const auto facts = MediaFileProbe::facts(compositePath);
    const double held = facts ? facts->end : 0;
    recorded.picture = facts ? facts->videoEnd : 0;
    recorded.sound = facts ? facts->audioEnd : 0;
    // The feed that reaches furthest, and the one that reaches furthest past the composite's
    // stream of its kind (a picture feed its picture, a sound feed its sound).
    std::optional<HeldFeed> longest, further;
    double furthestBeyond = sameEnd;
    for (const FeedKind& kind : recordingFeeds) {
        std::optional<HeldFeed> feed = heldFeed(compositePath, kind);
        if (!feed)
            continue;
        if (const double beyond = feed->end - (kind.picture ? recorded.picture : recorded.sound); beyond > furthestBeyond) {
            furthestBeyond = beyond;
            further = feed;
        }
        if (!longest || feed->end > longest->end)
            longest = std::move(feed);
    }
    if (!longest || (longest->end <= held + sameEnd && !further))
        return;
    const QString reason = QStringLiteral("held %1 s where %2 holds %3 s").arg(seconds(held), longest->suffix, seconds(longest->end));
    if (longest->end > held + rebuildMargin) {
        fromFeeds(compositePath, reason, held > sliver ? std::optional<Held>(recorded) : std::nullopt, markedLayout);
        return;
    }
    if (held <= sliver && further) {
        fromFeeds(compositePath,
                  QStringLiteral("held %1 s of picture and %2 s of sound where %3 holds %4 s")
                      .arg(seconds(recorded.picture), seconds(recorded.sound), further->suffix, seconds(further->end)),
                  recorded, markedLayout);
        return;
    }
    logRecovery(QStringLiteral("%1 %2: within a second of it — kept").arg(name, reason));
}

} // namespace orvel
