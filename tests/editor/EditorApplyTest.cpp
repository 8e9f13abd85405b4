/*
 * Drives a RecordingEditorState through edits and through handing them to a host callback, and
 * checks the phase it reports on the way. applyEdits() passes the edit and a reply function to the
 * callback; a refusal or a missing answer ends in failed, while an accepted apply either closes
 * the editor or goes on to follow the upload queue. The fixture's fields stand for the account and
 * the queue, and are set before the apply starts because the state compares later tasks with what
 * was queued then. After a test changes the queue it calls uploadQueueDidChange() to have the
 * phase worked out again.
 */
#include "EditorModelFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using Phase = RecordingEditorState::ApplyingPhase;

namespace {

TEST(EditorHasEdits, ClipEdgesCountPastAMillisecond)
{
    EditorModelFixture f;
    auto& state = f.make({clip(1, 0, 10)});
    EXPECT_FALSE(state.hasEdits());
    // Half a millisecond stays within the tolerance, and the 2 ms set next exceeds it.
    state.setTrimStart(0.0005);
    EXPECT_FALSE(state.hasEdits());
    state.setTrimStart(0.002);
    EXPECT_TRUE(state.hasEdits());
    state.setTrimStart(0);
    state.setClipVolume(clipID(1), 0.5);  // volume alone is no clip change
    EXPECT_FALSE(state.hasEdits());
    state.toggleClipMute(clipID(1));
    EXPECT_FALSE(state.hasEdits());
}

TEST(EditorHasEdits, EachEditedValueAgainstItsBaseline)
{
    // Each value goes back to its baseline before the next one changes, so every true below comes
    // from a single value.
    EditorModelFixture f;
    auto& state = f.make({clip(1, 0, 10)});
    state.setKeyframes({zoom("a", 1, 2, ZoomSource::autoClick)});
    EXPECT_TRUE(state.hasEdits());  // any zoom is an edit
    state.setKeyframes({});
    state.setStageBackground(StageBackground::solid(QStringLiteral("#101010")));
    EXPECT_TRUE(state.hasEdits());
    state.setStageBackground(state.baseline().stageBackground);  // back to the loaded one
    EXPECT_FALSE(state.hasEdits());
    CursorEffects effects = state.cursorEffects();
    // Cursor values get no tolerance like the one for clip edges: this size already counts as an
    // edit and is handed over as an override.
    effects.size = 1.0000001;
    state.setCursorEffects(effects);
    EXPECT_TRUE(state.hasEdits());
    EXPECT_TRUE(state.appliedEdit().cursorOverride().has_value());
    state.setCursorEffects(state.baseline().cursorEffects);
    // Muting the whole track is an edit, unlike muting a single clip.
    state.setMutedTrack(true);
    EXPECT_TRUE(state.hasEdits());
    state.setMutedTrack(false);
    state.setLayoutSegments({section("a", 0)});
    EXPECT_TRUE(state.hasEdits());
}

// One row: the queue when the apply starts, the queue afterwards, and the phase that must follow.
// A set appliedMatches puts a task with edits in the queue at the start, otherwise isPreApply puts
// a plain one there, otherwise it is empty. carriesEdits and state describe the later task and
// count only if hasTask is true.
struct PhaseCase {
    const char* name;
    bool hasTask;
    bool carriesEdits;
    bool isPreApply;
    std::optional<bool> appliedMatches;  // appliedEditTaskId set: equal to the task's id or not
    UploadState state;
    bool sawBakeTask;
    Phase expected;
};
// GoogleTest finds this by argument type and prints the row's name in failures instead of its raw
// bytes.
void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

class ApplyingPhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(ApplyingPhase, FollowsTheTaskThatCarriesThisApply)
{
    const auto& c = GetParam();
    EditorModelFixture f;
    f.signedIn = true;
    f.autoUpload = true;
    UploadTask before;
    before.id = QUuid::createUuid();
    before.state = UploadState::uploading();
    if (c.appliedMatches) {  // an upload carrying edits is in the queue when the apply starts
        before.editPayload = UploadEditPayload{};
        f.task = before;
    } else if (c.isPreApply) {
        f.task = before;  // a plain upload was already queued
    }
    // The recording must exist on disk, even if empty, because an apply whose file is gone turns
    // to failed.
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("Tavimo_Recording_p.mp4"));
    QFile file(video);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    auto& state = f.make({clip(1, 0, 10)}, 10, video);
    // The host accepts at once, inside applyEdits(), so from here on the phase depends on the
    // queue and the bake flag.
    state.setOnApplyEdits([](const RecordingEditorState::AppliedEdit&, RecordingEditorState::ApplyReply reply) {
        reply(true);
    });
    state.setTrimStart(2);
    state.applyEdits();
    ASSERT_TRUE(state.isApplyingEdits());
    if (c.sawBakeTask)
        state.setGifApplySawBakeTask(true);

