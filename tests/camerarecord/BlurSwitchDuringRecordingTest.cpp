// The tray program records (a `--record-for` handed to it over the session bus) while the pointer
// opens the panel, its camera effects and flips "Blur my background": camera.mp4 turns from sharp
// to blurred once, at that point of its own timeline.

#include "CameraFeedSoFar.h"

#include "camera/PersonSegmenter.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

constexpr int W = 1280, H = 720;
const QString kAstronaut = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");

struct Geometry {
    QString id;
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometryOf(const QString& id)
{
    const QString out = QString::fromUtf8(runProgram("xwininfo", {"-id", id}));
    auto field = [&](const char* name) {
        return QRegularExpression(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)")).match(out).captured(1).toInt();
    };
    return {id, field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

// The program's visible windows.
QList<Geometry> windows()
{
    QList<Geometry> found;
    const QString ids = QString::fromUtf8(runProgram("xdotool", {"search", "--onlyvisible", "--class", "Tavimo"}));
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts))
        found << geometryOf(id.trimmed());
    return found;
}

std::optional<Geometry> windowWhere(const std::function<bool(const Geometry&)>& match)
{
    for (const Geometry& g : windows())
        if (match(g))
            return g;
    return std::nullopt;
}

void clickAt(int x, int y)
{
    runProgram("xdotool", {"mousemove", "--sync", QString::number(x), QString::number(y), "click", "1"});
}

QImage screenArea(const Geometry& g)
{
    int status = -1;
    const QByteArray rgb = runProgram(
        "ffmpeg", {"-v", "error", "-f", "x11grab", "-video_size", QStringLiteral("%1x%2").arg(g.width).arg(g.height), "-i",
                   QStringLiteral("%1+%2,%3").arg(qEnvironmentVariable("DISPLAY")).arg(g.x).arg(g.y), "-frames:v", "1",
                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
        &status);
    if (status != 0 || rgb.size() != g.width * g.height * 3)
        return {};
    return QImage(reinterpret_cast<const uchar*>(rgb.constData()), g.width, g.height, g.width * 3, QImage::Format_RGB888).copy();
}

// Variance of the 4-neighbour Laplacian over a box of a grey image: high for sharp detail.
double laplacianVariance(const uchar* grey, int stride, QRect box)
{
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int y = box.top() + 1; y < box.bottom(); ++y)
        for (int x = box.left() + 1; x < box.right(); ++x) {
            const uchar* p = grey + y * stride + x;
            const double l = 4.0 * p[0] - p[-1] - p[1] - p[-stride] - p[stride];
            sum += l;
            sum2 += l * l;
            ++n;
        }
    const double mean = sum / n;
    return sum2 / n - mean * mean;
}

TEST(BlurSwitchDuringRecording, CameraFeedTurnsBlurredWhenThePanelSwitchIsFlipped)
{
    if (!OnnxPersonSegmenter::shared())
        GTEST_SKIP() << OnnxPersonSegmenter::unavailableReason().toStdString();
    if (!QFileInfo::exists(kAstronaut))
        GTEST_SKIP() << "python3-skimage's astronaut portrait is not installed";
    const User user;
    // The portrait in the middle; beside it a fine checkerboard that only a blur can smooth.
    QImage source(W, H, QImage::Format_RGB32);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            source.setPixel(x, y, ((x / 8 + y / 8) % 2) ? qRgb(235, 235, 235) : qRgb(30, 30, 30));
    {
        QPainter p(&source);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect((W - H) / 2, 0, H, H), QImage(kAstronaut));
    }
    const QString picture = user.root.filePath(QStringLiteral("camera.png"));
    ASSERT_TRUE(source.save(picture));
    QProcessEnvironment env = user.environment();
    env.insert(QStringLiteral("ORVEL_SYNTHETIC_CAMERA"), QStringLiteral("movie=%1:loop=0,setpts=N/30/TB,realtime").arg(picture));
    env.insert(QStringLiteral("ORVEL_SKIP_ONBOARDING"), QStringLiteral("1"));
    user.saveSettings({{"countdownDuration", "off"},
                       {"cameraOverlayEnabled", true},
                       {"overlayVisible", true},
                       {"includeMicrophone", false},
                       {"cameraBackgroundBlurEnabled", false},
                       {"recordingQuality", "720p"}});

    // The tray program, then the recording handed to it.
    QProcess tray;
    tray.setProcessEnvironment(env);
    tray.setProcessChannelMode(QProcess::ForwardedChannels);
    tray.start(tavimo(), {});
    ASSERT_TRUE(tray.waitForStarted());
    const auto stopTray = qScopeGuard([&] {
        ::kill(pid_t(tray.processId()), SIGTERM);
        if (!tray.waitForFinished(60000))
            tray.kill();
    });
    std::optional<Geometry> icon;
    ASSERT_TRUE(waitUntil([&] { return bool(icon = windowWhere([](const Geometry& g) { return g.width <= 64 && g.height <= 64; })); }, 30s));

