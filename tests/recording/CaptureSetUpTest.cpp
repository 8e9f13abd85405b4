// Screen capture set-up, the stream output and its feeds, the lost stream and the watchdogs and
// termination of the recording controller, on the virtual display with PulseAudio's null sink.

#include "RecordingTestSupport.h"
#include "../capture/X11TestWindow.h"
#include "CaptureTestAccess.h"
#include "TestSupport.h"

#include "audio/ScreenAlphaFeedWriter.h"
#include "audio/ScreenFeedWriter.h"
#include "capture/ContentPickerManager.h"
#include "capture/RecordingInterruptionMarker.h"
#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "platform/UserDefaults.h"
#include "telemetry/crash/CrashReporter.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

using namespace orvel;
using namespace orvel::test;

namespace {

// The process's crash reporter, started once for these tests: events are kept here and dropped
// before they are stored or sent.
struct ReporterEvents {
    std::mutex m;
    std::vector<ReporterEvent> events;

    static ReporterEvents& shared()
    {
        static ReporterEvents* instance = [] {
            auto* sink = new ReporterEvents;
            CrashReporter::shared().start([sink](ReporterOptions& o) {
                o.dsn = QStringLiteral("https://capturetests@127.0.0.1:9/1");
                o.installCrashHandler = false;
                o.databasePath = scratchDir() + QStringLiteral("/crash-reports");
                o.beforeSend = [sink](ReporterEvent e) -> std::optional<ReporterEvent> {
                    std::lock_guard lock(sink->m);
                    sink->events.push_back(std::move(e));
                    return std::nullopt;
                };
            });
            return sink;
        }();
        return *instance;
    }
    std::vector<ReporterEvent> take()
    {
        CrashReporter::shared().waitForStorage();
        std::lock_guard lock(m);
        return std::exchange(events, {});
    }
};

SelectedScreenContent displayContent(uint32_t id)
{
    ContentFilter f;
    f.style = ContentFilter::Style::display;
    f.displayID = id;
    f.contentRect = QRect(0, 0, 1920, 1080);
    return {f, std::nullopt};
}

ScreenFilterResolution resolution(ScreenFilterResolution::Kind kind, QString message = {},
                                  std::optional<SelectedScreenContent> content = std::nullopt)
{
    ScreenFilterResolution r;
    r.kind = kind;
    r.message = std::move(message);
    r.content = std::move(content);
    return r;
}

// Answers the controller's selection resolutions from a script, one per call; every other answer
// comes later from the event loop, so both the suspending and the immediate path are taken.
struct ScriptedResolver {
    std::deque<ScreenFilterResolution> script;
    int calls = 0;
    void install(RecordingManager& m)
    {
        m.selectionResolverForTesting = [this](std::function<void(ScreenFilterResolution)> done) {
            ++calls;
            ScreenFilterResolution next = script.front();
            script.pop_front();
            if (calls % 2 == 0)
                QTimer::singleShot(10, [done, next] { done(next); });
            else
                done(next);
        };
    }
};

using Kind = ScreenFilterResolution::Kind;

ScreenCaptureConfiguration sized(int width, int height)
{
    ScreenCaptureConfiguration c;
    c.width = width;
    c.height = height;
    return c;
}

}  // namespace

class CaptureContentFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ReporterEvents::shared().take();
        UserDefaults::standard().remove("hasEverHeldScreenPermission");
    }
    RecordingManager manager;
    CaptureTestAccess a{manager};
    ScriptedResolver resolver;
    Posted<RecordingBlockedByPermission> blocked;
    Posted<RecordingStartCaptureFailed> captureFailed;
};

TEST_F(CaptureContentFilter, AResolvedSelectionIsUsedAndAVanishedTargetFailsTheStart)
{
    resolver.script = {resolution(Kind::ok, {}, displayContent(4))};
    resolver.install(manager);
    std::optional<CaptureStartError> error;
    auto content = a.makeContentFilter(&error);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->filter.displayID, 4u);
    EXPECT_EQ(resolver.calls, 1);

    // The chosen window is gone: recording the fallback display instead would share what the user
    // did not choose, so the start fails with the reason, without a retry.
    resolver.script = {resolution(Kind::targetGone, QStringLiteral("The selected window is no longer available."),
                                  displayContent(6))};
    resolver.calls = 0;
    content = a.makeContentFilter(&error);
    EXPECT_FALSE(content);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, RecordingError::targetGone);
    EXPECT_EQ(error->description(), QStringLiteral("The selected window is no longer available."));
    EXPECT_EQ(resolver.calls, 1);
    EXPECT_EQ(error->startFailure(), RecordingStartFailure::screenCaptureFailed);
    EXPECT_TRUE(blocked.messages.empty());
    ASSERT_EQ(captureFailed.messages.size(), 1u);
    EXPECT_EQ(captureFailed.messages[0].reason, QStringLiteral("The selected window is no longer available."));
    EXPECT_TRUE(ReporterEvents::shared().take().empty());
}

