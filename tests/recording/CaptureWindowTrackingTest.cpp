// Recorded-window tracking (without the full-screen recovery) and raising the recorded window, on
// real window recordings under the virtual display. The tracker's polls run on its own timer; a
// scripted window list answers them by poll number and notes what each poll found the recording
// to be, so the checks count polls, not time.

#include "RecordingTestSupport.h"
#include "../capture/X11TestWindow.h"
#include "TestSupport.h"

#include "capture/ContentPickerManager.h"
#include "core/AppMessages.h"
#include "core/SettingsManager.h"
#include "overlays/WindowClosedBanner.h"
#include "platform/x11/X11Connection.h"
#include "recording/RecordedWindowTracker.h"
#include "recording/RecordingManager.h"

#include <QGuiApplication>
#include <QScreen>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// How long a poll or a stop may take to happen: a bound on what must happen, not a speed (a stop
// finishes its files first, many times slower on a loaded machine or under a sanitizer).
constexpr std::chrono::seconds kEventually(60);

OnScreenWindowInfo entry(std::optional<uint32_t> number, const QRect& bounds, std::optional<QString> owner)
{
    OnScreenWindowInfo w;
    w.number = number;
    w.bounds = bounds;
    w.ownerName = std::move(owner);
    w.layer = 0;
    return w;
}

// The frame the window server reports for a window, once it has one.
std::optional<QRect> frameOf(uint32_t id)
{
    std::optional<QRect> frame;
    waitUntil([&] {
        for (const OnScreenWindowInfo& w : ContentPickerManager::onScreenWindowInfos())
            if (w.number == id)
                frame = w.bounds;
        return frame.has_value();
    });
    return frame;
}

ScreenFilterResolution windowSelection(uint32_t id, const QRect& frame)
{
    ContentFilter f;
    f.style = ContentFilter::Style::window;
    f.windowID = id;
    f.contentRect = frame;
    ScreenFilterResolution r;
    r.kind = ScreenFilterResolution::Kind::ok;
    r.content = SelectedScreenContent{f, std::nullopt};
    return r;
}

// A window recording of a managed window of the program "Editor".
class CaptureWindowTracking : public ::testing::Test {
protected:
    // What the recording was when a poll began: the state the previous poll left.
    struct Seen {
        int goneCount;
        QRectF bounds;
        std::optional<uint32_t> windowID;
        bool tracking;
        size_t cleared;
        int outlineChanges;
    };

    void SetUp() override
    {
        quickRecordingSettings(true);
        recorded.setClass("editor", "Editor");
        const std::optional<QRect> f = frameOf(recorded.id());
        ASSERT_TRUE(f);
        frame = *f;
        manager.selectionResolverForTesting = [this](std::function<void(ScreenFilterResolution)> done) {
            done(windowSelection(recorded.id(), frame));
        };
    }
    void TearDown() override
    {
        manager.windowListForTesting = nullptr;
        if (manager.isRecording())
            QCoro::waitFor(manager.cancelRecording());
    }

    void start()
    {
        QCoro::waitFor(manager.startRecording());
        ASSERT_TRUE(manager.isRecording());
        ASSERT_TRUE(manager.contentInfo());
        owner = manager.contentInfo()->appName;
        cleared.emplace();
        QObject::connect(&manager, &RecordingManager::captureOutlineChanged, &manager, [this] { ++outlineChanges; });
    }

    // From now on the tracker's polls see script(poll), polls counted from 1.
    void script(std::function<std::vector<OnScreenWindowInfo>(int poll)> answer)
    {
        manager.windowListForTesting = [this, answer = std::move(answer)] {
            const RecordedWindowTracker& tracker = manager.recordedWindowTracker();
            seen.push_back({tracker.windowGonePollCount(), manager.recordingBounds(),
                            manager.contentInfo() ? manager.contentInfo()->windowID : std::nullopt,
                            tracker.timer() != nullptr, cleared ? cleared->messages.size() : 0, outlineChanges});
            return answer(int(seen.size()));
        };
    }
    // What the recording was after poll n has run.
    Seen after(int n)
    {
        EXPECT_TRUE(waitUntil([&] { return int(seen.size()) > n; }, kEventually));
        return int(seen.size()) > n ? seen[size_t(n)] : Seen{};
    }

    X11TestWindow recorded{QRect(100, 100, 800, 600), 0x336699, /*overrideRedirect*/ false};
    QRect frame;
    RecordingManager manager;
    std::optional<QString> owner;
    std::vector<Seen> seen;
    std::optional<Posted<DrawingStrokesDidClear>> cleared;
    int outlineChanges = 0;
};

}  // namespace

