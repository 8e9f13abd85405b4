// Capture geometry and the smooth cursor's mode decided from described displays, windows and
// areas (any scale and arrangement), the capture target, the fixed stream configuration, and the
// capture outline of real recordings on the virtual display.

#include "RecordingTestSupport.h"
#include "TestSupport.h"

#include "capture/ContentPickerManager.h"
#include "capture/CursorDelayLine.h"
#include "capture/RecordingInterruptionMarker.h"
#include "core/BundleInfo.h"
#include "recording/CaptureGeometry.h"
#include "recording/RecordingManager.h"
#include "platform/capture/ScreenCaptureStream.h"
#include "platform/capture/ShareableContent.h"
#include "render/CaptureDimensions.h"
#include "../capture/X11TestWindow.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// Builds the description of a display. The frame serves as both the bounds and the display frame,
// and the window ID stays unset. Sizes here are in points: 1512 x 982 at scale 2 stands for 3024 x
// 1964 pixels.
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

// Builds the description of a window, whose bounds and display frame are separate so that a test
// can choose how much of the display it covers. The display ID is fixed at 3, and the capture
// target test relies on that number when the window has no ID.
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

// Keeps the canvas ratio at 16:9 and defaults to 1080p without an area, so each test names only
// what it varies. The expected canvas sizes below hold for that ratio alone.
CaptureGeometry decide(const ContentInfo& info, std::optional<QRectF> area = std::nullopt,
                       RecordingQuality quality = RecordingQuality::hd1080)
{
    return CaptureGeometry::decide(info, area, quality, CanvasAspectRatio::wide16x9);
}

}  // namespace