TEST_F(CaptureContentFilter, OneTransientFailureIsRetriedOnce)
{
    resolver.script = {resolution(Kind::transientFailure, QStringLiteral("window list unreadable")),
                       resolution(Kind::ok, {}, displayContent(2))};
    resolver.install(manager);
    std::optional<CaptureStartError> error;
    auto content = a.makeContentFilter(&error);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->filter.displayID, 2u);
    EXPECT_EQ(resolver.calls, 2);
    EXPECT_FALSE(manager.lastStartFailure());
    EXPECT_TRUE(ReporterEvents::shared().take().empty());
}

TEST_F(CaptureContentFilter, TwoTransientFailuresEndAsACaptureFailureReportedOnce)
{
    resolver.script = {resolution(Kind::transientFailure, QStringLiteral("first reason")),
                       resolution(Kind::transientFailure, QStringLiteral("second reason"))};
    resolver.install(manager);
    std::optional<CaptureStartError> error;
    EXPECT_FALSE(a.makeContentFilter(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, RecordingError::screenCaptureUnavailable);
    EXPECT_EQ(error->description(), QStringLiteral("Couldn't access the screen"));
    EXPECT_EQ(resolver.calls, 2);
    EXPECT_EQ(error->startFailure(), std::optional(RecordingStartFailure::screenCaptureFailed));
    ASSERT_EQ(captureFailed.messages.size(), 1u);
    EXPECT_EQ(captureFailed.messages[0].reason, QStringLiteral("second reason"));
    EXPECT_TRUE(blocked.messages.empty());

    const std::vector<ReporterEvent> events = ReporterEvents::shared().take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, ReporterLevel::warning);
    EXPECT_EQ(events[0].message, QStringLiteral("Recording start failed — screen capture unavailable after retry"));
    EXPECT_EQ(events[0].extras.value("firstReason", ""), "first reason");
    EXPECT_EQ(events[0].extras.value("retryReason", ""), "second reason");
}

TEST_F(CaptureContentFilter, APermissionFailureIsFinalOnEitherAttempt)
{
    // After a transient failure: a permission failure, no capture-failure report.
    resolver.script = {resolution(Kind::transientFailure, QStringLiteral("busy")), resolution(Kind::permissionBroken)};
    resolver.install(manager);
    std::optional<CaptureStartError> error;
    EXPECT_FALSE(a.makeContentFilter(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("Screen Recording permission is missing or needs repair"));
    EXPECT_EQ(error->startFailure(), std::optional(RecordingStartFailure::screenPermissionBroken));
    ASSERT_EQ(blocked.messages.size(), 1u);
    EXPECT_FALSE(blocked.messages[0].previouslyGranted) << "the default was never written";
    EXPECT_TRUE(captureFailed.messages.empty());
    EXPECT_TRUE(ReporterEvents::shared().take().empty());

    // On the first attempt: no retry; the user default says the permission was held before.
    UserDefaults::standard().setBool("hasEverHeldScreenPermission", true);
    resolver.script = {resolution(Kind::permissionBroken)};
    resolver.calls = 0;
    EXPECT_FALSE(a.makeContentFilter(&error));
    EXPECT_EQ(resolver.calls, 1);
    ASSERT_EQ(blocked.messages.size(), 2u);
    EXPECT_TRUE(blocked.messages[1].previouslyGranted);
}

TEST_F(CaptureContentFilter, AFailedSetUpStoresNoFilterAndCreatesNothing)
{
    resolver.script = {resolution(Kind::permissionBroken)};
    resolver.install(manager);
    const CaptureResult result = a.setUpScreenCapture(std::make_shared<ScreenFrameReceiver>());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, RecordingError::screenPermissionBroken);
    EXPECT_FALSE(a.lastContentFilter());
    EXPECT_FALSE(a.owner().stream());
    EXPECT_FALSE(a.owner().streamOutput());
}

