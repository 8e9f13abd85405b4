// Restoring a composite from its unedited copy "<stem>.raw.mp4": the decision, the copy (the raw
// file stays), the event log put back to an unedited state, the hosted media's restore and the
// message. Real MPEG-4 files, so the restored duration is what libavformat reads.

#include "HandOffTestSupport.h"
#include "MediaProbe.h"
#include "TestSupport.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "cursor/RecordingEventLog.h"
#include "export/RecordingExportService.h"
#include "library/RecordingsManager.h"
#include "recording/RecordingManager.h"

#include <QDir>
#include <QFile>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

using namespace orvel;
using namespace orvel::test;
using Kind = RecordingManager::RestoreOutcome::Kind;

namespace {

// A small H.264 file of the given length; with its index in front when `indexFirst` (a copy cut
// short then still declares the whole length).
QByteArray makeVideo(const QString& path, double seconds, bool indexFirst = false)
{
    // These options go just before the path because ffmpeg applies output options to the file
    // named after them.
    QStringList flags;
    if (indexFirst)
        flags << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    // At 10 frames a second, 2 seconds make 20 frames. The -y flag lets the damage test below
    // write over a raw file that already exists.
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=duration=%1:size=64x48:rate=10").arg(seconds), QStringLiteral("-c:v"),
                     QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
    args << flags << path;
    // Starts as a failure value, so the check below passes only when runProgram has stored a 0.
    int status = -1;
    runProgram(QStringLiteral("ffmpeg"), args, &status);
    EXPECT_EQ(status, 0);
    return readFile(path);
}

// An event log as an edited recording leaves it: its length is the unedited recording's.
const char* editedLog = R"({
  "audio_enhanced": true,
  "cursor_effects": {"enabled": false, "size": 2.0, "smooth_movement": true, "highlight_clicks": true},
  "edit_intent": {"clips": [{"id": "A", "source_start": 0.5, "source_end": 1.5}], "muted_track": false},
  "layout_timings": [{"id": "L1", "timing": 0}],
  "media_events": [{"timing": 0, "type": "recording_started"}],
  "recording_duration": 2.0,
  "stage_background": {"type": "solid", "hex": "#123456"},
  "trim_start": 0.5,
  "trim_end": 1.5,
  "version": 2,
  "zoom_timings": [{"start": 0.2, "end": 0.8}]
})";

// Runs the real restore on real files, with a fake upload queue standing in for the hosting side.
// The raw video is 2 seconds long and the edited one 1 second, so comparing the composite's bytes
// with the two shows which video is in place. Messages are gathered next to the returned outcome,
// because a restore reports its result both ways.
class Restore : public ::testing::Test {
protected:
    // The two videos are encoded once for the suite, since running ffmpeg for each test would be
    // slow. Tests write copies of the bytes and must not change the shared arrays.
    static void SetUpTestSuite()
    {
        const QString dir = freshHandOffDir(QStringLiteral("restore-media"));
        rawBytes = new QByteArray(makeVideo(QDir(dir).filePath(QStringLiteral("raw.mp4")), 2));
        editedBytes = new QByteArray(makeVideo(QDir(dir).filePath(QStringLiteral("edited.mp4")), 1));
    }
    static void TearDownTestSuite()
    {
        delete rawBytes;
        delete editedBytes;
    }

