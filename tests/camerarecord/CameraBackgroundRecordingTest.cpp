// `Tavimo --record-for` with a camera that shows a portrait on grey and the "Blue & black"
// background chosen: in the camera feed the person stays as the camera saw them and the grey
// around them becomes the background.

#include "TavimoProcess.h"

#include "camera/CameraBackgroundRenderer.h"
#include "camera/CameraBackgroundSpec.h"
#include "camera/PersonSegmenter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

constexpr int W = 1280, H = 720;
const QString kAstronaut = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");

QImage frameAt(const QString& video, int index)
{
    const QByteArray raw = runProgram(
        QStringLiteral("ffmpeg"), {"-v", "error", "-i", video, "-vf", QStringLiteral("select=eq(n\\,%1),scale=%2:%3").arg(index).arg(W).arg(H),
                                   "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    if (raw.size() != W * H * 4)
        return {};
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), W, H, QImage::Format_ARGB32).copy();
}

// Mean colour of a box.
QColor mean(const QImage& img, QRect box)
{
    double r = 0, g = 0, b = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb c = img.pixel(x, y);
            r += qRed(c);
            g += qGreen(c);
            b += qBlue(c);
        }
    const double n = double(box.width()) * box.height();
    return QColor(int(r / n + 0.5), int(g / n + 0.5), int(b / n + 0.5));
}

int difference(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

TEST(CameraBackgroundRecording, ThePresetReplacesTheBackgroundInTheCameraFeed)
{
    if (!OnnxPersonSegmenter::shared())
        GTEST_SKIP() << OnnxPersonSegmenter::unavailableReason().toStdString();
    if (!QFileInfo::exists(kAstronaut))
        GTEST_SKIP() << "python3-skimage's astronaut portrait is not installed";
    const User user;
    // The portrait at 720 × 720 in the middle of a grey 1280 × 720 picture.
    QImage source(W, H, QImage::Format_RGB32);
    source.fill(QColor(128, 128, 128));
    {
        QPainter p(&source);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect((W - H) / 2, 0, H, H), QImage(kAstronaut));
    }
    const QString picture = user.root.filePath(QStringLiteral("camera.png"));
    ASSERT_TRUE(source.save(picture));
    QProcessEnvironment env = user.environment();
    env.insert(QStringLiteral("ORVEL_SYNTHETIC_CAMERA"), QStringLiteral("movie=%1:loop=0,setpts=N/30/TB,realtime").arg(picture));
    user.saveSettings({{"countdownDuration", "off"},
                       {"cameraOverlayEnabled", true},
                       {"includeMicrophone", false},
                       {"cameraVirtualBackground", "preset:blueBlack"},
                       {"recordingQuality", "720p"}});
    // Recorded until its camera file holds well over a second of the camera's own picture (a
    // sanitized program on a busy machine may take many seconds to show the first), then stopped.
    const QString snapshot = user.root.filePath(QStringLiteral("growing-camera.mp4"));
    QElapsedTimer sinceRead;
    bool stopped = false;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("600")}, env, [&](QProcess&) {
        if (stopped || (sinceRead.isValid() && sinceRead.elapsed() < 2000))
            return;
        sinceRead.start();
        const QStringList partials = QDir(user.recordings()).entryList({QStringLiteral("*camera.mp4.partial")}, QDir::Files);
        if (partials.isEmpty() || !writeFile(snapshot, readFile(user.recordings() + QLatin1Char('/') + partials.front())))
            return;
        const int n = decodableVideoFrames(snapshot);
        if (n < 45)
            return;
        const QImage last = frameAt(snapshot, n - 5);
        if (last.isNull() || mean(last, QRect(550, 100, 90, 100)).lightness() < 30)
            return;  // the black stand-in before the camera's first picture
        runProgram(tavimo(), {QStringLiteral("--stop-recording")}, nullptr, 150000);
        stopped = true;
    }, std::chrono::seconds(700));
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QString composite = run.out.trimmed();
    const QString camera = companion(composite, "camera.mp4");
    ASSERT_TRUE(QFileInfo(camera).isFile()) << run.out.toStdString();
    const int frames = decodableVideoFrames(camera);
    ASSERT_GT(frames, 10);
    const QImage frame = frameAt(camera, frames - 5);
    ASSERT_FALSE(frame.isNull());
    const QImage preset = *renderCameraBackground(spec(CameraBackgroundPreset::blueBlack), W, H);
    // The feed may be mirrored: the face is compared in whichever orientation it has.
    const QRect face(550, 100, 90, 100), mirroredFace(W - 640, 100, 90, 100);
    const QImage mirroredSource = source.mirrored(true, false);
    EXPECT_LE(std::min(difference(mean(frame, face), mean(source, face)),
                       difference(mean(frame, mirroredFace), mean(mirroredSource, mirroredFace))),
              16)
        << "the face as the camera saw it";
    for (const QRect pad : {QRect(20, 200, 200, 300), QRect(W - 220, 200, 200, 300)}) {
        EXPECT_LE(difference(mean(frame, pad), mean(preset, pad)), 12) << "the grey beside the portrait at " << pad.x();
        EXPECT_GT(difference(mean(frame, pad), QColor(128, 128, 128)), 30);
    }
}

} // namespace
