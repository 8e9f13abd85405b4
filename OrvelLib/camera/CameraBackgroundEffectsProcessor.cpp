#include "camera/CameraBackgroundEffectsProcessor.h"

#include "camera/CameraBackgroundRenderer.h"
#include "camera/PersonSegmenter.h"
#include "platform/image/ImageBlur.h"
#include "platform/image/ImageScale.h"

#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// out = frame·m + background·(1 − m), per premultiplied channel, m from the 8-bit mask.
void blend(const QImage& frame, const QImage& background, const QImage& mask, QImage& out)
{
    const int w = frame.width(), h = frame.height();
    for (int y = 0; y < h; ++y) {
        const uint32_t* f = reinterpret_cast<const uint32_t*>(frame.constScanLine(y));
        const uint32_t* b = reinterpret_cast<const uint32_t*>(background.constScanLine(y));
        const uchar* m = mask.constScanLine(y);
        uint32_t* o = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const uint32_t a = m[x], ia = 255 - a;
            if (a == 255) {
                o[x] = f[x];
                continue;
            }
            if (a == 0) {
                o[x] = b[x];
                continue;
            }
            // Two channels at a time: 0x00RR00BB and 0xAA00GG00 >> 8.
            const uint32_t fr = f[x] & 0x00FF00FF, fg = (f[x] >> 8) & 0x00FF00FF;
            const uint32_t br = b[x] & 0x00FF00FF, bg = (b[x] >> 8) & 0x00FF00FF;
            uint32_t rb = fr * a + br * ia + 0x00800080;
            rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
            uint32_t ag = fg * a + bg * ia + 0x00800080;
            ag = (ag + ((ag >> 8) & 0x00FF00FF)) & 0xFF00FF00;
            o[x] = rb | ag;
        }
    }
}

} // namespace

CameraBackgroundEffectsProcessor::CameraBackgroundEffectsProcessor(std::shared_ptr<PersonSegmenter> segmenter,
                                                                   Renderer renderer)
    : m_segmenter(std::move(segmenter))
    , m_renderer(renderer ? std::move(renderer) : Renderer(renderCameraBackground))
{
}

CameraBackgroundEffectsProcessor::~CameraBackgroundEffectsProcessor() = default;

