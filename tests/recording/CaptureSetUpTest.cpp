// Screen capture set-up, the stream output and its feeds, the lost stream and the watchdogs and
// termination of the recording controller: real recordings on the virtual display with
// PulseAudio's null sink, the selection answered by a script where a test says so.

#include "RecordingTestSupport.h"
#include "../capture/X11TestWindow.h"
#include "OtherProgramWindows.h"
#include "TestSupport.h"

#include "feeds/ScreenAlphaFeedWriter.h"
#include "feeds/ScreenFeedWriter.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "capture/ContentPickerManager.h"
#include "capture/RecordingInterruptionMarker.h"
#include "overlays/RecordingToast.h"
#include "overlays/RecordingToastManager.h"
#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "core/SettingsManager.h"
#include "platform/capture/ScreenStream.h"
#include "recording/RecordingManager.h"
#include "platform/UserDefaults.h"
#include "telemetry/ProductionLog.h"
#include "telemetry/crash/CrashReporter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QFileInfo>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <semaphore>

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

// The display the virtual X server shows.
SelectedScreenContent activeDisplay()
{
    return displayContent(ContentPickerManager::activeDisplayID());
}

bool productionLogSays(const QString& line)
{
    ProductionLog::shared().flush();
    return ProductionLog::shared().tail(8192).contains(line);
}

// Starts a recording with the screen on (or off); true when it runs.
bool startRecording(RecordingManager& manager, bool screen = true)
{
    quickRecordingSettings(screen);
    QCoro::waitFor(manager.startRecording());
    return manager.isRecording();
}

void endRecording(RecordingManager& manager)
{
    if (manager.isRecording())
        QCoro::waitFor(manager.cancelRecording());
    RecordingInterruptionMarker::clear(BundleInfo::applicationSupportDirectory());
}

}  // namespace

class CaptureContentFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ReporterEvents::shared().take();
        UserDefaults::standard().remove("hasEverHeldScreenPermission");
    }
    void TearDown() override { endRecording(manager); }
    RecordingManager manager;
    ScriptedResolver resolver;
    Posted<RecordingBlockedByPermission> blocked;
    Posted<RecordingStartCaptureFailed> captureFailed;
    // What the session says about the failed start while each failure message is delivered.
    std::vector<std::optional<RecordingStartFailure>> failureOnMessage;
    MessageObservation failureOnBlocked{MessageCenter::defaultCenter().observe<RecordingBlockedByPermission>(
        [this](const RecordingBlockedByPermission&) { failureOnMessage.push_back(manager.lastStartFailure()); })};
    MessageObservation failureOnCaptureFailed{MessageCenter::defaultCenter().observe<RecordingStartCaptureFailed>(
        [this](const RecordingStartCaptureFailed&) { failureOnMessage.push_back(manager.lastStartFailure()); })};
};

TEST_F(CaptureContentFilter, AResolvedSelectionIsUsedAndAVanishedTargetRecordsTheFallbackDisplay)
{
    resolver.script = {resolution(Kind::ok, {}, activeDisplay())};
    resolver.install(manager);
    ASSERT_TRUE(startRecording(manager));
    ASSERT_TRUE(manager.contentInfo());
    EXPECT_EQ(manager.contentInfo()->displayID, ContentPickerManager::activeDisplayID());
    EXPECT_EQ(resolver.calls, 1);
    endRecording(manager);

    // The chosen window is gone: the picker's filter of the fallback display is recorded, without
    // a retry and without a failure.
    resolver.script = {resolution(Kind::targetGone, {}, activeDisplay())};
    resolver.calls = 0;
    ASSERT_TRUE(startRecording(manager));
    EXPECT_EQ(resolver.calls, 1);
    ASSERT_TRUE(manager.contentInfo());
    EXPECT_EQ(manager.contentInfo()->type, RecordingContentType::display);
    EXPECT_EQ(manager.contentInfo()->displayID, ContentPickerManager::activeDisplayID());
    EXPECT_FALSE(manager.lastStartFailure());
    EXPECT_TRUE(blocked.messages.empty());
    EXPECT_TRUE(captureFailed.messages.empty());
    EXPECT_TRUE(ReporterEvents::shared().take().empty());
}