// captureSizing as the geometry uses it: the worked examples.
TEST(CaptureSizing, DesignExamples)
{
    // The six numbers of an expected result are three width and height pairs: the capture, the
    // canvas (video) and the feed.
    struct Row {
        RecordingQuality quality;
        double cw, ch;
        CaptureDimensions expected;
    };
    // Row one: 3024 x 1964 is 5.94 MP, above the 2.07 MP of 1080p, so the feed shrinks by
    // sqrt(2073600 / 5939136) = 0.591 to 1786 x 1160. Row two fits the budget, so the feed stays
    // whole and the canvas gets the same pixel count at 16:9: sqrt(1024000 x 16/9) = 1349.2, cut
    // to the even 1348. Row three does the same under the larger 4K budget, giving 3249.4 and so
    // 3248.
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

TEST(CaptureSizes, AreStoredAsWholePixels)
{
    // Fractions are dropped, not rounded: 1348.99 becomes 1348. Whole odd numbers such as 1001 are
    // kept, so the step to even sizes has to happen before this one, where it is wanted.
    const CaptureGeometry::Sizes sizes = CaptureGeometry::Sizes::wholePixels({1001.9, 701.5, 1348.99, 758.2, 1001.9, 701.5});
    EXPECT_EQ(sizes.capture, QSize(1001, 701));
    EXPECT_EQ(sizes.video, QSize(1348, 758));
    EXPECT_EQ(sizes.feed, QSize(1001, 701));
}

// The geometry step: capture size, canvas, feed, recorded region, source rectangle and the smooth
// cursor's mode for each kind of content.
TEST(CaptureGeometry, DisplayAtScaleTwoCapturesNativePixelsWithTheSmoothCursor)
{
    // The capture is points times scale, 1512 x 2 = 3024 and 982 x 2 = 1964, which gives the first
    // row of the sizing examples.
    const CaptureGeometry g = decide(displayContent(7, QRect(0, 0, 1512, 982), 2.0));
    EXPECT_EQ(g.sizes.capture, QSize(3024, 1964));
    EXPECT_FALSE(g.sourceRect);
    EXPECT_EQ(g.sizes.video, QSize(1920, 1080));
    EXPECT_EQ(g.sizes.feed, QSize(1786, 1160));
    EXPECT_EQ(g.content.displayID, 7u);
    // The recorded region stays in points, unlike the pixel sizes above.
    EXPECT_EQ(g.recordedRegion, QRectF(0, 0, 1512, 982));
    EXPECT_EQ(g.smoothCursor, std::optional(CursorCaptureMode::display(7)));
    EXPECT_FALSE(g.rippleScale) << "ripple scale is only for window recordings";

    // A display whose frame is unknown is its own bounds.
    ContentInfo unknown = displayContent(7, QRect(0, 0, 1280, 720), 1.0);
    // With a null display frame the size has to come from the bounds, 1280 x 720 at scale 1.
    unknown.displayFrame = QRect();
    EXPECT_EQ(decide(unknown).sizes.capture, QSize(1280, 720));
}

TEST(CaptureGeometry, AreaSidesAreTruncatedToEvenWithAMinimumOfTwo)
{
    // The origin away from zero makes a mix-up of global and display-local coordinates show: the
    // area's x of 2000.25 is 2000.25 - 1920 = 80.25 on this display.
    const QRect display(1920, 0, 1280, 1024);  // a second display to the right
    const QRectF area(2000.25, 100.5, 101.5, 2.4);

    CaptureGeometry g = decide(displayContent(9, display, 1.0), area);
    // 101.5 is cut to the even 100 and 2.4 to 2. The source rectangle below keeps its fractions,
    // so the two differ slightly in size.
    EXPECT_EQ(g.sizes.capture, QSize(100, 2));
    ASSERT_TRUE(g.sourceRect);
    EXPECT_EQ(*g.sourceRect, QRectF(80.25, 100.5, 101.5, 2.4)) << "the area in the display's own points";
    EXPECT_FALSE(g.smoothCursor) << "an area recording never gets the smooth cursor";
    EXPECT_EQ(g.recordedRegion, area);
    // The area is kept in global points, as it was given, beside the display-local source
    // rectangle.
    EXPECT_EQ(g.areaRect, std::optional(area));
    EXPECT_EQ(g.content.type, RecordingContentType::display);
    EXPECT_EQ(g.content.displayFrame, display);
    EXPECT_FALSE(g.content.windowID);

    // The scale is applied before the cut to even: 101.5 x 2 = 203 gives 202, where cutting first
    // would give 200. In the same way 2.4 x 2 = 4.8 gives 4.
    g = decide(displayContent(9, display, 2.0), area);
    EXPECT_EQ(g.sizes.capture, QSize(202, 4));
    // A tiny capture gives a tiny canvas of the ratio: sqrt(808 x 16/9) = 37.9.
    EXPECT_EQ(g.sizes.video, QSize(36, 20));
    EXPECT_EQ(g.sizes.feed, QSize(202, 4));
}

TEST(CaptureGeometry, WindowSizesAreNotRoundedAndTheRippleScaleFollowsTheFeed)
{
    const QRect display(0, 0, 1920, 1080);

    // The capture is 1000 x 2 by 700 x 2. Only the feed is reduced to the budget and cut to even
    // sides: 2000 x 0.8606 = 1721.2 gives 1720, and 1400 x 0.8606 = 1204.8 gives 1204.
    CaptureGeometry g = decide(windowContent(41, QRect(100, 50, 1000, 700), display, 2.0));
    EXPECT_EQ(g.sizes.capture, QSize(2000, 1400));
    // 2.8 MP is above the 1080p budget: k = sqrt(2073600 / 2800000) = 0.8606.
    EXPECT_EQ(g.sizes.feed, QSize(1720, 1204));
    EXPECT_EQ(g.smoothCursor, std::optional(CursorCaptureMode::window(41)));
    ASSERT_TRUE(g.rippleScale);
    // The result is 1.72, not the display's scale of 2, because ripples are measured against the
    // feed after it was reduced.
    EXPECT_DOUBLE_EQ(*g.rippleScale, 1720.0 / 1000.0) << "feed pixels per point of the window";
    EXPECT_EQ(g.recordedRegion, QRectF(100, 50, 1000, 700));

    g = decide(windowContent(41, QRect(0, 0, 1001, 701), display, 1.0));
    EXPECT_EQ(g.sizes.capture, QSize(1001, 701)) << "an odd product stays odd";
    // 1001 x 701 is within the budget, so the feed is the capture unchanged and its odd sides
    // survive, unlike those of an area.
    EXPECT_EQ(g.sizes.feed, QSize(1001, 701));
}

TEST(CaptureGeometry, AWindowCoveringMostOfItsDisplayKeepsTheSystemCursor)
{
    // The share is the window's area over the display's. The two windows below lie on either side
    // of the limit, at 0.962 and 0.911, without fixing its exact value.
    const QRect display(0, 0, 1920, 1080);
    // 1900 x 1050 / (1920 x 1080) = 0.962
    CaptureGeometry g = decide(windowContent(5, QRect(10, 10, 1900, 1050), display, 1.0));
    EXPECT_FALSE(g.smoothCursor);
    // The ripple scale goes away together with the smooth cursor, even though this is a window
    // recording.
    EXPECT_FALSE(g.rippleScale);
    // 1800 x 1050 / (1920 x 1080) = 0.911
    g = decide(windowContent(5, QRect(10, 10, 1800, 1050), display, 1.0));
    EXPECT_EQ(g.smoothCursor, std::optional(CursorCaptureMode::window(5)));
    // Without a window ID there is no smooth cursor either.
    EXPECT_FALSE(decide(windowContent(std::nullopt, QRect(10, 10, 800, 600), display, 1.0)).smoothCursor);
}

TEST(CaptureGeometry, AStoredAreaIsClearedByAWindowFilter)
{
    // The area passed here is a leftover of an earlier choice. If it were applied, the capture
    // would be 200 x 100 and the region would start at (10, 10) instead of at the window.
    const CaptureGeometry g = decide(windowContent(12, QRect(300, 200, 640, 480), QRect(0, 0, 1920, 1080), 1.0),
                                     QRectF(10, 10, 200, 100));
    EXPECT_FALSE(g.areaRect);
    EXPECT_FALSE(g.sourceRect);
    EXPECT_EQ(g.sizes.capture, QSize(640, 480));
    EXPECT_EQ(g.recordedRegion, QRectF(300, 200, 640, 480));
    EXPECT_EQ(g.content.type, RecordingContentType::window);
}

// A recording started without the screen keeps the system cursor when the screen is switched on.
TEST(CaptureGeometry, WithTheScreenOffAtTheStartTheSystemCursorStays)
{
    quickRecordingSettings(false);
    ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay());
    RecordingManager manager;
    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    // The recording runs but has no stream yet, so the cursor choice can only be seen once the
    // screen is switched on.
    EXPECT_FALSE(manager.recordingCapture().stream());
    QCoro::waitFor(manager.toggleScreen());
    // Both conditions are waited for, since the next line dereferences the stream.
    ASSERT_TRUE(waitUntil([&] { return manager.isScreenActive() && manager.recordingCapture().stream(); }));
    EXPECT_TRUE(manager.recordingCapture().stream()->configuration().showsCursor);
    QCoro::waitFor(manager.cancelRecording());
    RecordingInterruptionMarker::clear(BundleInfo::applicationSupportDirectory());
}

