// Capture geometry and cursor capture mode, the capture outline and capture target
// and the fixed stream configuration of the recording controller.

#include "CaptureTestAccess.h"
#include "TestSupport.h"

#include "capture/CursorDelayLine.h"
#include "platform/capture/ScreenCaptureStream.h"
#include "platform/capture/ShareableContent.h"
#include "render/CaptureDimensions.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

ContentInfo displayContent(uint32_t id, const QRect& frame, double scale)
{
    ContentInfo info;
    info.type = RecordingContentType::display;
    info.bounds = frame;
    info.scale = scale;
    info.displayID = id;
    info.displayFrame = frame;
    return info;
}

ContentInfo windowContent(
    std::optional<uint32_t> windowID, const QRect& bounds, const QRect& displayFrame, double scale)
{
    ContentInfo info;
    info.type = RecordingContentType::window;
    info.bounds = bounds;
    info.scale = scale;
    info.displayID = 3;
    info.displayFrame = displayFrame;
    info.windowID = windowID;
    info.appName = QStringLiteral("Editor");
    return info;
}

struct Geometry {
    QSize capture;
    std::optional<QRectF> sourceRect;
};

Geometry apply(CaptureTestAccess& a, ContentInfo info)
{
    Geometry g;
    a.applyCaptureGeometry(info, &g.capture, &g.sourceRect);
    return g;
}

}  // namespace