// The whole set-up on the virtual display, from the picker's selection to frames in the receiver.
TEST(CaptureSetUp, ADisplaySelectionBecomesARunningStreamWithItsCompositeAndMarker)
{
    ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay());
    RecordingManager manager;
    CaptureTestAccess a(manager);
    a.includeAudio() = true;
    a.quality() = RecordingQuality::hd720;
    auto receiver = std::make_shared<ScreenFrameReceiver>();
    a.owner().setScreenFrameReceiver(receiver);

    ASSERT_FALSE(a.setUpScreenCapture(receiver));
    ASSERT_TRUE(a.lastContentFilter());
    EXPECT_EQ(a.lastContentFilter()->style, ContentFilter::Style::display);
    EXPECT_FALSE(a.areaRect());
    ASSERT_TRUE(a.owner().stream());
    ASSERT_TRUE(a.owner().streamOutput());
    EXPECT_FALSE(a.owner().stream()->isRunning()) << "set up, not started";
    EXPECT_EQ(a.capture(), QSize(1920, 1080));
    EXPECT_EQ(a.video(), QSize(1280, 720));
    EXPECT_EQ(a.feed(), QSize(1280, 720));
    EXPECT_EQ(a.owner().streamOutput()->videoWidth(), 1280);
    EXPECT_EQ(manager.recordingBounds(), QRectF(0, 0, 1920, 1080));
    ASSERT_TRUE(a.cursorMode());
    EXPECT_FALSE(a.owner().stream()->configuration().showsCursor) << "the smooth cursor draws the cursor";
    EXPECT_TRUE(a.owner().stream()->configuration().capturesAudio);
    EXPECT_EQ(a.owner().stream()->configuration().width, 1920);

    // The interruption marker names the composite.
    const QString markerPath
        = QDir(BundleInfo::applicationSupportDirectory()).filePath(RecordingInterruptionMarker::fileName);
    const auto marker = RecordingInterruptionMarker::decode(readFile(markerPath));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->compositePath, std::optional(a.owner().streamOutput()->outputURL()));

    a.wireStreamOutputEvents(receiver);
    ASSERT_FALSE(a.startStreamCapture());
    ASSERT_TRUE(waitUntil([&] { return receiver->latestPixelBuffer() != nullptr; }));
    EXPECT_EQ(receiver->latestPixelBuffer()->size(), QSize(1920, 1080));
    EXPECT_TRUE(a.owner().stream()->isCapturingSystemAudio());
    EXPECT_FALSE(a.owner().stream()->stopCapture());
    RecordingInterruptionMarker::clear(BundleInfo::applicationSupportDirectory());
}

TEST(CaptureSetUp, AnAreaSelectionCapturesItsRectangleOnly)
{
    ContentPickerManager::shared().setSelection(ScreenShareSelection::areaSelection(
        AreaSelection { ContentPickerManager::activeDisplayID(), QRectF(200, 100, 640, 360) }));
    X11TestWindow background(QRect(0, 0, 1920, 1080), 0x101010);
    X11TestWindow inside(QRect(200, 100, 640, 360), 0x30C050);
    RecordingManager manager;
    CaptureTestAccess a(manager);
    a.includeAudio() = false;
    auto receiver = std::make_shared<ScreenFrameReceiver>();
    ASSERT_FALSE(a.setUpScreenCapture(receiver));
    ASSERT_TRUE(a.areaRect());
    EXPECT_EQ(*a.areaRect(), QRectF(200, 100, 640, 360));
    EXPECT_EQ(a.capture(), QSize(640, 360));
    EXPECT_FALSE(a.cursorMode()) << "areas record the system cursor";
    EXPECT_EQ(a.owner().stream()->configuration().sourceRect, std::optional(QRectF(200, 100, 640, 360)));
    EXPECT_FALSE(a.owner().stream()->configuration().capturesAudio);
    EXPECT_TRUE(a.owner().stream()->configuration().showsCursor);

    ASSERT_FALSE(a.startStreamCapture());
    EXPECT_FALSE(a.owner().stream()->isCapturingSystemAudio()) << "no audio output without system audio";
    ASSERT_TRUE(waitUntil([&] {
        PixelBufferRef f = receiver->latestPixelBuffer();
        return f && (f->imageView().pixel(320, 180) & 0xFFFFFF) == 0x30C050u;
    }));
    EXPECT_EQ(receiver->latestPixelBuffer()->size(), QSize(640, 360));
    EXPECT_EQ(receiver->latestPixelBuffer()->imageView().pixel(2, 2) & 0xFFFFFF, 0x30C050u);
    a.owner().stream()->stopCapture();
    ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay());
    RecordingInterruptionMarker::clear(BundleInfo::applicationSupportDirectory());
}

