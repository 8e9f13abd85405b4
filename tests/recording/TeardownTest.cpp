// The capture teardown and the failed-start teardown, on real recordings and on a recording's
// capture objects.

#include "MediaProbe.h"
#include "RecordingTestSupport.h"
#include "SyntheticCamera.h"
#include "TestSupport.h"

#include "audio/AudioDeviceManager.h"
#include "audio/AudioFeedWriter.h"
#include "feeds/CameraFeedWriter.h"
#include "capture/FrameClock.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicrophoneLevelTracker.h"
#include "feeds/ScreenAlphaFeedWriter.h"
#include "feeds/ScreenFeedWriter.h"
#include "camera/CameraVideoCapture.h"
#include "capture/ContentPickerManager.h"
#include "capture/RecordingInterruptionMarker.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "cursor/CursorTrackRecorder.h"
#include "core/SettingsManager.h"
#include "cursor/RecordingEventLog.h"
#include "library/RecordingsManager.h"
#include "library/StorageManager.h"
#include "platform/capture/ScreenCaptureStream.h"
#include "platform/media/MediaTime.h"
#include "recording/RecordingManager.h"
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

QStringList recordingFiles()
{
    return QDir(StorageManager::shared().recordingsDirectory()).entryList(QDir::Files, QDir::Name);
}

void removeRecordings()
{
    QDir dir(StorageManager::shared().recordingsDirectory());
    for (const QString& name : dir.entryList(QDir::Files))
        dir.remove(name);
}

// The writers, clock, stream, receiver and event log of a recording's capture are gone.
void expectCaptureReleased(const RecordingCapture& capture)
{
    EXPECT_FALSE(capture.streamOutput());
    EXPECT_FALSE(capture.hasFeedWriters());
    EXPECT_FALSE(capture.frameClock());
    EXPECT_FALSE(capture.stream());
    EXPECT_FALSE(capture.screenFrameReceiver());
    EXPECT_FALSE(capture.eventLog());
}

// A recording's shared services: all ended between recordings.
void expectSharedServicesEnded()
{
    EXPECT_FALSE(ZoomTriggerTracker::shared().isTracking());
    EXPECT_FALSE(MicrophoneLevelTracker::shared().isActive());
    EXPECT_FALSE(MicrophoneLevelTracker::shared().isSilenceMonitoringEnabled());
    EXPECT_FALSE(AudioDeviceManager::shared().snapshotMicDeviceUID());
    EXPECT_FALSE(AudioDeviceManager::shared().snapshotCameraDeviceUID());
}

// A recording with the microphone and a lavfi test camera, the screen on or off.
struct RecordingRig {
    SettingsManager& settings = SettingsManager::shared();
    ScopedSyntheticCamera testCamera{QStringLiteral("cam-teardown"), QStringLiteral("Teardown camera"),
                                 QStringLiteral("testsrc2=size=320x240:rate=30,realtime"),
                                 ScopedSyntheticCamera::DeviceList::refreshed};
    RecordingManager manager;

