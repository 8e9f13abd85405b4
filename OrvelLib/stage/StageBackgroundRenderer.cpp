/*
 * Turns a background description and a frame size into premultiplied ARGB pictures. Patterns and
 * images are prepared in the constructor, while gradients and solid colours are drawn on request.
 * renderPixelBuffer keeps one finished frame for backgrounds that stand still. For moving ones it
 * draws a small picture at the given time, scales it up and adds grain at full size. The static
 * frame and the grain are each built once per renderer and then reused.
 */
#include "stage/StageBackgroundRenderer.h"

#include "core/RadialGradientDerivation.h"
#include "platform/image/ImageBlur.h"
#include "stage/StageBackgroundImageStore.h"
#include "stage/StagePatternPainter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <cmath>
#include <cstring>

namespace orvel {

namespace {

// Sides arrive as 64-bit values and are narrowed to int after this limit is checked. A frame of
// the largest size takes 16384 * 16384 * 4 bytes, which is 1 GiB.
constexpr int64_t kMaximumSide = 16384;
// A 1920 by 1080 mesh is drawn at 240 by 135, one sixty-fourth of the pixels; the scale below
// gives 480 by 270.
constexpr double kMeshScale = 0.125; // the mesh is a heavy blur of three blobs
constexpr double kAnimatedScale = 0.25; // other animated gradients are smooth too

bool usableSize(int64_t w, int64_t h)
{
    return w > 0 && h > 0 && w <= kMaximumSide && h <= kMaximumSide;
}

// The pixels start undefined, so each caller must fill or overwrite the whole image before it is
// read.
QImage newImage(int w, int h)
{
    return QImage(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
}

// Transparent-to-colour radial blob in frame coordinates with the origin at the bottom left.
void drawBlob(QPainter& p, double cx, double cy, double radius, const QColor& colour, int w, int h)
{
    // Written as a negated test so that a NaN radius is refused along with zero and negative ones.
    if (!(radius > 0))
        return;
    // Qt counts y downwards, hence the flip: a centre at 0.3 of the height lands at 0.7 from the
    // top. Past the radius the gradient stays at its transparent end, so filling the whole frame
    // leaves earlier paint there untouched.
    QRadialGradient g(QPointF(cx, h - cy), float(radius));
    QColor inner = colour, outer = colour;
    inner.setAlphaF(1);
    outer.setAlphaF(0);
    g.setColorAt(0, inner);
    g.setColorAt(1, outer);
    p.fillRect(QRect(0, 0, w, h), g);
}

// A fixed pseudo-random stream: the same grain for every renderer and every run.
struct SplitMix {
    uint64_t state;
    uint64_t next()
    {
        // The state only steps by a constant; the shifts and multiplications scramble a copy of
        // it. Unsigned overflow wraps, so a given seed always repeats the same sequence.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

} // namespace

// Validation comes first because the number conversion below does not report failure. "#8bb5ff"
// becomes 139, 181, 255; invalid text gives nullopt, and the drawing code picks its own fallback
// colour.
std::optional<QColor> StageBackgroundRenderer::colorFromHex(const QString& hex)
{
    if (!RadialGradientDerivation::isValidHex(hex))
        return std::nullopt;
    const uint v = hex.mid(1).toUInt(nullptr, 16);
    return QColor(int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF));
}

StageBackgroundRenderer::StageBackgroundRenderer(StageBackground background, int64_t width, int64_t height)
    : m_width(width)
    , m_height(height)
    , m_background(std::move(background))
{
    // This one colour pair, matched by exact text and with no effects set, is drawn as a moving
    // mesh instead of a linear gradient. The gradient's angle plays no part in that choice or in
    // the mesh.
    if (auto lin = m_background.as<StageBackground::LinearGradient>()) {
        m_usesAnimatedMesh = lin->from == QLatin1String("#2949E5") && lin->to == QLatin1String("#E8EC1E")
            && lin->effects.rawValue == 0;
    }
    // An unusable size prepares nothing, and renderPixelBuffer repeats the test and returns a null
    // image.
    if (!usableSize(m_width, m_height))
        return;
    if (auto pat = m_background.as<StageBackground::Pattern>())
        m_cachedStaticImage = StagePatternPainter::makePatternImage(pat->kind, pat->hex, m_width, m_height);
    else if (auto img = m_background.as<StageBackground::Image>())
        m_cachedStaticImage = makeImageBackground(img->filename, img->mode);
}

bool StageBackgroundRenderer::isTimeDependent() const
{
    // Must come before the effect tests: the mesh has no effect bits set, so they would report it
    // as static.
    if (m_usesAnimatedMesh)
        return true;
    if (auto lin = m_background.as<StageBackground::LinearGradient>())
        return lin->effects.contains(StageBackgroundEffects::animated);
    if (auto rad = m_background.as<StageBackground::RadialGradient>())
        return rad->effects.contains(StageBackgroundEffects::animated);
    return false;
}

QImage StageBackgroundRenderer::blackFrame() const
{
    QImage img = newImage(int(m_width), int(m_height));
    img.fill(QColor(0, 0, 0));
    return img;
}

QImage StageBackgroundRenderer::renderPixelBuffer(double time)
{
    if (!usableSize(m_width, m_height))
        return {};
    if (m_background.as<StageBackground::Pattern>() || m_background.as<StageBackground::Image>()) {
        // Threads that arrive during the first call wait until the frame is ready. A pattern or
        // image that could not be made becomes a black frame, not a null one.
        std::call_once(m_staticOnce,
            [this] { m_staticFrame = m_cachedStaticImage.isNull() ? blackFrame() : m_cachedStaticImage; });
        return m_staticFrame;
    }
    if (!isTimeDependent()) {
        std::call_once(m_staticOnce, [this] { m_staticFrame = renderGradientCase(0, 1); });
        return m_staticFrame;
    }
    // Grain comes last because scaling would enlarge and smear it. The mesh needs its own branch
    // below, since its effects are empty and the noise tests would pass it over.
    const QImage small = renderGradientCase(time, m_usesAnimatedMesh ? kMeshScale : kAnimatedScale);
    QImage frame = upscaled(small);
    if (frame.isNull())
        return {};
    if (m_usesAnimatedMesh)
        applyNoise(frame, 0.008);
    else if (auto lin = m_background.as<StageBackground::LinearGradient>();
             lin && lin->effects.contains(StageBackgroundEffects::noise))
        applyNoise(frame, 0.045);
    else if (auto rad = m_background.as<StageBackground::RadialGradient>();
             rad && rad->effects.contains(StageBackgroundEffects::noise))
        applyNoise(frame, 0.045);
    return frame;
}

QImage StageBackgroundRenderer::upscaled(const QImage& small) const
{
    // Scaling writes every pixel of this image, so its earlier contents do not matter. A null
    // result is passed on by renderPixelBuffer.
    QImage out = m_pool.take(int(m_width), int(m_height));
    if (out.isNull() || small.isNull())
        return {};
    libyuv::ARGBScale(small.constBits(), int(small.bytesPerLine()), small.width(), small.height(), out.bits(),
        int(out.bytesPerLine()), out.width(), out.height(), libyuv::kFilterBilinear);
    return out;
}

QImage StageBackgroundRenderer::renderGradientCase(double time, double scale) const
{
    const int w = std::max(1, int(std::lround(double(m_width) * scale)));
    const int h = std::max(1, int(std::lround(double(m_height) * scale)));
    // Tested first because the mesh background is also a LinearGradient and would otherwise be
    // drawn as one.
    if (m_usesAnimatedMesh)
        return animatedMesh(time, w, h);
    if (auto solid = m_background.as<StageBackground::Solid>()) {
        QImage img = newImage(w, h);
        img.fill(colorFromHex(solid->hex).value_or(QColor(0, 0, 0)));
        return img;
    }
    QImage img;
    StageBackgroundEffects effects;
    if (auto lin = m_background.as<StageBackground::LinearGradient>()) {
        effects = lin->effects;
        // The animated angle swings 8 degrees to either side of the set one, and one full swing
        // takes 2π / 0.25, about 25.1 units of time.
        const double angle = effects.contains(StageBackgroundEffects::animated)
            ? lin->angle + 8 * std::sin(0.25 * time)
            : lin->angle;
        img = linearGradient(colorFromHex(lin->from).value_or(QColor(0, 0, 0)),
            colorFromHex(lin->to).value_or(QColor(255, 255, 255)), angle, w, h);
    } else if (auto rad = m_background.as<StageBackground::RadialGradient>()) {
        effects = rad->effects;
        img = radialGradient(rad->from,
            effects.contains(StageBackgroundEffects::animated) ? std::optional<double>(time) : std::nullopt,
            w, h);
    }
    if (img.isNull())
        return img;
    // The twirl precedes the grain so that the grain is not twisted. For animated gradients it
    // works on the quarter-scale picture, visiting a sixteenth of the pixels.
    if (effects.contains(StageBackgroundEffects::spiral))
        applySpiral(img);
    // Noise of a static frame is applied here once; animated frames get it after scaling up.
    if (scale == 1 && effects.contains(StageBackgroundEffects::noise))
        applyNoise(img, 0.045);
    return img;
}

// Angle 0 runs from bottom to top and 90 from left to right. L is the distance from the centre
// along that direction to the nearest edge. At 45 degrees on 1920 by 1080, L is about 763.7 and
// the line goes from (420, 1080) to (1500, 0); the areas beyond its ends keep the end colours.
QImage StageBackgroundRenderer::linearGradient(
    const QColor& c0, const QColor& c1, double angle, int w, int h) const
{
    QImage img = newImage(w, h);
    const double W = w, H = h;
    const double th = angle * M_PI / 180;
    const double s = std::sin(th), c = std::cos(th);
    double L;
    if (std::fabs(s) < 1e-6)
        L = H / 2;
    else if (std::fabs(c) < 1e-6)
        L = W / 2;
    else
        L = std::min(W / (2 * std::fabs(s)), H / (2 * std::fabs(c)));
    // Gradient points with the origin at the bottom left, turned into top-left pixels.
    const QPointF p0(W / 2 - s * L, H - (H / 2 - c * L));
    const QPointF p1(W / 2 + s * L, H - (H / 2 + c * L));
    QLinearGradient g(p0, p1);
    g.setColorAt(0, c0);
    g.setColorAt(1, c1);
    QPainter p(&img);
    // The new image holds undefined pixels, so the gradient replaces them instead of blending with
    // them.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(0, 0, w, h), g);
    return img;
}

QImage StageBackgroundRenderer::radialGradient(
    const QString& from, std::optional<double> time, int w, int h) const
{
    QImage img = newImage(w, h);
    auto stops = RadialGradientDerivation::stops(from);
    if (!stops) {
        img.fill(QColor(0, 0, 0));
        return img;
    }
    const QColor p = colorFromHex(stops->primary.hex).value_or(QColor(0, 0, 0));
    const QColor r110 = colorFromHex(stops->rotated110.hex).value_or(p);
    const QColor r90 = colorFromHex(stops->rotated90.hex).value_or(p);
    const QColor r70 = colorFromHex(stops->rotated70.hex).value_or(p);
    img.fill(p);
    const double W = w, H = h, D = std::hypot(W, H);
    // The blobs drift by up to 0.06 of a side, at two different speeds. At time 0 the animated
    // form has b = 0.06, so its first blob is centred at (0.3, 0.36) rather than the static (0.3,
    // 0.3).
    const double a = time ? 0.06 * std::sin(0.22 * *time) : 0;
    const double b = time ? 0.06 * std::cos(0.17 * *time) : 0;
    QPainter painter(&img);
    // Painting order matters: the smaller centre blob goes last and lies over the other two.
    drawBlob(painter, (0.3 + a) * W, (0.3 + b) * H, 0.5 * D, r110, w, h);
    drawBlob(painter, (0.7 - b) * W, (0.7 + a) * H, 0.5 * D, r90, w, h);
    drawBlob(painter, (0.5 + b) * W, (0.5 - a) * H, 0.4 * D, r70, w, h);
    return img;
}

QImage StageBackgroundRenderer::animatedMesh(double t, int w, int h) const
{
    // Call only when m_usesAnimatedMesh is set: the result is dereferenced without a check that
    // the background is a LinearGradient.
    auto lin = m_background.as<StageBackground::LinearGradient>();
    auto c0 = colorFromHex(lin->from), c1 = colorFromHex(lin->to);
    QImage img = newImage(w, h);
    if (!c0 || !c1) {
        img.fill(QColor(0, 0, 0));
        return img;
    }
    const double W = w, H = h, D = std::sqrt(W * W + H * H);
    const QColor m(
        (c0->red() + c1->red()) / 2, (c0->green() + c1->green()) / 2, (c0->blue() + c1->blue()) / 2);
    // The base is a dark tone, half the lower value of each channel. For #2949E5 and #E8EC1E that
    // is half of 41, 73 and 30.
    img.fill(QColor::fromRgbF(std::min(c0->redF(), c1->redF()) * 0.5f,
        std::min(c0->greenF(), c1->greenF()) * 0.5f, std::min(c0->blueF(), c1->blueF()) * 0.5f));
    {
        // The inner block ends the painter before the blur works on the same pixels. The average
        // colour is painted first, then c1, with c0 on top.
        QPainter p(&img);
        drawBlob(p, (0.5 + 0.35 * std::sin(0.08 * t + 4)) * W, (0.5 + 0.3 * std::cos(0.11 * t + 3)) * H,
            0.6 * 0.8 * D, m, w, h);
        drawBlob(p, (0.7 + 0.25 * std::cos(0.1 * t + 2)) * W, (0.7 + 0.25 * std::sin(0.13 * t + 1)) * H,
            0.6 * D, *c1, w, h);
        drawBlob(p, (0.3 + 0.3 * std::cos(0.15 * t)) * W, (0.3 + 0.3 * std::sin(0.12 * t)) * H, 0.6 * D, *c0,
            w, h);
    }
    // The blur sees the picture extended by its edge pixels, as a clamped image would be.
    gaussianBlur(img, 0.12 * D, BlurEdges::clamp);
    return img;
}

void StageBackgroundRenderer::applySpiral(QImage& image)
{
    // Twirl: pixels turn about the centre by an angle that is three half-turns at the centre and
    // falls off smoothly to nothing at the radius.
    const int w = image.width(), h = image.height();
    // The angle is in radians and equals 270 degrees at the centre. With the radius at 0.7 of the
    // diagonal, the corners lie inside it, at 0.5, and still turn by about 22 degrees.
    const double cx = w / 2.0, cy = h / 2.0;
    const double radius = double(float(0.7 * std::hypot(double(w), double(h))));
    const double angle = double(float(4.71238899230957));
    // Rows are overwritten while others still need the old pixels, so sampling reads from a
    // separate copy.
    const QImage src = image.copy();
    const auto* s = reinterpret_cast<const uint32_t*>(src.constBits());
    const qsizetype stride = src.bytesPerLine() / 4;
    // Blends the four nearest pixels, one 8-bit channel at a time. Positions outside the picture
    // are clamped, which repeats its edge and keeps the indexes in range.
    auto sample = [&](double x, double y) -> uint32_t {
        x = std::clamp(x, 0.0, double(w - 1));
        y = std::clamp(y, 0.0, double(h - 1));
        const int x0 = int(x), y0 = int(y);
        const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const double fx = x - x0, fy = y - y0;
        uint32_t out = 0;
        for (int c = 0; c < 4; ++c) {
            auto ch = [&](int xx, int yy) { return double((s[yy * stride + xx] >> (8 * c)) & 0xFF); };
            const double v = (ch(x0, y0) * (1 - fx) + ch(x1, y0) * fx) * (1 - fy)
                + (ch(x0, y1) * (1 - fx) + ch(x1, y1) * fx) * fy;
            out |= uint32_t(std::clamp(std::lround(v), 0L, 255L)) << (8 * c);
        }
        return out;
    };
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double d = std::hypot(dx, dy);
            if (d >= radius)
                continue;
            // The square makes the turn fade gently: halfway to the radius it is a quarter of 270,
            // or 67.5 degrees.
            const double f = 1 - d / radius;
            const double theta = angle * f * f;
            const double cs = std::cos(theta), sn = std::sin(theta);
            // Each output pixel looks up where its colour comes from, so no holes appear. Adding
            // 0.5 above moves to the pixel's centre, and subtracting it here returns to index
            // coordinates.
            row[x] = sample(cx + dx * cs - dy * sn - 0.5, cy + dx * sn + dy * cs - 0.5);
        }
    }
}

void StageBackgroundRenderer::applyNoise(QImage& image, double amplitude) const
{
    // Grain: each colour channel moves by a fixed pseudo-random amount in ±amplitude / 2, added
    // to the picture (the grain layer carries no coverage of its own). The same texture serves
    // every frame of a renderer, as a generated random image would.
    std::call_once(m_grainOnce, [&] {
        const int w = image.width(), h = image.height();
        m_grainPlus = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        m_grainMinus = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        if (m_grainPlus.isNull() || m_grainMinus.isNull())
            return;
        SplitMix rng { 0x5EEDF00Dull };
        const double half = amplitude / 2;
        for (int y = 0; y < h; ++y) {
            auto* plus = reinterpret_cast<uint8_t*>(m_grainPlus.scanLine(y));
            auto* minus = reinterpret_cast<uint8_t*>(m_grainMinus.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const uint64_t r = rng.next();
                for (int c = 0; c < 3; ++c) {
                    // One random number serves a whole pixel, 16 bits per colour channel. With
                    // amplitude 0.045 the change runs from -6 to 6 levels; with 0.008, from -1 to
                    // 1.
                    const double u = double((r >> (c * 16)) & 0xFFFF) / 65535.0;
                    const int delta = int(std::lround((u * amplitude - half) * 255));
                    // Bytes cannot hold negative changes, so rises and falls go into separate
                    // images, and at least one of the two is zero for each channel.
                    plus[x * 4 + c] = uint8_t(std::max(delta, 0));
                    minus[x * 4 + c] = uint8_t(std::max(-delta, 0));
                }
                plus[x * 4 + 3] = 0;
                minus[x * 4 + 3] = 0;
            }
        }
    });
    // If allocating the grain failed, its size is empty and differs here, so the frame is left
    // without grain.
    if (m_grainPlus.size() != image.size() || m_grainMinus.size() != image.size())
        return;
    const int stride = int(image.bytesPerLine());
    // Both operations saturate, so a channel at 253 raised by 6 stops at 255 instead of wrapping.
    // The zero fourth byte leaves alpha unchanged.
    libyuv::ARGBAdd(image.constBits(), stride, m_grainPlus.constBits(), int(m_grainPlus.bytesPerLine()),
        image.bits(), stride, image.width(), image.height());
    libyuv::ARGBSubtract(image.constBits(), stride, m_grainMinus.constBits(),
        int(m_grainMinus.bytesPerLine()), image.bits(), stride, image.width(), image.height());
}

QImage StageBackgroundRenderer::makeImageBackground(const QString& filename, StageImageMode mode) const
{
    // The name comes from settings or an event log: a bare file name or nothing.
    if (!StageBackgroundImageStore::isSafeFilename(filename))
        return {};
    const QImage source = StageBackgroundImageStore::thumbnail(filename);
    if (source.isNull() || source.width() <= 0 || source.height() <= 0)
        return {};
    const double W = double(m_width), H = double(m_height);
    QImage out = newImage(int(m_width), int(m_height));
    // Clears the undefined pixels; see-through parts of the source stay transparent in the result.
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (mode == StageImageMode::tile) {
        // An 800 by 600 source on a 1920 by 1080 frame gives s = 0.6 and tiles of 480 by 360, with
        // rows at y = 720, 360 and 0. Scaling once up front spares the loop that work, and the
        // unrounded rectangles keep four tiles exactly as wide as the frame.
        const double s = 0.25 * W / source.width();
        const QImage tile = source.scaled(std::max(1, int(std::lround(source.width() * s))),
            std::max(1, int(std::lround(source.height() * s))), Qt::IgnoreAspectRatio,
            Qt::SmoothTransformation);
        // Tiles start at the bottom-left corner: four across, rows upwards.
        const double tw = source.width() * s, th = source.height() * s;
        for (double y = H - th; y > -th; y -= th)
            for (int i = 0; i < 4; ++i)
                p.drawImage(QRectF(i * tw, y, tw, th), tile);
    } else {
        // The larger ratio covers the whole frame, and the excess is cropped equally on both
        // sides. The same source gets s = 2.4 and becomes 1920 by 1440, losing 180 pixels at the
        // top and at the bottom.
        const double s = std::max(W / source.width(), H / source.height());
        const double sw = source.width() * s, sh = source.height() * s;
        p.drawImage(QRectF(-(sw - W) / 2, -(sh - H) / 2, sw, sh), source);
    }
    return out;
}

} // namespace orvel