// captureSizing as the geometry uses it: the worked examples.
TEST(CaptureSizing, DesignExamples)
{
    struct Row {
        RecordingQuality quality;
        double cw, ch;
        CaptureDimensions expected;
    };
    const Row rows[] = {
        {RecordingQuality::hd1080, 3024, 1964, {3024, 1964, 1920, 1080, 1786, 1160}},
        {RecordingQuality::hd1080, 1280, 800, {1280, 800, 1348, 758, 1280, 800}},
        {RecordingQuality::hd4k, 3024, 1964, {3024, 1964, 3248, 1826, 3024, 1964}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(captureDimensions(r.quality, CanvasAspectRatio::wide16x9, r.cw, r.ch), r.expected)
            << rawValue(r.quality).toStdString() << " " << r.cw << "x" << r.ch;
    }
}

TEST(CaptureDimensionsStore, StoresTheSixSizesAsWholePixels)
{
    RecordingManager manager;
    CaptureTestAccess a(manager);
    a.computeCaptureDimensions({1001, 701, 1348, 758, 1001, 701});
    EXPECT_EQ(a.capture(), QSize(1001, 701));
    EXPECT_EQ(a.video(), QSize(1348, 758));
    EXPECT_EQ(a.feed(), QSize(1001, 701));
    EXPECT_EQ(manager.videoSize(), QSize(1348, 758));
}

// The geometry step: capture size, canvas, feed, recorded region, source rectangle and the smooth
// cursor's mode for each kind of content.
TEST(CaptureGeometry, DisplayAtScaleTwoCapturesNativePixelsWithTheSmoothCursor)
{
    RecordingManager manager;
    CaptureTestAccess a(manager);
    a.quality() = RecordingQuality::hd1080;
    const Geometry g = apply(a, displayContent(7, QRect(0, 0, 1512, 982), 2.0));
    EXPECT_EQ(g.capture, QSize(3024, 1964));
    EXPECT_FALSE(g.sourceRect);
    EXPECT_EQ(a.capture(), QSize(3024, 1964));
    EXPECT_EQ(a.video(), QSize(1920, 1080));
    EXPECT_EQ(a.feed(), QSize(1786, 1160));
    EXPECT_EQ(manager.currentRecordingDisplayID(), 7u);
    EXPECT_EQ(manager.recordingBounds(), QRectF(0, 0, 1512, 982));
    ASSERT_TRUE(a.cursorGlyph()) << "the arrow glyph is captured on the test display";
    ASSERT_TRUE(a.cursorMode());
    EXPECT_EQ(*a.cursorMode(), CursorCaptureMode::display(7));
    EXPECT_FALSE(a.rippleScale()) << "ripple scale is only for window recordings";
    EXPECT_EQ(a.segments().openStart, std::optional<double>(0.0)) << "a cursor-free stretch opens at 0";
    ASSERT_TRUE(manager.captureOutline());
    EXPECT_FALSE(manager.captureOutline()->isWindow);
}

TEST(CaptureGeometry, AreaSidesAreTruncatedToEvenWithAMinimumOfTwo)
{
    RecordingManager manager;
    CaptureTestAccess a(manager);
    const QRect display(1920, 0, 1280, 1024);  // a second display to the right

    a.areaRect() = QRectF(2000.25, 100.5, 101.5, 2.4);
    Geometry g = apply(a, displayContent(9, display, 1.0));
    EXPECT_EQ(g.capture, QSize(100, 2));
    ASSERT_TRUE(g.sourceRect);
    EXPECT_EQ(*g.sourceRect, QRectF(80.25, 100.5, 101.5, 2.4)) << "the area in the display's own points";
    EXPECT_FALSE(a.cursorMode()) << "an area recording never gets the smooth cursor";
    EXPECT_EQ(manager.recordingBounds(), QRectF(2000.25, 100.5, 101.5, 2.4));
    ASSERT_TRUE(manager.contentInfo());
    EXPECT_EQ(manager.contentInfo()->type, RecordingContentType::display);
    EXPECT_EQ(manager.contentInfo()->displayFrame, display);
    EXPECT_FALSE(manager.contentInfo()->windowID);

    g = apply(a, displayContent(9, display, 2.0));
    EXPECT_EQ(g.capture, QSize(202, 4));
    EXPECT_EQ(a.capture(), QSize(202, 4));
    // A tiny capture gives a tiny canvas of the ratio: sqrt(808 x 16/9) = 37.9.
    EXPECT_EQ(a.video(), QSize(36, 20));
    EXPECT_EQ(a.feed(), QSize(202, 4));
}

TEST(CaptureGeometry, WindowSizesAreNotRoundedAndTheRippleScaleFollowsTheFeed)
{
    RecordingManager manager;
    CaptureTestAccess a(manager);
    const QRect display(0, 0, 1920, 1080);

    Geometry g = apply(a, windowContent(41, QRect(100, 50, 1000, 700), display, 2.0));
    EXPECT_EQ(g.capture, QSize(2000, 1400));
    // 2.8 MP is above the 1080p budget: k = sqrt(2073600 / 2800000) = 0.8606.
    EXPECT_EQ(a.feed(), QSize(1720, 1204));
    ASSERT_TRUE(a.cursorMode());
    EXPECT_EQ(*a.cursorMode(), CursorCaptureMode::window(41));
    ASSERT_TRUE(a.rippleScale());
    EXPECT_DOUBLE_EQ(*a.rippleScale(), 1720.0 / 1000.0) << "feed pixels per point of the window";
    EXPECT_EQ(manager.recordingBounds(), QRectF(100, 50, 1000, 700));

    g = apply(a, windowContent(41, QRect(0, 0, 1001, 701), display, 1.0));
    EXPECT_EQ(g.capture, QSize(1001, 701)) << "an odd product stays odd";
    EXPECT_EQ(a.feed(), QSize(1001, 701));
}

TEST(CaptureGeometry, AWindowCoveringMostOfItsDisplayKeepsTheSystemCursor)
{
    RecordingManager manager;
    CaptureTestAccess a(manager);
    const QRect display(0, 0, 1920, 1080);
    // 1900 x 1050 / (1920 x 1080) = 0.962
    apply(a, windowContent(5, QRect(10, 10, 1900, 1050), display, 1.0));
    EXPECT_FALSE(a.cursorMode());
    EXPECT_FALSE(a.rippleScale());
    // 1800 x 1050 / (1920 x 1080) = 0.911
    apply(a, windowContent(5, QRect(10, 10, 1800, 1050), display, 1.0));
    ASSERT_TRUE(a.cursorMode());
    EXPECT_EQ(*a.cursorMode(), CursorCaptureMode::window(5));
    // Without a window ID there is no smooth cursor either.
    apply(a, windowContent(std::nullopt, QRect(10, 10, 800, 600), display, 1.0));
    EXPECT_FALSE(a.cursorMode());
}

TEST(CaptureGeometry, AStoredAreaIsClearedByAWindowFilter)
{
    RecordingManager manager;
    CaptureTestAccess a(manager);
    a.areaRect() = QRectF(10, 10, 200, 100);
    const Geometry g = apply(a, windowContent(12, QRect(300, 200, 640, 480), QRect(0, 0, 1920, 1080), 1.0));
    EXPECT_FALSE(a.areaRect());
    EXPECT_FALSE(g.sourceRect);
    EXPECT_EQ(g.capture, QSize(640, 480));
    EXPECT_EQ(manager.recordingBounds(), QRectF(300, 200, 640, 480));
    ASSERT_TRUE(manager.captureOutline());
    EXPECT_TRUE(manager.captureOutline()->isWindow);
    EXPECT_EQ(manager.captureOutline()->windowID, std::optional<uint32_t>(12));
}

TEST(CaptureGeometry, WithTheScreenOffNoSmoothCursorIsSetUp)
{
    RecordingManager manager;
    CaptureTestAccess a(manager);
    a.screenEnabled() = false;
    apply(a, displayContent(7, QRect(0, 0, 1920, 1080), 1.0));
    EXPECT_FALSE(a.cursorMode());
    EXPECT_FALSE(a.cursorGlyph());
    EXPECT_FALSE(a.segments().openStart);
}

TEST(CaptureGeometry, ResetPutsTheCursorStateBackToItsStartValues)
{
    RecordingManager manager;
    CaptureTestAccess a(manager);
    apply(a, windowContent(41, QRect(100, 50, 1000, 700), QRect(0, 0, 1920, 1080), 1.0));
    a.cursorPolishDegraded() = true;
    a.solverParams().dt = 0.5;
    a.segments().closeOpenSegment(3.0);
    a.resetCursorCaptureState();
    EXPECT_FALSE(a.cursorPolishDegraded());
    EXPECT_FALSE(a.cursorGlyph());
    EXPECT_FALSE(a.cursorMode());
    EXPECT_FALSE(a.rippleScale());
    EXPECT_EQ(a.solverParams(), CursorSolverParams{});
    EXPECT_EQ(a.solverParams().snap.friction, 89.44271909999159);
    EXPECT_FALSE(a.segments().openStart);
    EXPECT_FALSE(a.segments().closedForDegrade);
    EXPECT_TRUE(a.segments().collected.empty());
}

// configureStream: the cursor follows the smooth cursor, audio only with system audio.
TEST(CaptureStreamConfiguration, CursorAndAudioFollowTheSnapshot)
{
    RecordingManager manager;
    CaptureTestAccess a(manager);
    ScreenCaptureConfiguration c;
    c.channelCount = 1;
    c.sampleRate = 44100;
    a.includeAudio() = false;
    a.configureStream(c);
    EXPECT_EQ(c.frameRate, 30);
    // The cursor delay line holds the capture's own frames, and the encoders' queues hold more:
    // a depth at or below the line's length would leave the capture dropping every frame.
    EXPECT_GT(c.queueDepth, CursorDelayLine<int>::capacityFor(CursorCaptureMode::window(1)) + 4);
    EXPECT_TRUE(c.showsCursor) << "no smooth cursor: the system cursor is in the frames";
    EXPECT_FALSE(c.capturesAudio);
    EXPECT_EQ(c.channelCount, 1) << "audio properties are left alone without system audio";
    EXPECT_EQ(c.sampleRate, 44100);

    a.includeAudio() = true;
    a.cursorMode() = CursorCaptureMode::display(1);
    a.configureStream(c);
    EXPECT_FALSE(c.showsCursor) << "the smooth cursor draws its own";
    EXPECT_TRUE(c.capturesAudio);
    EXPECT_EQ(c.channelCount, 2);
    EXPECT_EQ(c.sampleRate, 48000);

    a.cursorPolishDegraded() = true;
    a.configureStream(c);
    EXPECT_TRUE(c.showsCursor) << "after a degrade the system cursor comes back";
}

// The capture outline: recomputed at every recorded-region write, announced once per distinct value.
TEST(CaptureOutline, SameRegionTwiceAnnouncesOnceAndWindowIDsTellOutlinesApart)
{
    RecordingManager manager;
    CaptureTestAccess a(manager);
    int changes = 0;
    QObject::connect(&manager, &RecordingManager::captureOutlineChanged, [&] { ++changes; });
    EXPECT_FALSE(manager.captureOutline()) << "absent until the first region";

    a.contentInfo() = windowContent(std::nullopt, QRect(0, 0, 640, 480), QRect(0, 0, 1920, 1080), 1.0);
    a.setRecordingBounds(QRectF(0, 0, 640, 480));
    a.setRecordingBounds(QRectF(0, 0, 640, 480));
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(manager.captureOutline());
    EXPECT_TRUE(manager.captureOutline()->isWindow);
    EXPECT_FALSE(manager.captureOutline()->windowID) << "a window without an ID: window, no ID";

    // Only the window ID differs: a different outline.
    a.contentInfo()->windowID = 77;
    a.setRecordingBounds(QRectF(0, 0, 640, 480));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(manager.captureOutline()->windowID, std::optional<uint32_t>(77));

    // A display keeps no window ID even when the content info had one.
    a.contentInfo()->type = RecordingContentType::display;
    a.setRecordingBounds(QRectF(0, 0, 640, 480));
    EXPECT_EQ(changes, 3);
    EXPECT_FALSE(manager.captureOutline()->isWindow);
    EXPECT_FALSE(manager.captureOutline()->windowID);

    const RecordingManager::CaptureOutline withID{QRectF(1, 2, 3, 4), true, 5};
    RecordingManager::CaptureOutline withoutID = withID;
    withoutID.windowID.reset();
    EXPECT_NE(withID, withoutID);
    EXPECT_EQ(withID, (RecordingManager::CaptureOutline{QRectF(1, 2, 3, 4), true, 5}));
}

TEST(CaptureTarget, ResolvesEveryKindOfContent)
{
    using Kind = ZoomTriggerTracker::ZoomCaptureFilter::Kind;
    RecordingManager manager;
    CaptureTestAccess a(manager);

    auto target = manager.resolveCaptureTarget(std::nullopt);
    EXPECT_EQ(target.kind, Kind::display);
    EXPECT_EQ(target.id, ShareableContent::mainDisplayID()) << "no content: the main display";

    target = manager.resolveCaptureTarget(displayContent(8, QRect(0, 0, 1920, 1080), 1.0));
    EXPECT_EQ(target.kind, Kind::display);
    EXPECT_EQ(target.id, 8u);

    a.areaRect() = QRectF(10.5, 20, 300, 200);
    target = manager.resolveCaptureTarget(displayContent(8, QRect(0, 0, 1920, 1080), 1.0));
    EXPECT_EQ(target.kind, Kind::area);
    EXPECT_EQ(target.id, 8u);
    EXPECT_EQ(target.rect, (RectD{10.5, 20, 300, 200}));

    target = manager.resolveCaptureTarget(windowContent(99, QRect(0, 0, 10, 10), QRect(0, 0, 1920, 1080), 1.0));
    EXPECT_EQ(target.kind, Kind::window);
    EXPECT_EQ(target.id, 99u);

    target = manager.resolveCaptureTarget(
        windowContent(std::nullopt, QRect(0, 0, 10, 10), QRect(0, 0, 1920, 1080), 1.0));
    EXPECT_EQ(target.kind, Kind::display) << "a window without an ID: its display";
    EXPECT_EQ(target.id, 3u);
}
