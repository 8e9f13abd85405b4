// The recording session's state machine, driven through its entry points with real writers.
// Recordings here run without the screen (stage background and audio only) unless a test says
// otherwise, so they exercise the session's own rules quickly; the capture tests cover the screen.

#include "RecordingTestSupport.h"
#include "recording/RecordingManager.h"
#include "library/RecordingsManager.h"

#include "audio/AudioFeedWriter.h"
#include "capture/FrameClock.h"
#include "capture/StreamOutput.h"
#include "capture/RecordingInterruptionMarker.h"
#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "core/MessageCenter.h"
#include "core/RecordingDurationTracker.h"
#include "core/SettingsManager.h"
#include "cursor/RecordingEventLog.h"
#include "library/StorageManager.h"
#include "overlays/CountdownOverlayWindow.h"
#include "render/ZoomTriggerTracker.h"
#include "telemetry/ProductionLog.h"
#include "telemetry/TelemetryService.h"

#include "HandOffTestSupport.h"
#include "MediaProbe.h"
#include "TestSupport.h"

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

// Counts the start and stop messages of one test.
struct MessageLog {
    std::vector<RecordingDidStart> starts;
    std::vector<RecordingDidStop> stops;
    int willStart = 0;
    MessageObservation a{MessageCenter::defaultCenter().observe<RecordingDidStart>(
        [this](const RecordingDidStart& m) { starts.push_back(m); })};
    MessageObservation b{MessageCenter::defaultCenter().observe<RecordingDidStop>(
        [this](const RecordingDidStop& m) { stops.push_back(m); })};
    MessageObservation c{
        MessageCenter::defaultCenter().observe<RecordingWillStart>([this](const RecordingWillStart&) { ++willStart; })};
};

QStringList recordingFiles()
{
    QDir dir(StorageManager::shared().recordingsDirectory());
    return dir.entryList(QDir::Files, QDir::Name);
}

void removeRecordings()
{
    QDir dir(StorageManager::shared().recordingsDirectory());
    for (const QString& name : dir.entryList(QDir::Files))
        dir.remove(name);
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::quickRecordingSettings(false);
        removeRecordings();
    }

    void start() { QCoro::waitFor(manager.startRecording()); }
    void stop() { QCoro::waitFor(manager.stopRecording()); }

    // Records a moment, then restarts with `during` called inside the restart's set-up: as the
    // restart announces its new recording, before its capture starts. False when that never came.
    template <typename F>
    bool restartCallingDuringSetUp(F during)
    {
        start();
        if (!manager.isRecording())
            return false;
        test::processEvents(300ms);
        bool called = false;
        MessageObservation gate(MessageCenter::defaultCenter().observe<RecordingWillStart>([&](const RecordingWillStart&) {
            if (manager.isRestarting() && !called) {
                called = true;
                during();
            }
        }));
        QCoro::waitFor(manager.restartRecording());
        return called;
    }

    RecordingManager manager;
    MessageLog messages;
};

}  // namespace

TEST(SessionValues, FreshSessionStartsIdleWithTheDocumentedDefaults)
{
    RecordingManager m;
    EXPECT_FALSE(m.isRecording());
    EXPECT_FALSE(m.isRecordingStarting());
    EXPECT_FALSE(m.isRecordingStopping());
    EXPECT_FALSE(m.isPaused());
    EXPECT_FALSE(m.isRestarting());
    EXPECT_FALSE(m.isUnpauseCountdownActive());
    EXPECT_FALSE(m.cameraDroppedAtStart());
    EXPECT_FALSE(m.isTerminating());
    EXPECT_TRUE(m.isScreenActive());
    EXPECT_FALSE(m.lastStartFailure());
    EXPECT_EQ(m.currentRecordingDisplayID(), 0u);
    EXPECT_EQ(m.videoSize(), QSize(1920, 1080));
    EXPECT_EQ(m.captureSize(), QSize(1920, 1080));
    EXPECT_EQ(m.feedSize(), QSize(1920, 1080));
    EXPECT_EQ(&RecordingManager::shared(), &RecordingManager::shared());
}

TEST(SessionValues, StreamingUploadProgressFractionAndRemainder)
{
    struct Case {
        int64_t sent, total;
        double fraction;
        int64_t remaining;
    };
    for (const Case& c : {Case{5, 0, 0, 0}, Case{150, 100, 1, 0}, Case{25, 100, 0.25, 75}, Case{-5, 100, 0, 105},
                          Case{0, -1, 0, 0}}) {
        const StreamingUploadProgress p{c.sent, c.total};
        EXPECT_DOUBLE_EQ(p.fraction(), c.fraction) << c.sent << "/" << c.total;
        EXPECT_EQ(p.remainingBytes(), c.remaining) << c.sent << "/" << c.total;
    }
}

TEST(SessionValues, CaptureOutlinesDifferingOnlyInWindowAreUnequal)
{
    const RecordingManager::CaptureOutline a{QRectF(0, 0, 10, 10), true, std::nullopt};
    RecordingManager::CaptureOutline b = a;
    b.windowID = 7;
    EXPECT_NE(a, b);
    b.windowID.reset();
    EXPECT_EQ(a, b);
}

