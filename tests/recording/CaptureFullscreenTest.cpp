// A recorded window followed into and out of full screen: by its own frame (the stream is refitted
// to the display) and by a swap of the capture onto another window of its program.

#include "../capture/X11TestWindow.h"
#include "CaptureTestAccess.h"
#include "RecordingManagerTestAccess.h"
#include "TestSupport.h"

#include "audio/FrameClock.h"
#include "core/AppMessages.h"
#include "core/SettingsManager.h"
#include "cursor/RecordingEventLog.h"
#include "platform/capture/ShareableContent.h"
#include "recording/RecordedWindowTracker.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

template <typename M>
struct Posted {
    std::vector<M> messages;
    MessageObservation token{MessageCenter::defaultCenter().observe<M>([this](const M& m) { messages.push_back(m); })};
};

OnScreenWindowInfo entry(uint32_t number, const QRect& bounds, bool fullscreen = false)
{
    OnScreenWindowInfo w;
    w.number = number;
    w.bounds = bounds;
    w.ownerName = QStringLiteral("Editor");
    w.layer = 0;
    w.isFullscreen = fullscreen;
    return w;
}

// The window's client frame as the window server lists it.
std::optional<QRect> frameOf(uint32_t id)
{
    if (auto content = ShareableContent::current(true, true))
        for (const ShareableWindow& w : content->windows)
            if (w.windowID == id)
                return w.frame;
    return std::nullopt;
}

// Asks the window manager to show the window full screen, as a user would, and waits until it is.
bool makeFullscreen(uint32_t id, const QRect& display)
{
    int status = -1;
    runProgram(QStringLiteral("wmctrl"), {"-i", "-r", QStringLiteral("0x%1").arg(id, 0, 16), "-b", "add,fullscreen"}, &status);
    return status == 0 && waitUntil([&] { return frameOf(id) == display; });
}

}  // namespace

TEST(FullscreenGeometry, TheDisplayIsFittedIntoTheOutputAndCountsFromNinetyFivePercent)
{
    struct Fit {
        QSizeF source, output;
        QRect expected;
    };
    for (const Fit& f : std::vector<Fit>{{{1440, 900}, {1920, 1080}, {96, 0, 1728, 1080}},
                                         {{1920, 1080}, {1920, 1080}, {0, 0, 1920, 1080}},
                                         {{1920, 1080}, {800, 800}, {0, 175, 800, 450}},
                                         {{0, 900}, {1920, 1080}, {}}}) {
        EXPECT_EQ(RecordedWindowTracker::aspectFitRect(f.source, f.output), f.expected)
            << f.source.width() << "x" << f.source.height();
    }

    struct Cover {
        QRectF window, display;
        bool fullscreen;
    };
    for (const Cover& c : std::vector<Cover>{{{0, 0, 960, 1000}, {0, 0, 1000, 1000}, true},
                                             {{0, 0, 950, 1000}, {0, 0, 1000, 1000}, true},
                                             {{0, 0, 940, 1000}, {0, 0, 1000, 1000}, false},
                                             {{0, 0, 100, 100}, {0, 0, 0, 0}, false}}) {
        EXPECT_EQ(RecordedWindowTracker::coversDisplay(c.window, c.display), c.fullscreen) << c.window.width();
    }
}

// Window 10 of a 1440 x 900 display recorded into 1920 x 1080, its stream set up but not started
// (it keeps the configuration it is given).
class FullscreenByFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        ContentInfo info;
        info.type = RecordingContentType::window;
        info.bounds = QRect(100, 100, 800, 600);
        info.scale = 1.0;
        info.displayID = 1;
        info.displayFrame = QRect(0, 0, 1440, 900);
        info.windowID = 10;
        info.appName = QStringLiteral("Editor");
        a.contentInfo() = info;
        a.setRecordingBounds(QRectF(info.bounds));
        a.setIsRecording(true);
        a.computeCaptureDimensions({1920, 1080, 1920, 1080, 1920, 1080});
        ContentFilter filter;
        filter.style = ContentFilter::Style::window;
        filter.windowID = 10;
        a.owner().setStream(std::make_unique<ScreenCaptureStream>(filter, ScreenCaptureConfiguration{}));
        manager.windowListForTesting = [this] { return windows; };
        r.owner().setFrameClock(std::make_shared<FrameClock>(30));
        r.owner().setEventLog(std::make_unique<RecordingEventLog>());
        a.startBoundsTracking();
    }
    void TearDown() override
    {
        a.stopBoundsTracking();
        a.owner().releaseStream();
        r.owner().setFrameClock(nullptr);
        a.setIsRecording(false);
    }

    RecordingManager manager;
    CaptureTestAccess a{manager};
    RecordingManagerTestAccess r{manager};
    std::vector<OnScreenWindowInfo> windows;
    Posted<FullscreenRecoverySucceeded> succeeded;
};