// The stream's fixed properties: the cursor follows the smooth cursor, audio only with system audio.
TEST(CaptureStreamConfiguration, CursorAndAudioFollowTheSnapshot)
{
    ScreenCaptureConfiguration c;
    // These start values differ from the 2 channels and 48000 Hz that system audio sets, so
    // untouched properties can be told from written ones.
    c.channelCount = 1;
    c.sampleRate = 44100;
    CaptureGeometry::configureStream(c, RecordingQuality::hd1080, false, false);
    EXPECT_EQ(c.frameRate, 30);
    // The cursor delay line holds the capture's own frames, and the encoders' queues hold more:
    // a depth at or below the line's length would leave the capture dropping every frame.
    EXPECT_GT(c.queueDepth, CursorDelayLine<int>::capacityFor(CursorCaptureMode::window(1)) + 4);
    EXPECT_TRUE(c.showsCursor) << "no smooth cursor: the system cursor is in the frames";
    EXPECT_FALSE(c.capturesAudio);
    EXPECT_EQ(c.channelCount, 1) << "audio properties are left alone without system audio";
    EXPECT_EQ(c.sampleRate, 44100);

    // The same object is configured again, so the second call has to overwrite what the first one
    // left: the cursor goes off, and 1 channel at 44100 Hz becomes 2 at 48000.
    CaptureGeometry::configureStream(c, RecordingQuality::hd1080, true, true);
    EXPECT_FALSE(c.showsCursor) << "the smooth cursor draws its own";
    EXPECT_TRUE(c.capturesAudio);
    EXPECT_EQ(c.channelCount, 2);
    EXPECT_EQ(c.sampleRate, 48000);
}

