// A whole recording driven in this process through the session controller, paused for two seconds
// in its middle: the paused time is not in the composite nor in the screen and camera feeds.

#include "SessionStage.h"
#include "SyntheticCamera.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "recording/RecordingManager.h"

#include <QElapsedTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// The stop waits this long after it is asked for before it reads the recording time, and the
// frames keep coming meanwhile.
constexpr double stopSettleSeconds = 0.2;

TEST(PausedRecording, PausedTimeIsLeftOutOfTheCompositeAndTheVideoFeeds)
{
    const SessionStage stage;
    SettingsManager& settings = SettingsManager::shared();
    settings.setCountdownDuration(CountdownDuration::off);
    settings.setCameraOverlayEnabled(true);
    settings.setIncludeMicrophone(true);
    // 720p keeps every feed within what a two-core machine encodes alongside other tests.
    settings.setRecordingQuality(RecordingQuality::hd720);
    const ScopedSyntheticCamera camera(QStringLiteral("stage-camera"), QStringLiteral("Stage camera"),
                                       syntheticCameraGraph);

    RecordingManager manager;
    QElapsedTimer sinceStart;
    std::optional<RecordingDidStop> stopped;
    const MessageObservation started(MessageCenter::defaultCenter().observe<RecordingDidStart>(
        [&](const RecordingDidStart&) { sinceStart.start(); }));
    const MessageObservation ended(MessageCenter::defaultCenter().observe<RecordingDidStop>(
        [&](const RecordingDidStop& m) { stopped = m; }));

    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    ASSERT_TRUE(sinceStart.isValid()) << "RecordingDidStart was posted";

    processEvents(1500ms);
    manager.togglePause();
    ASSERT_TRUE(manager.isPaused());
    QElapsedTimer paused;
    paused.start();
    processEvents(2000ms);
    manager.togglePause();  // no countdown: resumes at once
    const double pausedSeconds = paused.elapsed() / 1000.0;
    ASSERT_FALSE(manager.isPaused());
    processEvents(1500ms);
    const double wallSeconds = sinceStart.elapsed() / 1000.0 + stopSettleSeconds;
    QCoro::waitFor(manager.stopRecording());

    ASSERT_TRUE(waitUntil([&] { return stopped.has_value(); }, 30s));
    ASSERT_FALSE(stopped->wasCancelled);
    ASSERT_TRUE(stopped->outputURL.has_value());
    const QString composite = *stopped->outputURL;
    const double wallLessPause = wallSeconds - pausedSeconds;

    // Judged by the recording's own time line: a busy machine stretches the start and the stop
    // chain on the wall clock, but every file ends at the stop instant the event log records.
    const nlohmann::json events = readJson(companion(composite, "events.json"));
    ASSERT_TRUE(events.is_object());
    EXPECT_EQ(mediaEventTypes(events), (std::vector<std::string>{"recording_started", "recording_paused",
                                                                 "recording_resumed", "recording_stopped"}));
    const double recorded = events.value("recording_duration", 0.0);
    std::fprintf(stderr, "wall %.3f s, paused %.3f s, recorded %.3f s\n", wallSeconds, pausedSeconds, recorded);
    // The two seconds of pause are out; the three recorded seconds are in. A loaded machine may
    // act on the pause and the resume a little late, so the upper bound allows a quarter of the
    // pause, well short of the pause itself.
    EXPECT_GE(recorded, 2.95);
    EXPECT_LE(recorded, wallLessPause + 0.5);

    struct File {
        QString path;
        const char* stream;
    };
    for (const File& file : {File{composite, "v:0"}, File{companion(composite, "screen.mp4"), "v:0"},
                             File{companion(composite, "camera.mp4"), "v:0"}}) {
        SCOPED_TRACE(file.path.toStdString());
        const double d = streamDuration(file.path, QString::fromLatin1(file.stream));
        std::fprintf(stderr, "%s: %.3f s\n", qPrintable(QFileInfo(file.path).fileName()), d);
        EXPECT_NEAR(d, recorded, 0.1);
    }
    // The audio feeds leave the paused time out too: within their encoder priming and last block.
    for (const char* audio : {"mic.m4a", "system.m4a"}) {
        SCOPED_TRACE(audio);
        const double d = streamDuration(companion(composite, audio), QStringLiteral("a:0"));
        std::fprintf(stderr, "%s: %.3f s\n", audio, d);
        EXPECT_NEAR(d, recorded, 0.25);
    }

}

}  // namespace
