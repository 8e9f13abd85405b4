#include "platform/image/ImageScale.h"

#include <pixman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace orvel {

namespace {

bool isArgb(QImage::Format f)
{
    return f == QImage::Format_ARGB32_Premultiplied || f == QImage::Format_RGB32;
}

bool isGray(QImage::Format f)
{
    return f == QImage::Format_Grayscale8 || f == QImage::Format_Alpha8;
}

pixman_format_code_t pixmanFormat(QImage::Format f)
{
    switch (f) {
    case QImage::Format_ARGB32_Premultiplied:
        return PIXMAN_a8r8g8b8;
    case QImage::Format_RGB32:
        return PIXMAN_x8r8g8b8;
    default:
        return PIXMAN_a8;
    }
}

// Grey images are scaled here: pixman has no fast path for 8-bit bilinear and takes several
// times as long. Same sampling, 8-bit weights; each source row is interpolated across once.
void scaleGray(const QImage& source, double sx, double sy, double dx, double dy, int x0, int y0, int x1, int y1,
               QImage& out)
{
    const int W = source.width(), H = source.height();
    const int n = x1 - x0;
    std::vector<int> left(size_t(n), 0), right(size_t(n), 0);
    std::vector<uint32_t> weight(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        const double u = std::clamp((x0 + i + 0.5 - dx) / sx - 0.5, 0.0, double(W - 1));
        const int l = std::min(int(u), W - 1);
        left[size_t(i)] = l;
        right[size_t(i)] = std::min(l + 1, W - 1);
        weight[size_t(i)] = uint32_t(std::lround((u - l) * 256));
    }
    // Rows interpolated across, ×256; the two the current output row lies between.
    std::vector<uint32_t> rowA(static_cast<size_t>(n)), rowB(static_cast<size_t>(n));
    int rowAIndex = -1, rowBIndex = -1;
    auto across = [&](int y, std::vector<uint32_t>& into) {
        const uchar* in = source.constScanLine(y);
        for (int i = 0; i < n; ++i) {
            const uint32_t w = weight[size_t(i)];
            into[size_t(i)] = in[left[size_t(i)]] * (256 - w) + in[right[size_t(i)]] * w;
        }
    };
    for (int y = y0; y < y1; ++y) {
        const double v = std::clamp((y + 0.5 - dy) / sy - 0.5, 0.0, double(H - 1));
        const int top = std::min(int(v), H - 1), bottom = std::min(top + 1, H - 1);
        const uint32_t w = uint32_t(std::lround((v - top) * 256));
        if (rowAIndex != top) {
            if (rowBIndex == top) {
                std::swap(rowA, rowB);
                std::swap(rowAIndex, rowBIndex);
            } else {
                across(top, rowA);
                rowAIndex = top;
            }
        }
        if (rowBIndex != bottom) {
            across(bottom, rowB);
            rowBIndex = bottom;
        }
        uchar* o = out.scanLine(y) + x0;
        for (int i = 0; i < n; ++i)
            o[i] = uchar((rowA[size_t(i)] * (256 - w) + rowB[size_t(i)] * w + 32768) >> 16);
    }
}

} // namespace

