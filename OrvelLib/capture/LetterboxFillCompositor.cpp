/*
 * Puts captured content on a frame of another shape by two separate routes. The member route,
 * fill(), takes a BGRA buffer: it gets an output from makePixelBuffer(), shrinks, blurs and
 * darkens the content, stretches that over the whole output, then scales the sharp content into a
 * subView() of it. Its pool and small work buffers are kept between calls and remade when the
 * frame size changes. The static route, composeImage(), works on QImages and touches no member:
 * background first, then the scaled crop, its corners blended before it is copied in.
 */
#include "capture/LetterboxFillCompositor.h"

#include "platform/Logger.h"
#include "platform/media/PixelBufferPool.h"

#include "platform/image/ImagePool.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvel {

namespace {

// The backdrop is blurred at 1/kDownscale of the frame: the same Gaussian (sigma scaled down
// with it) at a fraction of the cost.
constexpr int kDownscale = 8;

// The view shares the parent's pixels, so writing to it writes the parent. The release callback
// does nothing itself; its capture holds a reference to the parent while the view needs the
// memory. Nothing is checked here: r must lie inside the parent.
PixelBufferRef subView(const PixelBufferRef& parent, const QRect& r)
{
    uint8_t* origin = parent->data(0) + size_t(r.y()) * parent->stride(0) + size_t(r.x()) * 4;
    return PixelBuffer::wrap(PixelFormat::BGRA, r.width(), r.height(), {origin, nullptr, nullptr},
                             {parent->stride(0), 0, 0}, [parent] {});
}

QImage argbOf(const QImage& image)
{
    if (image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32)
        return image;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// `over` laid on `under` with coverage a, channel by channel.
uint32_t blend(uint32_t under, uint32_t over, double a)
{
    // The weight is in 256ths so that the shift by 8 divides exactly: a = 1 gives k = 256 and
    // returns `over` unchanged. With a = 0.5, under 0 and over 255, the channel is (255 * 128) >>
    // 8 = 127. An a above 1 would wrap 256 - k.
    const auto k = uint32_t(std::lround(a * 256));
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
        const uint32_t u = (under >> (8 * c)) & 0xFF, o = (over >> (8 * c)) & 0xFF;
        out |= ((u * (256 - k) + o * k) >> 8) << (8 * c);
    }
    return out;
}

const Logger& logger()
{
    static const Logger log = makeLogger(QStringLiteral("LetterboxFill"));
    return log;
}

}  // namespace

// Defined here, where PixelBufferPool is a complete type; the header only forward-declares it, and
// the unique_ptr needs the full type to delete it.
LetterboxFillCompositor::LetterboxFillCompositor() = default;
LetterboxFillCompositor::~LetterboxFillCompositor() = default;

PixelBufferRef LetterboxFillCompositor::makePixelBuffer(int width, int height)
{
    // A pool serves one size only. If making the new one fails, m_pool stays null, so the next
    // call tries again whatever size is recorded.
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
    // Content within two pixels of the frame in both directions counts as filling it. With an
    // inset the work goes on even then, since the shrunken content leaves a border.
    if (!insetsContent && w >= W - 2 && h >= H - 2)
        return source;
    // This also keeps the divisions by c's width and height below away from zero.
    if (!(w > 10 && h > 10) || c.width() <= 10 || c.height() <= 10)
        return source;
    PixelBufferRef out = makePixelBuffer(W, H);
    if (!out)
        return source;

    // Backdrop: the part of the content that the cover scale shows, blurred small, darkened,
    // then stretched over the whole frame.
    const double cover = std::max(double(W) / c.width(), double(H) / c.height());
    // For a 1920x1080 frame with 1440x1080 content at x = 240, cover is 1.333, so 1440x810 of the
    // content is visible, starting at (240, 135).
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
    // With sigma 30 / 8 = 3.75 the root is about 7.57, which gives radius 3, a box 7 pixels wide.
    const int radius = std::max(1, int(std::lround((std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) - 1.0) / 2.0)));
    PixelBuffer* a = m_small.get();
    PixelBuffer* b = m_smallBlur.get();
    // Each pass reads a and writes b, and the swap makes a the newest result again, which the
    // shading and stretching below rely on.
    for (int pass = 0; pass < 3; ++pass) {
        libyuv::ARGBBlur(a->data(0), a->stride(0), b->data(0), b->stride(0), m_cumsum.data(), sw * 4, sw, sh, radius);
        std::swap(a, b);
    }
    // Scales each colour channel to about 70 % and leaves alpha at full.
    const auto keep = uint32_t(std::lround(255 * (1.0 - backgroundDarkenAlpha)));
    libyuv::ARGBShade(a->data(0), a->stride(0), a->data(0), a->stride(0), sw, sh,
                      0xFF000000u | (keep << 16) | (keep << 8) | keep);
    libyuv::ARGBScale(a->data(0), a->stride(0), sw, sh, out->data(0), out->stride(0), W, H, libyuv::kFilterBilinear);

    // Foreground: the content fitted (92 % when inset) and centred.
    double fit = std::min(double(W) / c.width(), double(H) / c.height());
    if (insetsContent)
        fit *= 0.92;
    // The same 1440x1080 content has fit 1, or 0.92 when inset: 1325x994, placed at (297, 43). The
    // clamp keeps rounding from pushing the rectangle outside the frame, which subView() depends
    // on.
    const int fw = std::clamp(int(std::lround(c.width() * fit)), 1, W);
    const int fh = std::clamp(int(std::lround(c.height() * fit)), 1, H);
    const QRect dst((W - fw) / 2, (H - fh) / 2, fw, fh);
    PixelBufferRef target = subView(out, dst);
    if (!target || !scaleBGRA(*source, c, *target))
        return source;
    return out;
}