    QProcess recording;
    recording.setProcessEnvironment(env);
    // Asked for far longer than it runs: stopped by the switch once the camera feed holds three
    // seconds of frames (at the full rate) after the flip; the clicks take a minute in a sanitized
    // program.
    recording.start(tavimo(), {QStringLiteral("--record-for"), QStringLiteral("600")});
    ASSERT_TRUE(recording.waitForStarted());
    ASSERT_TRUE(waitUntil([&] {
        return runProgram(tavimo(), {QStringLiteral("--recording-status")}).startsWith("recording");
    }, 60s));
    processEvents(1s);

    // Tray icon → panel → the camera's effects button → "Blur my background".
    clickAt(icon->x + icon->width / 2, icon->y + icon->height / 2);
    std::optional<Geometry> panel;
    ASSERT_TRUE(waitUntil([&] { return bool(panel = windowWhere([](const Geometry& g) { return g.width > 300 && g.width < 800 && g.height > 300; })); }, 90s));
    processEvents(500ms);
    // The effects button sits in the bottom right corner of the camera picture.
    clickAt(panel->x + panel->width - 39, panel->y + 168);
    std::optional<Geometry> popover;
    ASSERT_TRUE(waitUntil([&] { return bool(popover = windowWhere([](const Geometry& g) { return g.width >= 240 && g.width < 300; })); }, 90s));
    processEvents(500ms);
    // The switch is the second row's, at the popover's right; on, it turns the accent blue.
    const QPoint blurSwitch(218, 69);
    clickAt(popover->x + blurSwitch.x(), popover->y + blurSwitch.y());
    EXPECT_TRUE(waitUntil([&] {
        const QImage shot = screenArea(*popover);
        const QColor c = shot.isNull() ? QColor() : shot.pixelColor(blurSwitch - QPoint(8, 0));
        return c.blue() - c.red() > 60;
    }, 60s)) << "the blur switch did not turn on";
    const int framesAtFlip = cameraFramesSoFar(user);
    waitUntil([&] {
        processEvents(1s);
        return cameraFramesSoFar(user) >= std::max(framesAtFlip + 90, 70);
    }, 300s);
    stopRecording(env);

    const Outcome done = [&] {
        Outcome o;
        waitUntil([&] { return recording.state() == QProcess::NotRunning; }, 300s);
        o.status = recording.exitCode();
        o.out = QString::fromLocal8Bit(recording.readAllStandardOutput());
        o.err = QString::fromLocal8Bit(recording.readAllStandardError());
        return o;
    }();
    ASSERT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_TRUE(readFile(user.config() + QLatin1Char('/') + BundleInfo::bundleIdentifier() + QStringLiteral("/defaults.json"))
                    .contains("\"cameraBackgroundBlurEnabled\": true"));

    const QString camera = companion(done.out.trimmed(), "camera.mp4");
    ASSERT_TRUE(QFileInfo(camera).isFile()) << done.out.toStdString();
    // Every frame's own time, and the frames at 640 × 360 in grey.
    QList<double> times;
    for (const QString& line : QString::fromUtf8(runProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                                         "frame=best_effort_timestamp_time", "-of", "csv=p=0", camera}))
                                   .split('\n', Qt::SkipEmptyParts))
        times << line.trimmed().toDouble();
    constexpr int w = 640, h = 360;
    const QByteArray grey = runProgram("ffmpeg", {"-v", "error", "-i", camera, "-fps_mode", "passthrough", "-vf",
                                                  QStringLiteral("scale=%1:%2").arg(w).arg(h), "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    ASSERT_GT(times.size(), 60);
    ASSERT_EQ(grey.size(), qsizetype(times.size()) * w * h);
    // The checkerboard beside the portrait, left and right (the feed may be mirrored).
    QList<double> sharpness;
    for (int i = 0; i < times.size(); ++i) {
        const auto* frame = reinterpret_cast<const uchar*>(grey.constData()) + qsizetype(i) * w * h;
        sharpness << std::min(laplacianVariance(frame, w, QRect(10, 50, 120, 260)),
                              laplacianVariance(frame, w, QRect(w - 130, 50, 120, 260)));
    }
    const double sharp = *std::max_element(sharpness.begin(), sharpness.end());
    // Sharp frames, then blurred ones from the flip on: one change, at most two frames in between.
    int first = 0;
    while (first < sharpness.size() && sharpness[first] > sharp / 2)
        ++first;
    int blurred = first;
    while (blurred < sharpness.size() && blurred < first + 2 && sharpness[blurred] > sharp / 10)
        ++blurred;
    QStringList trace;
    for (int i = 0; i < times.size(); ++i)
        trace << QStringLiteral("%1:%2").arg(times[i], 0, 'f', 2).arg(sharpness[i], 0, 'f', 0);
    ASSERT_LT(first, sharpness.size()) << "never blurred: " << trace.join(' ').toStdString();
    EXPECT_GE(times[first] - times[0], 1.0) << "blurred from the start: " << trace.join(' ').toStdString();
    for (int i = blurred; i < sharpness.size(); ++i)
        ASSERT_LT(sharpness[i], sharp / 10) << "not blurred at " << times[i] << " s: " << trace.join(' ').toStdString();
    EXPECT_GE(times.last() - times[blurred], 1.0) << trace.join(' ').toStdString();
    std::printf("blurred from %.2f s of %.2f; sharpness %.0f before, %.0f after\n", times[blurred], times.last(), sharp,
                sharpness.last());
}

} // namespace
