/*
 * Fetches a still of a video at a given time without blocking the caller. A request restarts a
 * debounce timer, whose timeout starts a decode in the pool; the image then returns to the main
 * thread and is emitted with its key. Requests are numbered by generation, so a late result cannot
 * replace a newer one.
 */
#include "editor/ZoomPickerStillLoader.h"

#include "editor/ZoomTargetPickerGeometry.h"
#include "export/RecordingExportService.h"
#include "platform/MainThread.h"
#include "platform/PoolTask.h"
#include "platform/media/VideoFrameDecoder.h"

#include <QPointer>

#include <cmath>

namespace orvel {

ZoomPickerStillLoader::ZoomPickerStillLoader(QObject* parent)
    : QObject(parent)
    , m_alive(std::make_shared<std::atomic<bool>>(true))
{
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(debounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &ZoomPickerStillLoader::start);
}

ZoomPickerStillLoader::~ZoomPickerStillLoader()
{
    *m_alive = false;
}

QString ZoomPickerStillLoader::keyFor(const QString& videoPath, double time)
{
    // Seventeen significant digits keep any two different times apart in the key.
    return videoPath + QLatin1Char('@') + QString::number(time, 'g', 17);
}

void ZoomPickerStillLoader::request(const QString& videoPath, std::optional<RectD> crop, double time)
{
    const QString key = keyFor(videoPath, time);
    // The key leaves the crop out, so it is compared separately. A repeated request returns before
    // the timer is restarted.
    if (key == m_key && crop == m_crop)
        return;
    m_key = key;
    m_path = videoPath;
    m_crop = crop;
    m_time = time;
    ++m_generation;
    m_debounce.start();
}

void ZoomPickerStillLoader::start()
{
    ++m_decodesStarted;
    const QString path = m_path, key = m_key;
    const auto crop = m_crop;
    const double time = m_time;
    const quint64 generation = m_generation;
    // The pool thread asks the shared flag, which outlives the loader; the QPointer is tested only
    // on the main thread.
    QPointer<ZoomPickerStillLoader> self(this);
    auto alive = m_alive;
    runInPool([self, alive, path, crop, time, key, generation] {
        QImage image = generateThumbnail(path, crop, time);
        if (!*alive)
            return;
        runOnMain([self, image = std::move(image), key, generation] {
            if (self)
                self->deliver(image, key, generation);
        });
    });
}

void ZoomPickerStillLoader::deliver(const QImage& image, const QString& key, quint64 generation)
{
    // If generation 2 arrives before 1, then 1 is dropped; in the other order both are emitted. A
    // failed decode is emitted too, as a null image.
    if (generation <= m_deliveredGeneration)
        return;
    m_deliveredGeneration = generation;
    Q_EMIT stillReady(image, key);
}

QImage ZoomPickerStillLoader::generateThumbnail(const QString& videoPath, const std::optional<RectD>& crop, double time)
{
    // The feed is tried first and uncropped; without one, or when it yields no image, the video
    // itself is decoded with the crop.
    if (const auto feed = RecordingExportService::thumbnailSourceURL(videoPath)) {
        QImage image = extractFrame(*feed, std::nullopt, time, feedMaxSide);
        if (!image.isNull())
            return image;
    }
    return extractFrame(videoPath, crop, time, crop ? croppedMaxSide : feedMaxSide);
}

QImage ZoomPickerStillLoader::extractFrame(const QString& path, const std::optional<RectD>& crop, double time,
                                           int maxSide)
{
    auto decoder = VideoFrameDecoder::open(path);
    if (!decoder)
        return {};
    // A negative or non-finite time reads the frame at 0.
    const auto frame = decoder->frameAt(std::isfinite(time) ? std::max(0.0, time) : 0.0);
    if (!frame || !frame->buffer)
        return {};
    const QImage full = frame->buffer->imageView();
    if (full.isNull())
        return {};
    const QSize size = ZoomTargetPickerGeometry::decodeSize(full.size(), maxSide);
    // The view's pixels belong to the decoder's frame, freed on return; at its own size scaled()
    // would hand back that view, so the still must own a copy.
    QImage scaled = size == full.size() ? full.copy() : full.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (crop) {
        // The crop is cut after scaling, so it is measured against the scaled size. An empty
        // rectangle leaves the whole still.
        const QRect r = ZoomTargetPickerGeometry::cropPixels(*crop, scaled.size());
        if (!r.isEmpty())
            return scaled.copy(r);
    }
    return scaled;
}

} // namespace orvel