TEST_F(FullscreenByFrame, EnteringFitsTheDisplayAndLeavingRestoresTheWindowOnce)
{
    windows = {entry(10, QRect(0, 0, 1440, 900))};
    a.pollRecordedWindow();
    EXPECT_TRUE(a.tracker().nativeFullscreenActive());
    ASSERT_EQ(succeeded.messages.size(), 1u);
    EXPECT_EQ(succeeded.messages[0].trigger, FullscreenRecoveryTrigger::enterFullscreen);
    EXPECT_EQ(succeeded.messages[0].oldWindowID, 10u);
    EXPECT_EQ(succeeded.messages[0].newWindowID, 10u);
    const ScreenCaptureConfiguration entered = a.owner().stream()->configuration();
    EXPECT_EQ(entered.destinationRect, std::optional<QRectF>(QRectF(96, 0, 1728, 1080)));
    EXPECT_EQ(entered.sourceRect, std::optional<QRectF>(QRectF(0, 0, 1440, 900)));
    EXPECT_TRUE(entered.preservesAspectRatio);
    EXPECT_EQ(entered.width, 1920);

    // A move within full screen is no second entry; the segment opened once.
    windows = {entry(10, QRect(0, 1, 1440, 899))};
    a.pollRecordedWindow();
    EXPECT_EQ(succeeded.messages.size(), 1u);

    windows = {entry(10, QRect(100, 100, 800, 600))};
    a.pollRecordedWindow();
    EXPECT_FALSE(a.tracker().nativeFullscreenActive());
    ASSERT_EQ(succeeded.messages.size(), 2u);
    EXPECT_EQ(succeeded.messages[1].trigger, FullscreenRecoveryTrigger::exitFullscreen);
    const ScreenCaptureConfiguration left = a.owner().stream()->configuration();
    EXPECT_FALSE(left.destinationRect);
    EXPECT_FALSE(left.sourceRect);
    ASSERT_EQ(r.owner().eventLog()->fullscreenSegments.size(), 1u) << "one segment, opened and closed";
}

TEST_F(FullscreenByFrame, TheWindowManagersFullScreenStateCountsWhateverTheFrame)
{
    // A full-screen window on a display with a panel the manager leaves visible.
    windows = {entry(10, QRect(0, 0, 1440, 800), /*fullscreen*/ true)};
    a.pollRecordedWindow();
    EXPECT_TRUE(a.tracker().nativeFullscreenActive());
    windows = {entry(10, QRect(0, 0, 1440, 800))};
    a.stopBoundsTracking();  // a stopped tracking keeps its verdict
    EXPECT_TRUE(a.tracker().nativeFullscreenActive());
}

TEST_F(FullscreenByFrame, AnAreaKeepsItsRectangleInTheCurrentConfiguration)
{
    a.contentInfo()->type = RecordingContentType::display;
    a.contentInfo()->displayFrame = QRect(1920, 0, 1440, 900);
    a.areaRect() = QRectF(2000, 100, 640, 360);
    const ScreenCaptureConfiguration c = a.tracker().currentStreamConfiguration();
    EXPECT_EQ(c.sourceRect, std::optional<QRectF>(QRectF(80, 100, 640, 360)));
    EXPECT_FALSE(c.destinationRect);
    EXPECT_EQ(QSize(c.width, c.height), QSize(1920, 1080));
}

