#include "export/GifExportService.h"

#include "platform/AwaitCallback.h"
#include "platform/MainThread.h"
#include "platform/SerialQueue.h"
#include "platform/media/CompositionRenderLoop.h"
#include "platform/media/GifEncoder.h"
#include "platform/media/MediaAssetProbe.h"
#include "platform/media/MediaComposition.h"
#include "platform/media/VideoCompositing.h"
#include "platform/media/VideoFrameDecoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>

namespace orvel {

namespace {

SerialQueue& gifQueue()
{
    static SerialQueue queue("com.tavimo.orvel.gif-export");
    return queue;
}

using Error = GifExportService::Error;

struct Plan {
    QString source;
    int streamIndex = -1;
    VideoTransform transform;  // how the source's pictures are shown
    double start = 0;
    double length = 0;
    QSize size;
    int rate = 10;
};

// The source pictures the GIF shows: of the pictures on screen during the portion, the first
// whose time falls in each slot of the rate (the one on screen at the start stands at the start).
// A slot that no picture starts in has no frame, and a picture in a slot already taken is
// skipped. At most the frame capacity. Empty when the source's times cannot be read.
std::vector<double> chosenPictureTimes(const Plan& plan)
{
    VideoFrameDecoder::Options options;
    options.streamIndex = plan.streamIndex;
    const std::vector<double> times = VideoFrameDecoder::frameTimes(plan.source, options);
    const auto firstAfter = std::upper_bound(times.begin(), times.end(), plan.start);
    auto it = firstAfter == times.begin() ? firstAfter : std::prev(firstAfter);
    const int64_t capacity = int64_t(std::ceil(plan.length * plan.rate)) + 2;
    std::vector<double> chosen;
    int64_t nextSlot = 0;
    for (; it != times.end() && *it < plan.start + plan.length; ++it) {
        const double rel = std::max(*it - plan.start, 0.0);
        // A picture exactly at a slot's start belongs to that slot, whatever the rounding of the
        // division.
        const int64_t slot = int64_t(std::floor(plan.rate * rel + 1e-6));
        if (slot < nextSlot)
            continue;
        nextSlot = slot + 1;
        if (int64_t(chosen.size()) >= capacity)
            break;
        chosen.push_back(*it);
    }
    return chosen;
}

// Renders the chosen pictures in order, one per GIF frame, and hands each to sink with its time
// into the portion; sink false stops. The render error, cancelled, or none.
std::optional<Error> renderFrames(const Plan& plan, const std::vector<double>& pictures,
                                  const GifExportService::CancelCheck& cancelCheck,
                                  const std::function<bool(const PixelBufferRef&, double rel)>& sink)
{
    // Each chosen picture is laid out for one frame's length at its frame's place, from the tick
    // at or after its time (never the picture before it).
    MediaComposition composition;
    const int32_t track = composition.addTrack(MediaType::Video);
    const int64_t ticksPerFrame = kCompositionTimescale / plan.rate;
    for (size_t j = 0; j < pictures.size(); ++j) {
        const MediaTime from(int64_t(std::ceil(pictures[j] * kCompositionTimescale - 1e-6)), kCompositionTimescale);
        if (!composition.insertTimeRange(track, plan.source, plan.streamIndex, from,
                                         from + MediaTime(ticksPerFrame, kCompositionTimescale),
                                         MediaTime(int64_t(j) * ticksPerFrame, kCompositionTimescale)))
            return Error::readerSetupFailed;
    }
    // A clip stored on its side (a phone's) or mirrored becomes a GIF the way its player shows it.
    composition.setPreferredTransform(track, plan.transform);
    const VideoComposition video = VideoComposition::covering(composition, plan.size, MediaTime(1, plan.rate));
    CompositionRenderLoop::Options options;
    options.decodeAtRenderSize = true;
    CompositionRenderLoop loop(composition, video, MediaTimeRange{MediaTime::zero(), composition.duration()}, options);
    size_t index = 0;
    while (index < pictures.size()) {
        if (cancelCheck && cancelCheck()) {
            loop.cancel();
            return Error::cancelled;
        }
        std::optional<CompositionRenderLoop::RenderedFrame> frame = loop.next();
        if (!frame)
            break;
        if (!frame->buffer)
            continue;
        const size_t j = std::min(pictures.size() - 1, size_t(std::llround(frame->time.seconds() * plan.rate)));
        if (!sink(frame->buffer, std::max(pictures[j] - plan.start, 0.0)))
            return Error::writeFailed;
        ++index;
    }
    if (!loop.error().isEmpty())
        return Error::readFailed;
    if (index == 0)
        return Error::writeFailed;
    return std::nullopt;
}

// The fraction of the portion's length that the frames written so far reach, reported when its
// whole-number percentage changes.
class ProgressReporter {
public:
    ProgressReporter(const GifExportService::Progress& progress, double length) : m_progress(progress), m_length(length) {}
    void report(double rel)
    {
        if (!m_progress || m_length <= 0)
            return;
        const double fraction = std::min(std::max(rel, 0.0) / m_length, 1.0);
        const int percent = int(fraction * 100);
        if (percent == m_lastPercent)
            return;
        m_lastPercent = percent;
        m_progress(fraction);
    }

private:
    const GifExportService::Progress& m_progress;
    double m_length;
    int m_lastPercent = -1;
};

} // namespace

std::optional<GifExportService::Quality> GifExportService::qualityFromRaw(int raw)
{
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return Quality(raw);
}

int GifExportService::longSideLimit(Quality quality)
{
    switch (quality) {
    case Quality::standard: return 640;
    case Quality::high: return 960;
    case Quality::maximum: return 1280;
    }
    return 640;
}

int GifExportService::frameRate(Quality quality)
{
    return quality == Quality::standard ? 10 : 20;
}

QString GifExportService::errorDescription(Error error)
{
    switch (error) {
    case Error::noVideoTrack: return QStringLiteral("The recording has no video track.");
    case Error::sourceTooLong:
        return QStringLiteral("GIFs are limited to recordings %1 seconds or shorter.").arg(10);
    case Error::readerSetupFailed:
    case Error::readFailed: return QStringLiteral("The recording couldn't be read.");
    case Error::writeFailed: return QStringLiteral("The GIF couldn't be written.");
    case Error::cancelled: return {};
    }
    return {};
}

QSize GifExportService::outputSize(QSize natural, Quality quality)
{
    const double w = natural.width();
    const double h = natural.height();
    if (w <= 0 || h <= 0)
        return {};
    const double s = std::min(longSideLimit(quality) / std::max(w, h), 1.0);
    return QSize(std::max(2 * int(std::floor(s * w / 2)), 2), std::max(2 * int(std::floor(s * h / 2)), 2));
}

QString GifExportService::fileNameForTitle(const QString& title)
{
    QString name = title;
    name.replace(QLatin1Char(':'), QLatin1Char('_')).replace(QLatin1Char('/'), QLatin1Char('_'));
    return name + QStringLiteral(".gif");
}

GifExportService::Result GifExportService::exportBlocking(const Request& request, const Progress& progress,
                                                          const CancelCheck& cancelCheck)
{
    Result result;
    auto fail = [&result](Error error) {
        result.error = error;
        return result;
    };
    MediaAssetProbe::Error probeError{};
    const std::optional<MediaAssetProbe> probe = MediaAssetProbe::probe(request.sourcePath, &probeError);
    if (!probe)
        return fail(Error::readFailed);
    const std::vector<MediaAssetProbe::Track> videos = probe->videoTracks();
    if (videos.empty())
        return fail(Error::noVideoTrack);
    const MediaAssetProbe::Track& video = videos.front();

    const double d = std::isfinite(probe->duration) && probe->duration > 0 ? probe->duration : 0;
    double start = 0;
    double length = d;
    if (request.portion) {
        const auto [lo, hi] = *request.portion;
        if (!std::isfinite(lo) || !std::isfinite(hi))
            return fail(Error::readFailed);
        start = std::min(d, std::max(lo, 0.0));
        length = std::min(d, std::max(hi, start)) - start;
    }
    if (length <= 0)
        return fail(Error::readFailed);
    if (length > maxPortionSeconds)
        return fail(Error::sourceTooLong);
    // The long side and the even sides are those of the picture as shown.
    const QSize size = outputSize(video.transform.displaySize(video.naturalSize), request.quality);
    if (size.isEmpty())
        return fail(Error::noVideoTrack);

    // The GIF is written beside the destination under a name of its own and renamed over it only
    // when complete, so a failed or cancelled export leaves an earlier file there untouched.
    const QFileInfo destination(request.destinationPath);
    // A relative name would land in whatever folder the program was started from, where nobody
    // looks for it: refused, and said.
    if (destination.isRelative())
        return fail(Error::writeFailed);
    const QString temporary = destination.absoluteDir().filePath(
        QStringLiteral(".%1.gif.part").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));

