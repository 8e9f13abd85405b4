// GIFs of a portion of a recording: sizes, frame delays and the loop as gifsicle reads them, the
// limits on the portion, and that a cancelled or failed export leaves the destination as it was.

#include "export/GifExportService.h"

#include "MediaFixtures.h"
#include "MediaProbe.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <cstdio>

using namespace orvel;
using Gif = GifExportService;

namespace {

QString folder(const QString& name)
{
    const QString dir = test::scratchDir() + QStringLiteral("/gif-") + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// A test picture of the given size and length at 30 frames a second with a tone; made once each.
QString fixture(const QString& size, int seconds)
{
    const QString dir = test::scratchDir() + QStringLiteral("/gif-fixtures");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/%1-%2s.mp4").arg(size).arg(seconds);
    if (QFile::exists(path))
        return path;
    // Tests run as processes side by side: each makes its own partial file.
    const QString partial = path + QStringLiteral(".%1.part.mp4").arg(QCoreApplication::applicationPid());
    int status = -1;
    test::runProgram(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-y", "-f", "lavfi", "-i",
                      QStringLiteral("testsrc2=size=%1:rate=30:duration=%2").arg(size).arg(seconds), "-f", "lavfi",
                      "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds), "-c:v",
                      "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", partial},
                     &status);
    EXPECT_EQ(status, 0);
    QFile::rename(partial, path);
    return path;
}

struct GifInfo {
    bool loopsForever = false;
    QSize screen;
    int images = 0;
    QStringList delays;  // distinct, as gifsicle prints them ("0.05s")
};

GifInfo gifInfo(const QString& path)
{
    int status = -1;
    const QString text = QString::fromUtf8(test::runProgram(QStringLiteral("gifsicle"), {"--info", path}, &status));
    EXPECT_EQ(status, 0) << text.toStdString();
    GifInfo info;
    info.loopsForever = text.contains(QStringLiteral("loop forever"));
    const QRegularExpressionMatch screen = QRegularExpression(QStringLiteral("logical screen (\\d+)x(\\d+)")).match(text);
    if (screen.hasMatch())
        info.screen = QSize(screen.captured(1).toInt(), screen.captured(2).toInt());
    const QRegularExpressionMatch images = QRegularExpression(QStringLiteral("(\\d+) images")).match(text);
    if (images.hasMatch())
        info.images = images.captured(1).toInt();
    auto it = QRegularExpression(QStringLiteral("delay (\\S+)")).globalMatch(text);
    while (it.hasNext()) {
        const QString d = it.next().captured(1);
        if (!info.delays.contains(d))
            info.delays << d;
    }
    return info;
}

Gif::Result run(const QString& source, const QString& destination, Gif::Quality quality,
                std::optional<std::pair<double, double>> portion, std::vector<double>* progress = nullptr,
                Gif::CancelCheck cancel = {})
{
    Gif::Request request{source, destination, quality, portion};
    return QCoro::waitFor(Gif::exportGif(
        request, [progress](double p) { if (progress) progress->push_back(p); }, std::move(cancel)));
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

TEST(GifExport, OutputSizesKeepEvenSidesWithinTheLimitAndNeverEnlarge)
{
    struct Case {
        QSize natural;
        Gif::Quality quality;
        QSize expected;
    };
    const Case cases[] = {
        {{1920, 1080}, Gif::Quality::standard, {640, 360}}, {{1920, 1080}, Gif::Quality::maximum, {1280, 720}},
        {{1366, 768}, Gif::Quality::high, {960, 538}},      {{1080, 1920}, Gif::Quality::high, {540, 960}},
        {{801, 601}, Gif::Quality::maximum, {800, 600}},    {{3, 1000}, Gif::Quality::standard, {2, 640}},
        {{0, 1080}, Gif::Quality::high, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Gif::outputSize(c.natural, c.quality), c.expected) << c.natural.width() << "x" << c.natural.height();
    EXPECT_FALSE(Gif::qualityFromRaw(3));
    EXPECT_EQ(Gif::qualityFromRaw(1), Gif::Quality::high);
    EXPECT_EQ(Gif::fileNameForTitle(QStringLiteral("Demo: a/b")), QStringLiteral("Demo_ a_b.gif"));
}

TEST(GifExport, HighQualityPortionLoopsForeverAtFiveHundredthsAndFitsTheLongSide)
{
    const QString dir = folder(QStringLiteral("high"));
    const QString destination = dir + QStringLiteral("/out.gif");
    std::vector<double> progress;
    const Gif::Result result =
        run(fixture(QStringLiteral("1366x768"), 5), destination, Gif::Quality::high, std::make_pair(1.0, 4.2), &progress);
    ASSERT_TRUE(result.ok()) << Gif::errorDescription(*result.error).toStdString();
    const GifInfo info = gifInfo(destination);
    EXPECT_TRUE(info.loopsForever);
    EXPECT_EQ(info.screen, QSize(960, 538));
    EXPECT_EQ(info.images, 64);  // 3.2 s at 20 frames a second
    EXPECT_EQ(info.delays, QStringList{QStringLiteral("0.05s")});
    // One fraction over the frames written, each a whole percent further than the last (the
    // palette's pass over the same frames reports nothing), then 1.0.
    ASSERT_EQ(progress.size(), size_t(info.images) + 1);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_GT(progress[progress.size() - 2], 0.95);
    EXPECT_EQ(progress.back(), 1.0);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LT(progress[i - 1], progress[i]);
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("out.gif")});
}

TEST(GifExport, StandardQualityWholeFileAtTenthsReplacesAnEarlierGif)
{
    const QString dir = folder(QStringLiteral("standard"));
    const QString destination = dir + QStringLiteral("/out.gif");
    QFile old(destination);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier");
    old.close();
    const Gif::Result result = run(fixture(QStringLiteral("320x180"), 2), destination, Gif::Quality::standard, std::nullopt);
    ASSERT_TRUE(result.ok());
    const GifInfo info = gifInfo(destination);
    EXPECT_TRUE(info.loopsForever);
    EXPECT_EQ(info.screen, QSize(320, 180));  // smaller than the limit: not enlarged
    EXPECT_EQ(info.images, 20);
    EXPECT_EQ(info.delays, QStringList{QStringLiteral("0.10s")});
}

// Each GIF frame is the first source picture whose time falls in its slot, never the one before
// it; a slot that no picture starts in has no frame. At 20 frames a second over one second from
// 1 s: a 30 fps source gives pictures 30, 32, 33, 35 ...; a 25 fps one 25, 27, 28, 29, 30, 32 ...;
// a 10 fps one only its ten pictures.
TEST(GifExport, FramesAreTheFirstSourcePictureOfEachSlot)
{
    struct Case {
        int rate;
        size_t frames;
    };
    for (const Case c : {Case{30, 20}, Case{25, 20}, Case{10, 10}}) {
        SCOPED_TRACE(c.rate);
        const QString dir = folder(QStringLiteral("timing-%1").arg(c.rate));
        const QString source = dir + QStringLiteral("/numbered.mp4");
        ASSERT_TRUE(test::makeNumberedH264(source, 320, 240, c.rate, 4, c.rate));
        const QString destination = dir + QStringLiteral("/out.gif");
        ASSERT_TRUE(run(source, destination, Gif::Quality::high, std::make_pair(1.0, 2.0)).ok());
        const auto frames = test::decodeFrameNumbers(destination, 320, 240);
        ASSERT_EQ(frames.size(), c.frames);
        // Slot k starts at 1 + k/20 s: the first picture n with n/rate at or after it.
        for (size_t j = 0; j < frames.size(); ++j) {
            const size_t slot = c.rate >= 20 ? j : 2 * j;
            const int first = int(std::ceil((1.0 + double(slot) / 20) * c.rate - 1e-9));
            EXPECT_EQ(frames[j].number, first) << j;
        }
    }
}

// A phone's clip stored on its side, or a front camera's mirrored one, becomes a GIF the way its
// player shows it: the shown size, and the mark in the shown corner.
TEST(GifExport, ATurnedSourceBecomesAGifAsItsPlayerShowsIt)
{
    const QString dir = folder(QStringLiteral("turned"));
    struct Case {
        const char* what;
        int degrees;
        bool mirrored;
        QSize shown;
        const char* corner;
    };
    const Case cases[] = {{"quarter", 90, false, {64, 96}, "bottom left"},
                          {"half", 180, false, {96, 64}, "bottom right"},
                          {"mirror", 0, true, {96, 64}, "top right"}};
    for (const Case& c : cases) {
        const QString source = dir + QStringLiteral("/%1.mp4").arg(QLatin1String(c.what));
        ASSERT_TRUE(c.mirrored ? test::makeMirroredMovie(source, 2) : test::makeTurnedMovie(source, c.degrees, 2))
            << c.what;
        const QImage played = test::shownFrameAt(source, 0.2);
        ASSERT_EQ(played.size(), c.shown) << c.what << ": ffmpeg's player";
        ASSERT_EQ(test::markedCorner(played), c.corner) << c.what << ": ffmpeg's player";

        const QString destination = dir + QStringLiteral("/%1.gif").arg(QLatin1String(c.what));
        const Gif::Result result = run(source, destination, Gif::Quality::standard, std::make_pair(0.0, 1.0));
        ASSERT_TRUE(result.ok()) << c.what;
        EXPECT_EQ(result.size, c.shown) << c.what;
        const nlohmann::json stream = test::streamOfType(test::ffprobeStreams(destination), "video");
        EXPECT_EQ(QSize(stream.value("width", 0), stream.value("height", 0)), c.shown) << c.what;
        EXPECT_EQ(test::markedCorner(test::shownFrameAt(destination, 0)), c.corner) << c.what;
    }
}

namespace {

// RGB PSNR (dB) of a GIF's frames against the source's frames at the same rate and size, as the
// scaler of ffmpeg's own filters makes them; from the summed squared error of all frames.
double gifPsnr(const QString& gif, const QString& source, double start, double length, int rate, QSize size)
{
    int status = -1;
    const QString filters = QStringLiteral("[1:v]fps=%1,scale=%2:%3,format=rgb24[ref];[0:v]format=rgb24[g];"
                                           "[g][ref]psnr=stats_file=-:shortest=1")
                                .arg(rate)
                                .arg(size.width())
                                .arg(size.height());
    const QString stats = QString::fromUtf8(test::runProgram(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-i", gif, "-ss", QString::number(start), "-t", QString::number(length), "-i", source,
         "-lavfi", filters, "-f", "null", "-"},
        &status));
    EXPECT_EQ(status, 0);
    double mse = 0;
    int frames = 0;
    auto it = QRegularExpression(QStringLiteral("mse_avg:([0-9.]+)")).globalMatch(stats);
    while (it.hasNext()) {
        mse += it.next().captured(1).toDouble();
        ++frames;
    }
    if (frames == 0)
        return 0;
    mse /= frames;
    return mse <= 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

// Sharp coloured detail scaled down: each frame is decoded straight at the GIF's size (the
// colour planes filtered with the picture), so the GIF is as close to the source as ffmpeg's
// two-pass palette GIF at the same size and rate, in no more bytes.
TEST(GifExport, QualityAndSizeMatchATwoPassPaletteGif)
{
    const QString dir = folder(QStringLiteral("quality"));
    const QString source = fixture(QStringLiteral("1280x720"), 3);
    const QString ours = dir + QStringLiteral("/ours.gif");
    ASSERT_TRUE(run(source, ours, Gif::Quality::high, std::make_pair(0.5, 2.5)).ok());

    const QString palette = dir + QStringLiteral("/palette.png");
    const QString theirs = dir + QStringLiteral("/ffmpeg.gif");
    const QStringList portion{"-v", "error", "-y", "-ss", "0.5", "-t", "2", "-i", source};
    int status = -1;
    test::runProgram(QStringLiteral("ffmpeg"), portion + QStringList{"-vf", "fps=20,scale=960:540,palettegen", palette},
                     &status);
    ASSERT_EQ(status, 0);
    test::runProgram(QStringLiteral("ffmpeg"),
                     portion + QStringList{"-i", palette, "-lavfi", "fps=20,scale=960:540[x];[x][1:v]paletteuse", theirs},
                     &status);
    ASSERT_EQ(status, 0);

    const double ourPsnr = gifPsnr(ours, source, 0.5, 2, 20, QSize(960, 540));
    const double theirPsnr = gifPsnr(theirs, source, 0.5, 2, 20, QSize(960, 540));
    const qint64 ourBytes = QFileInfo(ours).size();
    const qint64 theirBytes = QFileInfo(theirs).size();
    std::printf("GIF 960x540 20 fps: ours %.2f dB %lld bytes, ffmpeg %.2f dB %lld bytes\n", ourPsnr,
                static_cast<long long>(ourBytes), theirPsnr, static_cast<long long>(theirBytes));
    EXPECT_GT(theirPsnr, 25.0) << "the comparison itself";
    EXPECT_GE(ourPsnr, theirPsnr - 2.0);
    EXPECT_LE(ourBytes, theirBytes);
}

TEST(GifExport, RefusalsLeaveTheDestinationAsItWas)
{
    const QString dir = folder(QStringLiteral("refusals"));
    const QString destination = dir + QStringLiteral("/keep.gif");
    QFile keep(destination);
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("an earlier GIF");
    keep.close();

    const QString twelve = fixture(QStringLiteral("160x90"), 12);
    const QString audioOnly = dir + QStringLiteral("/tone.m4a");
    test::runProgram(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                "sine=frequency=440:sample_rate=48000:duration=1", audioOnly});
    struct Case {
        const char* name;
        QString source;
        std::optional<std::pair<double, double>> portion;
        Gif::Error error;
    };
    const Case cases[] = {
        {"10.6 s portion", twelve, std::make_pair(0.5, 11.1), Gif::Error::sourceTooLong},
        {"whole 12 s file", twelve, std::nullopt, Gif::Error::sourceTooLong},
        {"start past the end", twelve, std::make_pair(13.0, 14.0), Gif::Error::readFailed},
        {"reversed", twelve, std::make_pair(4.0, 2.0), Gif::Error::readFailed},
        {"not a number", twelve, std::make_pair(std::nan(""), 2.0), Gif::Error::readFailed},
        {"missing source", dir + QStringLiteral("/none.mp4"), std::nullopt, Gif::Error::readFailed},
        {"no video", audioOnly, std::nullopt, Gif::Error::noVideoTrack},
    };
    for (const Case& c : cases) {
        const Gif::Result result = run(c.source, destination, Gif::Quality::standard, c.portion);
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(test::readFile(destination), QByteArray("an earlier GIF")) << c.name;
    }
    EXPECT_EQ(Gif::errorDescription(Gif::Error::sourceTooLong),
              QStringLiteral("GIFs are limited to recordings 10 seconds or shorter."));