TEST(FullscreenSwap, FailuresAreReportedAndChangeNothing)
{
    RecordingManager manager;
    CaptureTestAccess a(manager);
    Posted<FullscreenRecoveryFailed> failed;
    Posted<FullscreenRecoverySucceeded> succeeded;
    ContentInfo info;
    info.type = RecordingContentType::window;
    info.windowID = 10;
    info.displayID = ShareableContent::mainDisplayID();
    a.contentInfo() = info;
    WindowSnapshot target;
    target.windowID = 0x7ffffff0;  // no such window

    EXPECT_FALSE(a.tracker().performFilterSwap(target, FullscreenRecoveryTrigger::enterFullscreen));
    ContentFilter filter;
    filter.style = ContentFilter::Style::window;
    filter.windowID = 10;
    a.owner().setStream(std::make_unique<ScreenCaptureStream>(filter, ScreenCaptureConfiguration{}));
    EXPECT_FALSE(a.tracker().performFilterSwap(target, FullscreenRecoveryTrigger::exitFullscreen));
    ASSERT_EQ(failed.messages.size(), 2u);
    EXPECT_EQ(failed.messages[0].reason, "no active stream");
    EXPECT_EQ(failed.messages[1].reason, QStringLiteral("SCWindow %1 not in shareable content").arg(target.windowID));
    EXPECT_EQ(failed.messages[1].trigger, FullscreenRecoveryTrigger::exitFullscreen);
    EXPECT_EQ(a.owner().stream()->filter().windowID, 10u);
    EXPECT_EQ(manager.contentInfo()->windowID, std::optional<uint32_t>(10));
    EXPECT_TRUE(succeeded.messages.empty());

    // An adapter whose controller has gone answers false and posts nothing.
    std::optional<bool> answer;
    {
        auto gone = std::make_unique<RecordingManager>();
        RecordedWindowTracker::FilterSwapAdapter adapter(*gone);
        gone.reset();
        adapter.performFilterSwap(target, FullscreenRecoveryTrigger::enterFullscreen, [&](bool ok) { answer = ok; });
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    }
    EXPECT_FALSE(*answer);
    EXPECT_EQ(failed.messages.size(), 2u);
}

// On the virtual display: the capture moves onto a display-sized window of the program, at the
// display's pixel size, and back onto a normal window with only its filter changed.
TEST(FullscreenSwap, TheCaptureMovesOntoTheTargetWindow)
{
    const std::vector<ShareableDisplay> displays = ShareableContent::displays();
    ASSERT_FALSE(displays.empty());
    const ShareableDisplay& display = displays.front();
    X11TestWindow big(QRect(100, 100, 400, 300), 0x22AA44, /*overrideRedirect*/ false);
    X11TestWindow small(QRect(200, 200, 300, 200), 0x336699, /*overrideRedirect*/ false);
    ASSERT_TRUE(makeFullscreen(big.id(), display.frame));
    const std::optional<QRect> smallFrame = frameOf(small.id());
    ASSERT_TRUE(smallFrame);

    RecordingManager manager;
    CaptureTestAccess a(manager);
    Posted<FullscreenRecoverySucceeded> succeeded;
    ContentInfo info;
    info.type = RecordingContentType::window;
    info.windowID = small.id();
    info.bounds = QRect(200, 200, 300, 200);
    info.displayID = display.displayID;
    info.displayFrame = display.frame;
    info.scale = 1.0;
    a.contentInfo() = info;
    a.computeCaptureDimensions({300, 200, 1920, 1080, 1920, 1080});
    ContentFilter filter;
    filter.style = ContentFilter::Style::window;
    filter.windowID = small.id();
    ScreenCaptureConfiguration original;
    original.width = 300;
    original.height = 200;
    a.owner().setStream(std::make_unique<ScreenCaptureStream>(filter, original));

    WindowSnapshot target;
    target.windowID = big.id();
    ASSERT_TRUE(a.tracker().performFilterSwap(target, FullscreenRecoveryTrigger::enterFullscreen));
    EXPECT_EQ(a.owner().stream()->filter().windowID, big.id());
    EXPECT_EQ(QSize(a.owner().stream()->configuration().width, a.owner().stream()->configuration().height),
              QSize(int(display.frame.width() * display.scale), int(display.frame.height() * display.scale)));
    EXPECT_EQ(manager.contentInfo()->windowID, std::optional<uint32_t>(big.id()));
    EXPECT_EQ(manager.recordingBounds(), QRectF(display.frame));
    ASSERT_EQ(succeeded.messages.size(), 1u);
    EXPECT_EQ(succeeded.messages[0].oldWindowID, small.id());
    EXPECT_EQ(succeeded.messages[0].newWindowID, big.id());

    // Back: only the filter changes (no smooth cursor to give back).
    const ScreenCaptureConfiguration before = a.owner().stream()->configuration();
    target.windowID = small.id();
    ASSERT_TRUE(a.tracker().performFilterSwap(target, FullscreenRecoveryTrigger::exitFullscreen));
    EXPECT_EQ(a.owner().stream()->filter().windowID, small.id());
    EXPECT_EQ(a.owner().stream()->configuration(), before);
    EXPECT_EQ(manager.recordingBounds(), QRectF(*smallFrame));
    EXPECT_EQ(succeeded.messages.back().trigger, FullscreenRecoveryTrigger::exitFullscreen);
}