// A display chosen in the panel that is no longer connected, through the real picker: the
// recording captures the active display.
TEST_F(CaptureContentFilter, AnUnpluggedDisplayRecordsTheActiveDisplay)
{
    ContentPickerManager::shared().setSelection(ScreenShareSelection::display(0xdeadbeef));
    const bool started = startRecording(manager);
    ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay());
    ASSERT_TRUE(started);
    ASSERT_TRUE(manager.contentInfo());
    EXPECT_EQ(manager.contentInfo()->type, RecordingContentType::display);
    EXPECT_EQ(manager.contentInfo()->displayID, ContentPickerManager::activeDisplayID());
    EXPECT_TRUE(captureFailed.messages.empty());
}

TEST_F(CaptureContentFilter, OneTransientFailureIsRetriedOnce)
{
    resolver.script = {resolution(Kind::transientFailure, QStringLiteral("window list unreadable")),
                       resolution(Kind::ok, {}, activeDisplay())};
    resolver.install(manager);
    ASSERT_TRUE(startRecording(manager));
    EXPECT_EQ(resolver.calls, 2);
    EXPECT_FALSE(manager.lastStartFailure());
    EXPECT_TRUE(captureFailed.messages.empty());
    EXPECT_TRUE(ReporterEvents::shared().take().empty());
}