    if (!c.hasTask) {
        f.task.reset();
    } else {
        UploadTask task = before;
        // The id decides whether the later task is the one from the start. It is kept for
        // isPreApply and for a true appliedMatches; any other row gets a new id, as if another
        // task had taken the place.
        if (!c.isPreApply && !(c.appliedMatches && *c.appliedMatches))
            task.id = QUuid::createUuid();
        task.editPayload = c.carriesEdits ? std::optional<UploadEditPayload>(UploadEditPayload{}) : std::nullopt;
        task.state = c.state;
        f.task = task;
    }
    state.uploadQueueDidChange();
    EXPECT_EQ(state.applyingPhase(), c.expected);
}

// Rows that differ in one respect show the rule. An empty queue means done only once the bake task
// was seen. The preApplyTask row is completed and carries edits, yet stays working because its id
// was queued before the apply. In appliedTaskReplaced the apply is tied to the first task's id, so
// a different completed task does not finish it.
INSTANTIATE_TEST_SUITE_P(
    Table, ApplyingPhase,
    ::testing::Values(
        PhaseCase{"noTask", false, false, false, std::nullopt, UploadState::pending(), false, Phase::working},
        PhaseCase{"noTaskBakeSeen", false, false, false, std::nullopt, UploadState::pending(), true, Phase::done},
        PhaseCase{"plainTask", true, false, false, std::nullopt, UploadState::uploading(), false, Phase::working},
        PhaseCase{"preApplyTask", true, true, true, std::nullopt, UploadState::completed(), false, Phase::working},
        PhaseCase{"newTaskUploading", true, true, false, std::nullopt, UploadState::uploading(), false, Phase::working},
        PhaseCase{"newTaskReady", true, true, false, std::nullopt, UploadState::readyToShare(), false, Phase::done},
        PhaseCase{"newTaskFailed", true, true, false, std::nullopt, UploadState::failed(QStringLiteral("x")), false,
                  Phase::failed},
        PhaseCase{"appliedTaskCompleted", true, true, false, true, UploadState::completed(), false, Phase::done},
        PhaseCase{"appliedTaskReplaced", true, true, false, false, UploadState::completed(), false, Phase::working}),
    [](const auto& info) { return std::string(info.param.name); });

// Base for the tests in which the host answers by hand. open() installs a callback that only
// stores the edit and the reply function, so a test chooses when to answer, how often, or not at
// all.
class EditorApply : public ::testing::Test, protected EditorModelFixture {
protected:
    std::optional<RecordingEditorState::AppliedEdit> received;
    RecordingEditorState::ApplyReply reply;
    int doneCalls = 0;

    RecordingEditorState& open()
    {
        auto& s = make({clip(1, 0, 10)});
        s.setOnApplyEdits([this](const RecordingEditorState::AppliedEdit& edit, RecordingEditorState::ApplyReply r) {
            received = edit;
            reply = std::move(r);
        });
        s.setOnDone([this] { ++doneCalls; });
        clock.turn();
        return s;
    }
};

TEST_F(EditorApply, HandsOverOnlyWhatChangedAndEmptiesTheHistory)
{
    auto& s = open();
    s.setTrimStart(1);
    clock.advance(0.6);
    s.setTrimEnd(9);
    s.applyEdits();
    ASSERT_TRUE(received.has_value());
    // The trimmed clips go over as the editor holds them, while the untouched layout, background
    // and cursor are marked as unchanged.
    EXPECT_EQ(received->intent.clips, s.clips());
    EXPECT_FALSE(received->layoutsEdited);
    EXPECT_FALSE(received->backgroundEdited);
    EXPECT_FALSE(received->cursorOverride().has_value());
    EXPECT_FALSE(s.canUndo());
    EXPECT_FALSE(s.canRedo());
    // Compares the whole list, so an extra call or another order fails as well.
    EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("markEditApplyStarted"), QStringLiteral("trackEditBreakdown")}));
}