TEST_F(CaptureWindowTracking, AMovedWindowIsFollowedOnceAndAStillOneChangesNothing)
{
    start();
    EXPECT_EQ(manager.recordingBounds(), QRectF(frame)) << "the start found the window by its id";
    const QRect moved = frame.translated(4, -3);
    script([&](int poll) { return std::vector{entry(recorded.id(), poll <= 2 ? frame : moved, owner)}; });

    const Seen still = after(2);
    EXPECT_EQ(still.cleared, 0u);
    EXPECT_EQ(still.outlineChanges, 0);
    const Seen followed = after(3);
    EXPECT_EQ(followed.bounds, QRectF(moved));
    EXPECT_EQ(followed.cleared, 1u) << "drawings are cleared once";
    EXPECT_EQ(followed.outlineChanges, 1);
    EXPECT_EQ(manager.captureOutline()->rect, QRectF(moved));
    EXPECT_EQ(after(4).cleared, 1u);
}

TEST_F(CaptureWindowTracking, AWindowHiddenForSevenPollsIsKeptAndTheEighthMissStops)
{
    start();
    ASSERT_TRUE(manager.recordedWindowTracker().timer());
    EXPECT_EQ(manager.recordedWindowTracker().timer()->interval(), 250);
    // Gone for seven polls, back for one, then gone for good.
    script([&](int poll) {
        return poll == 8 ? std::vector{entry(recorded.id(), frame, owner)} : std::vector<OnScreenWindowInfo>{};
    });
    const Seen seven = after(7);
    EXPECT_EQ(seven.goneCount, 7);
    EXPECT_TRUE(seven.tracking);
    EXPECT_EQ(after(8).goneCount, 0) << "found again: the count starts over";

    ASSERT_TRUE(waitUntil([&] { return !manager.isRecording(); }, kEventually));
    EXPECT_EQ(seen.size(), 16u) << "the eighth miss in a row stopped the recording and its tracking";
    EXPECT_EQ(manager.recordedWindowTracker().windowGonePollCount(), 8);
    EXPECT_FALSE(manager.recordedWindowTracker().timer()) << "the auto-stop ends the tracking";

    // Once the stop has run, the banner says why, in the middle of the recorded display.
    ASSERT_TRUE(waitUntil([&] { return manager.windowClosedBanner() != nullptr; }));
    WindowClosedBanner* banner = manager.windowClosedBanner();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->contentGeometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());
    EXPECT_EQ(banner->dismissTask().interval(), 3000);
    banner->hide();
}

TEST_F(CaptureWindowTracking, AStopThatTheUserStartedWins)
{
    start();
    // The user stops just as the eighth miss is being counted: the user's stop runs, the
    // window-closed stop does not (no banner).
    script([&](int poll) {
        if (poll == 8)
            manager.stopRecording();
        return std::vector<OnScreenWindowInfo>{};
    });
    ASSERT_TRUE(waitUntil([&] { return !manager.isRecording(); }, kEventually));
    EXPECT_GE(manager.recordedWindowTracker().windowGonePollCount(), 8);
    test::processEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(manager.windowClosedBanner(), nullptr);
}

TEST_F(CaptureWindowTracking, AReplacementOfTheSameSizeIsAdoptedTheNearestAndFrontmostFirst)
{
    start();
    // Two candidates at the same distance: the one nearer the front wins.
    const QRect first(frame.x() + 10, frame.y(), frame.width() + 1, frame.height() - 1);
    script([&](int) {
        return std::vector{entry(21, first, owner), entry(22, frame.translated(-10, 0), owner),
                           entry(23, QRect(frame.topLeft(), QSize(frame.width() + 50, frame.height())), owner)};
    });
    const Seen adopted = after(1);
    EXPECT_EQ(adopted.goneCount, 0) << "adopting a replacement resets the count";
    EXPECT_EQ(adopted.windowID, std::optional<uint32_t>(21));
    EXPECT_EQ(adopted.bounds, QRectF(first));
    EXPECT_EQ(adopted.cleared, 1u);
    EXPECT_EQ(manager.captureOutline()->windowID, std::optional<uint32_t>(21));
}

TEST_F(CaptureWindowTracking, AWindowOfTheSizeReplacesItWhateverItsProgram)
{
    start();
    ASSERT_TRUE(owner) << "the recorded window names its program";
    // Another program's window of the same size, nearer than one of the recorded program's: the
    // size match takes the nearest of any owner.
    const QRect far(frame.x() + 200, frame.y() + 200, frame.width(), frame.height());
    script([&](int) {
        return std::vector{entry(25, far, owner), entry(24, frame.translated(0, 1), QStringLiteral("Other"))};
    });
    const Seen s = after(1);
    EXPECT_EQ(s.windowID, std::optional<uint32_t>(24));
    EXPECT_EQ(s.bounds, QRectF(frame.translated(0, 1)));
}

TEST_F(CaptureWindowTracking, AReplacementWithTheSameFrameIsNotAdopted)
{
    start();
    const uint32_t id = recorded.id();
    script([&](int) { return std::vector{entry(30, frame, owner)}; });
    const Seen s = after(3);
    EXPECT_EQ(s.windowID, std::optional<uint32_t>(id));
    EXPECT_EQ(s.goneCount, 3) << "the count keeps growing";
    EXPECT_EQ(s.cleared, 0u);
}