TEST(SessionValues, CanvasWithoutScreenKeepsTheQualitysPixelArea)
{
    struct Case {
        RecordingQuality quality;
        CanvasAspectRatio ratio;
        QSize size;
    };
    const Case cases[] = {
        {RecordingQuality::hd720, CanvasAspectRatio::wide16x9, {1280, 720}},
        {RecordingQuality::hd720, CanvasAspectRatio::tall9x16, {720, 1280}},
        {RecordingQuality::hd720, CanvasAspectRatio::square1x1, {960, 960}},
        {RecordingQuality::hd1080, CanvasAspectRatio::wide16x9, {1920, 1080}},
        {RecordingQuality::hd1080, CanvasAspectRatio::tall9x16, {1080, 1920}},
        {RecordingQuality::hd1080, CanvasAspectRatio::square1x1, {1440, 1440}},
        {RecordingQuality::hd4k, CanvasAspectRatio::wide16x9, {3840, 2160}},
        {RecordingQuality::hd4k, CanvasAspectRatio::tall9x16, {2160, 3840}},
        {RecordingQuality::hd4k, CanvasAspectRatio::square1x1, {2880, 2880}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordingManager::noScreenCanvas(c.quality, c.ratio), c.size)
            << rawValue(c.quality).toStdString() << " " << rawValue(c.ratio).toStdString();
}

TEST(SessionValues, CameraOnlyLayoutCentresTheBubble)
{
    struct Case {
        double w, h, scale, x, y;
    };
    for (const Case& c : {Case{1920, 1080, 0.85, 0.18125, 0.075}, Case{1080, 1920, 0.35859375, 0.075, 0.320703125},
                          Case{1440, 1440, 0.6375, 0.075, 0.18125}}) {
        const auto l = RecordingManager::cameraOnlyLayout(c.w, c.h);
        EXPECT_NEAR(l.cameraScale, c.scale, 1e-9);
        EXPECT_NEAR(l.cameraOffsetX, c.x, 1e-9);
        EXPECT_NEAR(l.cameraOffsetY, c.y, 1e-9);
        EXPECT_EQ(l.screenOpacity, 0);
        EXPECT_EQ(l.gradientOpacity, 1);
        EXPECT_EQ(l.cameraOpacity, 1);
    }
}

TEST_F(SessionTest, GuardsOfAnIdleSessionDoNothing)
{
    QCoro::waitFor(manager.stopRecording());
    QCoro::waitFor(manager.cancelRecording());
    manager.cancelCountdown();
    manager.togglePause();
    manager.pauseRecording();
    manager.resumeRecording();
    QCoro::waitFor(manager.restartRecording());
    EXPECT_FALSE(manager.isRecording());
    EXPECT_FALSE(manager.isPaused());
    EXPECT_FALSE(manager.isRestarting());
    EXPECT_TRUE(messages.stops.empty());
    EXPECT_TRUE(messages.starts.empty());
}

TEST_F(SessionTest, StartAndStopWithoutScreenWritesTheCompositeAndItsEventLog)
{
    start();
    ASSERT_TRUE(manager.isRecording());
    ASSERT_EQ(messages.starts.size(), 1u);
    EXPECT_EQ(messages.willStart, 1);
    const QString composite = messages.starts[0].outputURL;
    EXPECT_TRUE(QFileInfo::exists(composite));
    EXPECT_EQ(manager.videoSize(), QSize(1280, 720));
    EXPECT_FALSE(manager.isScreenActive());
    std::this_thread::sleep_for(1500ms);
    test::processEvents();
    stop();

    EXPECT_FALSE(manager.isRecording());
    EXPECT_FALSE(manager.isRecordingStopping());
    ASSERT_EQ(messages.stops.size(), 1u);
    EXPECT_FALSE(messages.stops[0].wasCancelled);
    ASSERT_TRUE(messages.stops[0].outputURL);
    EXPECT_EQ(*messages.stops[0].outputURL, composite);
    EXPECT_EQ(RecordingDurationTracker::shared().currentDuration(), 0);
    const auto context = TelemetryService::shared().contexts.find(QUrl::fromLocalFile(composite));
    ASSERT_NE(context, TelemetryService::shared().contexts.end());
    EXPECT_FALSE(context->second.wasStreamed);

    const auto log = RecordingEventLog::readFileObject(RecordingsManager::companionFileURL(composite, QStringLiteral("events.json")));
    ASSERT_TRUE(log);
    const auto& media = (*log)["media_events"];
    ASSERT_EQ(media.size(), 2u);
    EXPECT_EQ(media[0]["type"], "recording_started");
    EXPECT_EQ(media[0]["timing"], 0);
    EXPECT_EQ(media[1]["type"], "recording_stopped");
    const double duration = (*log)["recording_duration"].get<double>();
    EXPECT_GE(duration, 1.4);  // a busy machine may stretch the stop chain, never shorten the wait
    EXPECT_FALSE((*log)["layout_timings"].empty());

    // No screen and no camera frames: the camera feed is removed, the screen feed stays.
    const QString base = composite.left(composite.size() - 4);
    EXPECT_TRUE(QFileInfo::exists(base + ".screen.mp4"));
    EXPECT_FALSE(QFileInfo::exists(base + ".screen-alpha.mov"));
    EXPECT_FALSE(QFileInfo::exists(base + ".camera.mp4"));
    EXPECT_NEAR(test::ffprobeDuration(composite), duration, 0.15);
}

// The stop's fade and settle last their 200 ms however young the recording is: a stop right after
// the start gives a recording at least that long.
TEST_F(SessionTest, AStopRightAfterTheStartStillFadesForItsWholeSettle)
{
    start();
    ASSERT_TRUE(manager.isRecording());
    const QString composite = messages.starts.at(0).outputURL;
    stop();
    ASSERT_EQ(messages.stops.size(), 1u);
    ASSERT_TRUE(messages.stops[0].outputURL);
    const auto log = RecordingEventLog::readFileObject(RecordingsManager::companionFileURL(composite, QStringLiteral("events.json")));
    ASSERT_TRUE(log);
    EXPECT_GE((*log)["recording_duration"].get<double>(), 0.2);
}

// A start has the storage usage measured again without waiting for it (past the 30 s the storage
// manager may answer from): a recording that arrived meanwhile counts once the start is under way.
TEST_F(SessionTest, AStartMeasuresTheRecordingsUsageAgain)
{
    StorageManager& storage = StorageManager::shared();
    bool measured = false;
    storage.refresh(true, [&] { measured = true; });
    ASSERT_TRUE(test::waitUntil([&] { return measured; }));
    const double before = storage.currentUsageGB();
    {
        QFile big(storage.recordingsDirectory() + QStringLiteral("/Tavimo_Recording_measured.mp4"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(30 * 1000 * 1000, '\0'));
    }
    storage.setClock([] { return QDateTime::currentDateTime().addSecs(120); });
    start();
    ASSERT_TRUE(manager.isRecording());
    EXPECT_TRUE(test::waitUntil([&] { return storage.currentUsageGB() >= before + 0.029; }, 15s))
        << "the start left the usage at " << storage.currentUsageGB() << " GB";
    stop();
    storage.setClock([] { return QDateTime::currentDateTime(); });
}

// The storage gate judges the free space the storage manager last measured; it does not measure
// again first. A disk freed since then is still refused until a measurement has seen it.
TEST_F(SessionTest, TheStorageGateJudgesTheFiguresAlreadyHeld)
{
    StorageManager& storage = StorageManager::shared();
    std::atomic<int64_t> freeBytes{500'000'000};  // 0.5 GB: below the 1 GB a start needs
    storage.setMeasurers(&StorageManager::measureUsage, [&](const QString&) { return std::optional<int64_t>(freeBytes); });
    bool measured = false;
    storage.refresh(true, [&] { measured = true; });
    ASSERT_TRUE(test::waitUntil([&] { return measured; }));
    std::vector<RecordingBlockedByStorage> blocked;
    MessageObservation observed(MessageCenter::defaultCenter().observe<RecordingBlockedByStorage>(
        [&](const RecordingBlockedByStorage& m) { blocked.push_back(m); }));

    freeBytes = 100'000'000'000;  // room now, but not measured yet
    start();
    EXPECT_FALSE(manager.isRecording());
    EXPECT_EQ(manager.lastStartFailure(), std::optional(RecordingStartFailure::blockedByStorage));
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0].warning, StorageWarning::criticalDiskSpace(0.5));
    EXPECT_TRUE(messages.starts.empty());

    measured = false;
    storage.refresh(true, [&] { measured = true; });
    ASSERT_TRUE(test::waitUntil([&] { return measured; }));
    start();
    EXPECT_TRUE(manager.isRecording()) << "the measured room lets the start through";
    stop();
    storage.setMeasurers(&StorageManager::measureUsage, &StorageManager::availableDiskSpace);
}

