// The recording outline on a real X display with a window manager: on screen (read back from the
// server), in no captured frame, and kept just above a recorded window in the stack.

#include "overlays/RecordingBorderController.h"
#include "overlays/RecordingBorderWindow.h"
#include "platform/capture/ScreenCaptureStream.h"
#include "platform/capture/X11FrameGrabber.h"
#include "platform/media/PixelBuffer.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11WindowStack.h"

#include "TestSupport.h"
#include "X11TestWindow.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// Tests colour ranges instead of one exact value. The grey 0x808080 used below has a blue of 128,
// so it fails the first condition and can't pass for the outline.
bool isBorderBlue(QRgb c) { return qBlue(c) > 200 && qRed(c) < 80 && qGreen(c) < 170; }

// Reads the rectangle from the screen through a grabber, leaving out the excluded windows. A
// failed grab gives a null image, so a polling caller has to check isNull() before it reads
// pixels.
QImage grab(const QRect& rect, const std::vector<uint32_t>& excluded = {})
{
    X11FrameGrabber grabber(*X11Connection::shared());
    PixelBufferRef buffer = PixelBuffer::create(PixelFormat::BGRA, rect.width(), rect.height());
    if (!grabber.grabScreen(rect, excluded, *buffer))
        return {};
    // The deep copy gives the image pixels of its own, since the local reference to the buffer
    // ends with this function.
    return buffer->imageView().copy();
}

// Index of a window among the root's children, bottom to top; -1 when absent.
int stackIndex(xcb_window_t w)
{
    // The order is fetched on every call, so two indexes compared with each other come from
    // separate looks at the stack. Callers therefore poll until the comparison holds.
    const auto order = X11WindowStack::stackingOrder();
    const auto it = std::find(order.begin(), order.end(), w);
    return it == order.end() ? -1 : int(it - order.begin());
}

class RecordingBorderTest : public ::testing::Test {
protected:
    // Runs after the test body's local windows are destroyed. Both outlines are cleared because
    // either one alone keeps the controller's window alive.
    void TearDown() override
    {
        controller.setRecordingOutline(std::nullopt);
        controller.setHoverPreview(std::nullopt);
    }
    RecordingBorderController controller;
};

TEST_F(RecordingBorderTest, DisplayOutlineIsARingOnTopThatClicksPassAndNoFrameShows)
{
    X11TestWindow below(QRect(0, 0, 1920, 1080), 0x808080);
    // The flag after the rectangle picks the corners: false gives radius 0 here, true gives 12 in
    // the window test. A display outline names no window to follow.
    controller.setRecordingOutline(RecordingBorderController::Outline{QRectF(0, 0, 1920, 1080), false, {}});
    RecordingBorderWindow* w = controller.window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->cornerRadius(), 0);
    const std::vector<xcb_window_t> strips = w->windowIDs();
    ASSERT_EQ(strips.size(), 4u);
    // With no input rectangles a strip takes no pointer events, so clicks reach whatever lies
    // underneath.
    for (xcb_window_t id : strips)
        EXPECT_EQ(X11WindowStack::inputRectangleCount(id), 0);
    below.raise();
    ASSERT_TRUE(waitUntil([&] {
        processEvents(10ms);
        // Four strips fill the top four places in no fixed order: with 10 windows the top index is
        // 9, and each strip must be at 6 or higher.
        const int top = int(X11WindowStack::stackingOrder().size()) - 1;
        return std::all_of(strips.begin(), strips.end(), [&](xcb_window_t id) { return stackIndex(id) >= top - 3; });
    })) << "back on top after another window was raised";

    // On screen: the outermost 4 px are blue, inside is what lies below (no black without a
    // compositing manager).
    ASSERT_TRUE(waitUntil([&] {
        // The two points lie in the left strip (x 0 to 3) and the bottom strip (y 1076 to 1079).
        const QImage s = grab(QRect(0, 0, 1920, 1080));
        return !s.isNull() && isBorderBlue(s.pixel(1, 500)) && isBorderBlue(s.pixel(960, 1078));
    }));
    const QImage screen = grab(QRect(0, 0, 1920, 1080));
    EXPECT_FALSE(isBorderBlue(screen.pixel(6, 500)));
    // The mask drops the alpha byte, so 0xFF808080 compares equal to 0x808080.
    EXPECT_EQ(screen.pixel(960, 540) & 0xFFFFFF, 0x808080u);

    // A capture leaving this program's windows out has no outline.
    const auto own = ScreenCaptureStream::windowsOfProcesses(*X11Connection::shared(), {int32_t(getpid())});
    // The strips must be in the list of this process's windows, or the capture below would not be
    // leaving them out.
    for (xcb_window_t id : strips)
        EXPECT_NE(std::find(own.begin(), own.end(), id), own.end());
    const QImage captured = grab(QRect(0, 0, 1920, 1080), own);
    EXPECT_EQ(captured.pixel(1, 500) & 0xFFFFFF, 0x808080u);
    EXPECT_EQ(captured.pixel(960, 1078) & 0xFFFFFF, 0x808080u);
}

