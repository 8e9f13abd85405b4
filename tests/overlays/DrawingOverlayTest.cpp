// The drawing overlay on a real X display, driven by real pointer input (xdotool), and its strokes
// burnt into a real recording and its screen feed.

#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "overlays/DrawingAnnotationsCompositor.h"
#include "overlays/DrawingHintPanel.h"
#include "overlays/DrawingModeManager.h"
#include "overlays/DrawingOverlayWindow.h"
#include "overlays/DrawingStrokeManager.h"
#include "platform/capture/X11FrameGrabber.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11WindowStack.h"

#include "MediaProbe.h"
#include "RoutesProbe.h"
#include "TestSupport.h"
#include "Xdotool.h"

#include <QDir>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// A window of another X client below the overlay that counts the clicks it gets (a window of this
// process would get them during a grab too: the grab leaves this program's own windows alone).
class ClickTarget {
public:
    // Opens its own X connection, which makes this a separate client to the server although it
    // lives in the same process.
    ClickTarget()
        : m_conn(X11Connection::open())
    {
        xcb_connection_t* c = m_conn->connection();
        m_id = xcb_generate_id(c);
        // XCB reads the values in ascending order of the mask bits: background 0x556677,
        // override-redirect 1, then the event mask. Override-redirect keeps a window manager from
        // moving the window, so it covers x 100 to 699 and y 100 to 499, which the clicks at
        // 300,300 and 600,450 rely on.
        const uint32_t values[] = {0x556677, 1, XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_id, m_conn->root(), 100, 100, 600, 400, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_conn->screen()->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, m_id);
        // A round trip: the reply comes only after the server has handled the create and map
        // requests sent before it, so the window is mapped when the constructor returns. The
        // caller owns the reply and has to free it.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    ~ClickTarget()
    {
        xcb_destroy_window(m_conn->connection(), m_id);
        xcb_flush(m_conn->connection());
    }
    // Clicks received so far.
    int clicks()
    {
        // Drains what has arrived without blocking and adds it to the running total. A click made
        // by another process may still be on its way, so callers poll this through waitUntil.
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_conn->connection())) {
            // The top bit only marks events sent by another client with SendEvent; masking it off
            // leaves the event code.
            if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS)
                ++m_clicks;
            free(e);
        }
        return m_clicks;
    }

private:
    std::unique_ptr<X11Connection> m_conn;
    xcb_window_t m_id = 0;
    int m_clicks = 0;
};

void click(int x, int y)
{
    xdotool({"mousemove", QString::number(x), QString::number(y), "click", "1"});
}

// Needs at least one point. One xdotool run does the whole gesture: {300,300}, {500,300} becomes
// "mousemove 300 300 mousedown 1 mousemove 500 300 mouseup 1", so the button is released at the
// last point.
void drag(std::initializer_list<QPoint> points)
{
    auto it = points.begin();
    QStringList args{"mousemove", QString::number(it->x()), QString::number(it->y()), "mousedown", "1"};
    for (++it; it != points.end(); ++it)
        args << "mousemove" << QString::number(it->x()) << QString::number(it->y());
    args << "mouseup" << "1";
    xdotool(args);
}

class DrawingOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mode and the store are process-wide singletons, so whatever an earlier test left in
        // them has to go before the overlay is made.
        DrawingModeManager::shared().setIsActive(false);
        DrawingStrokeManager::shared().clear();
        // The store reads the fixture's time through this, so strokes age only when a test changes
        // now, however long the waits for X take.
        DrawingStrokeManager::shared().setClockForTesting([this] { return now; });
        // Made before the overlay: a new X window starts on top of its siblings, so the overlay
        // comes to lie above the target.
        target = std::make_unique<ClickTarget>();
        overlay = std::make_unique<DrawingOverlayWindow>(QGuiApplication::primaryScreen());
        overlay->show();
        ASSERT_TRUE(waitUntil([&] { return overlay->isVisible(); }));
        // isVisible is Qt's own flag and says nothing about the server; this gives the events that
        // follow the mapping time to be handled.
        processEvents(50ms);
    }
    void TearDown() override
    {
        overlay->tearDown();
        overlay.reset();
        // The clock captured this fixture and the store outlives it, so it must be taken out
        // before the fixture is destroyed.
        DrawingStrokeManager::shared().setClockForTesting(nullptr);
    }

    double now = 500;
    std::unique_ptr<ClickTarget> target;
    std::unique_ptr<DrawingOverlayWindow> overlay;
};