    // A recording folder with the edited composite, and optionally its raw copy and event log.
    void makeRecording(const char* name, bool withRaw, std::optional<QByteArray> events)
    {
        // Can be called again within one test, as the damage cases do: the folder is named after
        // the case, and the counters and observations start over. The ASSERT macros leave only
        // this function, so a failed write skips the rest of the setup but not the caller.
        dir = freshHandOffDir(QStringLiteral("restore-") + QString::fromLatin1(name));
        composite = QDir(dir).filePath(QStringLiteral("Tavimo_Recording_r.mp4"));
        // Companions share the composite's stem: Tavimo_Recording_r.mp4 goes with
        // Tavimo_Recording_r.raw.mp4 and Tavimo_Recording_r.events.json.
        raw = RecordingsManager::companionFileURL(composite, QStringLiteral("raw.mp4"));
        eventsPath = RecordingsManager::companionFileURL(composite, QStringLiteral("events.json"));
        ASSERT_TRUE(writeFile(composite, *editedBytes));
        if (withRaw) {
            ASSERT_TRUE(writeFile(raw, *rawBytes));
        }
        if (events) {
            ASSERT_TRUE(writeFile(eventsPath, *events));
        }
        // From here on the manager asks the fake queue about uploads and hosted media, and the
        // queue notes the remote calls it gets. Tests set inFlight and remote after this line and
        // still see them take effect.
        manager.handOff() = queue.services();
        posted = 0;
        failures.clear();
        // The message center is shared by the whole process, so messages are counted only when
        // they name this test's composite.
        observation = MessageObservation(MessageCenter::defaultCenter().observe<RecordingRestoreDidComplete>(
            [this](const RecordingRestoreDidComplete& m) {
                if (m.recordingURL == composite)
                    ++posted;
            }));
        failureObservation = MessageObservation(MessageCenter::defaultCenter().observe<RecordingRestoreDidFail>(
            [this](const RecordingRestoreDidFail& m) {
                if (m.recordingURL == composite)
                    failures << m.reason;
            }));
    }

    RecordingManager::RestoreOutcome restore()
    {
        // Waits for the coroutine to end, then runs the event loop once more, so that messages
        // still queued are delivered before a test reads posted or failures.
        auto outcome = QCoro::waitFor(manager.restoreCompositeFromRaw(composite));
        processEvents();
        return outcome;
    }

    static inline QByteArray* rawBytes = nullptr;
    static inline QByteArray* editedBytes = nullptr;
    QString dir, composite, raw, eventsPath;
    FakeUploadQueue queue;
    RecordingManager manager;
    MessageObservation observation;
    MessageObservation failureObservation;
    int posted = 0;
    QStringList failures;  // the reasons of the restores that did not happen
};

TEST_F(Restore, RefusedWhileAnUploadIsInFlightSayingWhy)
{
    makeRecording("in-flight", true, QByteArray(editedLog));
    // The raw copy and the log are both good here, so the upload is the one thing that can stop
    // the restore.
    queue.inFlight = true;
    EXPECT_EQ(restore().kind, Kind::refused);
    EXPECT_EQ(readFile(composite), *editedBytes);
    EXPECT_EQ(readFile(eventsPath), QByteArray(editedLog));
    EXPECT_EQ(posted, 0);
    // A refusal has its own outcome kind, yet it reaches the user through the same failure message
    // as a failed restore.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains(QStringLiteral("upload"))) << failures[0].toStdString();
    EXPECT_TRUE(queue.calls.isEmpty());
}

// Without the unedited file there is nothing to restore: the edited recording and its log stay,
// the editor is not told to reload, and the user is told which file is missing.
TEST_F(Restore, WithoutARawCopyNothingChangesAndTheMissingFileIsNamed)
{
    makeRecording("no-raw", false, QByteArray(editedLog));
    // With a hosted id set, the empty call list at the end shows that a failed local restore also
    // keeps the hosted media untouched.
    queue.remote = QStringLiteral("h1");
    EXPECT_EQ(restore().kind, Kind::failed);
    EXPECT_EQ(readFile(composite), *editedBytes);
    EXPECT_EQ(readFile(eventsPath), QByteArray(editedLog));
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(failures, QStringList{QStringLiteral("Tavimo_Recording_r.raw.mp4 is missing: there is no original left to restore.")});
    EXPECT_TRUE(queue.calls.isEmpty());
}