std::optional<QImage> CameraBackgroundEffectsProcessor::process(const QImage& input,
                                                                const CameraBackgroundEffectConfig& config)
{
    if (config.isNone() || !m_segmenter || input.isNull())
        return std::nullopt;
    const std::optional<QImage> mask = m_segmenter->segment(input);
    if (!mask || mask->isNull())
        return std::nullopt;
    const QImage frame = input.format() == QImage::Format_ARGB32_Premultiplied
        ? input
        : input.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int W = frame.width(), H = frame.height();
    m_lastMaskScale = QSizeF(double(W) / mask->width(), double(H) / mask->height());
    QImage gray = mask->format() == QImage::Format_Grayscale8 ? *mask : mask->convertToFormat(QImage::Format_Grayscale8);
    if (gray.size() == frame.size()) {
        m_mask = gray;
    } else {
        if (m_mask.size() != frame.size() || m_mask.format() != QImage::Format_Grayscale8 || !m_mask.isDetached())
            m_mask = QImage(W, H, QImage::Format_Grayscale8);
        const QTransform toFrame = QTransform::fromScale(double(W) / gray.width(), double(H) / gray.height());
        if (m_mask.isNull() || !scaleBilinear(gray, toFrame, m_mask))
            m_mask = gray.scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    const std::optional<QImage> bg = background(config, frame);
    if (!bg || bg->size() != frame.size())
        return std::nullopt;
    // A new picture every frame, never one handed out before: the camera feed's encoder, the
    // composite and the preview hold outputs on their threads and let go of them inside the
    // toolkit's image reference count, which orders nothing a later write here could rely on.
    // The allocator gives the same memory back in the steady state.
    QImage out(W, H, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return std::nullopt;
    blend(frame, *bg, m_mask, out);
    return out;
}

std::optional<QImage> CameraBackgroundEffectsProcessor::background(const CameraBackgroundEffectConfig& config,
                                                                   const QImage& frame)
{
    if (config.isNone())
        return std::nullopt;
    if (auto blur = std::get_if<CameraBackgroundEffectConfig::Blur>(&config.value)) {
        // Made afresh each frame. A wide blur keeps no detail finer than a few pixels, so it is
        // computed on a copy shrunk by up to 4 (block means, sigma scaled alike) and scaled back
        // up bilinearly: the same look at a sixteenth of the work. Edge pixels repeat outwards,
        // so the border stays as bright as the frame.
        const int factor = std::clamp(int(blur->sigma / 3.5), 1, 4);
        if (factor == 1) {
            m_blurred = frame.copy();
            if (m_blurred.isNull())
                return std::nullopt;
            gaussianBlur(m_blurred, blur->sigma, BlurEdges::clamp);
            return m_blurred;
        }
        if (!downscaleByBoxes(frame, factor, m_small))
            return std::nullopt;
        gaussianBlur(m_small, blur->sigma / factor, BlurEdges::clamp);
        // The last frame's buffer is written again unless someone still holds it.
        if (m_blurred.size() != frame.size() || m_blurred.format() != QImage::Format_ARGB32_Premultiplied ||
            !m_blurred.isDetached())
            m_blurred = QImage(frame.size(), QImage::Format_ARGB32_Premultiplied);
        if (m_blurred.isNull())
            return std::nullopt;
        if (!scaleBilinear(m_small, QTransform::fromScale(factor, factor), m_blurred))
            return std::nullopt;
        return m_blurred;
    }
    const Key key {config, frame.width(), frame.height()};
    if (m_cachedKey == key && m_cachedBackground)
        return m_cachedBackground;
    // A failed attempt is made again on the next frame: a picture that would not decode is used
    // as soon as it does.
    m_cachedBackground = makeBackground(config, key.width, key.height);
    if (m_cachedBackground)
        m_cachedKey = key;
    else
        m_cachedKey.reset();
    return m_cachedBackground;
}

std::optional<QImage> CameraBackgroundEffectsProcessor::makeBackground(const CameraBackgroundEffectConfig& config,
                                                                       int W, int H)
{
    if (W <= 0 || H <= 0)
        return std::nullopt;
    std::optional<QImage> image;
    if (auto p = std::get_if<CameraBackgroundEffectConfig::Preset>(&config.value)) {
        ++m_backgroundsMade;
        image = m_renderer(spec(p->preset), W, H);
    } else if (auto b = std::get_if<CameraBackgroundEffectConfig::BrandGradient>(&config.value)) {
        ++m_backgroundsMade;
        image = m_renderer(brandGradientSpec(b->rgb), W, H);
    } else if (auto c = std::get_if<CameraBackgroundEffectConfig::CustomImage>(&config.value)) {
        ++m_backgroundsMade;
        std::optional<QImage> picture = decodePicture(c->path);
        if (!picture)
            return std::nullopt;
        image = coverCrop(*picture, W, H);
    }
    if (!image || image->isNull() || image->size() != QSize(W, H))
        return std::nullopt;
    if (image->format() != QImage::Format_ARGB32_Premultiplied)
        image = image->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image;
}

std::optional<QImage> CameraBackgroundEffectsProcessor::decodePicture(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > kMaxImagePixels)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    return image;
}

QImage CameraBackgroundEffectsProcessor::coverCrop(const QImage& image, int W, int H)
{
    const double w = image.width(), h = image.height();
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0)
        return {};
    const double s = std::max(W / w, H / h);
    // The centred W × H window of the scaled image, drawn from the source in one step.
    const QRectF target(-(w * s - W) / 2, -(h * s - H) / 2, w * s, h * s);
    QImage out(W, H, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::black);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image);
    p.end();
    return out;
}

} // namespace orvel
