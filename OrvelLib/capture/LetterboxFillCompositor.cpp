#include "capture/LetterboxFillCompositor.h"

#include "platform/Logger.h"
#include "platform/media/PixelBufferPool.h"

#include <QPainter>
#include <QPainterPath>

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// The backdrop is blurred at 1/kDownscale of the frame: the same Gaussian (sigma scaled down
// with it) at a fraction of the cost.
constexpr int kDownscale = 8;

PixelBufferRef subView(const PixelBufferRef& parent, const QRect& r)
{
    uint8_t* origin = parent->data(0) + size_t(r.y()) * parent->stride(0) + size_t(r.x()) * 4;
    return PixelBuffer::wrap(PixelFormat::BGRA, r.width(), r.height(), {origin, nullptr, nullptr},
                             {parent->stride(0), 0, 0}, [parent] {});
}

const Logger& logger()
{
    static const Logger log = makeLogger(QStringLiteral("LetterboxFill"));
    return log;
}

}  // namespace

LetterboxFillCompositor::LetterboxFillCompositor() = default;
LetterboxFillCompositor::~LetterboxFillCompositor() = default;

PixelBufferRef LetterboxFillCompositor::makePixelBuffer(int width, int height)
{
    if (!m_pool || m_poolWidth != width || m_poolHeight != height) {
        m_pool.reset();
        auto pool = std::make_unique<PixelBufferPool>(PixelFormat::BGRA, width, height, 3);
        if (!pool->isValid()) {
            logger().error(QStringLiteral("Failed to create pixel buffer pool: %1").arg(-6662));
            return nullptr;
        }
        m_pool = std::move(pool);
        m_poolWidth = width;
        m_poolHeight = height;
    }
    PixelBufferRef b = m_pool->makeBuffer();
    if (!b)
        logger().error(QStringLiteral("Failed to create pixel buffer from pool: %1").arg(-6662));
    return b;
}

PixelBufferRef LetterboxFillCompositor::fill(const PixelBufferRef& source, const QRect& contentRect, bool insetsContent)
{
    if (!source || source->format() != PixelFormat::BGRA)
        return source;
    const int W = source->width(), H = source->height();
    const QRect c = contentRect.intersected(QRect(0, 0, W, H));
    const int w = contentRect.width(), h = contentRect.height();
    if (!insetsContent && w >= W - 2 && h >= H - 2)
        return source;
    if (!(w > 10 && h > 10) || c.width() <= 10 || c.height() <= 10)
        return source;
    PixelBufferRef out = makePixelBuffer(W, H);
    if (!out)
        return source;

    // Backdrop: the part of the content that the cover scale shows, blurred small, darkened,
    // then stretched over the whole frame.
    const double cover = std::max(double(W) / c.width(), double(H) / c.height());
    const double visW = W / cover, visH = H / cover;
    const QRect visible(c.x() + int(std::lround((c.width() - visW) / 2)), c.y() + int(std::lround((c.height() - visH) / 2)),
                        std::max(1, int(std::lround(visW))), std::max(1, int(std::lround(visH))));
    const int sw = std::max(2, W / kDownscale), sh = std::max(2, H / kDownscale);
    if (!m_small || m_small->width() != sw || m_small->height() != sh) {
        m_small = PixelBuffer::create(PixelFormat::BGRA, sw, sh);
        m_smallBlur = PixelBuffer::create(PixelFormat::BGRA, sw, sh);
        m_cumsum.assign(size_t(sw) * 4 * size_t(sh + 1) + 4, 0);
    }
    if (!m_small || !m_smallBlur)
        return source;
    scaleBGRA(*source, visible.intersected(QRect(0, 0, W, H)), *m_small);
    // Three box passes approximate the Gaussian; radius from sigma^2 = n (w^2 - 1) / 12.
    const double sigma = blurSigma / kDownscale;
    const int radius = std::max(1, int(std::lround((std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) - 1.0) / 2.0)));
    PixelBuffer* a = m_small.get();
    PixelBuffer* b = m_smallBlur.get();
    for (int pass = 0; pass < 3; ++pass) {
        libyuv::ARGBBlur(a->data(0), a->stride(0), b->data(0), b->stride(0), m_cumsum.data(), sw * 4, sw, sh, radius);
        std::swap(a, b);
    }
    const auto keep = uint32_t(std::lround(255 * (1.0 - backgroundDarkenAlpha)));
    libyuv::ARGBShade(a->data(0), a->stride(0), a->data(0), a->stride(0), sw, sh,
                      0xFF000000u | (keep << 16) | (keep << 8) | keep);
    libyuv::ARGBScale(a->data(0), a->stride(0), sw, sh, out->data(0), out->stride(0), W, H, libyuv::kFilterBilinear);

    // Foreground: the content fitted (92 % when inset) and centred.
    double fit = std::min(double(W) / c.width(), double(H) / c.height());
    if (insetsContent)
        fit *= 0.92;
    const int fw = std::clamp(int(std::lround(c.width() * fit)), 1, W);
    const int fh = std::clamp(int(std::lround(c.height() * fit)), 1, H);
    const QRect dst((W - fw) / 2, (H - fh) / 2, fw, fh);
    PixelBufferRef target = subView(out, dst);
    if (!target || !scaleBGRA(*source, c, *target))
        return source;
    return out;
}

QImage LetterboxFillCompositor::composeImage(const QImage& screen, const QImage& background, double width,
                                             double height, const LetterboxPlacement& p)
{
    QImage canvas = background.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                        .copy(0, 0, int(std::lround(width)), int(std::lround(height)));
    if (canvas.isNull())
        return canvas;
    // Bottom-left placement coordinates to the top-left coordinates of QImage.
    const QRectF crop(p.cropRect.x(), screen.height() - p.cropRect.y() - p.cropRect.height(), p.cropRect.width(),
                      p.cropRect.height());
    const QRectF target(p.offset.x(), height - p.offset.y() - p.cropRect.height() * p.scale,
                        p.cropRect.width() * p.scale, p.cropRect.height() * p.scale);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    if (p.cornerRadius > 0.5) {
        QPainterPath clip;
        clip.addRoundedRect(target, p.cornerRadius, p.cornerRadius);
        painter.setClipPath(clip);
    }
    if (p.scale < 0.9) {
        // Marked downscales get a filtered resample rather than the painter's bilinear one.
        const QImage part = screen.copy(crop.toAlignedRect())
                                .scaled(target.size().toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(target.topLeft(), part);
    } else {
        painter.drawImage(target, screen, crop);
    }
    return canvas;
}

}  // namespace orvel
