/*
 * Checks what the editor makes of a recording's files when it opens, and how that becomes the
 * baseline against which edits are judged. Each test writes an event log and companion files into
 * a temporary folder, then load() builds a state for the video and lets it read them. Files have
 * to be written before load(), and a changed log needs another load() to take effect. Later tests
 * go on to apply zooms with a real export, to restore the original through a posted message and to
 * switch audio enhancement with preview hooks attached.
 */
#include "EditorModelFixture.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "cursor/RecordingEventLog.h"
#include "export/RecordingExportService.h"

#include "MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

using namespace orvel;
using namespace orvel::test;
using nlohmann::json;

namespace {

// A recording folder with the composite, chosen companion files and an event log.
class EditorLoad : public ::testing::Test, protected EditorModelFixture {
protected:
    // Owns the folder on disk and removes it when the test ends, so tests can't see each other's
    // files.
    QTemporaryDir dir;
    QString video;
    QString events;

    // The video is a file with a single byte. That is enough where just its path and its
    // companions matter; a test that needs playable media puts a real one in its place.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        video = dir.filePath(QStringLiteral("Tavimo_Recording_2026-01-01_10-00-00_abcd1234.mp4"));
        events = companion(QStringLiteral("events.json"));
        touch(video);
    }
    // Drops the four characters of ".mp4" and adds the suffix, so "mic.m4a" gives the same name
    // ending in "abcd1234.mic.m4a". The editor finds companions by that name.
    QString companion(const QString& suffix) const
    {
        return video.left(video.size() - 4) + QLatin1Char('.') + suffix;
    }
    // Opening for writing empties an existing file, so a second call replaces the content. A
    // failed assertion returns from this helper and marks the test as failed, but the caller runs
    // on.
    static void touch(const QString& path, const QByteArray& bytes = "x")
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void writeLog(const json& object) { touch(events, QByteArray::fromStdString(object.dump())); }
    // Opens the recording afresh on each call. The clip 0 to 10 is handed in by the host and not
    // read from the log; turning the clock lets the loading finish before anything is checked.
    RecordingEditorState& load(bool withEvents = true)
    {
        auto& s = make({clip(1, 0, 10)}, 10, video, withEvents ? std::optional<QString>(events) : std::nullopt);
        s.loadOnAppear();
        clock.turn();
        return s;
    }
};

// The log and companion files a recording has, and what loading must conclude: whether enhancement
// is offered, its state in the baseline and in the current edit, and whether it was declined for
// lack of speech.
struct SidecarCase {
    const char* name;
    json log;
    std::vector<const char*> files;
    bool available;
    bool baseline;
    bool enhance;
    bool declined;
};
void PrintTo(const SidecarCase& c, std::ostream* os) { *os << c.name; }

// EditorLoad is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class EditorLoadSidecars : public EditorLoad, public ::testing::WithParamInterface<SidecarCase> {};

TEST_P(EditorLoadSidecars, DecideWhetherEnhancementIsOffered)
{
    const auto& c = GetParam();
    writeLog(c.log);
    for (const char* suffix : c.files)
        touch(companion(QString::fromLatin1(suffix)));
    auto& s = load();
    EXPECT_EQ(s.enhanceAvailable(), c.available);
    EXPECT_EQ(s.baseline().enhanceAudio, c.baseline);
    EXPECT_EQ(s.enhanceAudio(), c.enhance);
    EXPECT_EQ(s.enhanceDeclinedNoSpeech(), c.declined);
    EXPECT_FALSE(s.canUndo());  // loading is no undo step
}