TEST_F(SessionTest, PausedTimeIsLeftOutOfTheCompositeAndTheEventLog)
{
    start();
    ASSERT_TRUE(manager.isRecording());
    const QString composite = messages.starts.at(0).outputURL;
    const auto wallStart = std::chrono::steady_clock::now();
    test::processEvents(1000ms);
    manager.togglePause();  // countdown off: pauses
    ASSERT_TRUE(manager.isPaused());
    manager.pauseRecording();  // a second pause changes nothing
    test::processEvents(2000ms);
    manager.togglePause();  // resumes at once
    ASSERT_FALSE(manager.isPaused());
    // At least the two seconds waited; more only when the machine was slow to run the resume.
    EXPECT_GE(manager.frameClockForTesting()->pausedDuration(), 1.95);
    test::processEvents(1000ms);
    stop();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

    const auto log = RecordingEventLog::readFileObject(RecordingsManager::companionFileURL(composite, QStringLiteral("events.json")));
    ASSERT_TRUE(log);
    const auto& media = (*log)["media_events"];
    std::vector<std::string> types;
    for (const auto& e : media)
        types.push_back(e["type"]);
    EXPECT_EQ(types, (std::vector<std::string>{"recording_started", "recording_paused", "recording_resumed",
                                               "recording_stopped"}));
    EXPECT_NEAR(media[1]["timing"].get<double>(), media[2]["timing"].get<double>(), 0.1);
    // Judged by the media's own time line, not the wall clock (a busy machine stretches the start
    // and the stop chain): the composite lasts what the event log says, its frames run on without
    // the two-second hole of the pause, and the pause is out of the recorded time.
    const double duration = (*log)["recording_duration"].get<double>();
    EXPECT_LT(duration, wall - 1.9);
    EXPECT_NEAR(test::ffprobeDuration(composite), duration, 0.1);
    const std::vector<test::ProbedFrame> frames = test::ffprobeFrames(composite, QStringLiteral("v:0"));
    ASSERT_GT(frames.size(), 2u);
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_LT(frames[i].pts - frames[i - 1].pts, 1.0) << "at " << frames[i].pts;
}

// A second pause adds to the first: each resume hands every receiver the recording's whole paused
// time (here about 2 s + 3 s), not only the last pause's.
TEST_F(SessionTest, EachResumeHandsOnTheWholePausedTime)
{
    start();
    ASSERT_TRUE(manager.isRecording());
    test::processEvents(300ms);
    double firstPause = 0;
    for (const auto pause : {2000ms, 3000ms}) {
        manager.pauseRecording();
        ASSERT_TRUE(manager.isPaused());
        test::processEvents(pause);
        manager.resumeRecording();
        ASSERT_FALSE(manager.isPaused());
        const double total = manager.frameClockForTesting()->pausedDuration();
        if (firstPause == 0) {
            firstPause = total;
            EXPECT_GE(total, 1.95);
        } else {
            EXPECT_GE(total - firstPause, 2.95) << "the second pause adds to the first";
        }
        EXPECT_DOUBLE_EQ(ZoomTriggerTracker::shared().pauseOffset(), total);
        ASSERT_NE(manager.currentStreamOutput(), nullptr);
        EXPECT_NEAR(manager.currentStreamOutput()->pauseTimeOffset().seconds(), total, 1.0 / 600);
        test::processEvents(300ms);
    }
    stop();
}

TEST_F(SessionTest, SecondStopRunsNoSecondChain)
{
    start();
    ASSERT_TRUE(manager.isRecording());
    test::processEvents(500ms);
    auto first = manager.stopRecording();
    EXPECT_TRUE(manager.isRecordingStopping());
    auto second = manager.stopRecording();
    EXPECT_TRUE(second.isReady());  // returned at its guard without waiting
    QCoro::waitFor(first);
    EXPECT_EQ(messages.stops.size(), 1u);
    EXPECT_FALSE(manager.isRecording());
}

