// Recorded-window tracking (without the full-screen recovery) and raising the recorded
// window.

#include "../capture/X11TestWindow.h"
#include "CaptureTestAccess.h"
#include "TestSupport.h"

#include "capture/ContentPickerManager.h"
#include "core/AppMessages.h"
#include "overlays/WindowClosedBanner.h"
#include "platform/x11/X11Connection.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

template <typename M>
struct Posted {
    std::vector<M> messages;
    MessageObservation token{MessageCenter::defaultCenter().observe<M>([this](const M& m) { messages.push_back(m); })};
};

OnScreenWindowInfo entry(std::optional<uint32_t> number, const QRect& bounds, QString owner = QStringLiteral("Editor"))
{
    OnScreenWindowInfo w;
    w.number = number;
    w.bounds = bounds;
    w.ownerName = std::move(owner);
    w.layer = 0;
    return w;
}

// A window recording of window 10 at (100, 100, 800, 600), with a scripted window list.
class CaptureWindowTracking : public ::testing::Test {
protected:
    void SetUp() override
    {
        ContentInfo info;
        info.type = RecordingContentType::window;
        info.bounds = QRect(100, 100, 800, 600);
        info.scale = 1.0;
        info.displayID = 1;
        info.displayFrame = QRect(0, 0, 1920, 1080);
        info.windowID = 10;
        info.appName = QStringLiteral("Editor");
        a.contentInfo() = info;
        a.setRecordingBounds(QRectF(100, 100, 800, 600));
        a.setIsRecording(true);
        manager.windowListForTesting = [this] { return windows; };
    }
    void TearDown() override
    {
        a.stopBoundsTracking();
        a.setIsRecording(false);
    }

    RecordingManager manager;
    CaptureTestAccess a{manager};
    std::vector<OnScreenWindowInfo> windows;
    Posted<DrawingStrokesDidClear> cleared;
};

}  // namespace

TEST_F(CaptureWindowTracking, AMovedWindowIsFollowedOnceAndAStillOneChangesNothing)
{
    int outlineChanges = 0;
    QObject::connect(&manager, &RecordingManager::captureOutlineChanged, [&] { ++outlineChanges; });
    windows = {entry(3, QRect(0, 0, 300, 300)), entry(10, QRect(100, 100, 800, 600))};
    a.pollRecordedWindow();
    a.pollRecordedWindow();
    EXPECT_TRUE(cleared.messages.empty());
    EXPECT_EQ(outlineChanges, 0);

    windows[1].bounds = QRect(104, 97, 800, 600);
    a.pollRecordedWindow();
    EXPECT_EQ(manager.recordingBounds(), QRectF(104, 97, 800, 600));
    EXPECT_EQ(cleared.messages.size(), 1u) << "drawings are cleared once";
    EXPECT_EQ(outlineChanges, 1);
    EXPECT_EQ(manager.captureOutline()->rect, QRectF(104, 97, 800, 600));
    a.pollRecordedWindow();
    EXPECT_EQ(cleared.messages.size(), 1u);
}

TEST_F(CaptureWindowTracking, AWindowHiddenForSevenPollsIsKeptAndTheEighthMissStops)
{
    a.startBoundsTracking();
    ASSERT_TRUE(a.boundsTimer());
    EXPECT_EQ(a.boundsTimer()->interval(), 250);
    windows = {};
    for (int i = 0; i < 7; ++i)
        a.pollRecordedWindow();
    EXPECT_EQ(a.windowGonePollCount(), 7);
    EXPECT_TRUE(a.boundsTimer());
    windows = {entry(10, QRect(100, 100, 800, 600))};
    a.pollRecordedWindow();
    EXPECT_EQ(a.windowGonePollCount(), 0) << "found again: the count starts over";

    windows = {};
    for (int i = 0; i < 8; ++i)
        a.pollRecordedWindow();
    EXPECT_EQ(a.windowGonePollCount(), 8);
    EXPECT_FALSE(a.boundsTimer()) << "the auto-stop ends the tracking";

    // Once the stop has run, the banner says why, in the middle of the recorded display.
    ASSERT_TRUE(test::waitUntil([&] { return manager.windowClosedBanner() != nullptr; }));
    WindowClosedBanner* banner = manager.windowClosedBanner();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->geometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());
    EXPECT_EQ(banner->dismissTask().interval(), 3000);
}

TEST_F(CaptureWindowTracking, AStopThatTheUserStartedWins)
{
    a.startBoundsTracking();
    a.setIsRecordingStopping(true);
    windows = {};
    for (int i = 0; i < 8; ++i)
        a.pollRecordedWindow();
    EXPECT_TRUE(a.boundsTimer()) << "the auto-stop did nothing";
    a.setIsRecordingStopping(false);
}