TEST_F(CaptureWindowTracking, TheApplicationsWindowsAreFollowedWhenNoSizeMatches)
{
    start();
    ASSERT_TRUE(owner);
    script([&](int) {
        return std::vector{entry(40, QRect(300, 300, 100, 500), owner),  // exactly 100 wide: not a candidate
                           entry(41, QRect(600, 600, 400, 300), QStringLiteral("Other")),  // another program
                           entry(42, QRect(500, 500, 400, 300), owner)};
    });
    const Seen s = after(1);
    EXPECT_EQ(s.windowID, std::optional<uint32_t>(42));
    EXPECT_EQ(s.bounds, QRectF(500, 500, 400, 300));
}

TEST_F(CaptureWindowTracking, TheStartAlignmentFindsAWindowWhoseIDIsGoneBySizeNearWhereItWas)
{
    // The window list the start sees no longer has the chosen window: a window of the size
    // captured at start, nearest to where it was, of the same program.
    manager.windowListForTesting = [&] {
        return std::vector{entry(60, QRect(frame.topLeft() + QPoint(800, 400), frame.size()), owner),
                           entry(61, QRect(frame.topLeft() + QPoint(30, -10), frame.size() + QSize(-1, 1)), owner),
                           entry(62, QRect(0, 0, 5, 5), owner)};
    };
    owner = QStringLiteral("Editor");  // the test window's program, as the real list names it
    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    ASSERT_TRUE(manager.contentInfo());
    ASSERT_EQ(manager.contentInfo()->appName, owner);
    EXPECT_EQ(manager.contentInfo()->windowID, std::optional<uint32_t>(61));
    EXPECT_EQ(manager.recordingBounds(), QRectF(frame.topLeft() + QPoint(30, -10), frame.size() + QSize(-1, 1)));
    EXPECT_EQ(manager.recordedWindowTracker().windowGonePollCount(), 0);
}

TEST(CaptureWindowTrackingScope, DisplayRecordingsAreNotTracked)
{
    quickRecordingSettings(true);
    RecordingManager manager;
    int calls = 0;
    manager.windowListForTesting = [&] {
        ++calls;
        return std::vector<OnScreenWindowInfo>{};
    };
    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    EXPECT_FALSE(manager.recordedWindowTracker().timer());
    test::processEvents(std::chrono::milliseconds(600));  // two of a tracker's poll intervals
    EXPECT_EQ(calls, 0);
    QCoro::waitFor(manager.cancelRecording());
}

// The real window list follows a moved window, and the recorded window is raised above a window
// that covers it and made active.
TEST(CaptureRecordedWindow, AMovedWindowIsFollowedThroughTheWindowServer)
{
    quickRecordingSettings(true);
    X11TestWindow recorded(QRect(200, 200, 400, 300), 0x336699, /*overrideRedirect*/ false);
    const std::optional<QRect> frame = frameOf(recorded.id());
    ASSERT_TRUE(frame);
    RecordingManager manager;
    manager.selectionResolverForTesting = [&](std::function<void(ScreenFilterResolution)> done) {
        done(windowSelection(recorded.id(), *frame));
    };
    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());

    recorded.moveTo(frame->x() + 40, frame->y() + 30);
    ASSERT_TRUE(waitUntil([&] { return manager.recordingBounds().topLeft() != QPointF(frame->topLeft()); }));
    EXPECT_EQ(manager.recordingBounds().size(), QSizeF(frame->size()));
    EXPECT_EQ(manager.recordedWindowTracker().windowGonePollCount(), 0);
    QCoro::waitFor(manager.cancelRecording());
    EXPECT_FALSE(manager.recordedWindowTracker().timer()) << "the stop ends the tracking";
}

TEST(CaptureRecordedWindow, TheRecordedWindowIsRaisedAndActivatedWhenItsRecordingStarts)
{
    quickRecordingSettings(true);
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
    const std::optional<QRect> frame = frameOf(recorded.id());
    ASSERT_TRUE(frame);

    {
        // Not a window recording: nothing is raised.
        RecordingManager manager;  // the stored choice: the display
        QCoro::waitFor(manager.startRecording());
        ASSERT_TRUE(manager.isRecording());
        processEvents(std::chrono::milliseconds(100));
        EXPECT_GT(stackIndex(cover.id()), stackIndex(recorded.id()));
        QCoro::waitFor(manager.cancelRecording());
    }

    RecordingManager manager;
    manager.selectionResolverForTesting = [&](std::function<void(ScreenFilterResolution)> done) {
        done(windowSelection(recorded.id(), *frame));
    };
    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    ASSERT_TRUE(waitUntil([&] { return stackIndex(recorded.id()) > stackIndex(cover.id()); }));
    ASSERT_TRUE(waitUntil([&] {
        const auto active = cardinals("_NET_ACTIVE_WINDOW");
        return !active.empty() && active[0] == recorded.id();
    }));
    QCoro::waitFor(manager.cancelRecording());
}