// Enhancement needs the microphone's own file and a sign that system sound is separate: a log
// entry or a system file. noMic lacks the first. enhancedLogMicOnly has the file but no such sign,
// so the setting is on yet can't be changed. In enhancedFile the rendered file makes it available.
// In declined the marker file outweighs all the others.
INSTANTIATE_TEST_SUITE_P(
    Table, EditorLoadSidecars,
    ::testing::Values(
        SidecarCase{"enhancedLogMicOnly", json{{"audio_enhanced", true}}, {"mic.m4a"}, false, true, true, false},
        SidecarCase{"systemNotInMix", json{{"system_audio_in_mix", false}}, {"mic.m4a"}, true, false, false, false},
        SidecarCase{"systemFile", json::object(), {"mic.m4a", "system.m4a"}, true, false, false, false},
        SidecarCase{"enhancedFile", json{{"audio_enhanced", true}}, {"mic.m4a", "enhanced.m4a"}, true, true, true,
                    false},
        SidecarCase{"declined", json{{"system_audio_in_mix", false}},
                    {"mic.m4a", "system.m4a", "enhanced.m4a", "enhanced.m4a.declined"}, false, false, false, true},
        SidecarCase{"noMic", json{{"system_audio_in_mix", false}}, {"system.m4a"}, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Automatic zooms from the log are held back as suggestions while manual ones are shown at once.
// Here a1 and a2 go to the stash, and m1 alone counts as the user's work.
TEST_F(EditorLoad, ZoomsOfTheLogSplitIntoShownManualAndStashedAutomatic)
{
    writeLog(json{{"zoom_timings",
                   json::array({RecordingEventLog::zoomTimingObject(zoom("a1", 1, 2, ZoomSource::autoClick)),
                                RecordingEventLog::zoomTimingObject(zoom("m1", 4, 6)),
                                RecordingEventLog::zoomTimingObject(zoom("a2", 7, 8, ZoomSource::autoCursor))})}});
    auto& s = load();
    ASSERT_EQ(s.keyframes().size(), 1u);
    EXPECT_EQ(s.keyframes()[0].id, "m1");
    ASSERT_EQ(s.stashedAutoKeyframes().size(), 2u);
    EXPECT_TRUE(s.autoZoomAvailable());
    EXPECT_FALSE(s.zoomLoadError());
    EXPECT_TRUE(s.hasEdits());  // a manual zoom is an edit
    EXPECT_TRUE(s.chipHasEdits());
}

// Zooms applied into the composite are no unsaved change when the recording opens again, show
// whatever the suggestions setting, and stay through Reset; suggestions never applied are edits.
TEST_F(EditorLoad, AppliedZoomsAreNoEditOnReopening)
{
    // The export has to read real media, so a short recording is generated under another name and
    // then put in place of the one-byte file.
    const QString recording = dir.filePath(QStringLiteral("made.mp4"));
    ASSERT_TRUE(makeFragmentedRecording(recording, QStringLiteral("testsrc2"), 320, 240, 3));
    // QFile::copy() refuses to overwrite, so the file from SetUp() has to go first.
    ASSERT_TRUE(QFile::remove(video));
    ASSERT_TRUE(QFile::copy(recording, video));
    const ZoomKeyframe suggested = zoom("a1", 1, 2, ZoomSource::autoClick);
    writeLog(json{{"version", 3}, {"zoom_timings", json::array({RecordingEventLog::zoomTimingObject(suggested)})}});
    {
        auto& fresh = load();
        // Before it is applied the zoom is a mere suggestion, so it isn't shown until the test
        // puts it into the list itself.
        EXPECT_TRUE(fresh.keyframes().empty());
        fresh.setKeyframes({suggested});
        EXPECT_TRUE(fresh.hasEdits()) << "suggested zooms are not in the file yet";
    }

    RecordingExportService::ExportRequest request;
    request.compositeURL = video;
    request.eventsURL = events;
    EditIntent::Clip whole;  // held to the recording's length
    whole.sourceEnd = 1000;
    request.edit.intent.clips = {whole};
    request.edit.zoomKeyframes = {suggested};
    // Runs the export coroutine to its end before going on, as the reopening below depends on the
    // files it writes.
    const auto applied = QCoro::waitFor(RecordingExportService::exportRecording(request));
    ASSERT_TRUE(applied.ok()) << applied.error().text().toStdString();

    auto& reopened = load();
    // The same automatic zoom that was held back before is now shown and belongs to the baseline,
    // because the export has put it into the picture.
    EXPECT_EQ(reopened.keyframes(), std::vector<ZoomKeyframe>{suggested});
    EXPECT_FALSE(reopened.hasEdits());
    EXPECT_FALSE(reopened.chipHasEdits());
    // Removing an applied zoom is an edit, as the file still contains it. Reset therefore goes
    // back to the applied list and not to an empty one.
    reopened.setKeyframes({});
    EXPECT_TRUE(reopened.hasEdits());
    reopened.resetEdits();
    clock.turn();
    EXPECT_EQ(reopened.keyframes(), std::vector<ZoomKeyframe>{suggested}) << "the file still zooms there";
    EXPECT_FALSE(reopened.hasEdits());
}

// A screen recording whose cursor is to be redrawn plays its own picture until an edit needs the
// feeds; once a background has been applied, it is drawn the way the export draws it at once.
TEST_F(EditorLoad, AnAppliedBackgroundIsPreviewedFromTheFeeds)
{
    const json cursor{{"cursor_polish", {{"applied", true}, {"size", 1.5}}},
                      {"cursor_free_segments", json::array({{{"start", 0.5}, {"end", 2}}})}};
    // A copy, so the cursor entries stay the same in both logs and just the background and the
    // recorded edit state are added for the second load.
    json log = cursor;
    writeLog(log);
    EXPECT_TRUE(load().previewDefersCursorMultiTrack());
    log["stage_background"] = *StageBackground::solid(QStringLiteral("#123456")).toJson();
    log["recorded_edit_state"] = json::object();
    writeLog(log);
    EXPECT_FALSE(load().previewDefersCursorMultiTrack());
}

// An empty list is a valid answer and stays quiet. The banner needs entries that fail to decode:
// here an id that is a number and a scale that is a word.
TEST_F(EditorLoad, OnlyUndecodableZoomsRaiseTheBanner)
{
    writeLog(json{{"zoom_timings", json::array()}});
    EXPECT_FALSE(load().zoomLoadError());
    writeLog(json{{"zoom_timings", json::array({json{{"id", 3}}, json{{"scale", "x"}}})}});
    EXPECT_TRUE(load().zoomLoadError());
}

// Shows which parts of a saved edit the log decides and which it doesn't, and that all of them
// also enter the baseline, so that opening the recording leaves it unedited.
TEST_F(EditorLoad, MutedTrackLayoutsAndBackgroundComeFromTheLog)
{
    // The clip differs on purpose from the host's, in id and in range, so a mix-up of the two
    // sources would show below.
    const EditIntent intent{{clip(5, 1, 9)}, true};
    writeLog(json{{"edit_intent", intent.toJSON()},
                  {"layout_timings", json::array({json{{"timing", 4.0}}, json{{"timing", 0.0}}})},
                  {"stage_background", *StageBackground::solid(QStringLiteral("#123456")).toJson()}});
    auto& s = load();
    EXPECT_TRUE(s.mutedTrack());
    EXPECT_TRUE(s.baseline().intent.mutedTrack);
    EXPECT_EQ(s.clips(), (std::vector<EditIntent::Clip>{clip(1, 0, 10)}));  // the clips come from the host
    ASSERT_EQ(s.layoutSegments().size(), 2u);
    // The log lists 4.0 before 0.0, so loading has to sort the sections by time.
    EXPECT_EQ(s.layoutSegments()[0].startTime, 0);
    EXPECT_EQ(s.layoutSegments(), s.baseline().layoutSegments);
    EXPECT_EQ(s.stageBackground(), StageBackground::solid(QStringLiteral("#123456")));
    EXPECT_EQ(s.baseline().stageBackground, s.stageBackground());
    EXPECT_FALSE(s.hasEdits());
}

// A log that can't be parsed must not stop the editor from opening: each part falls back to its
// default, in the baseline as well, so the fallback doesn't look like an edit.
TEST_F(EditorLoad, UnreadableLogsFallBackQuietly)
{
    touch(events, "{not json");
    // An unedited copy that plays: one that doesn't open restores nothing.
    ASSERT_TRUE(test::makeNumberedH264(companion(QStringLiteral("raw.mp4")), 64, 36, 10, 10.0, 10));
    auto& s = load();
    EXPECT_FALSE(s.mutedTrack());
    EXPECT_EQ(s.stageBackground(), StageBackground::defaultBackground());
    EXPECT_EQ(s.baseline().stageBackground, StageBackground::defaultBackground());
    EXPECT_TRUE(s.keyframes().empty());
    EXPECT_TRUE(s.canRestore());
    // Undecodable cursor effects give the ones derived from the (absent) cursor replay.
    writeLog(json{{"cursor_effects", json{{"size", "big"}}}});
    auto& t = load();
    // A size given as text spoils the decoding, and the effects as a whole fall back to the
    // derived ones. The baseline gets the same values, which keeps the recording unedited.
    EXPECT_EQ(t.cursorEffects(), (CursorEffects{true, 1.0, true, false}));
    EXPECT_EQ(t.baseline().cursorEffects, t.cursorEffects());
    EXPECT_FALSE(t.hasEdits());
}

TEST_F(EditorLoad, RestoreReloadsOnlyForItsOwnRecordingAsAFreshOpeningLoadsIt)
{
    // The restored recording's own log: an automatic zoom, a layout and a background.
    writeLog(json{{"zoom_timings", json::array({RecordingEventLog::zoomTimingObject(zoom("a1", 4, 6, ZoomSource::autoClick))})},
                  {"layout_timings", json::array({json{{"id", "l1"}, {"timing", 0}, {"layout_type", "PRIMARY"}}})},
                  {"stage_background", json{{"type", "solid"}, {"hex", "#123456"}}}});
    ASSERT_TRUE(test::makeNumberedH264(companion(QStringLiteral("raw.mp4")), 64, 36, 10, 10.0, 10));
    auto& s = load();
    // These are copies, so the edits made below can't change what the restored state is compared
    // with.
    const auto loadedLayouts = s.layoutSegments();
    const auto loadedBackground = s.stageBackground();
    const auto loadedStash = s.stashedAutoKeyframes();
    ASSERT_EQ(loadedStash.size(), 1u);
    // Trim, background, layout, mute and the sound flag are each moved away from their loaded
    // value, so a part that restoring forgets would be noticed.
    s.setTrimStart(2);
    s.setStageBackground(StageBackground::solid(QStringLiteral("#654321")));
    auto layouts = loadedLayouts;
    layouts.front().type = EditorLayoutType::spotlightScreenInset;
    s.setLayoutSegments(layouts);
    s.setMutedTrack(true);
    s.setRecordingHasAudio(false);
    clock.advance(0.6);
    ASSERT_TRUE(s.canUndo());
    // This just asks the host to restore. The edit stays as it is until the message of completion
    // arrives.
    s.restoreOriginal();
    EXPECT_EQ(calls.back(), QStringLiteral("restore"));

    // The message goes to whoever listens, so the state has to compare the path. For another
    // recording the trim must stay at 2.
    MessageCenter::defaultCenter().post(RecordingRestoreDidComplete{dir.filePath(QStringLiteral("other.mp4"))});
    EXPECT_EQ(s.clips().front().sourceStart, 2);

    int chipChanges = 0;
    // Connected after the edits, so it counts the changes that the reload causes.
    QObject::connect(&s, &RecordingEditorState::chipHasEditsChanged, [&](bool) { ++chipChanges; });
    MessageCenter::defaultCenter().post(RecordingRestoreDidComplete{video});
    clock.turn();
    ASSERT_EQ(s.clips().size(), 1u);
    EXPECT_EQ(s.clips().front().sourceStart, 0);
    EXPECT_EQ(s.clips().front().sourceEnd, 10);
    // As a fresh opening reads the files: the automatic zoom held back, the log's layout and
    // background, no mute, sound until the probe says otherwise.
    EXPECT_TRUE(s.keyframes().empty());
    EXPECT_EQ(s.stashedAutoKeyframes(), loadedStash);
    EXPECT_EQ(s.layoutSegments(), loadedLayouts);
    EXPECT_EQ(s.baseline().layoutSegments, loadedLayouts);
    EXPECT_EQ(s.stageBackground(), loadedBackground);
    EXPECT_FALSE(s.mutedTrack());
    EXPECT_TRUE(s.recordingHasAudio());
    // The old steps describe edits to a file that has been replaced, so the history is emptied
    // instead of gaining a step.
    EXPECT_FALSE(s.canUndo());
    EXPECT_TRUE(s.canRestore());
    EXPECT_FALSE(s.hasEdits());
    EXPECT_FALSE(s.chipHasEdits());
    // The chip went from edited to unedited, and its listeners have to hear of it at least once.
    EXPECT_GE(chipChanges, 1);
}

} // namespace

namespace {

TEST_F(EditorLoad, SwitchingEnhancementOnRendersItsPreviewBeforeAnyRebuild)
{
    writeLog(json{{"system_audio_in_mix", false}});
    touch(companion(QStringLiteral("mic.m4a")));
    // Calls make() directly instead of load(), because the hooks have to be set before loading
    // starts.
    auto& s = make({clip(1, 0, 10)}, 10, video, events);
    int renders = 0, refreshes = 0;
    std::vector<bool> muted;
    RecordingEditorState::PreviewHooks hooks;
    hooks.currentTime = [] { return std::optional<double>(1.0); };
    hooks.refresh = [&](const EditIntent&, double) { ++refreshes; };
    hooks.renderEnhancedPreview = [&] { ++renders; };
    // Returning false reports that the sound couldn't be exchanged in the running player, which
    // forces the rebuild expected further down.
    hooks.applyAudioMix = [] { return false; };
    hooks.setMuted = [&](bool m) { muted.push_back(m); };
    s.setPreviewHooks(hooks);
    s.loadOnAppear();
    clock.turn();
    ASSERT_TRUE(s.enhanceAvailable());
    s.setEnhanceAudio(true);
    // The enhanced sound has to be rendered before there is anything to play, so switching on
    // starts a render, marks it as running and leaves the player alone.
    EXPECT_EQ(renders, 1);
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(s.enhancePreviewRendering());
    s.setEnhanceAudio(false);  // the mix cannot be swapped in place: the preview is rebuilt
    EXPECT_EQ(refreshes, 1);
    s.setMutedTrack(true);
    // Muting reaches the player through its own hook; the last value passed is the one that holds.
    EXPECT_EQ(muted.back(), true);
}

} // namespace