TEST_F(Restore, CopiesTheRawFileAndResetsTheEditStateTwiceInARow)
{
    makeRecording("local", true, QByteArray(editedLog));
    // The second round restores a recording that is already restored. It works only if the first
    // round left the raw file in place, and the log must be accepted with its edit keys already
    // gone.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto outcome = restore();
        ASSERT_EQ(outcome.kind, Kind::done) << outcome.message.toStdString();
        EXPECT_EQ(readFile(composite), *rawBytes);
        EXPECT_EQ(readFile(raw), *rawBytes);
        EXPECT_EQ(posted, round + 1);
        // Nothing staged is left behind.
        EXPECT_EQ(folderEntries(dir), (QStringList{QStringLiteral("Tavimo_Recording_r.events.json"),
                                                    QStringLiteral("Tavimo_Recording_r.mp4"),
                                                    QStringLiteral("Tavimo_Recording_r.raw.mp4")}));

        const auto log = nlohmann::json::parse(readFile(eventsPath).toStdString());
        // These keys are removed outright, while zoom_timings and audio_enhanced stay in the log
        // and are reset to an empty list and false.
        for (const char* gone : {"edit_intent", "trim_start", "trim_end", "cursor_effects"})
            EXPECT_FALSE(log.contains(gone)) << gone;
        EXPECT_EQ(log["zoom_timings"], nlohmann::json::array());
        EXPECT_EQ(log["audio_enhanced"], false);
        // The length is compared with the raw file's measured duration, not with the 2.0 in the
        // log. The tolerance of 0.05 is half a frame at 10 frames a second.
        EXPECT_NEAR(log["recording_duration"].get<double>(), ffprobeDuration(raw), 0.05);
        // Everything that is not edit state stays, the version included.
        EXPECT_EQ(log["version"], 2);
        // This background survives, while the one that the export adds in the next test is taken
        // out again by the restore.
        EXPECT_EQ(log["stage_background"]["hex"], "#123456");
        EXPECT_EQ(log["layout_timings"][0]["id"], "L1");
        EXPECT_EQ(log["media_events"][0]["type"], "recording_started");
    }
    EXPECT_TRUE(queue.calls.isEmpty());
}

// Applied layouts, a background and zooms over the recording's own, then Restore: the event log
// has the recording's layouts, no background and its automatic zoom suggestions again.
TEST_F(Restore, AfterAnApplyTheRecordingsOwnLayoutsBackgroundAndSuggestionsComeBack)
{
    // The manual zoom further down copies this one's times and scale and differs only in id and
    // source, so the final comparison can tell the two apart.
    ZoomKeyframe suggestion;
    suggestion.id = "a1b2c3d4";
    suggestion.startTime = 0.4;
    suggestion.endTime = 1.2;
    suggestion.scale = 2;
    suggestion.source = ZoomSource::autoClick;
    const nlohmann::json recorded{
        {"version", 3},
        {"recording_duration", 2.0},
        {"layout_timings", nlohmann::json::parse(R"([{"id":"L0","timing":0,"timing_type":"layout","layout_type":"PRIMARY",
            "slots":[{"source":"screen","scale":1,"offset":{"x":0,"y":0}}]}])")},
        {"zoom_timings", nlohmann::json::array({RecordingEventLog::zoomTimingObject(suggestion)})},
        {"media_events", nlohmann::json::parse(R"([{"timing":0,"type":"recording_started"}])")}};
    // No raw copy is written. A restore without one fails, as shown above, so the restore below
    // depends on the export leaving the unedited file behind.
    makeRecording("apply-then-restore", false, QByteArray::fromStdString(recorded.dump()));
    // Replaces the 1 second edited video with the 2 second one, so the composite matches the
    // recording_duration of 2.0 and counts as unedited before the export.
    ASSERT_TRUE(writeFile(composite, *rawBytes));
    ASSERT_TRUE(QFile::copy(composite, RecordingsManager::companionFileURL(composite, QStringLiteral("screen.mp4"))));

    RecordingExportService::ExportRequest edit;
    edit.compositeURL = composite;
    edit.eventsURL = eventsPath;
    // Keeps 0.2 to 1.8, which is 1.6 of the 2 seconds, so the exported composite has to differ
    // from the original.
    edit.edit.intent.clips = {EditIntent::Clip{QUuid::createUuid(), 0.2, 1.8, false, 1.0}};
    edit.edit.layoutSegments = EditorLayoutSegment::parseLayoutTimings(nlohmann::json::parse(
        R"([{"id":"L1","timing":0,"timing_type":"layout","layout_type":"PRIMARY",
        "slots":[{"source":"screen","scale":1,"offset":{"x":0,"y":0}}]}])"));
    edit.edit.layoutsEdited = true;
    edit.edit.backgroundEdited = true;
    edit.edit.stageBackground = StageBackground::solid(QStringLiteral("#123456"));
    ZoomKeyframe manual = suggestion;
    manual.id = "m1";
    manual.source = ZoomSource::manual;
    edit.edit.zoomKeyframes = {manual};
    const auto applied = QCoro::waitFor(RecordingExportService::exportRecording(edit));
    ASSERT_TRUE(applied.ok()) << applied.error().text().toStdString();
    auto log = nlohmann::json::parse(readFile(eventsPath).toStdString());
    // Shows that the export did change the log and the composite. Without these checks, the
    // comparisons after the restore would also pass if nothing had been applied.
    ASSERT_EQ(log["layout_timings"][0]["id"], "L1");
    ASSERT_TRUE(log.contains("stage_background"));
    ASSERT_NE(readFile(composite), *rawBytes);

    const auto outcome = restore();
    ASSERT_EQ(outcome.kind, Kind::done) << outcome.message.toStdString();
    EXPECT_EQ(readFile(composite), *rawBytes);
    log = nlohmann::json::parse(readFile(eventsPath).toStdString());
    // Whole lists are compared, so an entry added, dropped or altered on the way through export
    // and restore is noticed.
    EXPECT_EQ(log["layout_timings"], recorded["layout_timings"]);
    EXPECT_EQ(log["zoom_timings"], recorded["zoom_timings"]);
    EXPECT_FALSE(log.contains("stage_background"));
    EXPECT_FALSE(log.contains("edit_intent"));
    EXPECT_EQ(log["media_events"], recorded["media_events"]);
    // Catches bookkeeping left over from the export: a key must be one the recording had at first.
    // The exception is audio_enhanced, which the restore writes as false, as the test above shows.
    for (const auto& [key, value] : log.items())
        EXPECT_TRUE(recorded.contains(key) || key == "audio_enhanced") << key;
}