TEST_F(DrawingOverlayTest, PassThroughLetsClicksReachTheWindowBelowAndDrawingModeTurnsDragsIntoStrokes)
{
    // With no input rectangles X looks for the pointer's window further down the stack, which is
    // how the click below gets through.
    EXPECT_EQ(X11WindowStack::inputRectangleCount(xcb_window_t(overlay->winId())), 0) << "empty input region";
    click(300, 300);
    ASSERT_TRUE(waitUntil([&] { return target->clicks() == 1; })) << "the click went through the overlay";

    DrawingModeManager::shared().setIsActive(true);
    // Checked without running the event loop, so the grab has to be taken within setIsActive
    // itself.
    EXPECT_TRUE(overlay->hasPointerGrab());
    ASSERT_NE(overlay->hintPanel(), nullptr);
    EXPECT_TRUE(overlay->hintPanel()->isVisible());

    drag({{300, 300}, {350, 300}, {400, 300}, {500, 300}});
    // Waits for both the release, which ends the stroke, and the flag; the flag alone could be
    // seen while the button is still down.
    ASSERT_TRUE(waitUntil([&] { return !DrawingStrokeManager::shared().isDrawing() && DrawingModeManager::shared().hasStrokes(); }));
    EXPECT_EQ(target->clicks(), 1) << "the drag went to the overlay, not below";
    auto visible = DrawingStrokeManager::shared().visibleStrokes();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].stroke.points.front(), QPointF(300, 300)) << "global top-left coordinates";
    EXPECT_EQ(visible[0].stroke.points.back(), QPointF(500, 300));
    EXPECT_TRUE(overlay->strokeRegion().contains(QPoint(400, 300)));
    // 20 pixels below a stroke that runs along y 300.
    EXPECT_FALSE(overlay->strokeRegion().contains(QPoint(400, 320))) << "the window is shaped to its strokes";
    EXPECT_TRUE(overlay->isRefreshing());

    // Drawing mode off: pass-through again, the stroke stays until it fades.
    DrawingModeManager::shared().setIsActive(false);
    EXPECT_FALSE(overlay->hasPointerGrab());
    EXPECT_FALSE(overlay->hintPanel()->isVisible());
    // Inside the target, which ends at y 499, and well away from the stroke that is still showing.
    click(600, 450);
    ASSERT_TRUE(waitUntil([&] { return target->clicks() == 2; }));

    // The refresh stops at the tick that finds nothing left, and says so.
    now += 3.5;
    // The stroke is now 3.5 s old, past the three seconds the store keeps it. The tick is called
    // by hand so that the checks do not depend on when a timer fires.
    overlay->refreshTick();
    EXPECT_FALSE(overlay->isRefreshing());
    EXPECT_FALSE(DrawingModeManager::shared().hasStrokes());
    EXPECT_TRUE(overlay->strokeRegion().isEmpty());
}

TEST_F(DrawingOverlayTest, ModeOffMidDragKeepsAStrokeOfTwoPointsAndTearDownClearsEverything)
{
    DrawingModeManager::shared().setIsActive(true);
    // No mouseup: the button stays held after xdotool has exited, so the mode can be switched off
    // in the middle of the drag.
    xdotool({"mousemove", "200", "200", "mousedown", "1", "mousemove", "260", "200", "mousemove", "300", "220"});
    // A stroke shows only from its second point on, so one visible stroke means that the press and
    // at least one move have arrived.
    ASSERT_TRUE(waitUntil([&] { return DrawingStrokeManager::shared().visibleStrokes().size() == 1; }));
    DrawingModeManager::shared().setIsActive(false);
    // The button state belongs to the X server; left pressed, it would carry over into the next
    // test.
    xdotool({"mouseup", "1"});
    EXPECT_FALSE(DrawingStrokeManager::shared().isDrawing());
    EXPECT_EQ(DrawingStrokeManager::shared().visibleStrokes().size(), 1u) << "ended, not dropped";

    // Turned on again so that tearDown has a live grab, an active mode and a kept stroke to undo.
    DrawingModeManager::shared().setIsActive(true);
    overlay->tearDown();
    EXPECT_FALSE(DrawingModeManager::shared().isActive());
    EXPECT_FALSE(overlay->hasPointerGrab());
    EXPECT_TRUE(DrawingStrokeManager::shared().visibleStrokes().empty());
    EXPECT_FALSE(overlay->isVisible());
    click(300, 300);
    EXPECT_TRUE(waitUntil([&] { return target->clicks() == 1; })) << "no grab left behind";
}

