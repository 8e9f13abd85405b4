// Frames compared with references computed independently: by the scripts in reference/ from the
// formulas of the picture (never from this code's output), and by ffmpeg's own filters.

#include "render/ZoomCompositor.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvel;
using namespace orvel::test;

namespace {

QString referenceScript(const QString& name)
{
    return QDir(sourceDir()).filePath(QStringLiteral("tests/render/reference/") + name);
}

QString scratch(const QString& name)
{
    return QDir(scratchDir()).filePath(QStringLiteral("golden-") + name);
}

QImage runReference(const QString& script, QStringList args, int w, int h)
{
    const QString out = scratch(QFileInfo(script).baseName() + QStringLiteral(".bgra"));
    int status = -1;
    args.prepend(referenceScript(script));
    args << out;
    runProgram(QStringLiteral("/usr/bin/python3"), args, &status, 120000);
    EXPECT_EQ(status, 0) << script.toStdString();
    const QByteArray raw = readFile(out);
    if (raw.size() != qsizetype(w) * h * 4)
        return QImage();
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), raw.constData() + qsizetype(y) * w * 4, size_t(w) * 4);
    return image;
}

struct Comparison {
    double psnr = 0;
    int interiorMaxDiff = 0;
};

// PSNR over the colour channels of the whole frame; the largest difference inside a margin.
Comparison compare(const QImage& a, const QImage& b, int margin)
{
    Comparison c;
    double sum = 0;
    int64_t n = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* pa = a.constScanLine(y);
        const uchar* pb = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) {
            for (int k = 0; k < 3; ++k) {
                const int d = int(pa[x * 4 + k]) - int(pb[x * 4 + k]);
                sum += double(d) * d;
                ++n;
                if (x >= margin && y >= margin && x < a.width() - margin && y < a.height() - margin)
                    c.interiorMaxDiff = std::max(c.interiorMaxDiff, std::abs(d));
            }
        }
    }
    const double mse = sum / double(std::max<int64_t>(1, n));
    c.psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
    return c;
}

} // namespace

TEST(GoldenFrames, ZoomCropMatchesTheReferenceAndFfmpegCropScale)
{
    constexpr int W = 1920;
    constexpr int H = 1080;
    const QImage source = runReference(QStringLiteral("smooth_source_frame.py"), {QString::number(W), QString::number(H)}, W, H);
    ASSERT_FALSE(source.isNull());
    struct Case {
        double scale;
        double tx;
        double ty;
    };
    for (const Case& c : {Case{2.0, 0.3, 0.4}, Case{1.75, 0.95, 0.1}, Case{1.5, 0.5, 0.5}}) {
        ZoomKeyframe k;
        k.id = "k";
        k.startTime = 0;
        k.endTime = 10;
        k.scale = c.scale;
        k.target = {c.tx, c.ty};
        const ZoomState state = ZoomCompositor::state({k}, 5);
        const QImage frame = ZoomCompositor::composeFrame(source, nullptr, false, std::nullopt, {k}, ZoomGeneratorParams{}, W, H, state, 5);
        const QImage expected = runReference(QStringLiteral("zoom_frame.py"),
                                             {QString::number(W), QString::number(H), QString::number(c.scale), QString::number(c.tx),
                                              QString::number(c.ty)},
                                             W, H);
        ASSERT_FALSE(expected.isNull());
        const Comparison golden = compare(frame, expected, 4);
        EXPECT_GE(golden.psnr, 40) << c.scale;
        EXPECT_LE(golden.interiorMaxDiff, 2) << c.scale;

        // ffmpeg's crop and scale of the same source.
        const RectD v = ZoomCompositor::visibleRect(state.scale, state.target, RectD{0, 0, W, H});
        const QString src = scratch(QStringLiteral("source.bgra"));
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int y = 0; y < H; ++y)
            f.write(reinterpret_cast<const char*>(source.constScanLine(y)), W * 4);
        f.close();
        const QByteArray raw = runProgram(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
             QStringLiteral("bgra"), QStringLiteral("-s"), QStringLiteral("%1x%2").arg(W).arg(H), QStringLiteral("-i"), src,
             QStringLiteral("-vf"),
             QStringLiteral("crop=%1:%2:%3:%4,scale=%5:%6").arg(v.width).arg(v.height).arg(v.x).arg(v.y).arg(W).arg(H),
             QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"), QStringLiteral("-")},
            nullptr, 120000);
        ASSERT_EQ(raw.size(), W * H * 4);
        QImage viaFfmpeg(reinterpret_cast<const uchar*>(raw.constData()), W, H, W * 4, QImage::Format_ARGB32_Premultiplied);
        EXPECT_GE(compare(frame, viaFfmpeg, 0).psnr, 35) << c.scale;
    }
}