TEST_F(Restore, RestoresTheHostedMediaWhenThereIsOne)
{
    // The smallest log, with no version and no edit state, so the restore has to cope with absent
    // keys.
    makeRecording("hosted", true, QByteArray(R"({"recording_duration": 2})"));
    queue.remote = QStringLiteral("h7");
    ASSERT_EQ(restore().kind, Kind::done);
    // One remote call is expected, with the hosted id, the composite and the event log that goes
    // with it.
    EXPECT_EQ(queue.calls,
              QStringList{QStringLiteral("restoreRemote h7 Tavimo_Recording_r.mp4 events=Tavimo_Recording_r.events.json")});
    const auto log = nlohmann::json::parse(readFile(eventsPath).toStdString());
    EXPECT_EQ(log["version"], 3);  // added where missing
}

TEST_F(Restore, WithoutAnEventLogRestoresTheCompositeAndTheHostedMedia)
{
    makeRecording("no-log", true, std::nullopt);
    queue.remote = QStringLiteral("h8");
    ASSERT_EQ(restore().kind, Kind::done);
    EXPECT_EQ(readFile(composite), *rawBytes);
    // The restore must not create a log where the recording had none; the dash in the call below
    // stands for that absent log.
    EXPECT_FALSE(QFile::exists(eventsPath));
    EXPECT_EQ(queue.calls, QStringList{QStringLiteral("restoreRemote h8 Tavimo_Recording_r.mp4 events=-")});
    EXPECT_EQ(posted, 1);
}

TEST_F(Restore, AnEmptyHashedIdRestoresLocallyOnly)
{
    makeRecording("empty-id", true, std::nullopt);
    queue.remote = QString();
    // Having no usable hosted id is not an error: the local restore still counts as done.
    ASSERT_EQ(restore().kind, Kind::done);
    EXPECT_EQ(readFile(composite), *rawBytes);
    EXPECT_TRUE(queue.calls.isEmpty());
}

// The composite and its event log change together: an event log that cannot be rewritten leaves
// the edited composite in place, so the log still describes the file beside it.
TEST_F(Restore, AnUnreadableEventLogLeavesTheEditedRecordingWhole)
{
    makeRecording("bad-log", true, QByteArray("{not json"));
    queue.remote = QStringLiteral("h9");
    // The raw copy is a good video here, so the restore gets as far as the event log before it
    // fails.
    const auto outcome = restore();
    EXPECT_EQ(outcome.kind, Kind::failed);
    // Only the prefix is compared, because the rest is the detail of what went wrong.
    EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("Sidecar clear failed: "))) << outcome.message.toStdString();
    EXPECT_EQ(readFile(composite), *editedBytes);
    EXPECT_EQ(readFile(eventsPath), QByteArray("{not json"));
    EXPECT_EQ(posted, 0);
    EXPECT_TRUE(queue.calls.isEmpty());
    // A copy of the raw video staged before the log failed must be cleared away, which leaves the
    // three files the test began with.
    EXPECT_EQ(folderEntries(dir), (QStringList{QStringLiteral("Tavimo_Recording_r.events.json"),
                                                QStringLiteral("Tavimo_Recording_r.mp4"),
                                                QStringLiteral("Tavimo_Recording_r.raw.mp4")}));
}