// Switching the screen back on fails for a moment: the notice says so with its symbol, its words and
// a close button, nothing more; nothing is retried unasked. The close button, pressed with the
// pointer, takes the notice away, and the user's next switch turns the screen on.
TEST_F(CaptureContentFilter, TheScreenNoticeSaysSoAndClosesAndTheNextSwitchTurnsTheScreenOn)
{
    ASSERT_TRUE(startRecording(manager, false));
    resolver.script = {resolution(Kind::transientFailure, QStringLiteral("window list unreadable")),
                       resolution(Kind::ok, {}, activeDisplay())};
    resolver.install(manager);
    QCoro::waitFor(manager.toggleScreen());
    EXPECT_FALSE(manager.isScreenActive());
    RecordingToastManager& toasts = RecordingToastManager::shared();
    ASSERT_TRUE(toasts.activeToast());
    EXPECT_EQ(toasts.activeToast()->message, QStringLiteral("Couldn't access the screen \u2014 try again"));
    EXPECT_EQ(toasts.activeToast()->icon, QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(toasts.activeToast()->tintColor, RecordingToastManager::ToastTint::warning);
    EXPECT_FALSE(toasts.autoDismissTimer().isActive()) << "the notice went by itself";
    ASSERT_TRUE(toasts.toastWindow());
    RecordingToast* face = toasts.toastWindow()->hostingView();
    // Its only control is the close button, at the end of the row.
    const QList<QAbstractButton*> controls = face->findChildren<QAbstractButton*>();
    ASSERT_EQ(controls.size(), 1);
    QAbstractButton* close = face->closeButton();
    ASSERT_EQ(controls.front(), close);
    EXPECT_TRUE(close->isVisible());
    EXPECT_EQ(close->geometry().right() + 1, face->width() - 12);
    processEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(resolver.calls, 1);
    EXPECT_FALSE(manager.isScreenActive());

    const QPoint inside = close->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, inside, close->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, inside, close->mapToGlobal(inside), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(close, &press);
    QApplication::sendEvent(close, &release);
    EXPECT_FALSE(toasts.activeToast()) << "the close button left the notice";
    ASSERT_TRUE(waitUntil([&] { return !toasts.toastWindow(); }, std::chrono::seconds(5)));
    processEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(resolver.calls, 1) << "closing the notice switched the screen";
    EXPECT_FALSE(manager.isScreenActive());

    QCoro::waitFor(manager.toggleScreen());
    ASSERT_TRUE(waitUntil([&] { return manager.isScreenActive() && manager.recordingCapture().stream(); },
                          std::chrono::seconds(10)));
    EXPECT_EQ(resolver.calls, 2);
}

// Switching on without the permission: said once, with whether it was ever held; the screen stays
// off and the next switch may try again.
TEST_F(CaptureContentFilter, APermissionFailureOnSwitchingOnKeepsTheScreenOff)
{
    ASSERT_TRUE(startRecording(manager, false));
    UserDefaults::standard().setBool("hasEverHeldScreenPermission", true);
    resolver.script = {resolution(Kind::permissionBroken)};
    resolver.install(manager);
    std::vector<bool> toggling;
    QObject::connect(&manager, &RecordingManager::isTogglingScreenChanged, &manager,
                     [&] { toggling.push_back(manager.isTogglingScreenNow()); });
    QCoro::waitFor(manager.toggleScreen());
    UserDefaults::standard().remove("hasEverHeldScreenPermission");
    EXPECT_FALSE(manager.isScreenActive());
    EXPECT_FALSE(manager.recordingCapture().stream());
    ASSERT_EQ(blocked.messages.size(), 1u);
    EXPECT_TRUE(blocked.messages[0].previouslyGranted);
    EXPECT_EQ(toggling, (std::vector<bool>{true, false})) << "the switch ends on its failure too";
    EXPECT_TRUE(manager.isRecording());
}

TEST_F(CaptureContentFilter, TwoTransientFailuresEndAsACaptureFailureReportedOnce)
{
    resolver.script = {resolution(Kind::transientFailure, QStringLiteral("first reason")),
                       resolution(Kind::transientFailure, QStringLiteral("second reason"))};
    resolver.install(manager);
    EXPECT_FALSE(startRecording(manager));
    EXPECT_TRUE(productionLogSays(QStringLiteral("start failed: Couldn't access the screen")));
    EXPECT_EQ(resolver.calls, 2);
    EXPECT_EQ(manager.lastStartFailure(), std::optional(RecordingStartFailure::screenCaptureFailed));
    ASSERT_EQ(captureFailed.messages.size(), 1u);
    EXPECT_EQ(captureFailed.messages[0].reason, QStringLiteral("second reason"));
    EXPECT_EQ(failureOnMessage, (std::vector{std::optional(RecordingStartFailure::screenCaptureFailed)}));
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
    EXPECT_FALSE(startRecording(manager));
    EXPECT_TRUE(productionLogSays(QStringLiteral("start failed: Screen Recording permission is missing or needs repair")));
    EXPECT_EQ(manager.lastStartFailure(), std::optional(RecordingStartFailure::screenPermissionBroken));
    ASSERT_EQ(blocked.messages.size(), 1u);
    EXPECT_FALSE(blocked.messages[0].previouslyGranted) << "the default was never written";
    EXPECT_EQ(failureOnMessage, (std::vector{std::optional(RecordingStartFailure::screenPermissionBroken)}));
    EXPECT_TRUE(captureFailed.messages.empty());
    EXPECT_TRUE(ReporterEvents::shared().take().empty());

    // On the first attempt: no retry; the user default says the permission was held before.
    UserDefaults::standard().setBool("hasEverHeldScreenPermission", true);
    resolver.script = {resolution(Kind::permissionBroken)};
    resolver.calls = 0;
    EXPECT_FALSE(startRecording(manager));
    EXPECT_EQ(resolver.calls, 1);
    ASSERT_EQ(blocked.messages.size(), 2u);
    EXPECT_TRUE(blocked.messages[1].previouslyGranted);
}

TEST_F(CaptureContentFilter, AFailedSetUpStoresNoContentAndCreatesNothing)
{
    resolver.script = {resolution(Kind::permissionBroken)};
    resolver.install(manager);
    EXPECT_FALSE(startRecording(manager));
    EXPECT_FALSE(manager.contentInfo());
    EXPECT_FALSE(manager.recordingCapture().stream());
    EXPECT_FALSE(manager.recordingCapture().streamOutput());
    EXPECT_FALSE(manager.recordingCapture().hasFeedWriters());
}

// The whole set-up on the virtual display, from the picker's selection to frames in the receiver.
TEST(CaptureSetUp, ADisplaySelectionBecomesARunningStreamWithItsCompositeAndMarker)
{
    ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay());
    RecordingManager manager;
    quickRecordingSettings(true);
    SettingsManager::shared().setIncludeAudio(true);
    QCoro::waitFor(manager.startRecording());
    SettingsManager::shared().setIncludeAudio(false);
    ASSERT_TRUE(manager.isRecording());
    const RecordingCapture& capture = manager.recordingCapture();

    ASSERT_TRUE(manager.contentInfo());
    EXPECT_EQ(manager.contentInfo()->type, RecordingContentType::display);
    EXPECT_EQ(manager.contentInfo()->bounds, QRect(0, 0, 1920, 1080)) << "the whole display, not an area";
    ASSERT_TRUE(capture.stream());
    ASSERT_TRUE(capture.streamOutput());
    EXPECT_EQ(manager.captureSize(), QSize(1920, 1080));
    EXPECT_EQ(manager.videoSize(), QSize(1280, 720));
    EXPECT_EQ(manager.feedSize(), QSize(1280, 720));
    EXPECT_EQ(capture.streamOutput()->videoWidth(), 1280);
    EXPECT_EQ(manager.recordingBounds(), QRectF(0, 0, 1920, 1080));
    EXPECT_FALSE(capture.stream()->configuration().showsCursor) << "the smooth cursor draws the cursor";
    EXPECT_TRUE(capture.stream()->configuration().capturesAudio);
    EXPECT_EQ(capture.stream()->configuration().width, 1920);

    // The interruption marker names the composite where the next launch finds it (the files are
    // made through the recordings folder held open).
    const QString markerPath
        = QDir(BundleInfo::applicationSupportDirectory()).filePath(RecordingInterruptionMarker::fileName);
    const auto marker = RecordingInterruptionMarker::decode(readFile(markerPath));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->compositePath, manager.currentOutputURL());
    ASSERT_TRUE(marker->compositePath);
    EXPECT_TRUE(QFileInfo(*marker->compositePath).isFile());
    EXPECT_FALSE(marker->compositePath->startsWith(QStringLiteral("/proc/"))) << marker->compositePath->toStdString();

    const std::shared_ptr<ScreenFrameReceiver> receiver = capture.screenFrameReceiver();
    ASSERT_TRUE(receiver);
    ASSERT_TRUE(waitUntil([&] { return receiver->latestPixelBuffer() != nullptr; }));
    EXPECT_EQ(receiver->latestPixelBuffer()->size(), QSize(1920, 1080));
    EXPECT_TRUE(capture.stream()->isCapturingSystemAudio());
    endRecording(manager);
}