bool scaleBilinear(const QImage& source, const QTransform& transform, QImage& out)
{
    if (source.isNull() || out.isNull() || transform.type() > QTransform::TxScale)
        return false;
    const bool argb = isArgb(source.format()) && out.format() == QImage::Format_ARGB32_Premultiplied;
    const bool gray = isGray(source.format()) && isGray(out.format());
    const double sx = transform.m11(), sy = transform.m22();
    if ((!argb && !gray) || !std::isfinite(sx) || !std::isfinite(sy) || std::abs(sx) < 1e-6 ||
        std::abs(sy) < 1e-6 || !std::isfinite(transform.dx()) || !std::isfinite(transform.dy()))
        return false;
    const QRectF footprint = transform.mapRect(QRectF(0, 0, source.width(), source.height()));
    // Pixels whose centres fall inside the footprint, as QPainter fills them.
    const int x0 = int(std::clamp(std::ceil(footprint.left() - 0.5), 0.0, double(out.width())));
    const int y0 = int(std::clamp(std::ceil(footprint.top() - 0.5), 0.0, double(out.height())));
    const int x1 = int(std::clamp(std::ceil(footprint.right() - 0.5), double(x0), double(out.width())));
    const int y1 = int(std::clamp(std::ceil(footprint.bottom() - 0.5), double(y0), double(out.height())));
    pixman_f_transform_t f;
    pixman_f_transform_init_identity(&f);
    f.m[0][0] = 1 / sx;
    f.m[0][2] = -transform.dx() / sx;
    f.m[1][1] = 1 / sy;
    f.m[1][2] = -transform.dy() / sy;
    pixman_transform_t fixed;
    if (!pixman_transform_from_pixman_f_transform(&fixed, &f))
        return false;
    if (x0 > 0 || y0 > 0 || x1 < out.width() || y1 < out.height())
        out.fill(0);
    if (x1 <= x0 || y1 <= y0)
        return true;
    if (gray) {
        scaleGray(source, sx, sy, transform.dx(), transform.dy(), x0, y0, x1, y1, out);
        return true;
    }
    pixman_image_t* src = pixman_image_create_bits(pixmanFormat(source.format()), source.width(), source.height(),
                                                   reinterpret_cast<uint32_t*>(const_cast<uchar*>(source.constBits())),
                                                   int(source.bytesPerLine()));
    pixman_image_t* dst = pixman_image_create_bits(pixmanFormat(out.format()), out.width(), out.height(),
                                                   reinterpret_cast<uint32_t*>(out.bits()), int(out.bytesPerLine()));
    const bool ok = src && dst;
    if (ok) {
        pixman_image_set_transform(src, &fixed);
        pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, x0, y0, 0, 0, x0, y0, x1 - x0, y1 - y0);
    }
    if (src)
        pixman_image_unref(src);
    if (dst)
        pixman_image_unref(dst);
    return ok;
}

namespace {

// Sums of one row's blocks into the lane accumulators; F is the factor when known at compile
// time (the common 2 and 4 unroll), else 0 and `factor` is used.
template <int F>
void sumRow(const uint32_t* in, int W, int factor, int w, uint32_t* rb, uint32_t* ag)
{
    const int f = F ? F : factor;
    const int whole = W / f; // blocks the row fills
    for (int bx = 0; bx < whole; ++bx) {
        uint32_t s0 = 0, s1 = 0;
        const uint32_t* p = in + bx * f;
        for (int i = 0; i < f; ++i) {
            s0 += p[i] & 0x00FF00FFu;
            s1 += (p[i] >> 8) & 0x00FF00FFu;
        }
        rb[bx] += s0;
        ag[bx] += s1;
    }
    if (whole < w) {
        uint32_t s0 = 0, s1 = 0;
        for (int x = whole * f; x < W; ++x) {
            s0 += in[x] & 0x00FF00FFu;
            s1 += (in[x] >> 8) & 0x00FF00FFu;
        }
        rb[whole] += s0;
        ag[whole] += s1;
    }
}

} // namespace