TEST_F(Restore, ARawCopyThatIsNoVideoFailsBeforeAnythingChanges)
{
    makeRecording("bad-raw", true, QByteArray(editedLog));
    // The file exists, so this gets past the missing-file case and fails on being read as a video.
    ASSERT_TRUE(writeFile(raw, "not a movie"));
    const auto outcome = restore();
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_EQ(outcome.message, QStringLiteral("Tavimo_Recording_r.raw.mp4 can't be read as a video."));
    // The text returned to the caller and the reason sent to the user are the same.
    EXPECT_EQ(failures, QStringList{outcome.message});
    EXPECT_EQ(readFile(composite), *editedBytes);
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(folderEntries(dir), (QStringList{QStringLiteral("Tavimo_Recording_r.events.json"),
                                                QStringLiteral("Tavimo_Recording_r.mp4"),
                                                QStringLiteral("Tavimo_Recording_r.raw.mp4")}));
}

// An unedited file that does not play to its end, or that is another recording, never takes the
// edited recording's place; the user is told which file and why, and nothing is left behind.
TEST_F(Restore, AnUneditedFileThatIsDamagedOrAnotherRecordingLeavesTheEditedOne)
{
    // Each case damages the good raw file in its own way and gives the start of the expected
    // message. The lambdas can use editedBytes without a capture because it is static.
    const struct {
        const char* name;
        std::function<void(const QString& raw)> damage;
        const char* says;
    } cases[] = {
        {"cut in half",
         [](const QString& path) {
             // The index has to be in front here. At the end of the file it would be cut off with
             // the second half, and the restore would report an unreadable video, not a damaged
             // one. With it in front, the half file still opens and declares 2 seconds, so the
             // loss shows only when the content is checked.
             const QByteArray whole = makeVideo(path, 2, true);
             ASSERT_TRUE(writeFile(path, whole.left(whole.size() / 2)));
         },
         "Tavimo_Recording_r.raw.mp4 is damaged: only "},
        {"another recording", [](const QString& path) { ASSERT_TRUE(writeFile(path, *editedBytes)); },
         "Tavimo_Recording_r.raw.mp4 plays for 0:01.0, but this recording is 0:02.0 long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeRecording(c.name, true, QByteArray(editedLog));
        // An ASSERT that fails inside the lambda returns from the lambda alone; this wrapper ends
        // the test as well.
        ASSERT_NO_FATAL_FAILURE(c.damage(raw));
        // Read before the restore, so the later comparison shows that a rejected raw file is
        // neither repaired nor deleted.
        const QByteArray damaged = readFile(raw);
        const auto outcome = restore();
        EXPECT_EQ(outcome.kind, Kind::failed);
        // In the second case the 1 second edited video stands in as the raw file while the log
        // says 2.0, which gives the 0:01.0 and 0:02.0 in the message.
        EXPECT_TRUE(outcome.message.startsWith(QLatin1String(c.says))) << outcome.message.toStdString();
        EXPECT_EQ(failures, QStringList{outcome.message});
        EXPECT_EQ(readFile(composite), *editedBytes);
        EXPECT_EQ(readFile(eventsPath), QByteArray(editedLog));
        EXPECT_EQ(readFile(raw), damaged);
        EXPECT_EQ(posted, 0);
        EXPECT_EQ(folderEntries(dir), (QStringList{QStringLiteral("Tavimo_Recording_r.events.json"),
                                                    QStringLiteral("Tavimo_Recording_r.mp4"),
                                                    QStringLiteral("Tavimo_Recording_r.raw.mp4")}));
    }
}

} // namespace
