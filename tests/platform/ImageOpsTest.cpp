#include "platform/image/ImageBlur.h"
#include "platform/image/ImageScale.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <random>
#include <vector>

using namespace orvel;

namespace {

QImage noise(int w, int h, QImage::Format format = QImage::Format_ARGB32_Premultiplied, unsigned seed = 7)
{
    QImage img(w, h, format);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        if (format == QImage::Format_Grayscale8) {
            for (int x = 0; x < w; ++x)
                img.scanLine(y)[x] = uchar(rng());
            continue;
        }
        auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const uint32_t a = rng() & 0xFF, r = rng() % (a + 1), g = rng() % (a + 1), b = rng() % (a + 1);
            row[x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    return img;
}

// Three box passes along a line of pixels, one channel at a time, with plain division: what the
// blur is defined as, without any of its speed.
std::vector<uint32_t> boxes(std::vector<uint32_t> line, const int radii[3], bool clamp)
{
    const int n = int(line.size());
    for (int p = 0; p < 3; ++p) {
        const int r = radii[p];
        std::vector<uint32_t> out(line.size());
        for (int i = 0; i < n; ++i) {
            uint32_t px = 0;
            for (int c = 0; c < 4; ++c) {
                uint64_t sum = 0;
                for (int k = i - r; k <= i + r; ++k) {
                    const int j = std::clamp(k, 0, n - 1);
                    if (clamp || j == k)
                        sum += (line[size_t(j)] >> (8 * c)) & 0xFF;
                }
                const uint64_t recip = (1u << 24) / unsigned(2 * r + 1);
                px |= uint32_t(std::min<uint64_t>((sum * recip + (1u << 23)) >> 24, 255)) << (8 * c);
            }
            out[size_t(i)] = px;
        }
        line = out;
    }
    return line;
}

double psnr(const QImage& a, const QImage& b)
{
    double sq = 0;
    long n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.bytesPerLine() && x < a.width() * a.depth() / 8; ++x, ++n) {
            const double d = double(a.constScanLine(y)[x]) - b.constScanLine(y)[x];
            sq += d * d;
        }
    return sq == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sq / double(n)));
}

} // namespace

// The blur runs its columns in strips and its sums in registers; the bytes must stay those of
// the plain definition, since shadows and backgrounds already drawn depend on them.
TEST(ImageBlur, MatchesThreeBoxPassesEachWayByteForByte)
{
    struct Case {
        int w, h;
        double sigma;
        int radii[3];
    };
    // Radii as the blur derives them from sigma (three boxes whose variance matches).
    const Case cases[] = {{70, 50, 3.5, {3, 3, 3}}, {130, 3, 14, {13, 13, 14}}, {1, 9, 0.8, {0, 0, 1}},
                          {64, 20, 1.5, {1, 1, 1}}};
    for (const Case& c : cases) {
        for (BlurEdges edges : {BlurEdges::clear, BlurEdges::clamp}) {
            const QImage src = noise(c.w, c.h);
            QImage blurred = src.copy();
            gaussianBlur(blurred, c.sigma, edges);
            const bool clamp = edges == BlurEdges::clamp;
            // Rows first, then columns.
            std::vector<std::vector<uint32_t>> px(size_t(c.h));
            for (int y = 0; y < c.h; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(src.constScanLine(y));
                px[size_t(y)] = boxes(std::vector<uint32_t>(row, row + c.w), c.radii, clamp);
            }
            int mismatches = 0;
            for (int x = 0; x < c.w; ++x) {
                std::vector<uint32_t> column(size_t(c.h));
                for (int y = 0; y < c.h; ++y)
                    column[size_t(y)] = px[size_t(y)][size_t(x)];
                column = boxes(column, c.radii, clamp);
                for (int y = 0; y < c.h; ++y)
                    mismatches += blurred.pixel(x, y) != column[size_t(y)];
            }
            EXPECT_EQ(mismatches, 0) << c.w << "x" << c.h << " sigma " << c.sigma << " clamp " << clamp;
        }
    }
}

