#pragma once

// The preview's fixture: lavfi testsrc (its burned-in counter changes every frame) with a 440 Hz
// tone, in the composite's format (H.264 High, BT.709, a key frame every 2 s, AAC stereo 48 kHz,
// 1 s fragments).

#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace orvel::test {

constexpr int kFixtureW = 320;
constexpr int kFixtureH = 240;

inline const QString& previewFixture()
{
    static const QString path = [] {
        const QString p = QDir(scratchDir()).filePath(QStringLiteral("preview-fixture.mp4"));
        EXPECT_TRUE(makeMedia(
            p, {"-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1x%2:rate=30:duration=6").arg(kFixtureW).arg(kFixtureH),
                "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264", "-profile:v",
                "high", "-pix_fmt", "yuv420p", "-g", "60", "-b:v", "2M", "-color_primaries", "bt709", "-color_trc", "bt709",
                "-colorspace", "bt709", "-c:a", "aac", "-ac", "2", "-ar", "48000", "-b:a", "128k", "-movflags",
                "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000"}));
        return p;
    }();
    return path;
}

// Peak signal-to-noise ratio of the luma (BT.709) of two pictures of one size, as video quality is
// measured: an encoded file's chroma is subsampled, so colour edges never match a BGRA picture
// exactly (dB; 100 for identical pictures, 0 for different sizes).
inline double psnrOf(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const double d = 0.2126 * (qRed(p[col]) - qRed(q[col])) + 0.7152 * (qGreen(p[col]) - qGreen(q[col])) +
                             0.0722 * (qBlue(p[col]) - qBlue(q[col]));
            sum += d * d;
        }
    }
    const double mse = sum / (double(x.width()) * x.height());
    return mse <= 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace orvel::test