TEST_F(RecordingBorderTest, WindowOutlineSitsJustAboveItsWindowAndBelowOneRaisedInFront)
{
    X11TestWindow recorded(QRect(200, 200, 640, 400), 0x336699, false);
    X11TestWindow other(QRect(400, 300, 640, 400), 0x993333, false);
    // The stack lists the root's children. Under a window manager that reparents, a client window
    // sits inside its frame and stackIndex would give -1 for it, so the frames are compared.
    const xcb_window_t recordedFrame = *X11WindowStack::frameOf(recorded.id());
    const xcb_window_t otherFrame = *X11WindowStack::frameOf(other.id());
    recorded.raise();
    // The window manager handles the raise in its own time. The starting order has to be in place
    // before the outline is set.
    ASSERT_TRUE(waitUntil([&] { return stackIndex(recordedFrame) > stackIndex(otherFrame); }));

    controller.setRecordingOutline(RecordingBorderController::Outline{QRectF(200, 200, 640, 400), true, recorded.id()});
    RecordingBorderWindow* w = controller.window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->cornerRadius(), 12);
    const std::vector<xcb_window_t> strips = w->windowIDs();
    ASSERT_EQ(strips.size(), 4u);
    // Every strip just above the recorded window's frame (the four side by side), and, once
    // another window is raised in front, under that one.
    auto justAbove = [&] {
        const int base = stackIndex(recordedFrame);
        // The strips must fill the four places directly over the frame: with the frame at 5 they
        // hold 6 to 9. A window in between would push one of them past base + 4.
        return std::all_of(strips.begin(), strips.end(), [&](xcb_window_t id) {
            const int i = stackIndex(id);
            return i > base && i <= base + 4 && i < std::max(stackIndex(otherFrame), base + 5);
        });
    };
    ASSERT_TRUE(waitUntil(justAbove));

    other.raise();
    ASSERT_TRUE(waitUntil([&] { return stackIndex(otherFrame) > stackIndex(recordedFrame); }));
    // The restack timer puts it back just above the recorded window, under the other one.
    ASSERT_TRUE(waitUntil([&] {
        processEvents(10ms);
        // justAbove measures from the recorded frame, so the place under the other window is
        // checked separately: recorded at 4, strips at 5 to 8, other at 9.
        return justAbove() && stackIndex(strips.front()) < stackIndex(otherFrame);
    }));
    EXPECT_EQ(RecordingBorderWindow::restackIntervalMs, 250);
}

TEST_F(RecordingBorderTest, ARecordedWindowThatIsGoneIsNoErrorForTheRestack)
{
    // Held by pointer so the window can be destroyed in mid-test while the controller still has
    // its id.
    auto recorded = std::make_unique<X11TestWindow>(QRect(100, 100, 300, 200), 0x445566, false);
    const uint32_t id = recorded->id();
    controller.setRecordingOutline(RecordingBorderController::Outline{QRectF(100, 100, 300, 200), true, id});
    ASSERT_NE(controller.window(), nullptr);
    recorded.reset();
    // Starts as done, so reading windowGone afterwards proves that frameOf wrote the result.
    X11WindowStack::Result result = X11WindowStack::Result::done;
    EXPECT_FALSE(X11WindowStack::frameOf(id, &result));
    EXPECT_EQ(result, X11WindowStack::Result::windowGone);
    EXPECT_EQ(X11WindowStack::stackAbove(controller.window()->windowIDs().front(), id),
              X11WindowStack::Result::windowGone);
    controller.window()->restack();  // and the timer's own step goes on quietly
    // Longer than the 250 ms restack interval, so the timer comes due with the recorded window
    // already gone.
    processEvents(300ms);
    EXPECT_TRUE(controller.window()->isVisible());
}

TEST_F(RecordingBorderTest, RecordingOutlineWinsOverHoverAndNothingReleasesTheWindow)
{
    const RecordingBorderController::Outline area{QRectF(10, 20, 300, 200), false, {}};
    const RecordingBorderController::Outline display{QRectF(0, 0, 1920, 1080), false, {}};
    controller.setHoverPreview(area);
    ASSERT_NE(controller.window(), nullptr);
    EXPECT_EQ(controller.window()->geometry(), QRect(10, 20, 300, 200));
    controller.setRecordingOutline(display);
    EXPECT_EQ(controller.window()->geometry(), QRect(0, 0, 1920, 1080));
    // The hover outline was kept while the recording one covered it, so it returns without being
    // set again.
    controller.setRecordingOutline(std::nullopt);
    EXPECT_EQ(controller.window()->geometry(), QRect(10, 20, 300, 200));
    controller.setHoverPreview(std::nullopt);
    // With neither outline set there is no window, so a pointer from window() must not be kept
    // across these calls.
    EXPECT_EQ(controller.window(), nullptr);
}

TEST(RecordingBorderRing, RegionIsTheOuterFourPixels)
{
    const QRegion square = RecordingBorderWindow::ringRegion(QSize(100, 60), 0);
    // At 100 by 60 the last pixel is (99, 59). The left side covers x 0 to 3, so x 4 is already
    // inside the ring.
    EXPECT_TRUE(square.contains(QPoint(0, 0)));
    EXPECT_TRUE(square.contains(QPoint(3, 30)));
    EXPECT_FALSE(square.contains(QPoint(4, 30)));
    EXPECT_TRUE(square.contains(QPoint(99, 59)));
    // With radius 12 the corner pixel lies about 16 from the arc's centre at (12, 12) and falls
    // outside. (1, 30) is on the straight part of the left side, between y 12 and 48.
    const QRegion rounded = RecordingBorderWindow::ringRegion(QSize(100, 60), 12);
    EXPECT_FALSE(rounded.contains(QPoint(0, 0))) << "the corner is cut";
    EXPECT_TRUE(rounded.contains(QPoint(1, 30)));
}

} // namespace