TEST_F(CaptureWindowTracking, AReplacementOfTheSameSizeIsAdoptedTheNearestAndFrontmostFirst)
{
    // Two candidates at the same distance: the one nearer the front wins.
    windows = {entry(21, QRect(110, 100, 801, 599)), entry(22, QRect(90, 100, 800, 600)),
               entry(23, QRect(100, 100, 850, 600))};
    a.pollRecordedWindow();
    EXPECT_EQ(a.windowGonePollCount(), 0) << "adopting a replacement resets the count";
    ASSERT_TRUE(manager.contentInfo());
    EXPECT_EQ(manager.contentInfo()->windowID, std::optional<uint32_t>(21));
    EXPECT_EQ(manager.recordingBounds(), QRectF(110, 100, 801, 599));
    EXPECT_EQ(manager.captureOutline()->windowID, std::optional<uint32_t>(21));
    EXPECT_EQ(cleared.messages.size(), 1u);
}

TEST_F(CaptureWindowTracking, OnlyTheRecordedProgramsWindowsReplaceItBySize)
{
    // Another program's window of the same size, even nearer: not the recorded one.
    windows = {entry(24, QRect(100, 101, 800, 600), QStringLiteral("Other")),
               entry(25, QRect(300, 300, 800, 600))};
    a.pollRecordedWindow();
    EXPECT_EQ(manager.contentInfo()->windowID, std::optional<uint32_t>(25));

    // With only another program's window left, the recording keeps its window and runs out.
    a.contentInfo()->windowID = 10;
    windows = {entry(26, QRect(100, 100, 801, 600), QStringLiteral("Other"))};
    for (int i = 0; i < 3; ++i)
        a.pollRecordedWindow();
    EXPECT_EQ(manager.contentInfo()->windowID, std::optional<uint32_t>(10));
    EXPECT_EQ(a.windowGonePollCount(), 3);
}

TEST_F(CaptureWindowTracking, AReplacementWithTheSameFrameIsNotAdopted)
{
    windows = {entry(30, QRect(100, 100, 800, 600))};
    for (int i = 0; i < 3; ++i)
        a.pollRecordedWindow();
    EXPECT_EQ(manager.contentInfo()->windowID, std::optional<uint32_t>(10));
    EXPECT_EQ(a.windowGonePollCount(), 3) << "the count keeps growing";
    EXPECT_TRUE(cleared.messages.empty());
}

TEST_F(CaptureWindowTracking, TheApplicationsWindowsAreFollowedWhenNoSizeMatches)
{
    windows = {entry(40, QRect(300, 300, 100, 500)),                     // exactly 100 wide: not a candidate
               entry(41, QRect(600, 600, 400, 300), QStringLiteral("Other")),  // another application
               entry(42, QRect(500, 500, 400, 300))};
    a.pollRecordedWindow();
    EXPECT_EQ(manager.contentInfo()->windowID, std::optional<uint32_t>(42));
    EXPECT_EQ(manager.recordingBounds(), QRectF(500, 500, 400, 300));

    // Without an application name only the size search runs.
    a.contentInfo()->appName.reset();
    a.contentInfo()->windowID = 10;
    windows = {entry(43, QRect(0, 0, 300, 300))};
    a.pollRecordedWindow();
    EXPECT_EQ(manager.contentInfo()->windowID, std::optional<uint32_t>(10));
}

TEST_F(CaptureWindowTracking, AWindowWithoutAnIDNeverStopsButIsFollowedBySize)
{
    a.contentInfo()->windowID.reset();
    a.startBoundsTracking();
    windows = {};
    for (int i = 0; i < 12; ++i)
        a.pollRecordedWindow();
    EXPECT_EQ(a.windowGonePollCount(), 0);
    EXPECT_TRUE(a.boundsTimer());
    windows = {entry(50, QRect(120, 130, 800, 600))};
    a.pollRecordedWindow();
    EXPECT_EQ(manager.contentInfo()->windowID, std::optional<uint32_t>(50));
}

TEST_F(CaptureWindowTracking, TheStartAlignmentFindsTheWindowByIDElseBySizeAtStart)
{
    windows = {entry(10, QRect(100, 100, 800, 600))};
    int outlineChanges = 0;
    QObject::connect(&manager, &RecordingManager::captureOutlineChanged, [&] { ++outlineChanges; });
    a.updateRecordedWindowBounds();
    EXPECT_EQ(manager.recordingBounds(), QRectF(100, 100, 800, 600));
    EXPECT_EQ(outlineChanges, 0) << "the same frame: the outline is recomputed but unchanged";

    // The ID is gone: a window of the size captured at start, nearest to where it was.
    a.setRecordingBounds(QRectF(0, 0, 10, 10));
    windows = {entry(60, QRect(900, 900, 800, 600)), entry(61, QRect(130, 90, 799, 601)), entry(62, QRect(0, 0, 5, 5))};
    a.updateRecordedWindowBounds();
    EXPECT_EQ(manager.contentInfo()->windowID, std::optional<uint32_t>(61));
    EXPECT_EQ(manager.recordingBounds(), QRectF(130, 90, 799, 601));
    EXPECT_TRUE(cleared.messages.empty()) << "the alignment never clears drawings";
    EXPECT_EQ(a.windowGonePollCount(), 0);
}