TEST(CaptureSetUp, AnAreaSelectionCapturesItsRectangleOnly)
{
    ContentPickerManager::shared().setSelection(ScreenShareSelection::areaSelection(
        AreaSelection { ContentPickerManager::activeDisplayID(), QRectF(200, 100, 640, 360) }));
    // Another program's windows: the recording leaves out every window of this process.
    OtherProgramWindows windows;
    ASSERT_NE(windows.open(QRect(0, 0, 1920, 1080), 0x101010), 0u);
    ASSERT_NE(windows.open(QRect(200, 100, 640, 360), 0x30C050), 0u);
    RecordingManager manager;
    // The area is stored by the selection and again by the geometry, announced once.
    std::vector<std::optional<QRectF>> areasAnnounced;
    int captureSizesAnnounced = 0;
    QObject::connect(&manager, &RecordingManager::currentAreaCaptureRectChanged, &manager,
                     [&] { areasAnnounced.push_back(manager.currentAreaCaptureRect()); });
    QObject::connect(&manager, &RecordingManager::captureSizeChanged, &manager, [&] { ++captureSizesAnnounced; });
    ASSERT_TRUE(startRecording(manager));
    const RecordingCapture& capture = manager.recordingCapture();
    ASSERT_TRUE(manager.contentInfo());
    EXPECT_EQ(manager.contentInfo()->bounds, QRect(200, 100, 640, 360));
    EXPECT_EQ(manager.captureSize(), QSize(640, 360));
    EXPECT_EQ(areasAnnounced, (std::vector<std::optional<QRectF>>{QRectF(200, 100, 640, 360)}));
    EXPECT_EQ(captureSizesAnnounced, 1);
    ASSERT_TRUE(capture.stream());
    EXPECT_EQ(capture.stream()->configuration().sourceRect, std::optional(QRectF(200, 100, 640, 360)));
    EXPECT_FALSE(capture.stream()->configuration().capturesAudio);
    EXPECT_TRUE(capture.stream()->configuration().showsCursor) << "areas record the system cursor";
    EXPECT_FALSE(capture.stream()->isCapturingSystemAudio()) << "no audio output without system audio";

    const std::shared_ptr<ScreenFrameReceiver> receiver = capture.screenFrameReceiver();
    ASSERT_TRUE(waitUntil([&] {
        PixelBufferRef f = receiver->latestPixelBuffer();
        return f && (f->imageView().pixel(320, 180) & 0xFFFFFF) == 0x30C050u;
    }));
    EXPECT_EQ(receiver->latestPixelBuffer()->size(), QSize(640, 360));
    EXPECT_EQ(receiver->latestPixelBuffer()->imageView().pixel(2, 2) & 0xFFFFFF, 0x30C050u);
    endRecording(manager);
    ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay());
}