    Plan plan{request.sourcePath, video.streamIndex, video.transform, start, length, size, frameRate(request.quality)};
    const std::vector<double> pictures = chosenPictureTimes(plan);
    if (pictures.empty())
        return fail(Error::readFailed);
    ProgressReporter reporter(progress, length);
    GifEncoder encoder(size, plan.rate);
    // Two passes over the same frames: one palette for all of them, then the frames mapped onto it.
    // Only the second writes frames, and the progress is theirs.
    std::optional<Error> error = renderFrames(plan, pictures, cancelCheck, [&](const PixelBufferRef& frame, double) {
        return encoder.addPaletteFrame(frame);
    });
    if (!error && !encoder.open(temporary))
        error = Error::writeFailed;
    if (!error)
        error = renderFrames(plan, pictures, cancelCheck, [&](const PixelBufferRef& frame, double rel) {
            reporter.report(rel);
            return encoder.writeFrame(frame);
        });
    if (!error && !encoder.finish())
        error = Error::writeFailed;
    if (!error && std::rename(QFile::encodeName(temporary).constData(),
                              QFile::encodeName(destination.absoluteFilePath()).constData()) != 0)
        error = Error::writeFailed;
    if (error) {
        QFile::remove(temporary);
        return fail(*error);
    }
    if (progress)
        progress(1.0);
    result.size = size;
    result.frames = encoder.framesWritten();
    return result;
}

QCoro::Task<GifExportService::Result> GifExportService::exportGif(Request request, Progress progress,
                                                                  CancelCheck cancelCheck)
{
    // A named awaitable: GCC 12 destroys the temporaries of a full expression holding co_await twice.
    AwaitCallback<Result> exporting([request, progress, cancelCheck](std::function<void(Result)> done) {
        gifQueue().async([request, progress, cancelCheck, done = std::move(done)] {
            Result result = exportBlocking(request, progress, cancelCheck);
            runOnMain([done, result] { done(result); });
        });
    });
    Result result = co_await std::move(exporting);
    co_return result;
}

} // namespace orvel