    explicit RecordingRig(bool screen)
    {
        quickRecordingSettings(screen);
        settings.setIncludeMicrophone(true);
        settings.setCameraOverlayEnabled(true);
        settings.setSelectedCameraID(QStringLiteral("cam-teardown"));
        ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay());
        removeRecordings();
    }
    ~RecordingRig()
    {
        if (manager.isRecording())
            QCoro::waitFor(manager.cancelRecording());
        CameraVideoCapture::shared().stopCapture();
        quickRecordingSettings(false);
        settings.setSelectedCameraID(std::nullopt);
        RecordingInterruptionMarker::clear(BundleInfo::applicationSupportDirectory());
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

TEST(Teardown, AStopReleasesEveryCaptureSourceAndEndsTheFollowingAfterTheWritersFinish)
{
    RecordingRig rig(false);
    QCoro::waitFor(rig.manager.startRecording());
    ASSERT_TRUE(rig.manager.isRecording());
    const RecordingCapture& capture = rig.manager.recordingCapture();
    const std::shared_ptr<FrameClock> clock = capture.frameClock();
    ASSERT_TRUE(clock);
    ASSERT_TRUE(waitUntil([&] { return capture.frameClockTime() >= 0.5; }, std::chrono::seconds(30)));
    // Some sound in the microphone feed: one that received none is not kept.
    ASSERT_TRUE(waitUntil([&] { return capture.micFeedWriter() && capture.micFeedWriter()->hasSamples(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(capture.eventLog());
    ASSERT_TRUE(rig.manager.cameraBubbleVisibility().settings());
    ASSERT_TRUE(MicrophoneLevelTracker::shared().isActive());
    ASSERT_TRUE(AudioDeviceManager::shared().snapshotMicDeviceUID()) << "the recording's microphone is watched";
    ASSERT_TRUE(CameraVideoCapture::shared().isRecordingMode());
    EXPECT_FALSE(rig.manager.isScreenActive());
    const QString composite = rig.manager.currentOutputURL().value_or(QString());

    QCoro::waitFor(rig.manager.stopRecording());
    ASSERT_FALSE(rig.manager.isRecording());

    // Frame clock stopped and dropped: no tick after the teardown.
    EXPECT_FALSE(capture.frameClock());
    EXPECT_FALSE(clock->isRunning());
    EXPECT_FALSE(capture.cursorTrackRecorder());
    EXPECT_FALSE(capture.screenFrameReceiver());
    EXPECT_FALSE(capture.eventLog());
    EXPECT_FALSE(rig.manager.cameraBubbleVisibility().settings());
    EXPECT_FALSE(CameraVideoCapture::shared().isRecordingMode());
    expectSharedServicesEnded();

    // The settings observations ended: changes no longer reach anything.
    rig.settings.setOverlayVisible(false);
    rig.settings.setOverlayVisible(true);
    rig.settings.setMicrophoneMuted(true);
    rig.settings.setMicrophoneMuted(false);
    processEvents(std::chrono::milliseconds(50));
    EXPECT_FALSE(rig.manager.cameraBubbleVisibility().settings());
    EXPECT_FALSE(MicrophoneLevelTracker::shared().isSilenceMonitoringEnabled());

    // The value for the next recording.
    EXPECT_TRUE(rig.manager.isScreenActive());

    // The writers outlived the teardown: the stop chain finished their files.
    EXPECT_GT(decodableVideoFrames(composite), 0);
    EXPECT_TRUE(QFile::exists(RecordingsManager::companionFileURL(composite, QStringLiteral("mic.m4a"))));
    EXPECT_TRUE(QFile::exists(RecordingsManager::companionFileURL(composite, QStringLiteral("camera.mp4"))));
}

TEST(Teardown, AStopEndsTheScreenStreamBeforeCameraModeAndTheEventLog)
{
    RecordingRig rig(true);
    std::vector<bool> recorderAnnounced;  // whether there was one at each announcement
    QObject::connect(&rig.manager, &RecordingManager::cursorTrackRecorderChanged, &rig.manager,
                     [&] { recorderAnnounced.push_back(rig.manager.recordingCapture().cursorTrackRecorder() != nullptr); });
    std::vector<bool> glyphsAnnounced;  // whether there was an arrow at each announcement
    int rippleScalesAnnounced = 0;
    QObject::connect(&rig.manager, &RecordingManager::currentCursorGlyphChanged, &rig.manager,
                     [&] { glyphsAnnounced.push_back(rig.manager.currentCursorGlyph().has_value()); });
    QObject::connect(&rig.manager, &RecordingManager::currentCursorRippleScaleChanged, &rig.manager,
                     [&] { ++rippleScalesAnnounced; });
    QCoro::waitFor(rig.manager.startRecording());
    ASSERT_TRUE(rig.manager.isRecording());
    const RecordingCapture& capture = rig.manager.recordingCapture();
    ASSERT_TRUE(capture.stream());
    ASSERT_TRUE(capture.cursorTrackRecorder()) << "the smooth cursor's track";
    ASSERT_TRUE(rig.manager.currentCursorGlyph());
    // Every assignment is announced, also of none: the start's reset, the geometry's reset, the
    // captured arrow.
    EXPECT_EQ(glyphsAnnounced, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(rippleScalesAnnounced, rig.manager.currentCursorRippleScale() ? 1 : 0);
    const std::shared_ptr<ScreenFrameReceiver> receiver = capture.screenFrameReceiver();
    ASSERT_TRUE(waitUntil([&] { return receiver->latestPixelBuffer() != nullptr; }));
    ASSERT_TRUE(receiver->onStreamDidStop);

    QCoro::waitFor(rig.manager.stopRecording());
    EXPECT_FALSE(capture.stream());
    EXPECT_FALSE(capture.cursorTrackRecorder());
    EXPECT_EQ(recorderAnnounced, (std::vector<bool>{true, false}));
    EXPECT_FALSE(receiver->onStreamDidStop) << "the stream's end is no longer reported";
    EXPECT_FALSE(CameraVideoCapture::shared().isRecordingMode());
    EXPECT_TRUE(rig.manager.isScreenActive());
    EXPECT_FALSE(capture.eventLog());
    expectSharedServicesEnded();
}

TEST(Teardown, AStreamStopErrorEndsTheTeardownAndLeavesTheStreamAndTheEventLog)
{
    if (!stopOfUnstartedStreamFails())
        GTEST_SKIP() << "the capture stream reports no error for a stop it cannot make";
    RecordingCapture capture;
    auto clock = std::make_shared<FrameClock>(60);
    clock->setRecordingStartTime(hostTimeSeconds());
    clock->start();
    capture.setFrameClock(clock);
    capture.setCursorTrackRecorder(std::make_shared<CursorTrackRecorder>());
    capture.setScreenFrameReceiver(std::make_shared<ScreenFrameReceiver>());
    capture.setEventLog(std::make_unique<RecordingEventLog>(1920, 1080));
    capture.setStream(std::make_unique<ScreenCaptureStream>(ContentFilter{}, ScreenCaptureConfiguration{}));
    ScreenStream* stream = capture.stream();

    // What the tick read is let go between the receiver's release and the stream's stop, so a
    // stop that fails has still let it go.
    int handOvers = 0;
    bool receiverGoneFirst = false;
    const std::optional<QString> result = QCoro::waitFor(capture.tearDown([&] {
        ++handOvers;
        receiverGoneFirst = !capture.screenFrameReceiver() && !clock->isRunning();
    }));
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->isEmpty());
    EXPECT_EQ(handOvers, 1);
    EXPECT_TRUE(receiverGoneFirst);

    // Steps up to the stream stop ran...
    EXPECT_FALSE(capture.frameClock());
    EXPECT_FALSE(clock->isRunning());
    EXPECT_FALSE(capture.cursorTrackRecorder());
    EXPECT_FALSE(capture.screenFrameReceiver());
    // ...and those after it did not.
    EXPECT_EQ(capture.stream(), stream);
    EXPECT_TRUE(capture.eventLog());
}

// A start that fails (here: the screen permission) announces a cancelled stop and leaves nothing.
TEST(Teardown, AFailedStartAnnouncesACancelledStopAndLeavesNothing)
{
    RecordingRig rig(true);
    rig.manager.selectionResolverForTesting = [](std::function<void(ScreenFilterResolution)> done) {
        ScreenFilterResolution r;
        r.kind = ScreenFilterResolution::Kind::permissionBroken;
        done(r);
    };
    std::vector<RecordingDidStop> stops;
    MessageObservation observation(
        MessageCenter::defaultCenter().observe<RecordingDidStop>([&](const RecordingDidStop& m) { stops.push_back(m); }));

    QCoro::waitFor(rig.manager.startRecording());
    ASSERT_FALSE(rig.manager.isRecording());
    ASSERT_TRUE(waitUntil([&] { return !stops.empty(); }, std::chrono::seconds(2)));
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_FALSE(stops[0].outputURL);
    EXPECT_TRUE(stops[0].wasCancelled);
    const QString markerPath = QDir(BundleInfo::applicationSupportDirectory())
                                   .filePath(QString::fromLatin1(RecordingInterruptionMarker::fileName));
    EXPECT_FALSE(QFile::exists(markerPath));
    EXPECT_TRUE(recordingFiles().isEmpty()) << recordingFiles().join(QLatin1Char(' ')).toStdString();

    const RecordingCapture& capture = rig.manager.recordingCapture();
    expectCaptureReleased(capture);
    expectSharedServicesEnded();
}

// What a failed start releases of a recording's capture objects: every writer and its files (the
// audio feeds cancelled), the clock, the stream, the receiver and the event log; not the cursor
// track recorder.
TEST(Teardown, ReleasingAfterAFailedStartRemovesEveryWriterAndItsFiles)
{
    const QString dir = freshDir(QStringLiteral("failed-start"));
    RecordingCapture capture;
    const QString micPath = dir + QStringLiteral("/f.mic.m4a");
    const QString systemPath = dir + QStringLiteral("/f.system.m4a");
    auto micFeed = std::make_shared<AudioFeedWriter>(micPath, 1, 64000);
    auto systemFeed = std::make_shared<AudioFeedWriter>(systemPath, 2, 128000);
    micFeed->writingQueue().sync([&] { micFeed->startSession(MediaTime::zero()); });
    systemFeed->writingQueue().sync([&] { systemFeed->startSession(MediaTime::zero()); });
    // The video feeds are held by the capture alone: releasing them cancels them.
    capture.setFeedWriters({.screen = std::make_shared<ScreenFeedWriter>(dir + QStringLiteral("/f.screen.mp4"), 64, 36, 1'000'000, false),
                            .screenAlpha = std::make_shared<ScreenAlphaFeedWriter>(dir + QStringLiteral("/f.screen-alpha.mov"), 64, 36, 1'000'000),
                            .camera = std::make_shared<CameraFeedWriter>(dir + QStringLiteral("/f.camera.mp4"), 5'000'000, false, false),
                            .mic = micFeed,
                            .systemAudio = systemFeed});
    capture.setStreamOutput(std::make_shared<StreamOutput>(64, 36, VideoBitRate{1'000'000, 2'000'000}, 30, false, false,
                                                           QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4"))));
    const QString composite = capture.streamOutput()->outputURL();
    capture.setFrameClock(std::make_shared<FrameClock>(30));
    capture.setStream(std::make_unique<ScreenCaptureStream>(ContentFilter{}, ScreenCaptureConfiguration{}));
    capture.setScreenFrameReceiver(std::make_shared<ScreenFrameReceiver>());
    capture.setEventLog(std::make_unique<RecordingEventLog>(64, 36));
    auto recorder = std::make_shared<CursorTrackRecorder>();
    capture.setCursorTrackRecorder(recorder);

    EXPECT_EQ(capture.releaseAfterFailure(true), std::optional(composite));
    expectCaptureReleased(capture);
    EXPECT_EQ(capture.cursorTrackRecorder(), recorder);
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty()) << QDir(dir).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(QFile::exists(micPath));
    EXPECT_FALSE(QFile::exists(systemPath));
}
