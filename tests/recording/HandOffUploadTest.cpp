// Where a finished recording goes: the auto-upload decision, the auto-upload itself, discarding,
// uploading by hand, applying edits and the review editor's callbacks. The upload queue and the
// sign-in are replaced by a stand-in that logs its calls.

#include "HandOffTestSupport.h"
#include "TestSupport.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "cursor/RecordingEventLog.h"
#include "recording/RecordingManager.h"
#include "recording/TranscriptionAttemptTracker.h"

#include <QDir>
#include <QFile>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// Builds the path without creating the file, so a test can leave the recording missing. The
// expected log lines spell out this file name.
QString composeIn(const QString& dir) { return QDir(dir).filePath(QStringLiteral("Tavimo_Recording_a.mp4")); }

// The suffix replaces the extension: events.json beside Tavimo_Recording_a.mp4 is
// Tavimo_Recording_a.events.json.
QString companion(const QString& composite, const char* suffix)
{
    return RecordingsManager::companionFileURL(composite, QString::fromLatin1(suffix));
}

// --- shouldAutoUpload ---

enum class SignIn { signedIn, signedOut, unavailable };

// The folder has three states that matter: unset, set to an id, and set but empty.
struct AutoUploadCase {
    const char* name;
    bool enabled;
    SignIn signIn;
    std::optional<const char*> folder;
    bool expected;
};
void PrintTo(const AutoUploadCase& c, std::ostream* os) { *os << c.name; }


class ShouldAutoUpload : public ::testing::TestWithParam<AutoUploadCase> {};

TEST_P(ShouldAutoUpload, NeedsAutoUploadSignInAndAFolderSet)
{
    const auto& c = GetParam();
    // Has to be alive when shouldAutoUpload runs below, since the decision reads the shared
    // settings.
    UploadSettings settings(c.enabled, c.folder ? std::optional<QString>(QString::fromUtf8(*c.folder)) : std::nullopt);
    RecordingManager manager;
    // For unavailable the manager keeps the services it was built with, which tests a missing
    // sign-in check rather than one that answers no.
    if (c.signIn != SignIn::unavailable) {
        const bool signedIn = c.signIn == SignIn::signedIn;
        manager.handOff().isAuthenticated = [signedIn] { return signedIn; };
    }
    EXPECT_EQ(manager.shouldAutoUpload(), c.expected);
}

