// A recorded window followed into and out of full screen: by its own frame (the stream is refitted
// to the display) and by a swap of the capture onto another window of its program. Real window
// recordings on the virtual display; the frame cases script the window list the tracker polls.

#include "RecordingTestSupport.h"
#include "../capture/X11TestWindow.h"
#include "TestSupport.h"

#include "capture/ContentPickerManager.h"
#include "core/AppMessages.h"
#include "core/SettingsManager.h"
#include "cursor/RecordingEventLog.h"
#include "platform/capture/ScreenStream.h"
#include "platform/capture/ShareableContent.h"
#include "recording/RecordedWindowTracker.h"
#include "recording/RecordingManager.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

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

// Starts a recording of the given window (or area of the first display) as the picker would
// resolve it.
bool startRecording(RecordingManager& manager, const ContentFilter& filter, std::optional<QRectF> area = {})
{
    quickRecordingSettings(true);
    manager.selectionResolverForTesting = [filter, area](std::function<void(ScreenFilterResolution)> done) {
        ScreenFilterResolution r;
        r.kind = ScreenFilterResolution::Kind::ok;
        r.content = SelectedScreenContent{filter, area};
        done(r);
    };
    QCoro::waitFor(manager.startRecording());
    return manager.isRecording();
}

ContentFilter windowFilter(uint32_t id, const QRect& frame)
{
    ContentFilter f;
    f.style = ContentFilter::Style::window;
    f.windowID = id;
    f.contentRect = frame;
    return f;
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

// A window recording of a plain window (it names no program, so only its frame counts), the
// tracker's polls answered from a script of window lists, one a poll; each poll notes whether the
// previous one left full screen on.
class FullscreenByFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::vector<ShareableDisplay> displays = ShareableContent::displays();
        ASSERT_FALSE(displays.empty());
        display = displays.front().frame;
        ASSERT_TRUE(waitUntil([&] { return frameOf(recorded.id()).has_value(); }));
        frame = *frameOf(recorded.id());
        ASSERT_TRUE(startRecording(manager, windowFilter(recorded.id(), frame)));
    }
    void TearDown() override
    {
        manager.windowListForTesting = nullptr;
        if (manager.isRecording())
            QCoro::waitFor(manager.cancelRecording());
    }

    void script(std::vector<std::vector<OnScreenWindowInfo>> lists)
    {
        manager.windowListForTesting = [this, lists = std::move(lists)] {
            fullscreenBefore.push_back(manager.recordedWindowTracker().nativeFullscreenActive());
            return lists[std::min(fullscreenBefore.size(), lists.size()) - 1];
        };
    }
    // Waits until poll n has run.
    bool polled(size_t n)
    {
        return waitUntil([&] { return fullscreenBefore.size() > n; }, std::chrono::seconds(20));
    }
    const ScreenStream& stream() const { return *manager.recordingCapture().stream(); }

    X11TestWindow recorded{QRect(100, 100, 800, 600), 0x336699, /*overrideRedirect*/ false};
    QRect display;
    QRect frame;
    RecordingManager manager;
    std::vector<bool> fullscreenBefore;
    Posted<FullscreenRecoverySucceeded> succeeded;
};