    // Just inside the limit exports.
    const QString fine = dir + QStringLiteral("/fine.gif");
    const Gif::Result inside = run(twelve, fine, Gif::Quality::standard, std::make_pair(1.0, 11.4));
    ASSERT_TRUE(inside.ok());
    EXPECT_EQ(gifInfo(fine).images, 104);
}

TEST(GifExport, CancelLeavesNoFileAndKeepsAnEarlierOne)
{
    const QString dir = folder(QStringLiteral("cancel"));
    const QString source = fixture(QStringLiteral("1366x768"), 5);
    for (const bool earlier : {false, true}) {
        const QString destination = dir + QStringLiteral("/out.gif");
        QFile::remove(destination);
        if (earlier) {
            QFile keep(destination);
            ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
            keep.write("an earlier GIF");
            keep.close();
        }
        // Cancelled once a few frames are in: once while making the palette, once while writing.
        for (const int after : {5, 80}) {
            GifExportCancelFlag flag;
            int asked = 0;
            const Gif::Result result =
                run(source, destination, Gif::Quality::high, std::make_pair(0.0, 4.0), nullptr, [&] {
                    if (++asked == after)
                        flag.cancel();
                    return flag.isCancelled();
                });
            EXPECT_EQ(result.error, Gif::Error::cancelled);
            EXPECT_EQ(entries(dir), earlier ? QStringList{QStringLiteral("out.gif")} : QStringList{});
            if (earlier) {
                EXPECT_EQ(test::readFile(destination), QByteArray("an earlier GIF"));
            }
        }
    }
}
