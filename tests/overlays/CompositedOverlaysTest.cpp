// The overlays under a compositing manager (xcompmgr), grabbed from outside the program as the
// user sees them: the outline keeps its colour and its see-through middle, and a toast shows its
// own colours, where a window with an alpha channel could come out black or vanish, and casts its
// shadow on what lies below while only the toast itself takes clicks.

#include "overlays/FloatingPanel.h"
#include "overlays/RecordingBorderController.h"
#include "overlays/RecordingToastManager.h"
#include "overlays/RecordingToastWindow.h"
#include "platform/screens/ScreenDisplayID.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11WindowStack.h"

#include "TestSupport.h"
#include "X11TestWindow.h"

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegion>
#include <QScreen>
#include <QTemporaryDir>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kBelow = 0x808080;

// The screen as ffmpeg's x11grab reads it: what the compositing manager put on the root window.
QImage grabScreen()
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("screen.png"));
    int status = -1;
    runProgram(QStringLiteral("ffmpeg"),
               {"-v", "error", "-y", "-f", "x11grab", "-video_size", "1920x1080", "-i", qEnvironmentVariable("DISPLAY"),
                "-frames:v", "1", png},
               &status);
    return status == 0 ? QImage(png) : QImage();
}

bool compositingManagerRuns()
{
    X11Connection* x = X11Connection::shared();
    xcb_connection_t* c = x->connection();
    const xcb_atom_t selection = x->atom("_NET_WM_CM_S0");
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

bool isBorderBlue(QRgb c) { return qBlue(c) > 200 && qRed(c) < 80 && qGreen(c) < 170; }
int brightness(QRgb c) { return qRed(c) + qGreen(c) + qBlue(c); }

TEST(CompositedOverlays, OutlineAndToastKeepTheirColoursUnderACompositingManager)
{
    X11TestWindow below(QRect(0, 0, 1920, 1080), kBelow, /*overrideRedirect*/ false);
    QProcess manager;
    manager.start(QStringLiteral("xcompmgr"), QStringList{});
    ASSERT_TRUE(manager.waitForStarted());
    ASSERT_TRUE(waitUntil(compositingManagerRuns, 10s)) << "xcompmgr took no screen";

    RecordingBorderController border;
    border.setRecordingOutline(RecordingBorderController::Outline{QRectF(0, 0, 1920, 1080), false, {}});
    RecordingToastManager toasts;
    const uint32_t display = screenDisplayID(QGuiApplication::primaryScreen());
    toasts.setSession({[display] { return display; }, [] { return false; }});
    toasts.show(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Composited"),
                RecordingToastManager::ToastTint::warning, false, std::nullopt);
    RecordingToastWindow* toast = toasts.toastWindow();
    ASSERT_NE(toast, nullptr);
    QVariantAnimation& fade = toast->fadeAnimation();
    if (fade.state() == QAbstractAnimation::Running)
        fade.setCurrentTime(fade.totalDuration());
    ASSERT_TRUE(toast->paintsShadow()) << "the toast was shown under a compositing manager";
    const QRect toastFrame = toast->contentGeometry();

    // The outline's ring in its blue, the middle of the screen what lies below, the toast's
    // middle neither black nor missing.
    QImage screen;
    ASSERT_TRUE(waitUntil(
        [&] {
            processEvents(50ms);
            screen = grabScreen();
            return !screen.isNull() && isBorderBlue(screen.pixel(1, 500))
                && screen.pixel(toastFrame.center()) != screen.pixel(toastFrame.left() - 20, toastFrame.center().y());
        },
        15s));
    EXPECT_TRUE(isBorderBlue(screen.pixel(960, 1078)));
    // Inside the ring: the window below (its frame there), not black.
    EXPECT_FALSE(isBorderBlue(screen.pixel(6, 500)));
    EXPECT_GT(brightness(screen.pixel(6, 500)), 120);
    EXPECT_EQ(screen.pixel(800, 600) & 0xFFFFFF, kBelow);  // away from the pointer, which the grab draws
    const QRgb toastMiddle = screen.pixel(toastFrame.left() + 12, toastFrame.center().y());
    EXPECT_GT(brightness(toastMiddle), 120) << "the toast is drawn, not black: " << std::hex << toastMiddle;
    // Its shadow: darker than the desktop just below the toast, gone by the window's edge.
    const QRgb shaded = screen.pixel(toastFrame.center().x(), toastFrame.bottom() + 3);
    EXPECT_LT(brightness(shaded), brightness(kBelow) - 15) << std::hex << shaded;
    EXPECT_EQ(screen.pixel(toastFrame.center().x(), toast->geometry().bottom()) & 0xFFFFFF, kBelow);
    // Clicks on the shadow reach what lies below: the input region is the toast's own.
    const std::optional<std::vector<QRect>> input = X11WindowStack::inputRegion(toast->winId());
    ASSERT_TRUE(input.has_value());
    QRegion inputRegion;
    for (const QRect& r : *input)
        inputRegion += r;
    EXPECT_EQ(inputRegion.boundingRect(), toast->contentRect());

    toasts.stopObserving();
    border.setRecordingOutline(std::nullopt);
    manager.terminate();
    ASSERT_TRUE(manager.waitForFinished(5000));
}

}  // namespace