// Only the strokes are drawn: around them the screen shows what lies below, never black, whether
// or not a compositing manager blends the window's transparent pixels.
TEST_F(DrawingOverlayTest, LooksTheSameWithoutAndWithACompositingManager)
{
    // The plain case runs first because it needs a display without a manager; the second case
    // starts one and removes it again.
    for (const bool compositing : {false, true}) {
        SCOPED_TRACE(compositing ? "xcompmgr" : "no compositing manager");
        QProcess manager;
        if (compositing) {
            manager.start(QStringLiteral("xcompmgr"), {});
            ASSERT_TRUE(manager.waitForStarted());
            // A started process has not yet announced itself to the server, so this waits for the
            // server to report it.
            ASSERT_TRUE(waitUntil([] { return X11WindowStack::hasCompositingManager(); }, 10s));
        } else {
            ASSERT_FALSE(X11WindowStack::hasCompositingManager());
        }
        DrawingStrokeManager::shared().clear();
        // Strokes go straight into the store here, without pointer input, so the tick below is
        // what makes the overlay pick them up. The clock stands still, so they cannot fade while
        // the screen is polled.
        DrawingStrokeManager::shared().beginStroke({200, 250}, {});
        DrawingStrokeManager::shared().addPoint({600, 250});
        DrawingStrokeManager::shared().endStroke();
        overlay->refreshTick();
        X11FrameGrabber grabber(*X11Connection::shared());
        PixelBufferRef shot = PixelBuffer::create(PixelFormat::BGRA, 1920, 1080);
        // Painting and blending happen asynchronously, so the screen is grabbed again until the
        // stroke is blue and the pixel 12 below it has the target's colour. A failed grab just
        // counts as not yet.
        ASSERT_TRUE(waitUntil([&] {
            processEvents(20ms);
            if (!grabber.grabScreen(QRect(0, 0, 1920, 1080), {}, *shot))
                return false;
            const QImage img = shot->imageView();
            return qBlue(img.pixel(400, 250)) > 200 && qRed(img.pixel(400, 250)) < 120
                && (img.pixel(400, 262) & 0xFFFFFF) == 0x556677u;
        }, 10s));
        const QImage img = shot->imageView();
        EXPECT_EQ(img.pixel(400, 262) & 0xFFFFFF, 0x556677u) << "the window below shows beside the stroke";
        EXPECT_EQ(img.pixel(650, 450) & 0xFFFFFF, 0x556677u) << "and away from it";
        if (compositing) {
            manager.terminate();
            manager.waitForFinished();
            // The next test may need the plain display, so the end of the process is not enough:
            // the server must have noticed it too.
            ASSERT_TRUE(waitUntil([] { return !X11WindowStack::hasCompositingManager(); }, 10s));
        }
    }
}

TEST_F(DrawingOverlayTest, ClearedStrokesLeaveTheScreenAtTheMessage)
{
    DrawingStrokeManager::shared().beginStroke({100, 100}, {});
    DrawingStrokeManager::shared().addPoint({300, 100});
    DrawingStrokeManager::shared().endStroke();
    // The strokes bypassed the pointer path, so this tick brings the flag and the window's shape
    // in line with the store.
    overlay->refreshTick();
    ASSERT_TRUE(DrawingModeManager::shared().hasStrokes());
    ASSERT_FALSE(overlay->strokeRegion().isEmpty());
    // The recorded window moved: capture control empties the store, then says so.
    DrawingStrokeManager::shared().clear();
    // Nothing runs the event loop before the checks, so the overlay has to react while the message
    // is being posted.
    MessageCenter::defaultCenter().post(DrawingStrokesDidClear{});
    EXPECT_FALSE(DrawingModeManager::shared().hasStrokes());
    EXPECT_TRUE(overlay->strokeRegion().isEmpty());
}

TEST_F(DrawingOverlayTest, UnknownDisplayFallsBackToThePrimaryScreen)
{
    // An id that no screen is expected to have.
    overlay->moveToDisplay(0xDEAD);
    EXPECT_EQ(overlay->geometry(), QGuiApplication::primaryScreen()->geometry());
}

TEST(DrawingHintTest, NamesTheHotKeyAsX11BindsIt)
{
    // The modifiers do not carry over by name: command is shown as Ctrl, while control and option
    // together give Alt+Super. Key code 0 is a real key, A, and not a missing one.
    const struct {
        uint16_t keyCode;
        uint64_t modifiers;
        const char* text;
    } table[] = {
        {22, 0x120000, "Ctrl+Shift+6"},  // the default
        {22, SettingsManager::controlModifier | SettingsManager::optionModifier, "Alt+Super+6"},
        {0, SettingsManager::commandModifier, "Ctrl+A"},
    };
    for (const auto& row : table)
        EXPECT_EQ(SettingsManager::hotkeyDisplayString(row.keyCode, row.modifiers).toStdString(), row.text);
}