TEST_F(SessionTest, CancelRemovesTheRecordingAndPostsOneCancelledStop)
{
    start();
    ASSERT_TRUE(manager.isRecording());
    test::processEvents(500ms);
    QCoro::waitFor(manager.cancelRecording());
    EXPECT_FALSE(manager.isRecording());
    ASSERT_EQ(messages.stops.size(), 1u);
    EXPECT_TRUE(messages.stops[0].wasCancelled);
    EXPECT_FALSE(messages.stops[0].outputURL);
    EXPECT_EQ(recordingFiles(), QStringList());
}

TEST_F(SessionTest, CancelDuringTheCountdownAbandonsTheStartAndLeavesNothing)
{
    SettingsManager::shared().setCountdownDuration(CountdownDuration::threeSeconds);
    auto startTask = manager.startRecording();
    ASSERT_TRUE(test::waitUntil([&] { return manager.activeCountdownWindow() != nullptr; }));
    EXPECT_TRUE(manager.isRecordingStarting());
    EXPECT_FALSE(recordingFiles().isEmpty());  // the composite was made at set-up

    // A second start while this one is pending is refused.
    QCoro::waitFor(manager.startRecording());
    EXPECT_TRUE(manager.isRecordingStarting());

    manager.cancelCountdown();  // Escape
    QCoro::waitFor(startTask);
    EXPECT_FALSE(manager.isRecordingStarting());
    EXPECT_FALSE(manager.isRecording());
    EXPECT_TRUE(messages.starts.empty());
    ASSERT_EQ(messages.stops.size(), 1u);
    EXPECT_TRUE(messages.stops[0].wasCancelled);
    EXPECT_EQ(recordingFiles(), QStringList());
    EXPECT_FALSE(manager.hasFeedWriters());
    EXPECT_EQ(manager.currentStreamOutput(), nullptr);
}

TEST_F(SessionTest, ToggleRecordingStartsStopsAndCancelsAPendingStart)
{
    SettingsManager::shared().setCountdownDuration(CountdownDuration::threeSeconds);
    auto pending = manager.toggleRecording();
    ASSERT_TRUE(test::waitUntil([&] { return manager.activeCountdownWindow() != nullptr; }));
    QCoro::waitFor(manager.toggleRecording());  // during the countdown: cancels
    QCoro::waitFor(pending);
    EXPECT_FALSE(manager.isRecording());
    EXPECT_TRUE(messages.starts.empty());

    SettingsManager::shared().setCountdownDuration(CountdownDuration::off);
    QCoro::waitFor(manager.toggleRecording());
    EXPECT_TRUE(manager.isRecording());
    test::processEvents(300ms);
    QCoro::waitFor(manager.toggleRecording());
    EXPECT_FALSE(manager.isRecording());
    EXPECT_EQ(messages.starts.size(), 1u);
}

TEST_F(SessionTest, UnpauseCountdownResumesOrIsCancelledWithoutResuming)
{
    start();
    ASSERT_TRUE(manager.isRecording());
    manager.togglePause();
    ASSERT_TRUE(manager.isPaused());

    SettingsManager::shared().setCountdownDuration(CountdownDuration::threeSeconds);
    manager.togglePause();  // paused with a countdown set: the unpause countdown
    EXPECT_TRUE(manager.isUnpauseCountdownActive());
    ASSERT_NE(manager.activeUnpauseCountdownWindow(), nullptr);
    manager.startUnpauseCountdown();  // one runs already
    manager.togglePause();  // pressed again: cancelled, still paused
    EXPECT_FALSE(manager.isUnpauseCountdownActive());
    test::processEvents(3500ms);
    EXPECT_TRUE(manager.isPaused());

    manager.togglePause();
    ASSERT_TRUE(manager.isUnpauseCountdownActive());
    ASSERT_TRUE(test::waitUntil([&] { return !manager.isPaused(); }, 6s));
    EXPECT_FALSE(manager.isUnpauseCountdownActive());
    stop();
}

TEST_F(SessionTest, StopDuringAnUnpauseCountdownEndsItFirst)
{
    start();
    // Until the composite has its first frame, not a fixed half second: on a busy machine that
    // half second once held a single tick, and the stop then had no file to finish.
    ASSERT_TRUE(test::waitUntil(
        [&] { return manager.currentStreamOutput() && manager.currentStreamOutput()->getSessionStartTime(); }, 10s));
    manager.togglePause();
    SettingsManager::shared().setCountdownDuration(CountdownDuration::fiveSeconds);
    manager.togglePause();
    ASSERT_TRUE(manager.isUnpauseCountdownActive());
    stop();
    EXPECT_FALSE(manager.isUnpauseCountdownActive());
    EXPECT_FALSE(manager.isRecording());
    EXPECT_FALSE(manager.isPaused());
    ASSERT_EQ(messages.stops.size(), 1u);
    EXPECT_TRUE(messages.stops[0].outputURL);
}

