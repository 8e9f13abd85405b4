#include "platform/image/ImageBlur.h"

// The column sums below are plain loops over bytes; they only become fast once vectorised,
// which -O2 alone does not do for them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("tree-vectorize")
#endif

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

// One box pass down `width` columns at once: h rows of src (packed, `width` pixels each) into
// dst. Each byte is its own channel sum, kept per column so rows are read in order and the
// loops run on whole vectors. The mean is the sum times a 24-bit reciprocal of the box width,
// rounded: at most 255 × 2^24 + 2^23, so 32 bits hold it.
void boxColumns(const uint32_t* src, uint32_t* dst, int width, int h, int r, bool clamp, std::vector<uint32_t>& sums)
{
    const size_t n = size_t(width) * 4; // channel sums across the strip
    if (r <= 0) {
        std::copy(src, src + size_t(width) * size_t(h), dst);
        return;
    }
    sums.assign(n, 0u);
    uint32_t* sum = sums.data();
    auto row = [&](int y) -> const uint8_t* {
        if (y < 0)
            return clamp ? reinterpret_cast<const uint8_t*>(src) : nullptr;
        if (y >= h)
            return clamp ? reinterpret_cast<const uint8_t*>(src + size_t(h - 1) * size_t(width)) : nullptr;
        return reinterpret_cast<const uint8_t*>(src + size_t(y) * size_t(width));
    };
    auto add = [n](uint32_t* __restrict s, const uint8_t* __restrict p) {
        if (p) // beyond a clear edge: zeros
#pragma GCC ivdep
            for (size_t i = 0; i < n; ++i)
                s[i] += p[i];
    };
    auto remove = [n](uint32_t* __restrict s, const uint8_t* __restrict p) {
        if (p)
#pragma GCC ivdep
            for (size_t i = 0; i < n; ++i)
                s[i] -= p[i];
    };
    for (int i = -r; i <= r; ++i)
        add(sum, row(i));
    const uint32_t recip = (1u << 24) / unsigned(2 * r + 1);
    for (int y = 0; y < h; ++y) {
        uint8_t* __restrict out = reinterpret_cast<uint8_t*>(dst + size_t(y) * size_t(width));
        const uint32_t* __restrict s = sum;
#pragma GCC ivdep
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t((s[i] * recip + (1u << 23)) >> 24);
        add(sum, row(y + r + 1));
        remove(sum, row(y - r));
    }
}

// The three passes down a strip held in a (packed, `width` wide, h tall); the result in b.
void threeBoxes(std::vector<uint32_t>& a, std::vector<uint32_t>& b, int width, int h, const int radii[3], bool clamp,
                std::vector<uint32_t>& sums)
{
    boxColumns(a.data(), b.data(), width, h, radii[0], clamp, sums);
    boxColumns(b.data(), a.data(), width, h, radii[1], clamp, sums);
    boxColumns(a.data(), b.data(), width, h, radii[2], clamp, sums);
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
    // Everything runs down columns, in strips a few cache lines wide copied out of the image.
    // Rows first: a strip of rows is copied in transposed, so its rows become columns.
    constexpr int kStrip = 64;
    std::vector<uint32_t> a(size_t(kStrip) * size_t(std::max(w, h))), b(a.size()), sums;
    for (int y0 = 0; y0 < h; y0 += kStrip) {
        const int sh = std::min(kStrip, h - y0);
        for (int y = 0; y < sh; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y0 + y));
            for (int x = 0; x < w; ++x)
                a[size_t(x) * size_t(sh) + size_t(y)] = row[x];
        }
        threeBoxes(a, b, sh, w, radii, clamp, sums);
        for (int y = 0; y < sh; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y0 + y));
            for (int x = 0; x < w; ++x)
                row[x] = b[size_t(x) * size_t(sh) + size_t(y)];
        }
    }
    for (int x0 = 0; x0 < w; x0 += kStrip) {
        const int sw = std::min(kStrip, w - x0);
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y)) + x0;
            std::copy(row, row + sw, a.data() + size_t(y) * size_t(sw));
        }
        threeBoxes(a, b, sw, h, radii, clamp, sums);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y)) + x0;
            const uint32_t* from = b.data() + size_t(y) * size_t(sw);
            std::copy(from, from + sw, row);
        }
    }
}

} // namespace orvel
