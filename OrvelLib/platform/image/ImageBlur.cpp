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

// One box pass over `count` pixels spaced `step` apart, from src into dst.
void boxLine(const uint32_t* src, uint32_t* dst, int count, int step, int r, bool clamp)
{
    if (r <= 0) {
        for (int i = 0; i < count; ++i)
            dst[i * step] = src[i * step];
        return;
    }
    const int width = 2 * r + 1;
    uint32_t sum[4] = { 0, 0, 0, 0 };
    auto at = [&](int i) -> uint32_t {
        if (i < 0)
            return clamp ? src[0] : 0u;
        if (i >= count)
            return clamp ? src[(count - 1) * step] : 0u;
        return src[i * step];
    };
    auto add = [&](uint32_t p, int sign) {
        for (int c = 0; c < 4; ++c)
            sum[c] += uint32_t(sign) * ((p >> (8 * c)) & 0xFF);
    };
    for (int i = -r; i <= r; ++i)
        add(at(i), 1);
    // Rounded division by the box width with a fixed-point reciprocal.
    const uint32_t recip = uint32_t((1u << 24) / unsigned(width));
    for (int i = 0; i < count; ++i) {
        uint32_t out = 0;
        for (int c = 0; c < 4; ++c) {
            const uint32_t v = uint32_t((uint64_t(sum[c]) * recip + (1u << 23)) >> 24);
            out |= std::min<uint32_t>(v, 255u) << (8 * c);
        }
        dst[i * step] = out;
        add(at(i + r + 1), 1);
        add(at(i - r), -1);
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
    std::vector<uint32_t> line(size_t(std::max(w, h)));
    std::vector<uint32_t> tmp(size_t(std::max(w, h)));
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        std::copy(row, row + w, line.data());
        for (int pass = 0; pass < 3; ++pass) {
            boxLine(line.data(), tmp.data(), w, 1, radii[pass], clamp);
            std::swap(line, tmp);
        }
        std::copy(line.data(), line.data() + w, row);
    }
    auto* base = reinterpret_cast<uint32_t*>(image.bits());
    const qsizetype stride = image.bytesPerLine() / 4;
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            line[size_t(y)] = base[y * stride + x];
        for (int pass = 0; pass < 3; ++pass) {
            boxLine(line.data(), tmp.data(), h, 1, radii[pass], clamp);
            std::swap(line, tmp);
        }
        for (int y = 0; y < h; ++y)
            base[y * stride + x] = line[size_t(y)];
    }
}

} // namespace orvel