// An area switched off and on again records its rectangle again, not the whole display.
TEST(CaptureSetUp, AnAreaSwitchedOffAndOnAgainKeepsItsRectangle)
{
    ContentPickerManager::shared().setSelection(ScreenShareSelection::areaSelection(
        AreaSelection { ContentPickerManager::activeDisplayID(), QRectF(200, 100, 640, 360) }));
    RecordingManager manager;
    ASSERT_TRUE(startRecording(manager));
    const RecordingCapture& capture = manager.recordingCapture();
    QCoro::waitFor(manager.toggleScreen());
    ASSERT_FALSE(manager.isScreenActive());
    ASSERT_TRUE(waitUntil([&] { return !capture.stream(); }, std::chrono::seconds(5)));

    QCoro::waitFor(manager.toggleScreen());
    ASSERT_TRUE(manager.isScreenActive());
    ASSERT_TRUE(capture.stream());
    EXPECT_EQ(capture.stream()->configuration().sourceRect, std::optional(QRectF(200, 100, 640, 360)));
    EXPECT_EQ(capture.stream()->configuration().width, 640);
    ASSERT_TRUE(manager.contentInfo());
    EXPECT_EQ(manager.contentInfo()->bounds, QRect(200, 100, 640, 360));
    EXPECT_EQ(manager.recordingBounds(), QRectF(200, 100, 640, 360));
    endRecording(manager);
    ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay());
}

// The feeds made beside the composite X.mp4: X.screen.mp4 and, only with the screen on at the
// start, X.screen-alpha.mov. With system audio asked for, the mix waits for it only when a screen
// stream brings it.
TEST(CaptureFeeds, FeedFilesAreNamedAfterTheComposite)
{
    ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay());
    for (const bool screen : {true, false}) {
        SCOPED_TRACE(screen ? "screen on" : "screen off");
        RecordingManager manager;
        quickRecordingSettings(screen);
        SettingsManager::shared().setIncludeAudio(true);
        QCoro::waitFor(manager.startRecording());
        SettingsManager::shared().setIncludeAudio(false);
        ASSERT_TRUE(manager.isRecording());
        const RecordingCapture& capture = manager.recordingCapture();
        EXPECT_EQ(capture.streamOutput()->audioMix().expectsSystemAudioForMix(), screen);
        const QString composite = capture.streamOutput()->outputURL();
        ASSERT_TRUE(composite.endsWith(QStringLiteral(".mp4")));
        const QString base = composite.chopped(4);

        ASSERT_TRUE(capture.screenFeedWriter()) << "the screen feed is made either way";
        EXPECT_EQ(capture.screenFeedWriter()->outputPath(), base + QStringLiteral(".screen.mp4"));
        EXPECT_EQ(QFileInfo(capture.screenFeedWriter()->outputPath()).absolutePath(), QFileInfo(composite).absolutePath());
        EXPECT_EQ(capture.screenFeedWriter()->videoWidth(), manager.feedSize().width());
        if (screen) {
            ASSERT_TRUE(capture.screenAlphaFeedWriter());
            EXPECT_EQ(capture.screenAlphaFeedWriter()->outputPath(), base + QStringLiteral(".screen-alpha.mov"));
        } else {
            EXPECT_FALSE(capture.screenAlphaFeedWriter()) << "screen off at start: no alpha feed";
        }
        endRecording(manager);
    }
}