TEST_F(SessionTest, QuitTimeStopRacesItsLimit)
{
    // A stop that fits in the limit reports true and writes no timeout line.
    start();
    ASSERT_TRUE(manager.isRecording());
    test::processEvents(300ms);
    EXPECT_TRUE(QCoro::waitFor(manager.stopForTermination()));
    EXPECT_TRUE(manager.isTerminating());
    EXPECT_FALSE(manager.isRecording());

    // The limit is judged by what the stop writes, on a clock that moves 10 s at each look (every
    // 5 ms; the stop's fade alone takes 200 ms): a stop that writes at every look is waited for
    // past the 15 s limit, one that writes nothing is given up once 15 s pass without a change.
    struct Quit {
        bool finished = false;
        std::chrono::seconds lastLook{};
    };
    const auto quit = [](bool writing) {
        RecordingManager session;
        QCoro::waitFor(session.startRecording());
        EXPECT_TRUE(session.isRecording());
        test::processEvents(300ms);  // longer than the fade: a shorter recording stops with less of it
        auto looks = std::make_shared<int>(0);
        session.terminationStopLookInterval = 5ms;
        session.terminationClockForTesting = [looks] { return StopProgressWatch::Clock::time_point{} + (*looks)++ * 10s; };
        session.terminationProgressForTesting = [looks, writing] {
            return StopProgressWatch::OnDisk{1000, 1, writing ? *looks : 0};
        };
        Quit result;
        result.finished = QCoro::waitFor(session.stopForTermination());
        result.lastLook = (*looks - 1) * 10s;
        EXPECT_TRUE(test::waitUntil([&] { return !session.isRecording(); }, 10s));
        return result;
    };
    const Quit writing = quit(true);
    EXPECT_TRUE(writing.finished);
    EXPECT_GE(writing.lastLook, 20s);
    const Quit stuck = quit(false);
    EXPECT_FALSE(stuck.finished);
    EXPECT_GE(stuck.lastLook, 20s);  // not at the first look: 10 s without a change is within the limit
    ProductionLog::shared().flush();
    EXPECT_TRUE(ProductionLog::shared().tail(8192).contains(
        "terminate-time stop exceeded 15.0 seconds — launch recovery will repair the recording"));
}

TEST_F(SessionTest, QuitTimeStopWaitsForTheUsersStop)
{
    start();
    auto userStop = manager.stopRecording();
    EXPECT_TRUE(QCoro::waitFor(manager.stopForTermination()));
    EXPECT_TRUE(userStop.isReady());
    EXPECT_EQ(messages.stops.size(), 1u);
}

TEST_F(SessionTest, RestartWithoutAScreenFilterCancelsThenStartsAgain)
{
    start();
    ASSERT_TRUE(manager.isRecording());
    const QString first = messages.starts.at(0).outputURL;
    test::processEvents(300ms);
    QCoro::waitFor(manager.restartRecording());
    EXPECT_FALSE(manager.isRestarting());
    EXPECT_TRUE(manager.isRecording());
    ASSERT_EQ(messages.stops.size(), 1u);
    EXPECT_TRUE(messages.stops[0].wasCancelled);
    ASSERT_EQ(messages.starts.size(), 2u);
    EXPECT_NE(messages.starts[1].outputURL, first);
    EXPECT_FALSE(QFileInfo::exists(first));
    stop();
}

TEST_F(SessionTest, ACompositeThatCannotBeFinishedKeepsItsMarkerAndAudioForTheRepair)
{
    SettingsManager::shared().setIncludeMicrophone(true);
    start();
    ASSERT_TRUE(manager.isRecording());
    const QString composite = messages.starts.at(0).outputURL;
    const QString marker = QDir(BundleInfo::applicationSupportDirectory())
                               .filePath(QString::fromLatin1(RecordingInterruptionMarker::fileName));
    EXPECT_TRUE(QFileInfo::exists(marker));
    // The microphone must have delivered sound, or the stop rightly drops it as no source; a
    // loaded machine can take well over a second to start the audio daemon's stream.
    const auto mic = manager.recordingCapture().micFeedWriter();
    ASSERT_TRUE(mic);
    ASSERT_TRUE(test::waitUntil([&] { return mic->hasSamples(); }, 30s));
    test::processEvents(300ms);
    // Another file takes the composite's place: it no longer holds what the writer produced.
    ASSERT_TRUE(QFile::rename(composite, composite + ".moved"));
    ASSERT_TRUE(test::writeFile(composite, QByteArray(4096, 'x')));
    stop();
    QFile::remove(composite + ".moved");

    ASSERT_EQ(messages.stops.size(), 1u);
    EXPECT_FALSE(messages.stops[0].outputURL);
    EXPECT_FALSE(manager.isRecording());
    EXPECT_TRUE(QFileInfo::exists(marker));
    const QString base = composite.left(composite.size() - 4);
    EXPECT_TRUE(QFileInfo::exists(base + ".mic.m4a"));
    EXPECT_FALSE(QFileInfo::exists(base + ".mic-feed.m4a"));
    EXPECT_TRUE(QFileInfo::exists(base + ".events.json"));
    RecordingInterruptionMarker::clear(BundleInfo::applicationSupportDirectory());
}

// The screen feed goes to the upload whether or not its finish succeeded: the next launch may
// finish what its fragments hold, and the upload sends it once it loads.
TEST_F(SessionTest, AScreenFeedThatCannotBeFinishedIsStillHandedToTheUpload)
{
    test::UploadSettings uploads(true, QStringLiteral("folder1"));
    test::FakeUploadQueue queue;
    const HandOffServices saved = manager.handOff();
    manager.handOff() = queue.services();
    SettingsManager::shared().setScreenEnabled(true);
    start();
    ASSERT_TRUE(manager.isRecording());
    const QString composite = messages.starts.at(0).outputURL;
    const QString screenFeed = composite.left(composite.size() - 4) + ".screen.mp4";
    test::processEvents(800ms);
    // A folder where the finished feed must go: the writer cannot move its file into place.
    ASSERT_TRUE(QDir().mkpath(screenFeed));
    stop();
    manager.handOff() = saved;
    QDir(screenFeed).removeRecursively();
    RecordingInterruptionMarker::clear(BundleInfo::applicationSupportDirectory());

    ASSERT_EQ(messages.stops.size(), 1u);
    ASSERT_TRUE(messages.stops[0].outputURL) << "the composite itself was finished";
    const QString seeded = queue.calls.filter(QStringLiteral("seed ")).value(0);
    EXPECT_TRUE(seeded.startsWith(QStringLiteral("seed ") + QFileInfo(composite).fileName() + QStringLiteral(" [screen")))
        << queue.calls.join(QStringLiteral("; ")).toStdString();
    // The failed finish is said once, by the feed's writer; the stop chain adds no line of its own.
    ProductionLog::shared().flush();
    const QString name = ProductionLog::redact(QFileInfo(screenFeed).fileName());
    const QString log = ProductionLog::shared().tail(65536);
    EXPECT_EQ(log.count(QStringLiteral("screen feed finalize failed ") + name + QStringLiteral(": ")), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(name + QStringLiteral(" could not be finished: "))) << log.toStdString();
}