TEST(ImageScale, BlockMeansRoundAndCoverRaggedEdges)
{
    // 10 × 6 by 4: blocks of 4 × 4, 2 × 4 at the right, 4 × 2 at the bottom, 2 × 2 in the corner.
    const QImage src = noise(10, 6);
    QImage small;
    ASSERT_TRUE(downscaleByBoxes(src, 4, small));
    ASSERT_EQ(small.size(), QSize(3, 2));
    ASSERT_EQ(small.format(), src.format());
    for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 3; ++bx) {
            uint32_t expected = 0;
            for (int c = 0; c < 4; ++c) {
                int sum = 0, n = 0;
                for (int y = by * 4; y < std::min(6, by * 4 + 4); ++y)
                    for (int x = bx * 4; x < std::min(10, bx * 4 + 4); ++x, ++n)
                        sum += (src.pixel(x, y) >> (8 * c)) & 0xFF;
                expected |= uint32_t((sum + n / 2) / n) << (8 * c);
            }
            EXPECT_EQ(small.pixel(bx, by), expected) << bx << "," << by;
        }
    // Factors 2 (whole blocks), 3 (no fast path) and 1 agree with the same definition at a corner
    // and the middle; a buffer held elsewhere is never written.
    const QImage big = noise(9, 9);
    for (int f : {1, 2, 3}) {
        QImage out;
        ASSERT_TRUE(downscaleByBoxes(big, f, out));
        for (QPoint b : {QPoint(0, 0), QPoint((9 / f) / 2, (9 / f) / 2)}) {
            uint32_t expected = 0;
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int y = b.y() * f; y < b.y() * f + f; ++y)
                    for (int x = b.x() * f; x < b.x() * f + f; ++x)
                        sum += (big.pixel(x, y) >> (8 * c)) & 0xFF;
                expected |= uint32_t((sum + f * f / 2) / (f * f)) << (8 * c);
            }
            EXPECT_EQ(out.pixel(b), expected) << "factor " << f;
        }
    }
    QImage held = small;
    const QImage copy = held.copy();
    ASSERT_TRUE(downscaleByBoxes(noise(10, 6, QImage::Format_ARGB32_Premultiplied, 99), 4, small));
    EXPECT_EQ(held, copy);
    EXPECT_NE(small, copy);
    QImage untouched = copy;
    EXPECT_FALSE(downscaleByBoxes(QImage(8, 8, QImage::Format_Grayscale8), 2, untouched));
    EXPECT_FALSE(downscaleByBoxes(src, 0, untouched));
    EXPECT_EQ(untouched, copy);
}

// Grey masks are scaled by our own loop: it must look like Qt's smooth scaling, mirror and
// offset like QPainter, and refuse what it cannot do.
TEST(ImageScale, GreyScalingMatchesQtAndRefusesRotation)
{
    const QImage mask = noise(64, 36, QImage::Format_Grayscale8);
    QImage ours(480, 270, QImage::Format_Grayscale8);
    ASSERT_TRUE(scaleBilinear(mask, QTransform::fromScale(7.5, 7.5), ours));
    EXPECT_GE(psnr(ours, mask.scaled(480, 270, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)), 40);

    // Mirrored and moved right by 10: column x of the output is column 137 − x of a plain 2× scale,
    // and the 10 columns left of the picture are cleared.
    QImage plain(128, 72, QImage::Format_Grayscale8), mirrored(138, 72, QImage::Format_Grayscale8);
    mirrored.fill(200);
    ASSERT_TRUE(scaleBilinear(mask, QTransform::fromScale(2, 2), plain));
    ASSERT_TRUE(scaleBilinear(mask, QTransform(-2, 0, 0, 2, 138, 0), mirrored));
    for (int y : {0, 35, 71}) {
        for (int x : {10, 50, 137})
            EXPECT_EQ(mirrored.constScanLine(y)[x], plain.constScanLine(y)[137 - x]) << x << "," << y;
        EXPECT_EQ(mirrored.constScanLine(y)[9], 0);
    }
    QImage untouched(10, 10, QImage::Format_Grayscale8);
    untouched.fill(9);
    EXPECT_FALSE(scaleBilinear(mask, QTransform().rotate(30), untouched));
    EXPECT_FALSE(scaleBilinear(noise(8, 8), QTransform(), untouched));
    EXPECT_EQ(untouched.constScanLine(5)[5], 9);
}