// A stream that stops by itself (its window closed): the recording goes on without the screen.
// The window tracker is told the window is still there, so the stream's end alone acts.
TEST(CaptureLostStream, AStreamThatEndsSwitchesTheRecordingToCameraOnlyOnce)
{
    auto window = std::make_unique<X11TestWindow>(QRect(400, 300, 480, 320), 0xC04040, /*overrideRedirect*/ false);
    const uint32_t windowID = window->id();
    RecordingManager manager;
    Posted<ScreenToggleDidChange> toggles;
    ContentFilter filter;
    filter.style = ContentFilter::Style::window;
    filter.windowID = windowID;
    filter.contentRect = QRect(400, 300, 480, 320);
    manager.selectionResolverForTesting = [&](std::function<void(ScreenFilterResolution)> done) {
        done(resolution(Kind::ok, {}, SelectedScreenContent{filter, std::nullopt}));
    };
    manager.windowListForTesting = [&] {
        OnScreenWindowInfo w;
        w.number = windowID;
        w.bounds = QRect(400, 300, 480, 320);
        w.layer = 0;
        return std::vector<OnScreenWindowInfo>{w};
    };
    ASSERT_TRUE(startRecording(manager));
    ASSERT_TRUE(manager.contentInfo());
    EXPECT_EQ(manager.contentInfo()->type, RecordingContentType::window);
    const std::shared_ptr<ScreenFrameReceiver> receiver = manager.recordingCapture().screenFrameReceiver();
    ASSERT_TRUE(waitUntil([&] { return receiver->latestPixelBuffer() != nullptr; }));
    EXPECT_TRUE(manager.isScreenActive());

    // The stream waits a while for a replacement of its window, then ends.
    window.reset();
    ASSERT_TRUE(waitUntil([&] { return !manager.isScreenActive(); }, CaptureStream::goneWindowGrace + std::chrono::seconds(10)));
    EXPECT_FALSE(manager.recordingCapture().stream());
    EXPECT_EQ(manager.recordingCapture().screenFrameReceiver(), receiver) << "the receiver stays";
    EXPECT_FALSE(receiver->latestPixelBuffer()) << "its last frame is gone";
    const TransitionAnimator after = manager.transitionAnimatorSnapshot();
    EXPECT_FALSE(after.isAnimating);
    EXPECT_FALSE(after.fromState);
    EXPECT_FALSE(after.toState);
    EXPECT_EQ(after.currentValues,
        RecordingManager::cameraOnlyLayout(manager.videoSize().width(), manager.videoSize().height()));
    processEvents(std::chrono::milliseconds(50));
    ASSERT_EQ(toggles.messages.size(), 1u);
    EXPECT_FALSE(toggles.messages[0].isScreenActive);
    EXPECT_TRUE(manager.isRecording()) << "the recording goes on";
    manager.windowListForTesting = nullptr;
    endRecording(manager);
}

TEST(CaptureLostStream, AStreamThatEndsAfterTheRecordingDoesNothing)
{
    auto window = std::make_unique<X11TestWindow>(QRect(400, 300, 480, 320), 0x4040C0, /*overrideRedirect*/ false);
    RecordingManager manager;
    Posted<ScreenToggleDidChange> toggles;
    ContentFilter filter;
    filter.style = ContentFilter::Style::window;
    filter.windowID = window->id();
    filter.contentRect = QRect(400, 300, 480, 320);
    manager.selectionResolverForTesting = [&](std::function<void(ScreenFilterResolution)> done) {
        done(resolution(Kind::ok, {}, SelectedScreenContent{filter, std::nullopt}));
    };
    ASSERT_TRUE(startRecording(manager));
    endRecording(manager);
    ASSERT_TRUE(manager.isScreenActive());
    window.reset();
    processEvents(std::chrono::milliseconds(200));
    EXPECT_TRUE(manager.isScreenActive());
    EXPECT_TRUE(toggles.messages.empty());
}

// Watchdogs: every message is logged, one reporter event per kind and recording.
TEST(CaptureWatchdogs, OneReporterEventPerKindAndRecording)
{
    ReporterEvents::shared().take();
    RecordingManager manager;
    std::vector<bool> blankFlags, stallFlags;
    QObject::connect(&manager, &RecordingManager::hasReportedContentUnavailableChanged, &manager,
                     [&] { blankFlags.push_back(manager.hasReportedContentUnavailable()); });
    QObject::connect(&manager, &RecordingManager::hasReportedEncoderStallChanged, &manager,
                     [&] { stallFlags.push_back(manager.hasReportedEncoderStall()); });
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

    // The next recording starts with fresh flags.
    ASSERT_TRUE(startRecording(manager, false));
    manager.handleScreenContentUnavailable(5, 5);
    manager.handleEncoderStall(5, 5, 10);
    events = ReporterEvents::shared().take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].extras.value("framesWritten", 0), 10);
    // Set once per recording, cleared by the start.
    EXPECT_EQ(blankFlags, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(stallFlags, (std::vector<bool>{true, false, true}));
    endRecording(manager);
}