TEST_F(SessionTest, AFailedScreenSetUpTakesTheFailurePathAndLeavesNothingRunning)
{
    SettingsManager::shared().setScreenEnabled(true);
    manager.selectionResolverForTesting = [](std::function<void(ScreenFilterResolution)> done) {
        ScreenFilterResolution r;
        r.kind = ScreenFilterResolution::Kind::transientFailure;
        r.message = QStringLiteral("window list unreadable");
        done(r);
    };
    start();
    EXPECT_FALSE(manager.isRecording());
    EXPECT_FALSE(manager.isRecordingStarting());
    EXPECT_EQ(manager.lastStartFailure(), RecordingStartFailure::screenCaptureFailed);
    EXPECT_TRUE(messages.starts.empty());
    EXPECT_EQ(messages.willStart, 0);
    ASSERT_EQ(messages.stops.size(), 1u);
    EXPECT_TRUE(messages.stops[0].wasCancelled);
    EXPECT_EQ(manager.currentStreamOutput(), nullptr);
    EXPECT_EQ(recordingFiles(), QStringList());
    ProductionLog::shared().flush();
    EXPECT_TRUE(ProductionLog::shared().tail(8192).contains("start failed: Couldn't access the screen"));
}

TEST_F(SessionTest, RestartOfAScreenRecordingKeepsItsFilterAndReplacesItsFiles)
{
    SettingsManager::shared().setScreenEnabled(true);
    start();
    ASSERT_TRUE(manager.isRecording());
    const QString first = messages.starts.at(0).outputURL;
    test::processEvents(800ms);
    manager.togglePause();
    ASSERT_TRUE(manager.isPaused());

    QCoro::waitFor(manager.restartRecording());
    EXPECT_FALSE(manager.isRestarting());
    EXPECT_TRUE(manager.isRecording());
    EXPECT_FALSE(manager.isPaused());
    EXPECT_TRUE(messages.stops.empty());  // in place: the session never went idle
    ASSERT_EQ(messages.starts.size(), 2u);
    const QString second = messages.starts[1].outputURL;
    EXPECT_NE(second, first);
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(first.left(first.size() - 4) + ".screen.mp4"));
    EXPECT_EQ(messages.willStart, 2);

    test::processEvents(1000ms);
    stop();
    ASSERT_EQ(messages.stops.size(), 1u);
    ASSERT_TRUE(messages.stops[0].outputURL);
    EXPECT_EQ(*messages.stops[0].outputURL, second);
    const auto streams = test::ffprobeStreams(second);
    EXPECT_EQ(streams["streams"][0]["codec_name"], "h264");
    // The second recording's length is what its own log says, whatever the machine's load made of
    // the second of waiting.
    const auto log = RecordingEventLog::readFileObject(RecordingsManager::companionFileURL(second, QStringLiteral("events.json")));
    ASSERT_TRUE(log);
    const double duration = (*log)["recording_duration"].get<double>();
    EXPECT_GE(duration, 0.9);
    EXPECT_NEAR(test::ffprobeDuration(second), duration, 0.15);
    QStringList files = recordingFiles();
    for (const QString& f : files)
        EXPECT_TRUE(f.startsWith(QFileInfo(second).completeBaseName())) << f.toStdString();
}

// The screen setting turned off during a screen recording: the restart keeps its filter for later
// but goes on in place without the screen, on the stage canvas with the camera-only layout.
TEST_F(SessionTest, ARestartAfterTheScreenWasTurnedOffGoesOnWithoutIt)
{
    SettingsManager::shared().setScreenEnabled(true);
    start();
    ASSERT_TRUE(manager.isRecording());
    ASSERT_TRUE(manager.isScreenActive());
    const QString first = messages.starts.at(0).outputURL;
    test::processEvents(500ms);
    SettingsManager::shared().setScreenEnabled(false);

    QCoro::waitFor(manager.restartRecording());
    EXPECT_FALSE(manager.isRestarting());
    EXPECT_TRUE(manager.isRecording());
    EXPECT_FALSE(manager.isScreenActive());
    EXPECT_TRUE(messages.stops.empty());  // in place, not by cancel and start
    ASSERT_EQ(messages.starts.size(), 2u);
    const QString second = messages.starts[1].outputURL;
    EXPECT_NE(second, first);
    EXPECT_FALSE(QFileInfo::exists(first));
    const SettingsManager& settings = SettingsManager::shared();
    const QSize canvas = RecordingManager::noScreenCanvas(settings.recordingQuality(), settings.canvasAspectRatio());
    EXPECT_EQ(manager.videoSize(), canvas);
    const auto layout = manager.transitionAnimatorSnapshot().currentValues;
    ASSERT_TRUE(layout);
    const auto expected = RecordingManager::cameraOnlyLayout(canvas.width(), canvas.height());
    EXPECT_DOUBLE_EQ(layout->cameraScale, expected.cameraScale);
    EXPECT_DOUBLE_EQ(layout->cameraOffsetX, expected.cameraOffsetX);
    EXPECT_EQ(layout->screenOpacity, 0);

    test::processEvents(500ms);
    stop();
    ASSERT_EQ(messages.stops.size(), 1u);
    ASSERT_TRUE(messages.stops[0].outputURL);
    EXPECT_EQ(*messages.stops[0].outputURL, second);
    const auto streams = test::ffprobeStreams(second);
    EXPECT_EQ(streams["streams"][0]["width"], canvas.width());
    EXPECT_EQ(streams["streams"][0]["height"], canvas.height());
}