// The first row meets every condition and the next four each break exactly one, so a failing row
// names the condition that went wrong.
INSTANTIATE_TEST_SUITE_P(
    Table, ShouldAutoUpload,
    ::testing::Values(AutoUploadCase{"all", true, SignIn::signedIn, "p1", true},
                      AutoUploadCase{"off", false, SignIn::signedIn, "p1", false},
                      AutoUploadCase{"signedOut", true, SignIn::signedOut, "p1", false},
                      AutoUploadCase{"noSignInService", true, SignIn::unavailable, "p1", false},
                      AutoUploadCase{"noFolder", true, SignIn::signedIn, std::nullopt, false},
                      // A folder id that is set counts, the empty one included.
                      AutoUploadCase{"emptyFolder", true, SignIn::signedIn, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- autoUploadIfNeeded ---

struct AutoUploadRunCase {
    const char* name;
    bool compositeExists;
    // Drives just the auto-upload setting; the folder and the sign-in are fine in every row.
    bool applies;
    std::optional<const char*> streamedId;
    // The whole queue log in order. An empty list means that no logged call was made.
    QStringList expected;
};
void PrintTo(const AutoUploadRunCase& c, std::ostream* os) { *os << c.name; }


class AutoUploadRun : public ::testing::TestWithParam<AutoUploadRunCase> {};

TEST_P(AutoUploadRun, SeedsTheStreamedCompositeThenQueues)
{
    const auto& c = GetParam();
    const QString dir = freshHandOffDir(QStringLiteral("auto-") + QString::fromLatin1(c.name));
    const QString composite = composeIn(dir);
    if (c.compositeExists) {
        ASSERT_TRUE(writeFile(composite, "video"));
    }
    UploadSettings settings(c.applies, QStringLiteral("p1"));
    FakeUploadQueue queue;
    RecordingManager manager;
    // handOff() returns a reference, so this replaces all of the manager's services at once. The
    // queue is declared before the manager and so outlives it.
    manager.handOff() = queue.services();

    // These feed files are not created on disk: the list is taken as the caller gives it, and the
    // expected line still counts two. The second value of each is the name that shows up in the
    // seed line.
    const std::vector<FeedFile> feeds{{companion(composite, "screen.mp4"), QStringLiteral("screen")},
                                      {companion(composite, "mic-feed.m4a"), QStringLiteral("mic")}};
    const std::optional<QString> streamed
        = c.streamedId ? std::optional<QString>(QString::fromLatin1(*c.streamedId)) : std::nullopt;
    QCoro::waitFor(manager.autoUploadIfNeeded(composite, feeds, companion(composite, "events.json"), streamed,
                                              QStringLiteral("en_US")));
    EXPECT_EQ(queue.calls, c.expected);
}

// With a streamed id the seeding must come before the queueing, because the log is compared in
// order; without one, just the upload is queued. The last two rows do carry an id and still expect
// nothing, since a setting that is off or a missing recording stops the seeding as well as the
// upload.
INSTANTIATE_TEST_SUITE_P(
    Table, AutoUploadRun,
    ::testing::Values(
        AutoUploadRunCase{"streamed", true, true, "0123456789abcdef0123456789abcdef",
                          {QStringLiteral("seedStreamed 0123456789abcdef0123456789abcdef Tavimo_Recording_a.mp4 [screen,mic]"),
                           QStringLiteral("enqueue Tavimo_Recording_a.mp4 feeds=2 events=Tavimo_Recording_a.events.json locale=en_US")}},
        AutoUploadRunCase{"whole", true, true, std::nullopt,
                          {QStringLiteral("enqueue Tavimo_Recording_a.mp4 feeds=2 events=Tavimo_Recording_a.events.json locale=en_US")}},
        AutoUploadRunCase{"notApplying", true, false, "0123456789abcdef0123456789abcdef", {}},
        AutoUploadRunCase{"discarded", false, true, "0123456789abcdef0123456789abcdef", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The default folder set to an empty string counts as a folder: the recording is queued (the queue
// resolves the default folder itself when the upload starts).
TEST(AutoUploadRunEmptyFolder, QueuesTheRecording)
{
    const QString dir = freshHandOffDir(QStringLiteral("auto-empty-folder"));
    const QString composite = composeIn(dir);
    ASSERT_TRUE(writeFile(composite, "video"));
    UploadSettings settings(true, QString());
    // Checks the precondition: the settings must hand the empty string back as set. If they
    // returned it as unset, the test below would be about a missing folder instead.
    ASSERT_TRUE(SettingsManager::shared().defaultProjectHashedId().has_value());
    FakeUploadQueue queue;
    RecordingManager manager;
    manager.handOff() = queue.services();
    QCoro::waitFor(manager.autoUploadIfNeeded(composite, {}, std::nullopt, std::nullopt, std::nullopt));
    // Fatal on purpose, because the next line reads the first entry.
    ASSERT_EQ(queue.calls.size(), 1);
    EXPECT_TRUE(queue.calls[0].startsWith(QStringLiteral("enqueue Tavimo_Recording_a.mp4"))) << queue.calls[0].toStdString();
}

// --- discardRecording ---

struct DiscardCase {
    const char* name;
    // The id the queue reports for the recording: unset means no hosted copy is known, which
    // differs from an empty id.
    std::optional<const char*> remote;
    QStringList expected;
};
void PrintTo(const DiscardCase& c, std::ostream* os) { *os << c.name; }


class Discard : public ::testing::TestWithParam<DiscardCase> {};

// Fills the folder with one recording, its companions and a second recording, then discards the
// first. Comparing the complete folder listing catches a companion left behind as well as a file
// deleted by mistake.
TEST_P(Discard, DeletesTheRecordingAndAsksRemoteDeletionOfAKnownHashedId)
{
    const auto& c = GetParam();
    const QString dir = freshHandOffDir(QStringLiteral("discard-") + QString::fromLatin1(c.name));
    const QString composite = composeIn(dir);
    // A companion kind added to recordings should be added here too, or nothing checks that
    // discarding removes it.
    for (const char* suffix : {"events.json", "screen.mp4", "camera.mp4", "mic-feed.m4a", "mic.m4a", "raw.mp4",
                               "transcript.json", "cursor-glyph.png"})
        ASSERT_TRUE(writeFile(companion(composite, suffix), "x"));
    ASSERT_TRUE(writeFile(composite, "video"));
    // Same folder, different stem: it must survive, so deletion has to go by the recording's name
    // and not by the folder.
    const QString other = QDir(dir).filePath(QStringLiteral("Tavimo_Recording_b.mp4"));
    ASSERT_TRUE(writeFile(other, "other"));

    FakeUploadQueue queue;
    queue.remote = c.remote ? std::optional<QString>(QString::fromLatin1(*c.remote)) : std::nullopt;
    RecordingManager manager;
    manager.handOff() = queue.services();
    manager.discardRecording(composite);

    EXPECT_EQ(queue.calls, c.expected);
    EXPECT_EQ(folderEntries(dir), QStringList{QStringLiteral("Tavimo_Recording_b.mp4")});
    EXPECT_FALSE(manager.streamingFinalizeProgress().has_value());
}

// Remote deletion comes first and appears when the queue reports an id. Stale tasks are removed in
// every row, with all=1, unlike applyEdits, which passes all=0.
INSTANTIATE_TEST_SUITE_P(
    Table, Discard,
    ::testing::Values(DiscardCase{"hosted", "h42",
                                  {QStringLiteral("deleteRemote h42"),
                                   QStringLiteral("removeStale Tavimo_Recording_a.mp4 all=1")}},
                      DiscardCase{"local", std::nullopt, {QStringLiteral("removeStale Tavimo_Recording_a.mp4 all=1")}},
                      // Whatever id the queue knows is handed back to it; the queue refuses one it never made.
                      DiscardCase{"emptyId", "",
                                  {QStringLiteral("deleteRemote "),
                                   QStringLiteral("removeStale Tavimo_Recording_a.mp4 all=1")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST does not use the parameterised fixture, so it runs once. The manager gets no
// services here, and the local files must go even though there is no queue to tell.
TEST(Discard, WithoutAnUploadQueueStillDeletesTheFiles)
{
    const QString dir = freshHandOffDir(QStringLiteral("discard-noqueue"));
    const QString composite = composeIn(dir);
    ASSERT_TRUE(writeFile(composite, "video"));
    ASSERT_TRUE(writeFile(companion(composite, "events.json"), "{}"));
    RecordingManager manager;
    manager.discardRecording(composite);
    EXPECT_TRUE(folderEntries(dir).isEmpty());
}

// --- uploadRecording ---

TEST(UploadByHand, QueuesTheRecordingWithItsFeedsAndEventLogWhenPresent)
{
    const QString dir = freshHandOffDir(QStringLiteral("by-hand"));
    const QString composite = composeIn(dir);
    ASSERT_TRUE(writeFile(composite, "video"));
    ASSERT_TRUE(writeFile(companion(composite, "screen.mp4"), "s"));
    ASSERT_TRUE(writeFile(companion(composite, "camera.mp4"), ""));  // empty feeds are not sent

    FakeUploadQueue queue;
    // uploadRecording is static and takes its queue from the shared manager, so that manager's
    // services are swapped for the test. They are put back before the queue goes out of scope, as
    // they point at it.
    const HandOffServices saved = RecordingManager::shared().handOff();
    RecordingManager::shared().handOff() = queue.services();

    // Called once before the event log exists and once after, so the two log lines differ just in
    // events: "-" first, then the file name. Both count one feed, the screen file, as the camera
    // file has no bytes.
    RecordingManager::uploadRecording(composite);
    ASSERT_TRUE(writeFile(companion(composite, "events.json"), "{}"));
    RecordingManager::uploadRecording(composite);
    RecordingManager::shared().handOff() = saved;

    EXPECT_EQ(queue.calls,
              (QStringList{QStringLiteral("enqueue Tavimo_Recording_a.mp4 feeds=1 events=- locale=-"),
                           QStringLiteral("enqueue Tavimo_Recording_a.mp4 feeds=1 events=Tavimo_Recording_a.events.json locale=-")}));
}

// --- applyEdits ---

enum class Sidecar { none, withWords, withoutWords };

// One row per path through applyEdits: whether it uploads or bakes, and where the transcript
// locale of an upload comes from.
struct ApplyCase {
    const char* name;
    bool signedIn;
    bool autoUpload;
    std::optional<const char*> remote;
    // Marks the recording's transcription as still running while the edits are applied.
    bool unsettled;
    Sidecar sidecar;
    QString expected;  // the queue call after the stale-task removal
};
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }


class ApplyEdits : public ::testing::TestWithParam<ApplyCase> {};

// ASSERT_TRUE leaves a function with a bare return, so this helper has to return void. The locale
// de_DE differs from the queued task's fr_FR, so an expected line shows which of them was used.
void writeTranscript(const QString& composite, bool withWords)
{
    const QByteArray words = withWords ? R"([["hello",0,400,0.9]])" : "[]";
    ASSERT_TRUE(writeFile(companion(composite, "transcript.json"),
                          R"({"schema_version":1,"provider":"p","os_version":"1.0.0","locale":"de_DE","audio_source":"mic","words":)"
                              + words + "}"));
}

TEST_P(ApplyEdits, ReplacesOrCreatesHostedMediaWhenItCanElseBakesLocally)
{
    const auto& c = GetParam();
    const QString dir = freshHandOffDir(QStringLiteral("apply-") + QString::fromLatin1(c.name));
    const QString composite = composeIn(dir);
    ASSERT_TRUE(writeFile(composite, "video"));
    // The single feed behind feeds=1 in the expected lines; applyEdits is not given a feed list
    // and has to find it beside the recording.
    ASSERT_TRUE(writeFile(companion(composite, "mic-feed.m4a"), "m"));
    if (c.sidecar != Sidecar::none) {
        writeTranscript(composite, c.sidecar == Sidecar::withWords);
    }
    const QString stem = TranscriptionAttemptTracker::stem(composite);
    // The tracker is shared by the process, so the mark is taken off again right after the call,
    // ahead of the checks.
    if (c.unsettled)
        TranscriptionAttemptTracker::shared().unsettledStems.insert(stem);

    UploadSettings settings(c.autoUpload, QStringLiteral("p1"));
    FakeUploadQueue queue;
    queue.signedIn = c.signedIn;
    queue.remote = c.remote ? std::optional<QString>(QString::fromLatin1(*c.remote)) : std::nullopt;
    // Set in every row, including those that expect another locale or none, so a row fails if this
    // value is used when it should not be.
    queue.taskLocale = QStringLiteral("fr_FR");
    RecordingManager manager;
    manager.handOff() = queue.services();

    UploadEditPayload payload;
    payload.edit.intent.clips = {EditIntent::Clip{QUuid::createUuid(), 1, 4}};
    const bool accepted = QCoro::waitFor(manager.applyEdits(composite, companion(composite, "events.json"), payload));
    TranscriptionAttemptTracker::shared().unsettledStems.remove(stem);
    EXPECT_TRUE(accepted);

    // Stale tasks go first, so that an earlier queued upload is out of the way before the edited
    // one is added.
    EXPECT_EQ(queue.calls, (QStringList{QStringLiteral("removeStale Tavimo_Recording_a.mp4 all=0"), c.expected}));
    ASSERT_TRUE(queue.lastPayload.has_value());
    EXPECT_EQ(queue.lastPayload->edit.intent.clips, payload.edit.intent.clips);
}

// Signed out means baking, even with the known id h1. Signed in, a known id is enough to upload
// with auto-upload off, and auto-upload is enough without an id; with neither, it bakes. The
// locale comes from the transcript when it has words, else from the queued task while the
// transcription is unsettled, else it is "-". So transcriptWithoutWords gives fr_FR, and
// settledWithoutTranscript gives none although the task has a locale.
INSTANTIATE_TEST_SUITE_P(
    Table, ApplyEdits,
    ::testing::Values(
        ApplyCase{"signedOut", false, true, "h1", false, Sidecar::withWords, QStringLiteral("bake Tavimo_Recording_a.mp4 feeds=1")},
        ApplyCase{"autoOffNoMedia", true, false, std::nullopt, false, Sidecar::none, QStringLiteral("bake Tavimo_Recording_a.mp4 feeds=1")},
        ApplyCase{"replacesHostedMedia", true, false, "h1", false, Sidecar::withWords,
                  QStringLiteral("uploadWithEdits Tavimo_Recording_a.mp4 feeds=1 remote=h1 locale=de_DE")},
        // A transcription still running wrote no file yet: the queued upload's locale stands in.
        ApplyCase{"transcribing", true, true, std::nullopt, true, Sidecar::none,
                  QStringLiteral("uploadWithEdits Tavimo_Recording_a.mp4 feeds=1 remote=- locale=fr_FR")},
        ApplyCase{"transcriptWithoutWords", true, true, std::nullopt, true, Sidecar::withoutWords,
                  QStringLiteral("uploadWithEdits Tavimo_Recording_a.mp4 feeds=1 remote=- locale=fr_FR")},
        ApplyCase{"settledWithoutTranscript", true, true, std::nullopt, false, Sidecar::none,
                  QStringLiteral("uploadWithEdits Tavimo_Recording_a.mp4 feeds=1 remote=- locale=-")},
        ApplyCase{"transcriptWins", true, true, std::nullopt, true, Sidecar::withWords,
                  QStringLiteral("uploadWithEdits Tavimo_Recording_a.mp4 feeds=1 remote=- locale=de_DE")}),
    [](const auto& info) { return std::string(info.param.name); });

// The path is built but the file is never written. The empty log shows that the check comes before
// anything reaches the queue, the removal of stale tasks included.
TEST(ApplyEditsDropped, WhenTheRecordingIsGone)
{
    const QString composite = composeIn(freshHandOffDir(QStringLiteral("apply-gone")));
    FakeUploadQueue queue;
    RecordingManager manager;
    manager.handOff() = queue.services();
    UploadEditPayload payload;
    payload.edit.intent.clips = {EditIntent::Clip{QUuid::createUuid(), 0, 2}};
    EXPECT_FALSE(QCoro::waitFor(manager.applyEdits(composite, std::nullopt, payload)));
    EXPECT_TRUE(queue.calls.isEmpty());
}

// --- review editor ---

TEST(ReviewEditor, TheEditorsLiveRestoreIsTheSessions)
{
    const QString composite = composeIn(freshHandOffDir(QStringLiteral("editor-restore")));
    ASSERT_TRUE(writeFile(composite, "video"));
    std::optional<QString> restored;
    std::optional<QString> failed;
    MessageObservation observation(MessageCenter::defaultCenter().observe<RecordingRestoreDidComplete>(
        [&](const RecordingRestoreDidComplete& m) { restored = m.recordingURL; }));
    MessageObservation failure(MessageCenter::defaultCenter().observe<RecordingRestoreDidFail>(
        [&](const RecordingRestoreDidFail& m) {
            // Messages reach every observer in the process, so failures of other recordings are
            // filtered out.
            if (m.recordingURL == composite)
                failed = m.reason;
        }));
    const HandOffServices saved = RecordingManager::shared().handOff();
    // Empty services leave no upload queue, so the restore can rely on nothing but the local raw
    // file.
    RecordingManager::shared().handOff() = HandOffServices{};
    RecordingEditorState::Services::live().restoreCompositeFromRaw(composite);
    RecordingManager::shared().handOff() = saved;
    // No raw file: the session says so, replaces nothing and does not have the editor reload.
    ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }));
    EXPECT_TRUE(failed->contains(QStringLiteral(".raw.mp4 is missing"))) << failed->toStdString();
    EXPECT_FALSE(restored.has_value());
    // The recording must keep its bytes when the restore fails, so it may not be touched before
    // the raw file is known to exist.
    EXPECT_EQ(readFile(composite), QByteArray("video"));
}

// Plays a whole editing session through the callbacks the editor receives: an empty edit, a plain
// one, a changed background, a full edit, a discard, and an edit after the discard. The steps
// build on each other, since edits keeps its earlier changes, so their order matters.
TEST(ReviewEditor, CallbacksCompleteThePayloadFromTheEventLogAndDiscard)
{
    const QString dir = freshHandOffDir(QStringLiteral("editor"));
    const QString composite = composeIn(dir);
    const QString events = companion(composite, "events.json");
    ASSERT_TRUE(writeFile(composite, "video"));
    RecordingEventLog log(1920, 1080);
    log.stageBackground = StageBackground::solid(QStringLiteral("#112233"));
    // Narrower than the 1920 wide canvas, so the content placement expected below is not simply
    // the full canvas.
    log.captureSize = SizeD{1280, 1080};
    ASSERT_TRUE(log.writeToFile(events));

    // With auto-upload off and the user signed out, applied edits take the local bake, which also
    // stores the payload that the checks read.
    UploadSettings settings(false, std::nullopt);
    FakeUploadQueue queue;
    queue.signedIn = false;
    RecordingManager manager;
    manager.handOff() = queue.services();
    std::optional<QSizeF> canvas;
    EditorApply apply;
    std::function<void()> discard;
    // Keeps the two callbacks instead of opening a window, so the test can act as the editor after
    // openReviewEditor has returned.
    manager.handOff().openEditor = [&](const QString&, const std::optional<QString>&, double, QSizeF c,
                                       const HandOffServices::EditorStart&, EditorApply a, std::function<void()> d) {
        canvas = c;
        apply = std::move(a);
        discard = std::move(d);
    };

    manager.openReviewEditor(composite, events, 12.5);
    // The editor may be opened after the call returns, so the test waits for the canvas before it
    // uses the callbacks.
    ASSERT_TRUE(waitUntil([&] { return canvas.has_value(); }));
    EXPECT_EQ(*canvas, QSizeF(1920, 1080));

    // A null answer callback must be accepted; the editor need not ask for the result.
    apply(RecordingEditorState::AppliedEdit{}, nullptr);  // no clips: nothing to apply
    // There is no event to wait for when nothing should happen, so pending work gets a chance to
    // run before the log is checked.
    processEvents();
    EXPECT_TRUE(queue.calls.isEmpty());

    RecordingEditorState::AppliedEdit edits;
    edits.intent.clips = {EditIntent::Clip{QUuid::createUuid(), 0, 5}};
    apply(edits, nullptr);
    ASSERT_TRUE(waitUntil([&] { return queue.lastPayload.has_value(); }));
    // The edit named no background, so the payload takes the one from the event log, and
    // backgroundEdited stays false to tell the two cases apart.
    EXPECT_EQ(queue.lastPayload->edit.stageBackground, StageBackground::solid(QStringLiteral("#112233")));
    EXPECT_FALSE(queue.lastPayload->edit.backgroundEdited);
    EXPECT_EQ(queue.lastPayload->outputResolution, QSizeF(1920, 1080));
    EXPECT_EQ(queue.lastPayload->contentPlacement, RecordingEventLog::placementFor(1920, 1080, 1280, 1080));

    // Emptied so that the wait below ends on the new payload and not on the previous one.
    queue.lastPayload.reset();
    edits.stageBackground = StageBackground::solid(QStringLiteral("#445566"));
    // With the flag set, the editor's own colour must win over the one in the event log.
    edits.backgroundEdited = true;
    apply(edits, nullptr);
    ASSERT_TRUE(waitUntil([&] { return queue.lastPayload.has_value(); }));
    EXPECT_EQ(queue.lastPayload->edit.stageBackground, StageBackground::solid(QStringLiteral("#445566")));
    EXPECT_TRUE(queue.lastPayload->edit.backgroundEdited);

    // The editor's layouts, cursor effects, mute and zooms reach the payload, and the editor
    // hears the answer.
    queue.lastPayload.reset();
    std::optional<bool> answer;
    EditorLayoutSegment section;
    section.id = "abcd1234";
    section.startTime = 2;
    edits.layoutSegments = std::vector<EditorLayoutSegment>{section};
    edits.layoutsEdited = true;
    CursorEffects big;
    big.size = 3;
    edits.cursorEffects = big;
    edits.cursorEdited = true;
    edits.intent.mutedTrack = true;
    edits.zoomKeyframes = {ZoomKeyframe{"z", {0.5, 0.5}, 2.0, 1, 3, 0.5, 0.5, ZoomMotionPreset::smooth, ZoomSource::manual}};
    apply(edits, [&](bool accepted) { answer = accepted; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    ASSERT_TRUE(queue.lastPayload.has_value());
    // The full comparison works because edits already has its own background from the step before,
    // so nothing needs filling in from the event log.
    EXPECT_EQ(queue.lastPayload->edit, edits) << "the edit arrives as the editor applied it";
    EXPECT_EQ(queue.lastPayload->edit.cursorOverride(), big);

    // Nothing to apply is refused, not silently dropped.
    answer.reset();
    apply(RecordingEditorState::AppliedEdit{}, [&](bool accepted) { answer = accepted; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);

    discard();
    EXPECT_FALSE(QFile::exists(composite));
    EXPECT_FALSE(QFile::exists(events));

    // Applying once the recording is gone is refused.
    answer.reset();
    // The same edit was accepted before the discard, so the refusal can only come from the missing
    // recording.
    apply(edits, [&](bool accepted) { answer = accepted; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
}

// Covers a recording with no event log, where the canvas size, the background and the content
// placement cannot be read from it.
TEST(ReviewEditor, WithoutAnEventLogTheCanvasIsEmptyAndTheBackgroundComesFromTheSettings)
{
    const QString composite = composeIn(freshHandOffDir(QStringLiteral("editor-nolog")));
    ASSERT_TRUE(writeFile(composite, "video"));
    UploadSettings settings(false, std::nullopt);
    FakeUploadQueue queue;
    queue.signedIn = false;
    RecordingManager manager;
    manager.handOff() = queue.services();
    std::optional<QSizeF> canvas;
    EditorApply apply;
    manager.handOff().openEditor = [&](const QString&, const std::optional<QString>&, double, QSizeF c,
                                       const HandOffServices::EditorStart&, EditorApply a, std::function<void()>) {
        canvas = c;
        apply = std::move(a);
    };
    manager.openReviewEditor(composite, std::nullopt, 3);
    ASSERT_TRUE(waitUntil([&] { return canvas.has_value(); }));
    // An unknown canvas reaches the editor as a zero size, and the editor is opened all the same.
    EXPECT_EQ(*canvas, QSizeF(0, 0));

    RecordingEditorState::AppliedEdit edits;
    edits.intent.clips = {EditIntent::Clip{QUuid::createUuid(), 0, 3}};
    apply(edits, nullptr);
    ASSERT_TRUE(waitUntil([&] { return queue.lastPayload.has_value(); }));
    // The background last used in the settings fills the gap, so the payload still has one to bake
    // with.
    EXPECT_EQ(queue.lastPayload->edit.stageBackground, SettingsManager::shared().lastStageBackground());
    // There is no capture size to place on a canvas, so the placement stays unset instead of being
    // made up.
    EXPECT_FALSE(queue.lastPayload->contentPlacement.has_value());
}

} // namespace