// A restart in place (a recording of the screen) keeps the reports' flags: a blank screen or an
// encoder stall reported for the discarded recording is not reported again for the restarted one.
// The next start resets them.
TEST(CaptureWatchdogs, ARestartDoesNotReportAgain)
{
    ReporterEvents::shared().take();
    ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay());
    RecordingManager manager;
    ASSERT_TRUE(startRecording(manager));
    MessageCenter& center = MessageCenter::defaultCenter();
    center.post(ScreenContentUnavailable{30, 31});
    center.post(VideoEncoderStallDetected{45, 50, 1200});
    processEvents(std::chrono::milliseconds(50));
    ASSERT_EQ(ReporterEvents::shared().take().size(), 2u);

    QCoro::waitFor(manager.restartRecording());
    ASSERT_TRUE(manager.isRecording());
    center.post(ScreenContentUnavailable{5, 5});
    center.post(VideoEncoderStallDetected{5, 5, 10});
    processEvents(std::chrono::milliseconds(50));
    EXPECT_TRUE(ReporterEvents::shared().take().empty());
    endRecording(manager);

    ASSERT_TRUE(startRecording(manager, false));
    center.post(VideoEncoderStallDetected{7, 7, 20});
    processEvents(std::chrono::milliseconds(50));
    const std::vector<ReporterEvent> events = ReporterEvents::shared().take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].extras.value("framesWritten", 0), 20);
    endRecording(manager);
}

TEST(CaptureTermination, TheStreamIsStoppedOnlyWhileRecordingAndWaitedFor)
{
    ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay());
    RecordingManager manager;
    manager.stopCaptureForTermination();  // not recording: nothing to stop
    EXPECT_FALSE(manager.isRecording());

    ASSERT_TRUE(startRecording(manager));
    ScreenStream* stream = manager.recordingCapture().stream();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->isRunning());
    // A stream that stops is waited for: on a clock that stands still the limit never comes, so
    // however slow the machine, the stream has stopped when the call returns.
    manager.captureTerminationClockForTesting = [] { return StopProgressWatch::Clock::time_point{}; };
    manager.stopCaptureForTermination();
    EXPECT_FALSE(stream->isRunning());
    endRecording(manager);

    // Without a stream (the screen is off) it returns at once.
    ASSERT_TRUE(startRecording(manager, false));
    EXPECT_FALSE(manager.recordingCapture().stream());
    manager.stopCaptureForTermination();
    endRecording(manager);
}

// The bound on that wait, for a stream that never confirms its stop: given up at the first look
// once the clock reads the limit past the start, and not before.
TEST(CaptureTermination, AStopNeverConfirmedIsGivenUpOnceTheLimitPasses)
{
    std::counting_semaphore<> never(0);
    int looks = 0;
    const auto clock = [&looks] { return StopProgressWatch::Clock::time_point{} + looks++ * std::chrono::milliseconds(300); };
    EXPECT_FALSE(acquireWithin(never, std::chrono::seconds(1), clock, std::chrono::milliseconds(1)));
    EXPECT_EQ(looks, 5) << "the start, then 0.3, 0.6 and 0.9 s wait on; 1.2 s gives up";

    std::counting_semaphore<> confirmed(1);
    looks = 0;
    EXPECT_TRUE(acquireWithin(confirmed, std::chrono::seconds(1), clock, std::chrono::milliseconds(1)));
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
        {{RecordingError::screenCaptureUnavailable, QStringLiteral("The window list is unreadable.")},
         QStringLiteral("The window list is unreadable."), RecordingStartFailure::screenCaptureFailed},
        // The content was found; the stream itself failed: no capture failure to report.
        {{std::nullopt, QStringLiteral("X server refused")}, QStringLiteral("X server refused"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_EQ(c.error.startFailure(), c.failure);
    }
}

}  // namespace
}  // namespace orvel
