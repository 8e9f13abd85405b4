#include "feeds/CameraFeedWriter.h"

#include "platform/image/ImageScale.h"
#include "platform/media/PixelBufferPool.h"

namespace orvel {

namespace {

VideoFeedWriter::Config cameraConfig(const QString& path, int64_t bitRate, int64_t maxBitRate, bool mirrored, bool audio)
{
    auto c = VideoFeedWriter::feedConfig(path, "com.tavimo.orvel.camerafeedwriter", QStringLiteral("camera feed"),
                                         CameraFeedWriter::width, CameraFeedWriter::height, bitRate, maxBitRate);
    c.video.mirrored = mirrored;
    c.includeAudio = audio;
    // Each frame is converted on the writing queue before its encoder takes it: one waiting there
    // and one at the encoder, so that a starved feed codes what is current.
    c.maxFramesInFlight = 1;
    c.video.queueDepth = 1;
    return c;
}

} // namespace

CameraFeedWriter::CameraFeedWriter(const QString& outputPath, int64_t bitRate, bool mirrored, bool includeMicAudio,
                                   int64_t maxBitRate)
    : VideoFeedWriter(cameraConfig(outputPath, bitRate, maxBitRate, mirrored, includeMicAudio))
    , m_mirrored(mirrored)
{
}

CameraFeedWriter::~CameraFeedWriter()
{
    // Frames still queued use the pools below: let them run before the pools go.
    writingQueue().sync([] {});
}

PixelBufferRef CameraFeedWriter::fitted(const PixelBufferRef& buffer)
{
    PixelBufferRef src = buffer;
    if (src->format() != PixelFormat::BGRA) {
        if (!m_convertPool || m_convertPool->width() != src->width() || m_convertPool->height() != src->height())
            m_convertPool = std::make_unique<PixelBufferPool>(PixelFormat::BGRA, src->width(), src->height(), 1, 4);
        PixelBufferRef bgra = m_convertPool->makeBuffer();
        if (!bgra || !convertPixels(*src, *bgra))
            return nullptr;
        src = bgra;
    }
    if (src->width() == width && src->height() == height)
        return src;
    if (!m_fitPool)
        m_fitPool = std::make_unique<PixelBufferPool>(PixelFormat::BGRA, width, height, 2, 8);
    PixelBufferRef out = m_fitPool->makeBuffer();
    if (!out)
        return nullptr;
    // The feed's part of the picture placed by the rule every camera slot and the recorder's
    // bubble are placed by (pixel centres onto pixel centres), so that a slot drawn again from the
    // feed shows the bubble's picture where the recorder drew it.
    QImage to = out->imageView();
    if (!scaleRegion(src->imageView(), QRectF(cameracrop::feedRect(src->width(), src->height())), to))
        return nullptr;
    out->pixelsChanged();
    return out;
}

void CameraFeedWriter::appendVideoFrame(const PixelBufferRef& buffer, MediaTime presentationTime)
{
    if (!acceptsFrames())
        return;
    // Until the first camera frame (a screen-only recording never has one, and its file is
    // deleted at the stop) a black frame is written once a second and stretched over the ticks
    // between: x264 spent about 3 ms of CPU on each black 720p frame, a tenth of the recorder's
    // CPU for a file nobody keeps. A second apart still cuts the file's fragments every second.
    if (!buffer && m_realFrameCount == 0 && m_lastBlankWritten.isValid()
        && (presentationTime - m_lastBlankWritten).seconds() < 1.0) {
        countCoveredTick(presentationTime);
        return;
    }
    PixelBufferRef frame;
    if (buffer) {
        frame = fitted(buffer);
        if (!frame)
            return;  // a frame that cannot be fitted is dropped
    }
    if (!appendFrame(frame, presentationTime))
        return;
    if (buffer) {
        ++m_realFrameCount;
    } else if (m_realFrameCount == 0) {
        m_lastBlankWritten = presentationTime;
        coverBlankTicksUntil(presentationTime + MediaTime(1, 1));
    }
}

} // namespace orvel
