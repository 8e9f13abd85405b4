// The windows around a recording made by `Tavimo --record-for`: the outline and the drawing
// overlay are on the screen while it records (seen from outside the program) and in no frame.

#include "SessionStage.h"
#include "TavimoProcess.h"

#include "platform/capture/X11FrameGrabber.h"
#include "platform/media/PixelBuffer.h"
#include "platform/x11/X11Connection.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

bool isOutlineBlue(QRgb c) { return qBlue(c) > 200 && qRed(c) < 80; }

int windowsTitled(const QString& listing, const QString& title)
{
    return int(listing.count(QLatin1Char('"') + title + QLatin1Char('"')));
}

TEST(RecordingOverlaysCommand, OutlineAndDrawingOverlayShowWhileRecordingAndStayOutOfTheFrames)
{
    const SessionStage stage;
    const User user;
    user.saveSettings({{"countdownDuration", "off"},
                       {"cameraOverlayEnabled", false},
                       {"includeMicrophone", false},
                       {"drawingAnnotationsEnabled", true},
                       {"recordingQuality", "720p"}});
    int borderStrips = 0;
    int overlays = 0;
    bool outlineOnScreen = false;
    X11FrameGrabber grabber(*X11Connection::shared());
    PixelBufferRef screen = PixelBuffer::create(PixelFormat::BGRA, 1920, 1080);
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("4")}, user.environment(),
                                  [&](QProcess&) {
                                      const QString listing = QString::fromUtf8(
                                          runProgram(QStringLiteral("xwininfo"), {"-root", "-children"}));
                                      borderStrips = std::max(borderStrips, windowsTitled(listing, "Recording border"));
                                      overlays = std::max(overlays, windowsTitled(listing, "Drawing overlay"));
                                      if (!outlineOnScreen && grabber.grabScreen(QRect(0, 0, 1920, 1080), {}, *screen)) {
                                          const QImage img = screen->imageView();
                                          outlineOnScreen = isOutlineBlue(img.pixel(1, 540)) && isOutlineBlue(img.pixel(960, 1078));
                                      }
                                  });
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(borderStrips, 4);
    EXPECT_EQ(overlays, 1);
    EXPECT_TRUE(outlineOnScreen) << "the outline around the recorded display, seen from outside";

    const QString composite = run.out.trimmed();
    ASSERT_TRUE(QFileInfo(composite).isFile()) << run.out.toStdString();
    // The first frame (the windows are made before the capture starts, which leaves them out from
    // then on), and frames from the middle and the end, when the outline had long been on the screen.
    const int frames = decodableVideoFrames(composite);
    ASSERT_GT(frames, 2);
    for (const int index : {0, 1, frames / 2, frames - 1}) {
        const QByteArray raw = decodeFirstFrameBGRA(composite, index);
        ASSERT_EQ(raw.size(), 1280 * 720 * 4);
        const QImage frame(reinterpret_cast<const uchar*>(raw.constData()), 1280, 720, QImage::Format_ARGB32);
        for (const QPoint p : {QPoint(1, 360), QPoint(640, 718), QPoint(1278, 300), QPoint(900, 1)})
            EXPECT_FALSE(isOutlineBlue(frame.pixel(p))) << "outline in frame " << index << " at " << p.x() << "," << p.y();
    }
}

} // namespace