// A capture that cannot start again ends the recording: the shell sees the restart end before the
// recording does, the stop is not a cancel and names no file, and the log says why.
TEST_F(SessionTest, ARestartWhoseCaptureCannotStartEndsTheRecording)
{
    SettingsManager::shared().setScreenEnabled(true);
    start();
    ASSERT_TRUE(manager.isRecording());
    const QString first = messages.starts.at(0).outputURL;
    test::processEvents(300ms);
    manager.streamStartForTesting = [] { return std::optional<QString>(QStringLiteral("The display went away.")); };
    QStringList changes;
    QObject::connect(&manager, &RecordingManager::isRestartingChanged, &manager,
                     [&] { changes << QStringLiteral("restarting=%1").arg(manager.isRestarting()); });
    QObject::connect(&manager, &RecordingManager::isRecordingChanged, &manager,
                     [&] { changes << QStringLiteral("recording=%1").arg(manager.isRecording()); });

    ::testing::internal::CaptureStderr();
    QCoro::waitFor(manager.restartRecording());
    const std::string logged = ::testing::internal::GetCapturedStderr();
    manager.streamStartForTesting = nullptr;

    EXPECT_EQ(changes, (QStringList{"restarting=1", "restarting=0", "recording=0"}));
    EXPECT_FALSE(manager.isPaused());
    EXPECT_EQ(messages.starts.size(), 1u);
    ASSERT_EQ(messages.stops.size(), 1u);
    EXPECT_FALSE(messages.stops[0].outputURL);
    EXPECT_FALSE(messages.stops[0].wasCancelled);
    EXPECT_NE(logged.find("Failed to restart recording: The display went away."), std::string::npos) << logged;
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(
        QDir(BundleInfo::applicationSupportDirectory()).filePath(RecordingInterruptionMarker::fileName)));
    EXPECT_EQ(manager.currentStreamOutput(), nullptr);
}

// A stop that arrives while a restart sets up its new recording (here: as the restart announces
// it, before its capture starts) is neither lost nor run beside the set-up: it stops the restarted
// recording once the restart is done, and that recording's composite is whole.
TEST_F(SessionTest, AStopDuringARestartsSetUpStopsTheRestartedRecording)
{
    for (const bool screen : {true, false}) {
        SCOPED_TRACE(screen ? "screen" : "no screen");
        removeRecordings();
        MessageLog log;
        SettingsManager::shared().setScreenEnabled(screen);
        std::optional<QCoro::Task<>> stopDuringSetUp;
        ASSERT_TRUE(restartCallingDuringSetUp([&] { stopDuringSetUp.emplace(manager.stopRecording()); }));
        ASSERT_TRUE(test::waitUntil([&] { return stopDuringSetUp->isReady(); }, 60s));

        EXPECT_FALSE(manager.isRecording());
        EXPECT_FALSE(manager.isRestarting());
        EXPECT_FALSE(manager.isRecordingStopping());
        ASSERT_EQ(log.starts.size(), 2u);
        const QString restarted = log.starts[1].outputURL;
        // Without the screen the restart cancels the first recording, then starts anew.
        ASSERT_EQ(log.stops.size(), screen ? 1u : 2u);
        ASSERT_TRUE(log.stops.back().outputURL);
        EXPECT_EQ(*log.stops.back().outputURL, restarted);
        EXPECT_FALSE(log.stops.back().wasCancelled);
        const auto streams = test::ffprobeStreams(restarted);
        EXPECT_EQ(streams["streams"][0]["codec_name"], "h264");
        EXPECT_GT(test::ffprobeDuration(restarted), 0);
    }
}

// A stop asked the moment a recording is announced, before any tick has reached its composite,
// still ends in a finished composite, announced as the stop's output.
TEST_F(SessionTest, AStopAtTheStartAnnouncementFinishesTheComposite)
{
    for (const bool screen : {true, false}) {
        SCOPED_TRACE(screen ? "screen" : "no screen");
        removeRecordings();
        MessageLog log;
        SettingsManager::shared().setScreenEnabled(screen);
        std::optional<QCoro::Task<>> stopAtStart;
        MessageObservation gate(MessageCenter::defaultCenter().observe<RecordingDidStart>([&](const RecordingDidStart&) {
            if (!stopAtStart)
                stopAtStart.emplace(manager.stopRecording());
        }));
        start();
        ASSERT_TRUE(stopAtStart);
        ASSERT_TRUE(test::waitUntil([&] { return stopAtStart->isReady(); }, 60s));

        EXPECT_FALSE(manager.isRecording());
        EXPECT_FALSE(manager.isRecordingStopping());
        EXPECT_FALSE(manager.lastRecordingFailure()) << manager.lastRecordingFailure()->toStdString();
        ASSERT_EQ(log.stops.size(), 1u);
        ASSERT_TRUE(log.stops[0].outputURL);
        EXPECT_FALSE(log.stops[0].wasCancelled);
        const QString composite = *log.stops[0].outputURL;
        EXPECT_EQ(test::ffprobeStreams(composite)["streams"][0]["codec_name"], "h264");
        EXPECT_GT(test::ffprobeDuration(composite), 0);
    }
}