// A stroke drawn on the overlay reaches the composite and the screen feed at its place while it
// shows, and neither after it faded.
TEST_F(DrawingOverlayTest, AStrokeIsBurntIntoTheCompositeAndTheScreenFeedUntilItFades)
{
    DrawingModeManager::shared().setIsActive(true);
    drag({{400, 300}, {500, 300}, {700, 300}, {900, 300}});
    ASSERT_TRUE(waitUntil([&] { return DrawingModeManager::shared().hasStrokes(); }));
    DrawingModeManager::shared().setIsActive(false);
    // The clock has not moved since the drag, so this is the time at which the stroke ended and
    // its age is zero.
    const double strokeEnd = now;

    QTemporaryDir dir;
    std::vector<std::pair<double, QRgb>> feed;  // tick time, pixel on the stroke
    RoutesProbe routes;
    routes.onPostAnnotationFrame = [&](PixelBufferRef frame, MediaTime t) {
        if (frame)
            feed.emplace_back(t.seconds(), frame->imageView().pixel(600, 300));
    };
    StreamOutput out(1920, 1080, {4'000'000, 8'000'000}, 30, false, false, dir.filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    out.setRoutes(&routes);
    // Bounds the size of the frame at scale 1 map points to pixels one to one, so the pixel at
    // 600,300 lies on the stroke from x 400 to 900.
    out.setRecordingBounds(QRectF(0, 0, 1920, 1080), 1080, 1);
    // Built without a store argument, it draws from the shared store that the overlay has just
    // filled.
    out.compositor().setDrawingAnnotator(std::make_shared<DrawingAnnotationsCompositor>());
    PixelBufferRef screen = PixelBuffer::create(PixelFormat::BGRA, 1920, 1080);
    screen->fill(0xFF303030);
    const double hostStart = 2000;
    for (int i = 0; i < 120; ++i) {  // 4 s at 30 fps; the store's clock runs with the ticks
        now = strokeEnd + i / 30.0;
        // The loop runs faster than real time, so once the session has started each tick waits for
        // the video input to be ready for another frame.
        if (out.getSessionStartTime()) {
            ASSERT_TRUE(waitUntil([&] { return out.isVideoInputReadyForTesting(); }, 10s));
        }
        // With a timescale of 600 a frame of 1/30 s is exactly 20 units, so the tick times do not
        // drift.
        const MediaTime t = MediaTime::fromSeconds(hostStart + i / 30.0, 600);
        // Runs the tick on the writing queue and waits for it, so now is not changed while the
        // tick is using it.
        out.writingQueue().sync([&] { out.processFrameClockTick(t, screen, QRect(0, 0, 1920, 1080)); });
    }
    ASSERT_TRUE(out.finishWriting());

    // Thresholds instead of an exact colour, as the composite frames have been through encoding
    // and decoding.
    auto blue = [](QRgb c) { return qBlue(c) > 180 && qRed(c) < 120; };
    ASSERT_EQ(feed.size(), 120u);
    for (const auto& [t, px] : feed) {
        const double age = t - hostStart;
        // The fade runs from 2 to 3 s, where blue gives way gradually. Ages from 1.9 to 3.05 are
        // therefore left unchecked, which also absorbs rounding at both ends.
        if (age < 1.9) {
            EXPECT_TRUE(blue(px)) << "screen feed at " << age;
        } else if (age > 3.05) {
            EXPECT_FALSE(blue(px)) << "screen feed at " << age;
        }
    }
    // At 30 fps frame 15 is 0.5 s into the recording, at full opacity, and frame 105 is 3.5 s in,
    // after the stroke has gone.
    for (const auto& [frame, shows] : std::vector<std::pair<int, bool>>{{15, true}, {105, false}}) {
        const QByteArray raw = decodeFirstFrameBGRA(out.outputURL(), frame);
        ASSERT_EQ(raw.size(), 1920 * 1080 * 4);
        // The image only wraps the decoded bytes, so raw has to outlive it.
        const QImage img(reinterpret_cast<const uchar*>(raw.constData()), 1920, 1080, QImage::Format_ARGB32);
        EXPECT_EQ(blue(img.pixel(600, 300)), shows) << "composite frame " << frame;
        EXPECT_FALSE(blue(img.pixel(600, 330))) << "only at its place";
    }
}

} // namespace
