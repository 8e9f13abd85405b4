/*
 * Produces the small pictures behind a timeline, either straight from a recording or by rendering
 * the edited composition. A request bumps the generation number and goes to start(), which works
 * out the sample times, then has a pool thread open a frame source and pull one image per time
 * from it. The finished list travels back through runOnMain to publish(), which drops it if a
 * newer request has been made meanwhile. The workers use captured copies, so the image list, the
 * loaded flag and the generation number are not touched by them.
 */
#include "editor/FilmstripThumbnails.h"

#include "editor/TimelineGeometry.h"
#include "platform/MainThread.h"
#include "platform/PoolTask.h"
#include "platform/media/CompositionFrameRenderer.h"
#include "platform/media/FilmstripFrameExtractor.h"
#include "platform/media/PixelBufferPool.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <atomic>

namespace orvel {

namespace {

// Set once the program quits: a generation still running stops at its next frame.
std::atomic<bool> g_filmstripsQuitting{false};

class ExtractorSource : public FilmstripFrameSource {
public:
    explicit ExtractorSource(std::unique_ptr<FilmstripFrameExtractor> extractor)
        : m_extractor(std::move(extractor))
    {
    }
    std::optional<QImage> frame(double seconds) override { return m_extractor->frame(seconds); }

private:
    std::unique_ptr<FilmstripFrameExtractor> m_extractor;
};

// Null means the recording could not be opened; generate() then treats each time as a failed
// frame, so the strip still gets its full number of images.
std::unique_ptr<FilmstripFrameSource> openRecording(const QString& path)
{
    auto extractor = FilmstripFrameExtractor::open(path);
    if (!extractor)
        return nullptr;
    return std::make_unique<ExtractorSource>(std::move(extractor));
}

// Frames of the edited composition through the same compositor the preview and export use.
class ComposedSource : public FilmstripFrameSource {
public:
    explicit ComposedSource(const FilmstripRenderSource& source)
        : m_composition(source.asset)
        , m_video(source.videoComposition)
    {
        // Without a render size no renderer is built, and frame() answers none for each request.
        if (m_video.renderSize.isEmpty())
            return;
        m_pool = std::make_shared<PixelBufferPool>(PixelFormat::BGRA, m_video.renderSize.width(),
            m_video.renderSize.height(), 0, 2);
        if (m_video.makeCompositor)
            m_compositor = m_video.makeCompositor();
        m_renderer = std::make_unique<CompositionFrameRenderer>(m_composition, m_video, 2, true);
    }
    std::optional<QImage> frame(double seconds) override
    {
        if (!m_renderer)
            return std::nullopt;
        QString failure;
        PixelBufferRef buffer = m_renderer->render(MediaTime::fromSeconds(seconds, 600), false, m_compositor.get(),
            m_pool, &failure);
        if (!buffer)
            return std::nullopt;
        const QImage view = buffer->imageView();
        if (view.isNull())
            return std::nullopt;
        // Fits the picture inside 160 x 90 without distortion: 1920 x 1080 becomes 160 x 90, while
        // 1000 x 1000 becomes 90 x 90.
        QImage small = view
            .scaled(FilmstripThumbnails::maximumWidth, FilmstripThumbnails::maximumHeight, Qt::KeepAspectRatio,
                Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB32);
        // Already at that size and format, the result is still the pooled buffer's view, which
        // the next render reuses.
        if (small.constBits() == view.constBits())
            small = small.copy();
        return small;
    }

private:
    MediaComposition m_composition;
    VideoComposition m_video;
    std::shared_ptr<PixelBufferPool> m_pool;
    std::shared_ptr<VideoCompositing> m_compositor;
    // Declared last, so it is destroyed first, before the composition and video settings it was
    // constructed from.
    std::unique_ptr<CompositionFrameRenderer> m_renderer;
};

QImage placeholder()
{
    // A new QImage has uninitialised pixels, so the fill below is required.
    QImage image(FilmstripThumbnails::maximumWidth, FilmstripThumbnails::maximumHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

FilmstripThumbnails::FilmstripThumbnails(QObject* parent)
    : QObject(parent)
    , m_rawFactory(&openRecording)
    , m_composedFactory(&FilmstripThumbnails::composedFrames)
{
    // Generations may overlap; each one asks for its frames one after another.
    m_pool.setMaxThreadCount(2);
    // A window left open at quit is never destroyed: its generations must end before main returns,
    // or they go on drawing while the application and the toolkit's statics are torn down.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The flag goes up before the wait, so that the wait lasts about one frame per running
        // generation and not a whole strip. The direct connection makes the wait happen inside the
        // aboutToQuit emission itself.
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            g_filmstripsQuitting = true;
            m_pool.waitForDone();
        }, Qt::DirectConnection);
    }
}

FilmstripThumbnails::~FilmstripThumbnails()
{
    // The quit flag is not raised here, so closing a window during normal running waits for its
    // generations to go through their remaining frames.
    m_pool.waitForDone();
}

std::unique_ptr<FilmstripFrameSource> FilmstripThumbnails::composedFrames(const FilmstripRenderSource& source)
{
    return std::make_unique<ComposedSource>(source);
}

void FilmstripThumbnails::setImages(QList<QImage> images)
{
    // The size test must come first, because std::equal reads as many elements from m_images as
    // the new list holds. Matching cache keys settle shared images cheaply; pixels are compared
    // only when the keys differ.
    const bool same = images.size() == m_images.size()
        && std::equal(images.begin(), images.end(), m_images.begin(),
            [](const QImage& a, const QImage& b) { return a.cacheKey() == b.cacheKey() || a == b; });
    m_images = std::move(images);
    if (!same)
        Q_EMIT imagesChanged();
}

void FilmstripThumbnails::loadIfNeeded(const QString& path, int count, double duration)
{
    // The loaded flag is set on publishing, not on starting, so a second call before the first
    // result arrives starts another generation that supersedes it.
    if (m_isLoaded || duration <= 0)
        return;
    start(path, std::nullopt, count, duration, ++m_generation);
}

void FilmstripThumbnails::regenerate(const QString& path, const std::optional<FilmstripRenderSource>& source,
    int count, double duration)
{
    if (duration <= 0)
        return;
    start(path, source, count, duration, ++m_generation);
}

std::vector<double> FilmstripThumbnails::requestTimes(const std::optional<FilmstripRenderSource>& source, int count,
    double duration)
{
    std::vector<double> times = FilmstripSampling::sampleTimes(count, duration);
    // A map without slots maps nothing: the times stay source times.
    if (source && !source->timeMap.slots.empty()) {
        // Sample times are spread over the source recording; the composed source is asked in
        // output time, hence the conversion for each one.
        for (double& t : times)
            t = FilmstripSampling::outputTime(source->timeMap, t);
    }
    return times;
}

QList<QImage> FilmstripThumbnails::generate(FilmstripFrameSource* frames, const std::vector<double>& times)
{
    QList<QImage> images;
    images.reserve(qsizetype(times.size()));
    for (double t : times) {
        // Stopping here leaves the list shorter than the times asked for, which happens only while
        // quitting.
        if (g_filmstripsQuitting)
            break;
        std::optional<QImage> image = frames ? frames->frame(t) : std::nullopt;
        if (image && !image->isNull())
            images.append(*image);
        else
            images.append(images.isEmpty() ? placeholder() : images.back());
    }
    return images;
}

void FilmstripThumbnails::start(const QString& path, const std::optional<FilmstripRenderSource>& source, int count,
    double duration, int generation)
{
    const std::vector<double> times = requestTimes(source, std::max(count, 0), duration);
    QPointer<FilmstripThumbnails> self(this);
    RawSourceFactory raw = m_rawFactory;
    ComposedSourceFactory composed = m_composedFactory;
    // Captures copies throughout, so replacing a factory or changing the caller's source later
    // does not affect a generation already queued. The QPointer is only tested in the main-thread
    // callback, where it reads null if the object has gone.
    runInPool(&m_pool, [self, path, source, times, generation, raw, composed] {
        std::unique_ptr<FilmstripFrameSource> frames;
        // A composed request without a factory leaves the source null and yields placeholders; it
        // does not fall back to the raw recording.
        if (source && composed)
            frames = composed(*source);
        else if (!source && raw)
            frames = raw(path);
        QList<QImage> images = generate(frames.get(), times);
        // Releases the decoder or renderer on the worker, before the result is handed over.
        frames.reset();
        runOnMain([self, generation, images = std::move(images)]() mutable {
            if (self)
                self->publish(generation, std::move(images));
        });
    });
}

void FilmstripThumbnails::publish(int generation, QList<QImage> images)
{
    // If generation 4 is requested while 3 is running, 3 is dropped whether it finishes before or
    // after 4.
    if (generation != m_generation)
        return;
    // Set before the signal can fire, so a slot on imagesChanged already sees isLoaded() as true.
    m_isLoaded = true;
    setImages(std::move(images));
}

void FilmstripThumbnails::waitForIdle()
{
    m_pool.waitForDone();
}

} // namespace orvel