QImage LetterboxFillCompositor::composeImage(const QImage& screenIn, const QImage& background, double width,
                                             double height, const LetterboxPlacement& p, QImage canvas,
                                             ImagePool* scratch)
{
    const int W = int(std::lround(width)), H = int(std::lround(height));
    if (W <= 0 || H <= 0)
        return {};
    // The canvas is held by value, so if the caller keeps another QImage on the same pixels, the
    // first write detaches and the drawing lands in a copy.
    if (canvas.size() != QSize(W, H) || canvas.format() != QImage::Format_ARGB32_Premultiplied)
        canvas = QImage(W, H, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return {};
    // The background first (scaled to the canvas when it is not canvas-sized).
    if (background.size() == canvas.size()
        && (background.format() == QImage::Format_ARGB32_Premultiplied || background.format() == QImage::Format_RGB32)) {
        // Copied row by row because the two images may have different strides.
        for (int y = 0; y < H; ++y)
            std::memcpy(canvas.scanLine(y), background.constScanLine(y), size_t(W) * 4);
    } else if (!background.isNull()) {
        const QImage b = argbOf(background);
        libyuv::ARGBScale(b.constBits(), int(b.bytesPerLine()), b.width(), b.height(), canvas.bits(),
                          int(canvas.bytesPerLine()), W, H, libyuv::kFilterBilinear);
    } else {
        canvas.fill(Qt::black);
    }
    // The crop in the screen's top-left pixels; the placement's coordinates start at the bottom left.
    const QImage screen = argbOf(screenIn);
    const QRectF crop = p.cropRect;
    // Flips y: on a screen 1080 high, a crop at y = 100 with height 800 starts at row 180 from the
    // top.
    QRect src(int(std::lround(crop.x())), int(std::lround(screen.height() - crop.y() - crop.height())),
              int(std::lround(crop.width())), int(std::lround(crop.height())));
    src &= screen.rect();
    if (src.isEmpty())
        return canvas;
    const int dw = std::max(1, int(std::lround(crop.width() * p.scale)));
    const int dh = std::max(1, int(std::lround(crop.height() * p.scale)));
    const int dx = int(std::lround(p.offset.x()));
    // The same flip on the canvas: with H = 1080, offset y 60 and a scaled height of 1000, the top
    // row is 20.
    const int dy = int(std::lround(H - p.offset.y() - crop.height() * p.scale));
    QImage scaled = scratch ? scratch->take(dw, dh) : QImage(dw, dh, QImage::Format_ARGB32_Premultiplied);
    if (scaled.isNull())
        return canvas;
    const uint8_t* origin = screen.constBits() + qsizetype(src.y()) * screen.bytesPerLine() + qsizetype(src.x()) * 4;
    libyuv::ARGBScale(origin, int(screen.bytesPerLine()), src.width(), src.height(), scaled.bits(),
                      int(scaled.bytesPerLine()), dw, dh, libyuv::kFilterBox);
    // Rounded corners: each corner pixel of the content mixed with the background under it.
    if (p.cornerRadius > 0.5) {
        // A radius over half the shorter side would make corners overlap: 80 on a 400x100 image
        // becomes 50.
        const double r = std::min(p.cornerRadius, std::min(dw, dh) / 2.0);
        const int ri = std::min(int(std::ceil(r)) + 1, std::min(dw, dh));
        for (int corner = 0; corner < 4; ++corner) {
            // Bit 0 of the index picks right, bit 1 bottom, so 0 is top left and 3 bottom right.
            const bool right = corner & 1, bottom = corner & 2;
            const double cx = right ? dw - r : r, cy = bottom ? dh - r : r;
            const int x0 = right ? dw - ri : 0, y0 = bottom ? dh - ri : 0;
            for (int y = y0; y < y0 + ri; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(scaled.scanLine(y));
                for (int x = x0; x < x0 + ri; ++x) {
                    const double px = x + 0.5, py = y + 0.5;
                    // Only pixels outward of the arc's centre on both axes can be cut.
                    if (!((right ? px > cx : px < cx) && (bottom ? py > cy : py < cy)))
                        continue;
                    // Coverage falls over one pixel across the arc: with r = 10, distance 9.5
                    // gives 1, 10 gives 0.5 and 10.5 gives 0.
                    const double a = std::clamp(r + 0.5 - std::hypot(px - cx, py - cy), 0.0, 1.0);
                    if (a >= 1)
                        continue;
                    const int canvasX = dx + x, canvasY = dy + y;
                    // The canvas must still hold only the background here, so this has to run
                    // before the content is copied in. Pixels off the canvas get black, which is
                    // clipped away below.
                    const uint32_t under = canvasX >= 0 && canvasX < W && canvasY >= 0 && canvasY < H
                                               ? reinterpret_cast<const uint32_t*>(canvas.constScanLine(canvasY))[canvasX]
                                               : 0xFF000000u;
                    row[x] = blend(under, row[x], a);
                }
            }
        }
    }
    // Clipping lets the content hang over any edge: with dx = -20 the copy starts at column 20 of
    // the scaled image. Without overlap the rectangle is empty and the loop does not run.
    const QRect target = QRect(dx, dy, dw, dh) & canvas.rect();
    for (int y = target.top(); y <= target.bottom(); ++y)
        std::memcpy(canvas.scanLine(y) + qsizetype(target.left()) * 4,
                    scaled.constScanLine(y - dy) + qsizetype(target.left() - dx) * 4, size_t(target.width()) * 4);
    return canvas;
}

}  // namespace orvel