// A cancel that arrives while a restart sets up its new recording waits for the restart, then
// discards what it left running as any cancel does: nothing keeps recording or stays on disk, and
// the session can record again.
TEST_F(SessionTest, ACancelDuringARestartsSetUpDiscardsTheRestartedRecording)
{
    for (const bool screen : {true, false}) {
        SCOPED_TRACE(screen ? "screen" : "no screen");
        removeRecordings();
        MessageLog log;
        SettingsManager::shared().setScreenEnabled(screen);
        std::optional<QCoro::Task<>> cancelDuringSetUp;
        ASSERT_TRUE(restartCallingDuringSetUp([&] { cancelDuringSetUp.emplace(manager.cancelRecording()); }));
        ASSERT_TRUE(test::waitUntil([&] { return cancelDuringSetUp->isReady(); }, 60s));

        EXPECT_FALSE(manager.isRecording());
        EXPECT_FALSE(manager.isRestarting());
        EXPECT_FALSE(manager.isRecordingStarting());
        EXPECT_FALSE(manager.isRecordingStopping());
        EXPECT_EQ(manager.currentStreamOutput(), nullptr);
        EXPECT_FALSE(manager.hasFeedWriters());
        ASSERT_FALSE(log.stops.empty());
        EXPECT_TRUE(log.stops.back().wasCancelled);
        EXPECT_FALSE(log.stops.back().outputURL);
        // The last word is the cancel's, and nothing of the restarted recording runs on.
        const size_t announced = log.starts.size();
        EXPECT_EQ(announced, screen ? 2u : 1u);  // without the screen the cancel ends the new start
        EXPECT_EQ(manager.frameClockForTesting(), nullptr);
        EXPECT_FALSE(RecordingDurationTracker::shared().isTimerRunning());
        EXPECT_FALSE(ZoomTriggerTracker::shared().isTracking());
        EXPECT_EQ(recordingFiles(), QStringList());
        test::processEvents(300ms);
        EXPECT_EQ(log.starts.size(), announced);
    }
    // Nothing half-built is left in the way of the next recording.
    MessageLog log;
    start();
    ASSERT_TRUE(manager.isRecording());
    test::processEvents(500ms);
    stop();
    ASSERT_EQ(log.stops.size(), 1u);
    ASSERT_TRUE(log.stops[0].outputURL);
    EXPECT_GT(test::ffprobeDuration(*log.stops[0].outputURL), 0);
}

// A pause asked while a restart sets up its new recording is not lost and does not touch the
// writers being replaced: the restarted recording runs paused, and its files leave that time out.
TEST_F(SessionTest, APauseDuringARestartsSetUpPausesTheRestartedRecording)
{
    for (const bool screen : {true, false}) {
        SCOPED_TRACE(screen ? "screen" : "no screen");
        removeRecordings();
        MessageLog log;
        SettingsManager::shared().setScreenEnabled(screen);
        ASSERT_TRUE(restartCallingDuringSetUp([&] { manager.togglePause(); }));
        EXPECT_FALSE(manager.isRestarting());
        ASSERT_TRUE(manager.isRecording());
        EXPECT_TRUE(manager.isPaused());
        ASSERT_EQ(log.starts.size(), 2u);
        const QString restarted = log.starts[1].outputURL;

        test::processEvents(2000ms);
        manager.togglePause();  // countdown off: resumes at once
        EXPECT_FALSE(manager.isPaused());
        test::processEvents(800ms);
        stop();

        ASSERT_FALSE(log.stops.empty());
        ASSERT_TRUE(log.stops.back().outputURL);
        EXPECT_EQ(*log.stops.back().outputURL, restarted);
        const auto events = RecordingEventLog::readFileObject(
            RecordingsManager::companionFileURL(restarted, QStringLiteral("events.json")));
        ASSERT_TRUE(events);
        std::vector<std::string> types;
        for (const auto& e : (*events)["media_events"])
            types.push_back(e["type"]);
        EXPECT_EQ(types, (std::vector<std::string>{"recording_started", "recording_paused", "recording_resumed",
                                                   "recording_stopped"}));
        // The recorded time is what ran after the resume: the composite lasts what the log says,
        // and its frames run on without the two-second hole of the pause (a busy machine may still
        // drop some frames, hence a limit under the pause, not a frame interval).
        const double duration = (*events)["recording_duration"].get<double>();
        EXPECT_GT(duration, 0.5);
        EXPECT_NEAR(test::ffprobeDuration(restarted), duration, 0.15);
        const std::vector<test::ProbedFrame> frames = test::ffprobeFrames(restarted, QStringLiteral("v:0"));
        ASSERT_GT(frames.size(), 2u);
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_LT(frames[i].pts - frames[i - 1].pts, 1.5) << "at " << frames[i].pts;
    }
}

// A start spends its first steps waiting on other threads (here the screen's selection) before it
// says it is starting. A stop or cancel that lands there, from the hot key, the panel or a
// command, cancels that start instead of being refused while the start goes on to record.
TEST_F(SessionTest, AStopBeforeTheStartSaysItIsStartingCancelsTheStart)
{
    SettingsManager::shared().setScreenEnabled(true);
    const std::vector<std::pair<const char*, std::function<void()>>> stops = {
        {"record hot key", [&] { QCoro::waitFor(manager.toggleRecording()); }},
        {"stop while starting", [&] { manager.cancelPendingStart(); }},
        {"cancel", [&] { QCoro::waitFor(manager.cancelRecording()); }},
    };
    for (const auto& [name, stopNow] : stops) {
        SCOPED_TRACE(name);
        MessageLog log;
        auto starting = manager.startRecording();
        ASSERT_FALSE(starting.isReady());
        ASSERT_FALSE(manager.isRecordingStarting());
        stopNow();
        QCoro::waitFor(starting);
        EXPECT_FALSE(manager.isRecording());
        EXPECT_FALSE(manager.isRecordingStarting());
        EXPECT_TRUE(log.starts.empty());
        EXPECT_EQ(log.willStart, 0);
        EXPECT_EQ(manager.currentStreamOutput(), nullptr);
        EXPECT_EQ(recordingFiles(), QStringList());
        if (manager.isRecording())  // keeps the cases apart when the stop was lost
            stop();
        removeRecordings();
    }
    MessageLog log;
    start();
    ASSERT_TRUE(manager.isRecording());
    test::processEvents(500ms);
    stop();
    ASSERT_EQ(log.stops.size(), 1u);
    ASSERT_TRUE(log.stops[0].outputURL);
    EXPECT_EQ(test::ffprobeStreams(*log.stops[0].outputURL)["streams"][0]["codec_name"], "h264");
}
