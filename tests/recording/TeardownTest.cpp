// The capture teardown, the failed-start teardown and the smooth-cursor degradation of
// RecordingManager, on a controller populated with real capture objects.

#include "RecordingManagerTestAccess.h"
#include "TestSupport.h"

#include "audio/AudioDeviceManager.h"
#include "audio/AudioFeedWriter.h"
#include "audio/CameraFeedWriter.h"
#include "audio/FrameClock.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicrophoneLevelTracker.h"
#include "audio/ScreenAlphaFeedWriter.h"
#include "audio/ScreenFeedWriter.h"
#include "camera/CameraVideoCapture.h"
#include "capture/RecordingInterruptionMarker.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "cursor/CursorTrackRecorder.h"
#include "cursor/RecordingEventLog.h"
#include "platform/capture/ScreenCaptureStream.h"
#include "platform/media/MediaTime.h"
#include "render/ZoomTriggerTracker.h"
#include "stage/StageBackgroundRenderer.h"

#include <QDir>
#include <QFile>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace orvel;
using namespace orvel::test;

namespace {

QString freshDir(const QString& name)
{
    const QString dir = QDir(scratchDir()).filePath(QStringLiteral("teardown/") + name);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// A settings observation: a connection that counts the probe's name changes.
struct SettingsProbe {
    QObject object;
    int calls = 0;
    QMetaObject::Connection connect()
    {
        return QObject::connect(&object, &QObject::objectNameChanged, [this] { ++calls; });
    }
    void poke() { object.setObjectName(object.objectName() + QStringLiteral("x")); }
};

// Everything a recording's capture holds besides the stream: a running frame clock, a cursor
// track recorder, a receiver with its stream-end hand-off, the stage renderer, the transition
// start, the overlay snapshot, the event log, the settings observations and the trackers.
struct CaptureRig {
    RecordingManager manager;
    RecordingManagerTestAccess access{manager};
    SettingsProbe probe;
    std::atomic<int> ticks{0};
    std::shared_ptr<FrameClock> clock = std::make_shared<FrameClock>(60);
    std::shared_ptr<ScreenFrameReceiver> receiver = std::make_shared<ScreenFrameReceiver>();

    CaptureRig()
    {
        clock->onTick = [this](double) { ++ticks; };
        clock->setRecordingStartTime(hostTimeSeconds());
        clock->start();
        access.owner().setFrameClock(clock);
        access.owner().setCursorTrackRecorder(std::make_shared<CursorTrackRecorder>());
        receiver->onStreamDidStop = [](CaptureStream::Error) {};
        access.owner().setScreenFrameReceiver(receiver);
        access.gradientRenderer() = std::make_shared<StageBackgroundRenderer>(StageBackground::solid("#000000"), 64, 36);
        access.setTransition(TransitionAnimator{}, 12.0);
        access.setOverlaySettingsSnapshot(CameraOverlaySettings{});
        access.owner().setEventLog(std::make_unique<RecordingEventLog>(1920, 1080));
        access.overlaySettingsTask().push_back(probe.connect());
        access.cursorEffectsSettingsTask().push_back(probe.connect());
        access.drawingAnnotationsSettingsTask().push_back(probe.connect());
        access.audioSettingsTask().push_back(probe.connect());
        access.audioSettingsTask().push_back(probe.connect());
        access.micDeviceChangedToken()
            = MessageObservation(MessageCenter::defaultCenter().observe<MicDeviceChanged>([](const MicDeviceChanged&) {}));
        access.setIsScreenActive(false);
        MicrophoneLevelTracker::shared().startTracking();
        MicrophoneLevelTracker::shared().startSilenceMonitoring();
        AudioDeviceManager::shared().takeSnapshot(QStringLiteral("mic-uid"), QStringLiteral("camera-uid"));
        CameraVideoCapture::shared().configureForRecording(nullptr);
    }

    ~CaptureRig()
    {
        CameraVideoCapture::shared().endRecordingMode();
        MicrophoneLevelTracker::shared().stopTracking();
        MicrophoneLevelTracker::shared().stopSilenceMonitoring();
        AudioDeviceManager::shared().clearSnapshot();
        clock->stop();
    }
};

// Whether a stream that was never started reports an error when asked to stop (the capture
// service's "not running"): the way these tests make a stream's stop fail.
bool stopOfUnstartedStreamFails()
{
    ScreenCaptureStream probe(ContentFilter{}, ScreenCaptureConfiguration{});
    return probe.stopCapture().has_value();
}

}  // namespace

TEST(Teardown, TearDownWithoutAStreamReleasesEveryCaptureSourceAndKeepsTheWriters)
{
    CaptureRig rig;
    ASSERT_TRUE(waitUntil([&] { return rig.ticks.load() > 0; }));
    // The stop chain's objects: they must survive the teardown.
    const QString dir = freshDir(QStringLiteral("full"));
    auto output = std::make_shared<StreamOutput>(64, 36, VideoBitRate{1'000'000, 2'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    auto screenFeed = std::make_shared<ScreenFeedWriter>(dir + QStringLiteral("/t.screen.mp4"), 64, 36, 1'000'000, false);
    auto micWriter = std::make_shared<MicAudioWriter>();
    rig.access.owner().setStreamOutput(output);
    rig.access.setFeed<&RecordingCapture::FeedWriters::screen>(screenFeed);
    rig.access.micAudioWriter() = micWriter;
    ASSERT_TRUE(rig.manager.eventLogForTesting());
    ASSERT_TRUE(MicrophoneLevelTracker::shared().isActive());
    ASSERT_TRUE(AudioDeviceManager::shared().hasActiveSnapshot());
    ASSERT_TRUE(CameraVideoCapture::shared().isRecordingMode());

    // A screen-less recording: no stream, so the teardown completes without waiting.
    const std::optional<QString> result = QCoro::waitFor(rig.access.tearDownCapture());
    EXPECT_FALSE(result.has_value()) << result.value_or(QString()).toStdString();

    // Frame clock stopped and dropped: no tick after the teardown.
    EXPECT_FALSE(rig.access.owner().frameClock());
    EXPECT_FALSE(rig.clock->isRunning());
    const int ticksAfter = rig.ticks.load();
    processEvents(std::chrono::milliseconds(60));
    EXPECT_EQ(rig.ticks.load(), ticksAfter);

    EXPECT_FALSE(rig.access.owner().cursorTrackRecorder());
    EXPECT_FALSE(rig.access.owner().screenFrameReceiver());
    EXPECT_FALSE(rig.receiver->onStreamDidStop);  // the stream's end is no longer reported
    EXPECT_FALSE(rig.access.gradientRenderer());
    EXPECT_FALSE(rig.access.transitionStartTime());
    EXPECT_FALSE(rig.access.overlaySettingsSnapshot());
    EXPECT_FALSE(rig.access.micDeviceChangedToken().isActive());
    EXPECT_FALSE(rig.access.microphone());

    // Settings observations ended.
    EXPECT_TRUE(rig.access.overlaySettingsTask().empty());
    EXPECT_TRUE(rig.access.cursorEffectsSettingsTask().empty());
    EXPECT_TRUE(rig.access.drawingAnnotationsSettingsTask().empty());
    EXPECT_TRUE(rig.access.audioSettingsTask().empty());
    rig.probe.poke();
    EXPECT_EQ(rig.probe.calls, 0);

    // Trackers and the shared services.
    EXPECT_FALSE(ZoomTriggerTracker::shared().isTracking());
    EXPECT_TRUE(ZoomTriggerTracker::shared().drainTriggers().empty());
    EXPECT_FALSE(MicrophoneLevelTracker::shared().isActive());
    EXPECT_FALSE(MicrophoneLevelTracker::shared().isSilenceMonitoringEnabled());
    EXPECT_FALSE(AudioDeviceManager::shared().hasActiveSnapshot());
    EXPECT_FALSE(AudioDeviceManager::shared().snapshotMicDeviceUID());
    EXPECT_FALSE(AudioDeviceManager::shared().snapshotCameraDeviceUID());
    EXPECT_FALSE(CameraVideoCapture::shared().isRecordingMode());

    // The values for the next recording.
    EXPECT_TRUE(rig.manager.isScreenActive());
    EXPECT_FALSE(rig.manager.eventLogForTesting());

    // The stop chain finishes these after the teardown.
    EXPECT_EQ(rig.access.owner().streamOutput(), output);
    EXPECT_EQ(rig.access.owner().screenFeedWriter(), screenFeed);
    EXPECT_EQ(rig.access.micAudioWriter(), micWriter);
}

TEST(Teardown, TearDownStopsARunningStreamBeforeEndingCameraModeAndTheEventLog)
{
    CaptureRig rig;
    ContentFilter filter;
    filter.style = ContentFilter::Style::display;
    filter.contentRect = QRect(0, 0, 320, 240);
    ScreenCaptureConfiguration configuration;
    configuration.width = 320;
    configuration.height = 240;
    auto stream = std::make_unique<ScreenCaptureStream>(filter, configuration);
    std::atomic<int> frames{0};
    stream->onScreenFrame = [&](const CapturedFrame&) { ++frames; };
    ASSERT_FALSE(stream->addStreamOutput(ScreenCaptureStream::OutputType::screen));
    const std::optional<QString> started = stream->startCapture();
    ASSERT_FALSE(started) << started->toStdString();
    ASSERT_TRUE(waitUntil([&] { return frames.load() > 0; }));
    rig.access.owner().setStream(std::move(stream));

    const std::optional<QString> result = QCoro::waitFor(rig.access.tearDownCapture());
    EXPECT_FALSE(result.has_value()) << result.value_or(QString()).toStdString();
    EXPECT_FALSE(rig.access.owner().stream());
    const int framesAfter = frames.load();
    processEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(frames.load(), framesAfter);  // no frame once the stop completed
    EXPECT_FALSE(CameraVideoCapture::shared().isRecordingMode());
    EXPECT_TRUE(rig.manager.isScreenActive());
    EXPECT_FALSE(rig.manager.eventLogForTesting());
}

TEST(Teardown, AStreamStopErrorEndsTheTeardownAndLeavesStreamCameraScreenAndEventLog)
{
    if (!stopOfUnstartedStreamFails())
        GTEST_SKIP() << "the capture stream reports no error for a stop it cannot make";
    CaptureRig rig;
    rig.access.owner().setStream(std::make_unique<ScreenCaptureStream>(ContentFilter{}, ScreenCaptureConfiguration{}));
    ScreenStream* stream = rig.access.owner().stream();

    const std::optional<QString> result = QCoro::waitFor(rig.access.tearDownCapture());
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->isEmpty());

    // Steps up to the stream stop ran...
    EXPECT_FALSE(rig.access.owner().frameClock());
    EXPECT_FALSE(rig.access.owner().cursorTrackRecorder());
    EXPECT_FALSE(rig.access.owner().screenFrameReceiver());
    EXPECT_FALSE(rig.access.gradientRenderer());
    EXPECT_FALSE(rig.access.overlaySettingsSnapshot());
    // ...and those after it did not.
    EXPECT_EQ(rig.access.owner().stream(), stream);
    EXPECT_TRUE(CameraVideoCapture::shared().isRecordingMode());
    EXPECT_FALSE(rig.manager.isScreenActive());
    EXPECT_TRUE(rig.manager.eventLogForTesting());
}

TEST(Teardown, AFailedStartReleasesEverythingRemovesTheMarkerAndAnnouncesACancelledStop)
{
    const QString dir = freshDir(QStringLiteral("failed-start"));
    RecordingManager manager;
    RecordingManagerTestAccess access(manager);
    SettingsProbe probe;
    for (auto* task : {&access.overlaySettingsTask(), &access.cursorEffectsSettingsTask(),
                       &access.drawingAnnotationsSettingsTask(), &access.audioSettingsTask()})
        task->push_back(probe.connect());

    const QString micPath = dir + QStringLiteral("/f.mic.m4a");
    const QString systemPath = dir + QStringLiteral("/f.system.m4a");
    auto micFeed = std::make_shared<AudioFeedWriter>(micPath, 1, 64000);
    auto systemFeed = std::make_shared<AudioFeedWriter>(systemPath, 2, 128000);
    micFeed->writingQueue().sync([&] { micFeed->startSession(MediaTime::zero()); });
    systemFeed->writingQueue().sync([&] { systemFeed->startSession(MediaTime::zero()); });
    access.setFeed<&RecordingCapture::FeedWriters::mic>(micFeed);
    access.setFeed<&RecordingCapture::FeedWriters::systemAudio>(systemFeed);
    access.owner().setStreamOutput(std::make_shared<StreamOutput>(64, 36, VideoBitRate{1'000'000, 2'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4"))));
    access.micAudioWriter() = std::make_shared<MicAudioWriter>();
    access.setFeed<&RecordingCapture::FeedWriters::screen>(std::make_shared<ScreenFeedWriter>(dir + QStringLiteral("/f.screen.mp4"), 64, 36, 1'000'000, false));
    access.setFeed<&RecordingCapture::FeedWriters::screenAlpha>(std::make_shared<ScreenAlphaFeedWriter>(dir + QStringLiteral("/f.screen-alpha.mov"), 64, 36, 1'000'000));
    access.setFeed<&RecordingCapture::FeedWriters::camera>(std::make_shared<CameraFeedWriter>(dir + QStringLiteral("/f.camera.mp4"), 5'000'000, false, false));
    access.owner().setFrameClock(std::make_shared<FrameClock>(30));
    access.owner().setStream(std::make_unique<ScreenCaptureStream>(ContentFilter{}, ScreenCaptureConfiguration{}));
    access.gradientRenderer() = std::make_shared<StageBackgroundRenderer>(StageBackground::solid("#000000"), 64, 36);
    access.owner().setScreenFrameReceiver(std::make_shared<ScreenFrameReceiver>());
    access.owner().setEventLog(std::make_unique<RecordingEventLog>(64, 36));
    access.micDeviceChangedToken()
        = MessageObservation(MessageCenter::defaultCenter().observe<MicDeviceChanged>([](const MicDeviceChanged&) {}));
    // Not the failed start's to touch.
    auto recorder = std::make_shared<CursorTrackRecorder>();
    access.owner().setCursorTrackRecorder(recorder);
    CameraVideoCapture::shared().configureForRecording(nullptr);
    MicrophoneLevelTracker::shared().startTracking();
    AudioDeviceManager::shared().takeSnapshot(QStringLiteral("mic-uid"), std::nullopt);

    const QString supportDir = BundleInfo::applicationSupportDirectory();
    ASSERT_TRUE(RecordingInterruptionMarker::write(access.owner().streamOutput()->outputURL(), supportDir));
    const QString markerPath = QDir(supportDir).filePath(QString::fromLatin1(RecordingInterruptionMarker::fileName));
    ASSERT_TRUE(QFile::exists(markerPath));

    std::vector<RecordingDidStop> stops;
    MessageObservation observation(
        MessageCenter::defaultCenter().observe<RecordingDidStop>([&](const RecordingDidStop& m) { stops.push_back(m); }));

    access.tearDownAfterFailedStart();
    waitUntil([&] { return !stops.empty(); }, std::chrono::seconds(2));

    ASSERT_EQ(stops.size(), 1u);
    EXPECT_FALSE(stops[0].outputURL);
    EXPECT_TRUE(stops[0].wasCancelled);
    EXPECT_FALSE(QFile::exists(markerPath));

    EXPECT_TRUE(access.overlaySettingsTask().empty());
    EXPECT_TRUE(access.cursorEffectsSettingsTask().empty());
    EXPECT_TRUE(access.drawingAnnotationsSettingsTask().empty());
    EXPECT_TRUE(access.audioSettingsTask().empty());
    probe.poke();
    EXPECT_EQ(probe.calls, 0);

    EXPECT_FALSE(access.owner().streamOutput());
    EXPECT_FALSE(access.micAudioWriter());
    EXPECT_FALSE(access.owner().micFeedWriter());
    EXPECT_FALSE(access.owner().systemAudioFeedWriter());
    EXPECT_FALSE(access.owner().screenFeedWriter());
    EXPECT_FALSE(access.owner().screenAlphaFeedWriter());
    EXPECT_FALSE(access.owner().cameraFeedWriter());
    EXPECT_FALSE(access.owner().frameClock());
    EXPECT_FALSE(access.owner().stream());
    EXPECT_FALSE(access.gradientRenderer());
    EXPECT_FALSE(access.owner().screenFrameReceiver());
    EXPECT_FALSE(manager.eventLogForTesting());
    EXPECT_FALSE(access.micDeviceChangedToken().isActive());
    // The audio feeds were cancelled: their partial files are gone.
    EXPECT_FALSE(QFile::exists(micPath));
    EXPECT_FALSE(QFile::exists(systemPath));

    EXPECT_FALSE(MicrophoneLevelTracker::shared().isActive());
    EXPECT_FALSE(AudioDeviceManager::shared().hasActiveSnapshot());
    EXPECT_FALSE(ZoomTriggerTracker::shared().isTracking());
    EXPECT_EQ(access.owner().cursorTrackRecorder(), recorder);
    EXPECT_TRUE(CameraVideoCapture::shared().isRecordingMode());
    CameraVideoCapture::shared().endRecordingMode();
}

namespace {

struct DegradeRig {
    RecordingManager manager;
    RecordingManagerTestAccess access{manager};

    DegradeRig()
    {
        access.currentCursorCaptureMode() = CursorCaptureMode::display(1);
        access.cursorSegmentAccumulator().openAtStart();
        ScreenCaptureConfiguration configuration;
        configuration.width = 640;
        configuration.height = 360;
        configuration.showsCursor = false;  // the smooth cursor draws its own
        access.owner().setStream(std::make_unique<ScreenCaptureStream>(ContentFilter{}, configuration));
    }
    bool showsCursor() { return access.owner().stream()->configuration().showsCursor; }
};

}  // namespace

TEST(Teardown, DegradingClosesTheSegmentOnceAndShowsTheSystemCursorAgain)
{
    DegradeRig rig;
    rig.access.degradeSmoothCursor(CursorDegradeDecision::Reason::samplerStarvation, 2.5);
    EXPECT_TRUE(rig.access.cursorPolishDegraded());
    const CursorSegmentAccumulator& segments = rig.access.cursorSegmentAccumulator();
    ASSERT_EQ(segments.collected.size(), 1u);
    EXPECT_EQ(segments.collected[0], (CursorFreeSegment{0, 2.5}));
    EXPECT_FALSE(segments.openStart);
    EXPECT_TRUE(segments.closedForDegrade);
    EXPECT_TRUE(rig.showsCursor());
    EXPECT_EQ(rig.access.owner().stream()->configuration().width, 640);

    // A recording degrades at most once.
    rig.access.cursorSegmentAccumulator().openStart = 3.0;
    rig.access.degradeSmoothCursor(CursorDegradeDecision::Reason::ringOverflow, 4.0);
    EXPECT_EQ(rig.access.cursorSegmentAccumulator().collected.size(), 1u);
    EXPECT_EQ(rig.access.cursorSegmentAccumulator().openStart, std::optional<double>(3.0));
}

TEST(Teardown, DegradingWithoutATimeClosesAtZeroAndWithoutASmoothCursorDoesNothing)
{
    DegradeRig rig;
    rig.access.degradeSmoothCursor(CursorDegradeDecision::Reason::solverStarvation, std::nullopt);
    EXPECT_TRUE(rig.access.cursorPolishDegraded());
    EXPECT_TRUE(rig.access.cursorSegmentAccumulator().collected.empty());
    EXPECT_TRUE(rig.access.cursorSegmentAccumulator().closedForDegrade);
    EXPECT_FALSE(rig.access.cursorSegmentAccumulator().openStart);

    DegradeRig plain;
    plain.access.currentCursorCaptureMode().reset();
    plain.access.degradeSmoothCursor(CursorDegradeDecision::Reason::bufferUnavailable, 1.0);
    EXPECT_FALSE(plain.access.cursorPolishDegraded());
    EXPECT_EQ(plain.access.cursorSegmentAccumulator().openStart, std::optional<double>(0.0));
    EXPECT_FALSE(plain.access.cursorSegmentAccumulator().closedForDegrade);
    EXPECT_FALSE(plain.showsCursor());
}

TEST(Teardown, DegradingLeavesTheStreamAloneForOtherReasonsWhileStoppingOrWithTheScreenOff)
{
    for (auto reason : {CursorDegradeDecision::Reason::screenDisabled, CursorDegradeDecision::Reason::fullscreenEntered,
                        CursorDegradeDecision::Reason::filterSwapped}) {
        DegradeRig rig;
        rig.access.degradeSmoothCursor(reason, 1.0);
        EXPECT_TRUE(rig.access.cursorPolishDegraded());
        EXPECT_EQ(rig.access.cursorSegmentAccumulator().collected.size(), 1u);
        EXPECT_FALSE(rig.showsCursor()) << CursorDegradeDecision::rawValue(reason);
    }
    {
        DegradeRig stopping;
        stopping.access.setIsRecordingStopping(true);
        stopping.access.degradeSmoothCursor(CursorDegradeDecision::Reason::letterboxActivated, 1.0);
        EXPECT_TRUE(stopping.access.cursorPolishDegraded());
        EXPECT_FALSE(stopping.showsCursor());
    }
    {
        DegradeRig screenOff;
        screenOff.access.setIsScreenActive(false);
        screenOff.access.degradeSmoothCursor(CursorDegradeDecision::Reason::letterboxActivated, 1.0);
        EXPECT_TRUE(screenOff.access.cursorPolishDegraded());
        EXPECT_FALSE(screenOff.showsCursor());
    }
}