bool downscaleByBoxes(const QImage& source, int factor, QImage& out)
{
    if (source.isNull() || !isArgb(source.format()) || factor < 1 || factor > 16)
        return false;
    const int W = source.width(), H = source.height();
    const int w = (W + factor - 1) / factor, h = (H + factor - 1) / factor;
    if (out.size() != QSize(w, h) || out.format() != source.format() || !out.isDetached())
        out = QImage(w, h, source.format());
    if (out.isNull())
        return false;
    if (factor == 1) {
        for (int y = 0; y < H; ++y)
            std::copy_n(source.constScanLine(y), size_t(W) * 4, out.scanLine(y));
        return true;
    }
    // Two channels to a word in 16-bit lanes (0x00RR00BB and 0x00AA00GG): a block of at most
    // 16 × 16 sums to 65280 per channel, which fits its lane.
    std::vector<uint32_t> rb(static_cast<size_t>(w)), ag(static_cast<size_t>(w));
    for (int by = 0; by < h; ++by) {
        std::fill(rb.begin(), rb.end(), 0u);
        std::fill(ag.begin(), ag.end(), 0u);
        const int rows = std::min(factor, H - by * factor);
        for (int r = 0; r < rows; ++r) {
            const auto* in = reinterpret_cast<const uint32_t*>(source.constScanLine(by * factor + r));
            if (factor == 4)
                sumRow<4>(in, W, factor, w, rb.data(), ag.data());
            else if (factor == 2)
                sumRow<2>(in, W, factor, w, rb.data(), ag.data());
            else
                sumRow<0>(in, W, factor, w, rb.data(), ag.data());
        }
        auto* o = reinterpret_cast<uint32_t*>(out.scanLine(by));
        const uint32_t full = uint32_t(rows * factor);
        for (int bx = 0; bx < w; ++bx) {
            const uint32_t n = uint32_t(rows * (std::min(W, (bx + 1) * factor) - bx * factor));
            uint32_t b, r, g, a;
            if (n == full && std::has_single_bit(full)) { // whole blocks of 4 or 16: a shift
                const int shift = std::countr_zero(full);
                b = ((rb[size_t(bx)] & 0xFFFF) + n / 2) >> shift;
                r = ((rb[size_t(bx)] >> 16) + n / 2) >> shift;
                g = ((ag[size_t(bx)] & 0xFFFF) + n / 2) >> shift;
                a = ((ag[size_t(bx)] >> 16) + n / 2) >> shift;
            } else {
                auto mean = [n](uint32_t lane) { return (lane + n / 2) / n; };
                b = mean(rb[size_t(bx)] & 0xFFFF);
                r = mean(rb[size_t(bx)] >> 16);
                g = mean(ag[size_t(bx)] & 0xFFFF);
                a = mean(ag[size_t(bx)] >> 16);
            }
            o[bx] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    return true;
}

bool scaleRegion(const QImage& source, const QRectF& region, QImage& out)
{
    if (source.isNull() || out.isNull() || !isArgb(source.format()) || out.format() != QImage::Format_ARGB32_Premultiplied
        || !(region.width() > 0) || !(region.height() > 0) || !std::isfinite(region.x()) || !std::isfinite(region.y())
        || !std::isfinite(region.width()) || !std::isfinite(region.height()))
        return false;
    const double kx = region.width() / out.width(), ky = region.height() / out.height();
    const int factor = int(std::clamp(std::floor(std::min(kx, ky)), 1.0, 16.0));
    QImage reduced;
    QRectF from = region;
    const QImage* picture = &source;
    if (factor >= 2) {
        // The whole pixels the region touches, in whole boxes where the picture has them.
        const int x0 = std::clamp(int(std::floor(region.left())), 0, source.width() - 1);
        const int y0 = std::clamp(int(std::floor(region.top())), 0, source.height() - 1);
        const int w = std::clamp(int(std::ceil((std::ceil(region.right()) - x0) / factor)) * factor, 1, source.width() - x0);
        const int h = std::clamp(int(std::ceil((std::ceil(region.bottom()) - y0) / factor)) * factor, 1, source.height() - y0);
        const QImage part(source.constBits() + qsizetype(y0) * source.bytesPerLine() + qsizetype(x0) * 4, w, h,
                          source.bytesPerLine(), source.format());
        if (!downscaleByBoxes(part, factor, reduced))
            return false;
        // Box k covers source pixels x0 + k f to x0 + (k + 1) f: its centre is the reduced picture's pixel centre.
        from = QRectF((region.x() - x0) / factor, (region.y() - y0) / factor, region.width() / factor, region.height() / factor);
        picture = &reduced;
    }
    const double sx = out.width() / from.width(), sy = out.height() / from.height();
    return scaleBilinear(*picture, QTransform(sx, 0, 0, sy, -from.x() * sx, -from.y() * sy), out);
}

} // namespace orvel