TEST_F(CaptureWindowTracking, TheTimerPollsTheWindowServer)
{
    windows = {entry(10, QRect(100, 100, 800, 600))};
    a.startBoundsTracking();
    windows[0].bounds = QRect(300, 100, 800, 600);
    ASSERT_TRUE(waitUntil([&] { return manager.recordingBounds() == QRectF(300, 100, 800, 600); },
                          std::chrono::seconds(2)));
    a.stopBoundsTracking();
    EXPECT_FALSE(a.boundsTimer());
}

TEST(CaptureWindowTrackingScope, DisplayRecordingsAreNotTracked)
{
    RecordingManager manager;
    CaptureTestAccess a(manager);
    ContentInfo info;
    info.type = RecordingContentType::display;
    info.bounds = QRect(0, 0, 1920, 1080);
    a.contentInfo() = info;
    int calls = 0;
    manager.windowListForTesting = [&] {
        ++calls;
        return std::vector<OnScreenWindowInfo>{};
    };
    a.startBoundsTracking();
    EXPECT_FALSE(a.boundsTimer());
    a.pollRecordedWindow();
    a.updateRecordedWindowBounds();
    EXPECT_EQ(calls, 0);
}

// On the virtual display under openbox: the real window list follows a moved window, and the
// recorded window is raised above a window that covers it and made active.
TEST(CaptureRecordedWindow, AMovedWindowIsFollowedThroughTheWindowServer)
{
    X11TestWindow recorded(QRect(200, 200, 400, 300), 0x336699, /*overrideRedirect*/ false);
    RecordingManager manager;
    CaptureTestAccess a(manager);
    std::optional<QRect> frame;
    ASSERT_TRUE(waitUntil([&] {
        for (const OnScreenWindowInfo& w : ContentPickerManager::onScreenWindowInfos())
            if (w.number == recorded.id())
                frame = w.bounds;
        return frame.has_value();
    }));
    ContentInfo info;
    info.type = RecordingContentType::window;
    info.bounds = *frame;
    info.scale = 1.0;
    info.windowID = recorded.id();
    a.contentInfo() = info;
    a.setRecordingBounds(QRectF(*frame));
    a.setIsRecording(true);

    recorded.moveTo(frame->x() + 40, frame->y() + 30);
    ASSERT_TRUE(waitUntil([&] {
        a.pollRecordedWindow();
        return manager.recordingBounds().topLeft() != QPointF(frame->topLeft());
    }));
    EXPECT_EQ(manager.recordingBounds().size(), QSizeF(frame->size()));
    EXPECT_EQ(a.windowGonePollCount(), 0);
    a.setIsRecording(false);
}

TEST(CaptureRecordedWindow, TheRecordedWindowIsRaisedAndActivated)
{
    X11TestWindow recorded(QRect(300, 300, 400, 300), 0x336699, /*overrideRedirect*/ false);
    X11TestWindow cover(QRect(350, 350, 400, 300), 0x996633, /*overrideRedirect*/ false);
    X11Connection* x = X11Connection::shared();
    xcb_connection_t* c = x->connection();
    auto cardinals = [&](const char* name) {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, x->root(), x->atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        std::vector<uint32_t> v;
        if (r && r->format == 32) {
            auto* p = static_cast<const uint32_t*>(xcb_get_property_value(r));
            v.assign(p, p + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return v;
    };
    auto stackIndex = [&](uint32_t id) {
        const auto stacking = cardinals("_NET_CLIENT_LIST_STACKING");  // bottom to top
        return int(std::find(stacking.begin(), stacking.end(), id) - stacking.begin());
    };
    ASSERT_TRUE(waitUntil([&] { return stackIndex(cover.id()) > stackIndex(recorded.id()); }));

    RecordingManager manager;
    CaptureTestAccess a(manager);
    // Not a window recording: nothing happens.
    a.raiseRecordedWindow();
    processEvents(std::chrono::milliseconds(100));
    EXPECT_GT(stackIndex(cover.id()), stackIndex(recorded.id()));

    ContentInfo info;
    info.type = RecordingContentType::window;
    info.bounds = QRect(300, 300, 400, 300);
    info.windowID = recorded.id();
    a.contentInfo() = info;
    a.raiseRecordedWindow();
    ASSERT_TRUE(waitUntil([&] { return stackIndex(recorded.id()) > stackIndex(cover.id()); }));
    ASSERT_TRUE(waitUntil([&] {
        const auto active = cardinals("_NET_ACTIVE_WINDOW");
        return !active.empty() && active[0] == recorded.id();
    }));
}