TEST(CaptureTarget, ResolvesEveryKindOfContent)
{
    using Kind = ZoomTriggerTracker::ZoomCaptureFilter::Kind;
    RecordingManager manager;

    auto target = manager.resolveCaptureTarget(std::nullopt);
    EXPECT_EQ(target.kind, Kind::display);
    EXPECT_EQ(target.id, ShareableContent::mainDisplayID()) << "no content: the main display";

    target = manager.resolveCaptureTarget(displayContent(8, QRect(0, 0, 1920, 1080), 1.0));
    EXPECT_EQ(target.kind, Kind::display);
    EXPECT_EQ(target.id, 8u);

    // The area goes straight to the geometry's function here, since the manager's calls in this
    // test pass only the content. With an area the kind changes, while the ID is still the
    // display's.
    target = CaptureGeometry::captureTarget(displayContent(8, QRect(0, 0, 1920, 1080), 1.0), QRectF(10.5, 20, 300, 200), 1);
    EXPECT_EQ(target.kind, Kind::area);
    EXPECT_EQ(target.id, 8u);
    // The extra parentheses keep the macro from splitting the braced value at its commas.
    EXPECT_EQ(target.rect, (RectD{10.5, 20, 300, 200}));

    target = manager.resolveCaptureTarget(windowContent(99, QRect(0, 0, 10, 10), QRect(0, 0, 1920, 1080), 1.0));
    EXPECT_EQ(target.kind, Kind::window);
    EXPECT_EQ(target.id, 99u);

    // The fallback uses the display ID stored in the window's description, the 3 set by
    // windowContent, and not the main display.
    target = manager.resolveCaptureTarget(
        windowContent(std::nullopt, QRect(0, 0, 10, 10), QRect(0, 0, 1920, 1080), 1.0));
    EXPECT_EQ(target.kind, Kind::display) << "a window without an ID: its display";
    EXPECT_EQ(target.id, 3u);
}

// The capture outline of real recordings: the display, then a window with its ID.
TEST(CaptureOutline, FollowsTheRecordedContentAndWindowIDsTellOutlinesApart)
{
    quickRecordingSettings(true);
    ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay());
    RecordingManager manager;
    EXPECT_FALSE(manager.captureOutline()) << "absent until the first region";
    int changes = 0;
    QObject::connect(&manager, &RecordingManager::captureOutlineChanged, [&] { ++changes; });

    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    ASSERT_TRUE(manager.captureOutline());
    EXPECT_FALSE(manager.captureOutline()->isWindow);
    EXPECT_FALSE(manager.captureOutline()->windowID);
    // The outline is compared with the manager's own bounds, so the test does not depend on the
    // size of the display.
    EXPECT_EQ(manager.captureOutline()->rect, manager.recordingBounds());
    EXPECT_EQ(changes, 1) << "one region, announced once";
    QCoro::waitFor(manager.cancelRecording());

    X11TestWindow window(QRect(300, 200, 640, 480), 0x336699, /*overrideRedirect*/ false);
    ContentFilter filter;
    filter.style = ContentFilter::Style::window;
    filter.windowID = window.id();
    filter.contentRect = QRect(300, 200, 640, 480);
    // Replaces the lookup of the selected content and answers at once, within the call. The filter
    // is captured by reference, so it has to live until the recording has started.
    manager.selectionResolverForTesting = [&](std::function<void(ScreenFilterResolution)> done) {
        ScreenFilterResolution r;
        r.kind = ScreenFilterResolution::Kind::ok;
        r.content = SelectedScreenContent{filter, std::nullopt};
        done(r);
    };
    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    ASSERT_TRUE(manager.captureOutline());
    EXPECT_TRUE(manager.captureOutline()->isWindow);
    // The outline's ID is the one from the filter, which the test reads from the window itself.
    EXPECT_EQ(manager.captureOutline()->windowID, std::optional<uint32_t>(window.id()));
    QCoro::waitFor(manager.cancelRecording());
    RecordingInterruptionMarker::clear(BundleInfo::applicationSupportDirectory());

    // Two windows can share a rectangle, so equality has to include the ID: with the same
    // rectangle and kind, dropping the ID alone makes the outlines differ.
    const RecordingManager::CaptureOutline withID{QRectF(1, 2, 3, 4), true, 5};
    RecordingManager::CaptureOutline withoutID = withID;
    withoutID.windowID.reset();
    EXPECT_NE(withID, withoutID);
    EXPECT_EQ(withID, (RecordingManager::CaptureOutline{QRectF(1, 2, 3, 4), true, 5}));
}
