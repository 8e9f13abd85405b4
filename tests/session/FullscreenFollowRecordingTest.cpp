// A window recording whose window goes full screen through the window manager and back, and whose
// program then shows a separate full-screen window in its place and later hides it again: the
// recording follows both ways, the event log holds a full-screen segment for each, and the frames
// show what was full screen.

#include "MediaProbe.h"
#include "SessionStage.h"

#include "capture/ContentPickerManager.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "platform/capture/ScreenCaptureStream.h"
#include "platform/capture/ShareableContent.h"
#include "recording/RecordedWindowTracker.h"
#include "recording/RecordingManager.h"


#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kWindowColour = 0xE07020;       // the recorded window
constexpr uint32_t kReplacementColour = 0x20C040;  // its program's full-screen window

std::optional<ShareableWindow> listed(uint32_t id)
{
    if (auto content = ShareableContent::current(true, true))
        for (const ShareableWindow& w : content->windows)
            if (w.windowID == id)
                return w;
    return std::nullopt;
}

bool wmctrl(uint32_t id, const char* action)
{
    int status = -1;
    runProgram(QStringLiteral("wmctrl"), {"-i", "-r", QStringLiteral("0x%1").arg(id, 0, 16), "-b", action}, &status);
    return status == 0;
}

int distance(const QColor& a, uint32_t rgb)
{
    const QColor b = QColor::fromRgb(rgb);
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(FullscreenFollowRecording, TheRecordingFollowsItsWindowIntoFullScreenAndBack)
{
    const SessionStage stage;
    SettingsManager& settings = SettingsManager::shared();
    settings.setCountdownDuration(CountdownDuration::off);
    settings.setCameraOverlayEnabled(false);
    settings.setIncludeMicrophone(false);
    settings.setScreenEnabled(true);
    settings.setRecordingQuality(RecordingQuality::hd720);
    const std::vector<ShareableDisplay> displays = ShareableContent::displays();
    ASSERT_FALSE(displays.empty());
    const QRect display = displays.front().frame;

    auto window = std::make_unique<X11TestWindow>(QRect(300, 200, 640, 480), kWindowColour, false);
    window->setClass("followme", "FollowMe");
    std::optional<ShareableWindow> shared;
    ASSERT_TRUE(waitUntil([&] { return (shared = listed(window->id())) && shared->owningApplication; }));

    RecordingManager manager;
    const RecordingCapture& capture = manager.recordingCapture();
    manager.selectionResolverForTesting = [&](std::function<void(ScreenFilterResolution)> done) {
        ScreenFilterResolution r;
        r.kind = ScreenFilterResolution::Kind::ok;
        r.content = SelectedScreenContent{ContentPickerManager::windowFilter(*shared, displays), std::nullopt};
        done(r);
    };
    std::optional<RecordingDidStop> stopped;
    const MessageObservation ended(MessageCenter::defaultCenter().observe<RecordingDidStop>(
        [&](const RecordingDidStop& m) { stopped = m; }));
    auto fullscreen = [&] { return manager.recordedWindowTracker().nativeFullscreenActive(); };
    auto capturedWindow = [&] { return capture.stream() ? capture.stream()->filter().windowID : 0u; };

    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    ASSERT_TRUE(manager.contentInfo() && manager.contentInfo()->bundleID);
    processEvents(1500ms);

    // 1. The window itself goes full screen: the display is fitted into the window's output.
    ASSERT_TRUE(wmctrl(window->id(), "add,fullscreen"));
    ASSERT_TRUE(waitUntil(fullscreen, 5s));
    const ScreenCaptureConfiguration fitted = capture.stream()->configuration();
    EXPECT_EQ(fitted.destinationRect,
              std::optional<QRectF>(RecordedWindowTracker::aspectFitRect(QSizeF(display.size()), QSizeF(640, 480))));
    processEvents(1500ms);
    ASSERT_TRUE(wmctrl(window->id(), "remove,fullscreen"));
    ASSERT_TRUE(waitUntil([&] { return !fullscreen(); }, 5s));
    {
        // The whole window again: no fitting rectangle left.
        const std::optional<QRectF> left = capture.stream()->configuration().destinationRect;
        EXPECT_TRUE(!left || left->isEmpty()) << left->width() << "x" << left->height();
    }
    processEvents(1500ms);

    // 2. The program shows a full-screen window of its own instead: the capture moves onto it and
    // back onto the first window when that returns.
    const uint32_t original = window->id();
    auto replacement = std::make_unique<X11TestWindow>(QRect(200, 150, 500, 400), kReplacementColour, false);
    replacement->setClass("followme", "FollowMe");
    ASSERT_TRUE(wmctrl(replacement->id(), "add,fullscreen"));
    ASSERT_TRUE(waitUntil([&] {
        auto w = listed(replacement->id());
        return w && w->frame == display;
    }));
    window->unmap();
    ASSERT_TRUE(waitUntil([&] { return capturedWindow() == replacement->id(); }, 10s));
    processEvents(2000ms);
    // The program hides its full-screen window and shows the first one again. (A full-screen
    // window destroyed outright ends the window stream on this platform before the swap back, and
    // the recording goes on without the screen.)
    replacement->unmap();
    window->map();
    ASSERT_TRUE(waitUntil([&] { return capturedWindow() == original; }, 10s));
    replacement.reset();  // at once: the stream is on the first window already
    processEvents(1500ms);
    EXPECT_TRUE(manager.isRecording()) << "the recording ran on throughout";

    QCoro::waitFor(manager.stopRecording());
    ASSERT_TRUE(waitUntil([&] { return stopped.has_value(); }, 30s));
    ASSERT_TRUE(stopped->outputURL);
    const QString composite = *stopped->outputURL;
    window.reset();

    // Two segments in the event log, in order, each of some length.
    const QString events = companion(composite, "events.json");
    int status = -1;
    const QByteArray count = runProgram(QStringLiteral("jq"), {"-r", ".fullscreen_segments | length", events}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(count.trimmed(), "2");
    const nlohmann::json log = readJson(events);
    ASSERT_TRUE(log.is_object());
    const auto& segments = log["fullscreen_segments"];
    ASSERT_EQ(segments.size(), 2u) << log.dump();
    const double firstStart = segments[0]["start"].get<double>(), firstEnd = segments[0]["end"].get<double>();
    const double secondStart = segments[1]["start"].get<double>(), secondEnd = segments[1]["end"].get<double>();
    EXPECT_GT(firstEnd - firstStart, 1.0);
    EXPECT_GT(secondStart, firstEnd);
    EXPECT_GT(secondEnd - secondStart, 1.5);

    // The frames: the window before, its program's full-screen window during the second
    // segment (late in it, after the swap), the window again after it.
    const QColor before = meanColourAt(composite, std::max(0.3, firstStart - 0.5), true);
    const QColor during = meanColourAt(composite, secondEnd - 0.4, true);
    const QColor after = meanColourAt(composite, secondEnd + 1.0, true);
    ASSERT_TRUE(before.isValid() && during.isValid() && after.isValid());
    std::fprintf(stderr, "middle before %s, during %s, after %s\n", qPrintable(before.name()),
                 qPrintable(during.name()), qPrintable(after.name()));
    EXPECT_LT(distance(before, kWindowColour), 60);
    EXPECT_LT(distance(during, kReplacementColour), 60);
    EXPECT_LT(distance(after, kWindowColour), 60);
}

}  // namespace