// The feeds made beside the composite X.mp4: X.screen.mp4 and, only with the screen on at the
// start, X.screen-alpha.mov.
TEST(CaptureFeeds, FeedFilesAreNamedAfterTheComposite)
{
    RecordingManager manager;
    CaptureTestAccess a(manager);
    a.includeAudio() = false;
    a.computeCaptureDimensions({1280, 720, 1280, 720, 1280, 720});
    const std::shared_ptr<StreamOutput> output = a.makeStreamOutput(1280, 720);
    ASSERT_TRUE(output);
    const QString composite = output->outputURL();
    ASSERT_TRUE(composite.endsWith(QStringLiteral(".mp4")));
    const QString base = composite.chopped(4);

    auto screen = a.makeScreenFeedWriter(composite, RecordingQuality::hd1080);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->outputPath(), base + QStringLiteral(".screen.mp4"));
    EXPECT_EQ(QFileInfo(screen->outputPath()).absolutePath(), QFileInfo(composite).absolutePath());
    EXPECT_EQ(screen->videoWidth(), 1280);
    auto alpha = a.makeScreenAlphaFeedWriter(composite, RecordingQuality::hd1080);
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->outputPath(), base + QStringLiteral(".screen-alpha.mov"));

    a.screenEnabled() = false;
    EXPECT_FALSE(a.makeScreenAlphaFeedWriter(composite, RecordingQuality::hd1080)) << "screen off at start: no alpha feed";
    auto screenOff = a.makeScreenFeedWriter(base + QStringLiteral("-off.mp4"), RecordingQuality::hd1080);
    ASSERT_TRUE(screenOff) << "the screen feed is still made";
    EXPECT_EQ(screenOff->outputPath(), base + QStringLiteral("-off.screen.mp4"));
    RecordingInterruptionMarker::clear(BundleInfo::applicationSupportDirectory());
}

// A stream that stops by itself (its window closed): the recording goes on without the screen.
TEST(CaptureLostStream, AStreamThatEndsSwitchesTheRecordingToCameraOnlyOnce)
{
    auto window = std::make_unique<X11TestWindow>(QRect(400, 300, 480, 320), 0xC04040, /*overrideRedirect*/ false);
    RecordingManager manager;
    CaptureTestAccess a(manager);
    a.includeAudio() = false;
    Posted<ScreenToggleDidChange> toggles;

    ContentFilter filter;
    filter.style = ContentFilter::Style::window;
    filter.windowID = window->id();
    filter.contentRect = QRect(400, 300, 480, 320);
    auto receiver = std::make_shared<ScreenFrameReceiver>();
    a.owner().setScreenFrameReceiver(receiver);
    ASSERT_FALSE(a.createScreenStream(filter, receiver));
    ASSERT_TRUE(manager.contentInfo());
    EXPECT_EQ(manager.contentInfo()->type, RecordingContentType::window);
    a.wireStreamOutputEvents(receiver);
    a.setIsRecording(true);
    a.setIsScreenActive(true);
    TransitionAnimator animator;
    animator.duration = 0.8;
    animator.isAnimating = true;
    animator.fromState = TransitionAnimator::LayoutState::defaultStart();
    animator.toState = TransitionAnimator::LayoutState{0.3, 0.1, 0.1, 1, 0, 1};
    a.setTransition(animator);
    ASSERT_FALSE(a.startStreamCapture());
    ASSERT_TRUE(waitUntil([&] { return receiver->latestPixelBuffer() != nullptr; }));

    window.reset();
    ASSERT_TRUE(waitUntil([&] { return !manager.isScreenActive(); }));
    EXPECT_FALSE(a.owner().stream());
    EXPECT_EQ(a.owner().screenFrameReceiver(), receiver) << "the receiver stays";
    EXPECT_FALSE(receiver->latestPixelBuffer()) << "its last frame is gone";
    const TransitionAnimator after = a.animator();
    EXPECT_FALSE(after.isAnimating);
    EXPECT_FALSE(after.fromState);
    EXPECT_FALSE(after.toState);
    EXPECT_EQ(after.duration, 0.8);
    EXPECT_EQ(after.currentValues,
        RecordingManager::cameraOnlyLayout(manager.videoSize().width(), manager.videoSize().height()));
    ASSERT_EQ(toggles.messages.size(), 1u);
    EXPECT_FALSE(toggles.messages[0].isScreenActive);
    EXPECT_TRUE(manager.isRecording()) << "the recording goes on";

    // A later stop report (the screen is already off) changes nothing.
    a.handleStreamDidStop(QStringLiteral("again"));
    processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(toggles.messages.size(), 1u);
    a.setIsRecording(false);
    RecordingInterruptionMarker::clear(BundleInfo::applicationSupportDirectory());
}