TEST_F(FullscreenByFrame, EnteringFitsTheDisplayAndLeavingRestoresTheWindowOnce)
{
    const uint32_t id = recorded.id();
    // The real window list, polls counted.
    manager.windowListForTesting = [this] {
        fullscreenBefore.push_back(manager.recordedWindowTracker().nativeFullscreenActive());
        return ContentPickerManager::onScreenWindowInfos();
    };
    ASSERT_TRUE(makeFullscreen(id, display));
    ASSERT_TRUE(waitUntil([&] { return !succeeded.messages.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(succeeded.messages[0].trigger, FullscreenRecoveryTrigger::enterFullscreen);
    EXPECT_EQ(succeeded.messages[0].oldWindowID, id);
    EXPECT_EQ(succeeded.messages[0].newWindowID, id);
    EXPECT_TRUE(manager.recordedWindowTracker().nativeFullscreenActive());
    const ScreenCaptureConfiguration entered = stream().configuration();
    // The display fitted into the window-sized output, the whole display its source.
    EXPECT_EQ(QSize(entered.width, entered.height), manager.captureSize());
    EXPECT_EQ(entered.destinationRect,
              std::optional<QRectF>(RecordedWindowTracker::aspectFitRect(QSizeF(display.size()), QSizeF(manager.captureSize()))));
    EXPECT_EQ(entered.sourceRect, std::optional<QRectF>(QRectF(QPointF(0, 0), QSizeF(display.size()))));
    EXPECT_TRUE(entered.preservesAspectRatio);

    // Further polls in full screen are no second entry.
    const size_t polls = fullscreenBefore.size();
    ASSERT_TRUE(polled(polls + 2));
    EXPECT_EQ(succeeded.messages.size(), 1u) << "the segment opened once";

    int status = -1;
    runProgram(QStringLiteral("wmctrl"), {"-i", "-r", QStringLiteral("0x%1").arg(id, 0, 16), "-b", "remove,fullscreen"},
               &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitUntil([&] { return succeeded.messages.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(succeeded.messages[1].trigger, FullscreenRecoveryTrigger::exitFullscreen);
    EXPECT_FALSE(manager.recordedWindowTracker().nativeFullscreenActive());
    // Empty rectangles, the whole window again, still keeping its shape.
    const ScreenCaptureConfiguration left = stream().configuration();
    EXPECT_EQ(left.destinationRect, std::optional<QRectF>(QRectF()));
    EXPECT_EQ(left.sourceRect, std::optional<QRectF>(QRectF()));
    EXPECT_TRUE(left.preservesAspectRatio);
    EXPECT_EQ(QSize(left.width, left.height), manager.captureSize());
    ASSERT_TRUE(manager.recordingCapture().eventLog());
    ASSERT_EQ(manager.recordingCapture().eventLog()->fullscreenSegments.size(), 1u) << "one segment, opened and closed";
}

TEST_F(FullscreenByFrame, TheWindowManagersFullScreenStateCountsWhateverTheFrame)
{
    // A full-screen window on a display with a panel the manager leaves visible.
    const QRect shorter = display.adjusted(0, 0, 0, -100);
    script({{entry(recorded.id(), shorter, /*fullscreen*/ true)}, {entry(recorded.id(), shorter, true)}});
    ASSERT_TRUE(polled(1));
    EXPECT_TRUE(fullscreenBefore[1]);
    QCoro::waitFor(manager.stopRecording());
    EXPECT_TRUE(manager.recordedWindowTracker().nativeFullscreenActive()) << "a stopped tracking keeps its verdict";
}

TEST(FullscreenArea, AnAreaKeepsItsRectangleInTheCurrentConfiguration)
{
    const std::vector<ShareableDisplay> displays = ShareableContent::displays();
    ASSERT_FALSE(displays.empty());
    const QRect display = displays.front().frame;
    ContentFilter filter;
    filter.style = ContentFilter::Style::display;
    filter.displayID = displays.front().displayID;
    filter.contentRect = display;
    const QRectF area(display.x() + 80, display.y() + 100, 640, 360);
    RecordingManager manager;
    ASSERT_TRUE(startRecording(manager, filter, area));
    const ScreenCaptureConfiguration c = manager.recordedWindowTracker().currentStreamConfiguration();
    EXPECT_EQ(c.sourceRect, std::optional<QRectF>(QRectF(80, 100, 640, 360)));
    EXPECT_FALSE(c.destinationRect);
    EXPECT_EQ(QSize(c.width, c.height), manager.captureSize());
    QCoro::waitFor(manager.cancelRecording());
}

TEST(FullscreenSwap, FailuresAreReportedAndChangeNothing)
{
    Posted<FullscreenRecoveryFailed> failed;
    Posted<FullscreenRecoverySucceeded> succeeded;
    WindowSnapshot target;
    target.windowID = 0x7ffffff0;  // no such window
    auto swap = [](RecordingManager& manager, const WindowSnapshot& window, FullscreenRecoveryTrigger trigger) {
        std::optional<bool> answer;
        RecordedWindowTracker::FilterSwapAdapter adapter(manager);
        adapter.performFilterSwap(window, trigger, [&](bool ok) { answer = ok; });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(true);
    };

    RecordingManager idle;
    EXPECT_FALSE(swap(idle, target, FullscreenRecoveryTrigger::enterFullscreen));

    X11TestWindow recorded(QRect(200, 200, 300, 200), 0x336699, /*overrideRedirect*/ false);
    ASSERT_TRUE(waitUntil([&] { return frameOf(recorded.id()).has_value(); }));
    RecordingManager manager;
    ASSERT_TRUE(startRecording(manager, windowFilter(recorded.id(), *frameOf(recorded.id()))));
    EXPECT_FALSE(swap(manager, target, FullscreenRecoveryTrigger::exitFullscreen));
    ASSERT_EQ(failed.messages.size(), 2u);
    EXPECT_EQ(failed.messages[0].reason, "no active stream");
    EXPECT_EQ(failed.messages[1].reason, QStringLiteral("SCWindow %1 not in shareable content").arg(target.windowID));
    EXPECT_EQ(failed.messages[1].trigger, FullscreenRecoveryTrigger::exitFullscreen);
    EXPECT_EQ(manager.recordingCapture().stream()->filter().windowID, recorded.id());
    EXPECT_EQ(manager.contentInfo()->windowID, std::optional<uint32_t>(recorded.id()));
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
    QCoro::waitFor(manager.cancelRecording());
}

// The capture moves onto a display-sized window of the program, at the display's pixel size, and
// back onto a normal window with only its filter changed.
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
    Posted<FullscreenRecoverySucceeded> succeeded;
    ASSERT_TRUE(startRecording(manager, windowFilter(small.id(), *smallFrame)));
    RecordedWindowTracker::FilterSwapAdapter adapter(manager);
    auto swap = [&](uint32_t id, FullscreenRecoveryTrigger trigger) {
        WindowSnapshot target;
        target.windowID = id;
        std::optional<bool> answer;
        adapter.performFilterSwap(target, trigger, [&](bool ok) { answer = ok; });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(false);
    };
    const ScreenStream& stream = *manager.recordingCapture().stream();
    const ScreenCaptureConfiguration original = stream.configuration();

    ASSERT_TRUE(swap(big.id(), FullscreenRecoveryTrigger::enterFullscreen));
    EXPECT_EQ(stream.filter().windowID, big.id());
    EXPECT_EQ(QSize(stream.configuration().width, stream.configuration().height),
              QSize(int(display.frame.width() * display.scale), int(display.frame.height() * display.scale)));
    EXPECT_EQ(manager.contentInfo()->windowID, std::optional<uint32_t>(big.id()));
    EXPECT_EQ(manager.recordingBounds(), QRectF(display.frame));
    ASSERT_EQ(succeeded.messages.size(), 1u);
    EXPECT_EQ(succeeded.messages[0].oldWindowID, small.id());
    EXPECT_EQ(succeeded.messages[0].newWindowID, big.id());

    // Back: the capture is as the recording started it, except that the swap gave up the smooth
    // cursor, so the system cursor is captured now.
    ASSERT_TRUE(swap(small.id(), FullscreenRecoveryTrigger::exitFullscreen));
    EXPECT_EQ(stream.filter().windowID, small.id());
    ScreenCaptureConfiguration back = original;
    back.showsCursor = true;
    EXPECT_EQ(stream.configuration(), back);
    EXPECT_EQ(manager.recordingBounds(), QRectF(*smallFrame));
    EXPECT_EQ(succeeded.messages.back().trigger, FullscreenRecoveryTrigger::exitFullscreen);
    QCoro::waitFor(manager.cancelRecording());
}

// A program that shows full screen in a window of its own: the recording follows its normal window
// onto the full-screen one, and back when the program destroys the full-screen window as it leaves
// full screen and shows its normal window again. The screen stays in the recording throughout.
TEST(FullscreenSwap, AFullScreenWindowDestroyedAsItLeavesIsFollowedBackToTheNormalWindow)
{
    const std::vector<ShareableDisplay> displays = ShareableContent::displays();
    ASSERT_FALSE(displays.empty());
    const ShareableDisplay& display = displays.front();
    X11TestWindow normal(QRect(200, 200, 300, 200), 0x336699, /*overrideRedirect*/ false);
    normal.setClass("editor", "Editor");
    ASSERT_TRUE(waitUntil([&] { return frameOf(normal.id()).has_value(); }));

    RecordingManager manager;
    Posted<FullscreenRecoverySucceeded> succeeded;
    ASSERT_TRUE(startRecording(manager, windowFilter(normal.id(), *frameOf(normal.id()))));
    ASSERT_TRUE(manager.contentInfo() && manager.contentInfo()->bundleID) << "the window names its program";
    const auto captured = [&]() -> uint32_t {
        const ScreenStream* stream = manager.recordingCapture().stream();
        return stream ? stream->filter().windowID : 0;
    };

    // Into full screen: the normal window gives way to a display-sized one.
    auto full = std::make_unique<X11TestWindow>(QRect(0, 0, 640, 480), 0x22AA44, /*overrideRedirect*/ false);
    full->setClass("editor", "Editor");
    ASSERT_TRUE(makeFullscreen(full->id(), display.frame));
    normal.unmap();
    const uint32_t fullID = full->id();
    ASSERT_TRUE(waitUntil([&] { return captured() == fullID; }, std::chrono::seconds(20))) << "not followed into full screen";

    // Out of it: the full-screen window is destroyed, and the normal window comes back a moment later.
    full.reset();
    processEvents(std::chrono::milliseconds(300));
    normal.map();
    EXPECT_TRUE(waitUntil([&] { return captured() == normal.id(); }, std::chrono::seconds(20)))
        << "the capture ended before the swap back to the normal window";
    EXPECT_TRUE(manager.isRecording());
    EXPECT_TRUE(manager.isScreenActive());
    ASSERT_FALSE(succeeded.messages.empty());
    EXPECT_EQ(succeeded.messages.back().trigger, FullscreenRecoveryTrigger::exitFullscreen);
    EXPECT_EQ(succeeded.messages.back().newWindowID, normal.id());
    QCoro::waitFor(manager.cancelRecording());
}