TEST_F(EditorApply, ALocalApplyClosesOnlyOnceTheHostTookIt)
{
    auto& s = open();
    s.setTrimStart(1);
    s.applyEdits();
    EXPECT_EQ(doneCalls, 0);
    EXPECT_TRUE(s.isApplyingEdits());  // the screen is blocked while the host decides
    // The trim is still in place, but the chip stops showing edits while the apply is running.
    EXPECT_FALSE(s.chipHasEdits());
    reply(true);
    EXPECT_EQ(doneCalls, 1);
    reply(false);  // a second answer changes nothing: closed once
    EXPECT_EQ(doneCalls, 1);
}

TEST_F(EditorApply, ARejectingHostShowsFailedAndKeepsTheEditorOpen)
{
    auto& s = open();
    s.setTrimStart(1);
    std::vector<Phase> phases;
    // Connected before the apply so that no change is missed; the signal has to report the failure
    // too, not just the getter.
    QObject::connect(state.get(), &RecordingEditorState::applyingPhaseChanged, [&](Phase p) { phases.push_back(p); });
    s.applyEdits();
    reply(false);
    EXPECT_EQ(doneCalls, 0);
    EXPECT_EQ(s.applyingPhase(), Phase::failed);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), Phase::failed);
}

TEST_F(EditorApply, ASilentHostTimesOutAsFailed)
{
    signedIn = true;
    remote = QStringLiteral("h1");
    auto& s = open();
    s.setTrimStart(1);
    s.applyEdits();
    // Stops one short of the limit, then the next step goes one past it: with a limit of 30 these
    // would be 29 and 31.
    clock.advance(RecordingEditorState::applyAnswerTimeout - 1);
    EXPECT_EQ(s.applyingPhase(), Phase::working);
    clock.advance(2);
    EXPECT_EQ(s.applyingPhase(), Phase::failed);
    reply(true);  // too late
    EXPECT_EQ(s.applyingPhase(), Phase::failed);
    EXPECT_EQ(doneCalls, 0);
}

TEST_F(EditorApply, AnUploadingApplyFollowsTheQueueAfterTheHostAnswers)
{
    signedIn = true;
    autoUpload = true;
    UploadTask plain;
    plain.id = QUuid::createUuid();
    plain.state = UploadState::uploading();
    task = plain;
    auto& s = open();
    s.setTrimStart(1);
    s.applyEdits();
    // The upload already in the queue is remembered so that it is not taken for the one carrying
    // this apply.
    EXPECT_EQ(s.preApplyTaskId(), plain.id);
    reply(true);
    reply(false);  // a second answer changes nothing: the open editor does not turn to failed
    // Unlike a local apply, an accepted one with an upload to come leaves the editor open.
    EXPECT_EQ(doneCalls, 0);
    EXPECT_EQ(s.applyingPhase(), Phase::working);
    UploadTask edit = plain;
    // The new id matters: with the old one the completed task would count as the earlier upload
    // and the phase would stay working.
    edit.id = QUuid::createUuid();
    edit.editPayload = UploadEditPayload{};
    edit.state = UploadState::completed();
    task = edit;
    s.uploadQueueDidChange();
    EXPECT_EQ(s.applyingPhase(), Phase::done);
}

TEST_F(EditorApply, AVanishedRecordingShowsFailed)
{
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("Tavimo_Recording_v.mp4"));
    QFile file(video);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    signedIn = true;
    autoUpload = true;
    // Built without open(), which passes no video path; this test needs a real file that it can
    // delete.
    make({clip(1, 0, 10)}, 10, video);
    state->setOnApplyEdits([this](const RecordingEditorState::AppliedEdit&, RecordingEditorState::ApplyReply r) {
        reply = std::move(r);
    });
    state->setTrimStart(1);
    state->applyEdits();
    reply(true);
    EXPECT_EQ(state->applyingPhase(), Phase::working);
    // With no task queued the phase would stay working. The missing file makes the difference, and
    // it is noticed at the next queue change.
    QFile::remove(video);
    state->uploadQueueDidChange();
    EXPECT_EQ(state->applyingPhase(), Phase::failed);
}

} // namespace