TEST(CaptureLostStream, AStopReportAfterTheRecordingDoesNothing)
{
    RecordingManager manager;
    CaptureTestAccess a(manager);
    Posted<ScreenToggleDidChange> toggles;
    a.setIsScreenActive(true);
    a.handleStreamDidStop(QStringLiteral("late"));
    processEvents(std::chrono::milliseconds(50));
    EXPECT_TRUE(manager.isScreenActive());
    EXPECT_TRUE(toggles.messages.empty());
}

// Watchdogs: every message is logged, one reporter event per kind and recording.
TEST(CaptureWatchdogs, OneReporterEventPerKindAndRecording)
{
    ReporterEvents::shared().take();
    RecordingManager manager;
    CaptureTestAccess a(manager);
    manager.handleScreenContentUnavailable(30, 31);
    manager.handleScreenContentUnavailable(60, 91);
    manager.handleEncoderStall(45, 50, 1200);
    manager.handleEncoderStall(90, 140, 1300);
    std::vector<ReporterEvent> events = ReporterEvents::shared().take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, ReporterLevel::warning);
    EXPECT_EQ(events[0].message, QStringLiteral("Screen content unavailable during recording"));
    EXPECT_EQ(events[0].extras.value("consecutiveBlankFrames", 0), 30);
    EXPECT_EQ(events[0].extras.value("totalBlankFrames", 0), 31);
    EXPECT_EQ(events[1].message, QStringLiteral("Video encoder stalled during recording"));
    EXPECT_EQ(events[1].extras.value("consecutiveDroppedTicks", 0), 45);
    EXPECT_EQ(events[1].extras.value("totalDroppedTicks", 0), 50);
    EXPECT_EQ(events[1].extras.value("framesWritten", 0), 1200);
    EXPECT_TRUE(a.hasReportedContentUnavailable());
    EXPECT_TRUE(a.hasReportedEncoderStall());

    // The next recording starts with fresh flags.
    a.hasReportedEncoderStall() = false;
    manager.handleEncoderStall(5, 5, 10);
    events = ReporterEvents::shared().take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].extras.value("framesWritten", 0), 10);
}

TEST(CaptureTermination, TheStreamIsStoppedOnlyWhileRecordingAndWithinASecond)
{
    RecordingManager manager;
    CaptureTestAccess a(manager);
    ContentFilter filter = displayContent(1).filter;
    a.owner().setStream(std::make_unique<ScreenCaptureStream>(filter, sized(640, 360)));
    ASSERT_FALSE(a.owner().stream()->addStreamOutput(ScreenCaptureStream::OutputType::screen));
    ASSERT_FALSE(a.owner().stream()->startCapture());

    manager.stopCaptureForTermination();
    EXPECT_TRUE(a.owner().stream()->isRunning()) << "not recording: nothing is stopped";

    a.setIsRecording(true);
    const auto started = std::chrono::steady_clock::now();
    manager.stopCaptureForTermination();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1100));
    EXPECT_FALSE(a.owner().stream()->isRunning());

    // Without a stream (the screen is off) it returns at once.
    a.owner().releaseStream();
    manager.stopCaptureForTermination();
    a.setIsRecording(false);
}

namespace orvel {
namespace {

// What a failed capture start tells the user and reports as the start's failure: the platform's
// or picker's own words when it gave any, else the kind's fixed text.
TEST(CaptureStartErrors, DescriptionAndReportedFailureFollowTheKind)
{
    struct Case {
        CaptureStartError error;
        QString description;
        std::optional<RecordingStartFailure> failure;
    } cases[] = {
        {{RecordingError::screenPermissionBroken, {}}, QStringLiteral("Screen Recording permission is missing or needs repair"),
         RecordingStartFailure::screenPermissionBroken},
        {{RecordingError::screenCaptureUnavailable, {}}, QStringLiteral("Couldn't access the screen"),
         RecordingStartFailure::screenCaptureFailed},
        {{RecordingError::targetGone, QStringLiteral("The window closed.")}, QStringLiteral("The window closed."),
         RecordingStartFailure::screenCaptureFailed},
        {{RecordingError::targetGone, {}}, QStringLiteral("The selected content is no longer available"),
         RecordingStartFailure::screenCaptureFailed},
        // The content was found; the stream itself failed: no capture failure to report.
        {{RecordingError::streamFailed, QStringLiteral("X server refused")}, QStringLiteral("X server refused"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_EQ(c.error.startFailure(), c.failure);
    }
}

}  // namespace
}  // namespace orvel
