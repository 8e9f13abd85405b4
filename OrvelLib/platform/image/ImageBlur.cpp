#include "platform/image/ImageBlur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace orvel {

namespace {

// Box radii of three passes whose combined variance matches sigma (Kovesi's method).
void boxRadii(double sigma, int radii[3])
{
    const int n = 3;
    const double wIdeal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = int(std::floor(wIdeal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4 * wl - 4);
    const int m = int(std::lround(mIdeal));
    for (int i = 0; i < n; ++i)
        radii[i] = ((i < m ? wl : wu) - 1) / 2;
}

// Rounded division of a box sum by the box width, with a fixed-point reciprocal.
inline uint32_t boxMean(uint32_t sum, uint64_t recip)
{
    return std::min<uint32_t>(uint32_t((sum * recip + (1u << 23)) >> 24), 255u);
}

// One box pass along a row of `count` pixels, from src into dst.
void boxLine(const uint32_t* src, uint32_t* dst, int count, int r, bool clamp)
{
    if (r <= 0) {
        std::copy(src, src + count, dst);
        return;
    }
    const uint32_t before = clamp ? src[0] : 0u, after = clamp ? src[count - 1] : 0u;
    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    auto add = [&](uint32_t p) {
        s0 += p & 0xFF;
        s1 += (p >> 8) & 0xFF;
        s2 += (p >> 16) & 0xFF;
        s3 += p >> 24;
    };
    auto remove = [&](uint32_t p) {
        s0 -= p & 0xFF;
        s1 -= (p >> 8) & 0xFF;
        s2 -= (p >> 16) & 0xFF;
        s3 -= p >> 24;
    };
    for (int i = -r; i <= r; ++i)
        add(i < 0 ? before : i >= count ? after : src[i]);
    const uint64_t recip = (1u << 24) / unsigned(2 * r + 1);
    for (int i = 0; i < count; ++i) {
        dst[i] = boxMean(s0, recip) | boxMean(s1, recip) << 8 | boxMean(s2, recip) << 16 | boxMean(s3, recip) << 24;
        add(i + r + 1 < count ? src[i + r + 1] : after);
        remove(i - r >= 0 ? src[i - r] : before);
    }
}

// One box pass down `width` columns at once, `h` rows of src (stride in pixels) into dst: the
// same sums as boxLine takes along each column, kept per column so rows are read in order.
void boxColumns(const uint32_t* src, uint32_t* dst, int width, int h, int r, bool clamp, std::vector<uint32_t>& sums)
{
    if (r <= 0) {
        std::copy(src, src + size_t(width) * size_t(h), dst);
        return;
    }
    sums.assign(size_t(width) * 4, 0u);
    uint32_t* sum = sums.data();
    auto row = [&](int y) -> const uint32_t* {
        if (y < 0)
            return clamp ? src : nullptr;
        if (y >= h)
            return clamp ? src + size_t(h - 1) * size_t(width) : nullptr;
        return src + size_t(y) * size_t(width);
    };
    auto add = [&](const uint32_t* p, bool subtract) {
        if (!p)
            return; // beyond a clear edge: zeros
        for (int x = 0; x < width; ++x) {
            const uint32_t v = p[x];
            uint32_t* s = sum + 4 * x;
            if (subtract) {
                s[0] -= v & 0xFF;
                s[1] -= (v >> 8) & 0xFF;
                s[2] -= (v >> 16) & 0xFF;
                s[3] -= v >> 24;
            } else {
                s[0] += v & 0xFF;
                s[1] += (v >> 8) & 0xFF;
                s[2] += (v >> 16) & 0xFF;
                s[3] += v >> 24;
            }
        }
    };
    for (int i = -r; i <= r; ++i)
        add(row(i), false);
    const uint64_t recip = (1u << 24) / unsigned(2 * r + 1);
    for (int y = 0; y < h; ++y) {
        uint32_t* out = dst + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            const uint32_t* s = sum + 4 * x;
            out[x] = boxMean(s[0], recip) | boxMean(s[1], recip) << 8 | boxMean(s[2], recip) << 16 |
                boxMean(s[3], recip) << 24;
        }
        add(row(y + r + 1), false);
        add(row(y - r), true);
    }
}

} // namespace

void gaussianBlur(QImage& image, double sigma, BlurEdges edges)
{
    if (image.isNull() || !(sigma > 0.2))
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width(), h = image.height();
    int radii[3];
    boxRadii(sigma, radii);
    const bool clamp = edges == BlurEdges::clamp;
    std::vector<uint32_t> line(static_cast<size_t>(w)), tmp(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        boxLine(row, line.data(), w, radii[0], clamp);
        boxLine(line.data(), tmp.data(), w, radii[1], clamp);
        boxLine(tmp.data(), row, w, radii[2], clamp);
    }
    // Columns go in strips a few cache lines wide, copied out so each pass reads rows in order.
    constexpr int kStrip = 64;
    const int strip = std::min(w, kStrip);
    std::vector<uint32_t> a(size_t(strip) * size_t(h)), b(a.size()), sums;
    for (int x0 = 0; x0 < w; x0 += kStrip) {
        const int sw = std::min(kStrip, w - x0);
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y)) + x0;
            std::copy(row, row + sw, a.data() + size_t(y) * size_t(sw));
        }
        boxColumns(a.data(), b.data(), sw, h, radii[0], clamp, sums);
        boxColumns(b.data(), a.data(), sw, h, radii[1], clamp, sums);
        boxColumns(a.data(), b.data(), sw, h, radii[2], clamp, sums);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y)) + x0;
            const uint32_t* from = b.data() + size_t(y) * size_t(sw);
            std::copy(from, from + sw, row);
        }
    }
}

} // namespace orvel
