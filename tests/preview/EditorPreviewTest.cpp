#include "editor/EditorPreview.h"
#include "editor/RecordingEditorRules.h"
#include "editor/PlayerContainerView.h"
#include "editor/PreviewComposition.h"
#include "platform/media/LocalMediaAsset.h"
#include "platform/media/PreviewItem.h"
#include "platform/media/PreviewPlayer.h"
#include "platform/media/VideoFrameDecoder.h"

#include "PreviewFixtures.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvel;
using namespace orvel::test;

namespace {

EditIntent::Clip clip(double start, double end, bool muted = false, double volume = 1)
{
    return EditIntent::Clip{QUuid::createUuid(), start, end, muted, volume};
}

// A recording folder holding the fixture as its composite, and optionally an enhanced track.
QString recordingWith(const QString& name, std::optional<double> enhancedSeconds)
{
    const QString dir = QDir(scratchDir()).filePath(name);
    QDir().mkpath(dir);
    const QString video = QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4"));
    QFile::remove(video);
    EXPECT_TRUE(QFile::copy(previewFixture(), video));
    const QString enhanced = PreviewComposition::enhancedAudioPath(video);
    QFile::remove(enhanced);
    if (enhancedSeconds) {
        EXPECT_TRUE(makeMedia(enhanced, {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=880:duration=%1").arg(*enhancedSeconds),
                                         "-c:a", "aac", "-ac", "2", "-ar", "48000"}));
    }
    return video;
}

const CompositionTrack* audioTrack(const MediaComposition& c, int32_t id)
{
    const CompositionTrack* t = c.track(id);
    return t && t->type == MediaType::Audio ? t : nullptr;
}

} // namespace

TEST(PreviewComposition, AudioMixSwitchesTracksAndAppliesClipGains)
{
    const std::vector<EditIntent::Clip> plain{clip(0, 2), clip(3, 4)};
    // Unit volumes, nothing muted, no enhanced track: no mix at all.
    EXPECT_FALSE(PreviewComposition::makePreviewAudioMix(plain, false, 1, std::nullopt, true, false, 10));
    // A muted clip: a zero ramp over its output span on the raw track.
    const std::vector<EditIntent::Clip> withMute{clip(0, 2), clip(3, 4, true)};
    auto mix = PreviewComposition::makePreviewAudioMix(withMute, false, 1, std::nullopt, true, false, 10);
    ASSERT_TRUE(mix);
    ASSERT_TRUE(mix->parameters(1));
    EXPECT_FLOAT_EQ(mix->parameters(1)->gain(MediaTime(2500, 1000)), 0.f);
    EXPECT_FLOAT_EQ(mix->parameters(1)->gain(MediaTime(1, 1)), 1.f);

    // Both tracks: the inactive one is silenced over [0, duration + 1 s), the active one keeps
    // the clip gains.
    for (bool useEnhanced : {false, true}) {
        auto both = PreviewComposition::makePreviewAudioMix(withMute, false, 1, 2, false, useEnhanced, 10);
        ASSERT_TRUE(both);
        const int32_t active = useEnhanced ? 2 : 1;
        const int32_t silenced = useEnhanced ? 1 : 2;
        ASSERT_TRUE(both->parameters(silenced));
        ASSERT_EQ(both->parameters(silenced)->ramps.size(), 1u);
        EXPECT_EQ(both->parameters(silenced)->ramps[0].range.duration, MediaTime(6600, 600));
        EXPECT_FLOAT_EQ(both->parameters(silenced)->gain(MediaTime(5, 1)), 0.f);
        ASSERT_TRUE(both->parameters(active));
        EXPECT_FLOAT_EQ(both->parameters(active)->gain(MediaTime(2500, 1000)), 0.f);
    }
    // Unit clips with both tracks: only the silencing.
    auto unit = PreviewComposition::makePreviewAudioMix(plain, false, 1, 2, false, true, 10);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->inputParameters.size(), 1u);
    EXPECT_EQ(unit->inputParameters[0].trackID, 1);
}

// The preview and the editor model read player time through one map, present only for a real
// edit; within a hundredth of a second of the whole recording the recording itself plays.
TEST(PreviewTimeMap, OnlyARealEditPlaysAComposition)
{
    const auto plays = [](std::vector<EditIntent::Clip> clips, bool mutedTrack) {
        return RecordingEditorRules::previewTimeMap(EditIntent{std::move(clips), mutedTrack}, 6).has_value();
    };
    EXPECT_FALSE(plays({}, true));
    EXPECT_FALSE(plays({clip(0.005, 5.995)}, false));
    EXPECT_TRUE(plays({clip(0, 6)}, true));
    EXPECT_TRUE(plays({clip(0, 3), clip(3, 6)}, false));
    EXPECT_TRUE(plays({clip(0.02, 6)}, false));
    EXPECT_TRUE(plays({clip(0, 5.98)}, false));
    EXPECT_TRUE(plays({clip(0, 6, false, 0.9998)}, false));
    const auto map = RecordingEditorRules::previewTimeMap(EditIntent{{clip(2, 4), clip(5, 6)}, false}, 6);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->totalOutputDuration, 3);
}

// The recording lasts as long as its longest track: the fixture's 6 s picture, and its sound a
// few encoder frames past it.
TEST(PreviewComposition, DualAudioItemCutsTheEnhancedTrackAtTheVideosEnd)
{
    const QString longer = recordingWith(QStringLiteral("dual-long"), 9.0);
    const double length = LocalMediaAsset::duration(longer).value_or(0);
    ASSERT_GT(length, 6.0);
    ASSERT_LT(length, 6.1);
    auto dual = PreviewComposition::makeDualAudioPlaybackItem(longer, PreviewComposition::enhancedAudioPath(longer));
    ASSERT_TRUE(dual);
    const MediaComposition& c = dual->item->composition;
    ASSERT_TRUE(audioTrack(c, dual->rawTrackID));
    ASSERT_TRUE(audioTrack(c, dual->enhancedTrackID));
    EXPECT_NEAR(audioTrack(c, dual->enhancedTrackID)->duration().seconds(), length, 0.002);
    EXPECT_NEAR(c.duration().seconds(), length, 0.002);

    const QString shorter = recordingWith(QStringLiteral("dual-short"), 2.5);
    dual = PreviewComposition::makeDualAudioPlaybackItem(shorter, PreviewComposition::enhancedAudioPath(shorter));
    ASSERT_TRUE(dual);
    EXPECT_NEAR(audioTrack(dual->item->composition, dual->enhancedTrackID)->duration().seconds(), 2.5, 0.05);

    const QString none = recordingWith(QStringLiteral("dual-none"), std::nullopt);
    EXPECT_FALSE(PreviewComposition::makeDualAudioPlaybackItem(none, PreviewComposition::enhancedAudioPath(none)));
}

TEST(PreviewComposition, SingleTrackEnhancedTrackKeepsClipOffsetsAndLeavesMutedGaps)
{
    const QString video = recordingWith(QStringLiteral("single-enhanced"), 3.0);
    PreviewEditState state;
    state.videoPath = video;
    state.duration = 6;
    state.edit.enhanceAudio = true;
    // The second clip starts inside the enhanced file and runs past its end; the third is muted;
    // the fourth lies wholly past the enhanced file.
    state.edit.intent.clips = {clip(0, 1), clip(2.5, 4), clip(1, 2, true), clip(4, 5)};
    const PreviewBuild build = PreviewComposition::singleTrackComposition(state, state.edit.intent.clips, false, std::nullopt);
    ASSERT_EQ(build.kind, PreviewBuild::Kind::singleComposition);
    ASSERT_TRUE(build.audioTracks && build.audioTracks->enhanced);
    const CompositionTrack* enhanced = audioTrack(build.item->composition, *build.audioTracks->enhanced);
    ASSERT_TRUE(enhanced);
    ASSERT_EQ(enhanced->segments.size(), 2u);
    EXPECT_EQ(enhanced->segments[0].outputStart, MediaTime(0, 600));
    EXPECT_EQ(enhanced->segments[0].duration, MediaTime(600, 600));
    EXPECT_EQ(enhanced->segments[1].outputStart, MediaTime(600, 600));
    EXPECT_EQ(enhanced->segments[1].duration, MediaTime(300, 600));  // cut at the file's 3 s
    // The enhanced track is heard, the raw one silenced.
    ASSERT_TRUE(build.item->audioMix);
    EXPECT_FLOAT_EQ(build.item->audioMix->parameters(build.audioTracks->raw)->gain(MediaTime(1, 1)), 0.f);
    ASSERT_TRUE(build.registrar && build.registrar->snapshot());
    EXPECT_EQ(build.registrar->snapshot()->source, PreviewComposition::kSourceSingleComposition);

    // A muted track: no audio at all, so nothing to re-mix.
    const PreviewBuild muted = PreviewComposition::singleTrackComposition(state, state.edit.intent.clips, true, std::nullopt);
    ASSERT_EQ(muted.kind, PreviewBuild::Kind::singleComposition);
    EXPECT_TRUE(muted.item->composition.tracks(MediaType::Audio).empty());
    EXPECT_FALSE(muted.audioTracks);
}

TEST(PreviewComposition, WithoutAnEventLogThereIsNoMultiTrackPreview)
{
    const QString video = recordingWith(QStringLiteral("no-events"), std::nullopt);
    EXPECT_FALSE(PreviewComposition::readSidecarFacts(std::nullopt));
    EXPECT_FALSE(PreviewComposition::readSidecarFacts(QDir(scratchDir()).filePath(QStringLiteral("missing.events.json"))));
    const QString array = QDir(scratchDir()).filePath(QStringLiteral("array.events.json"));
    ASSERT_TRUE(writeFile(array, "[1, 2]"));
    EXPECT_FALSE(PreviewComposition::readSidecarFacts(array));

    PreviewEditState state;
    state.videoPath = video;
    state.duration = 6;
    state.canvasRect = RectD{0, 0, kFixtureW, kFixtureH};
    state.edit.intent.clips = {clip(0, 6)};
    // An untouched recording: its own item under the compositor in source time.
    PreviewBuild build = PreviewComposition::buildPreview(state, std::nullopt);
    EXPECT_EQ(build.kind, PreviewBuild::Kind::ownItem);
    ASSERT_TRUE(build.registrar && build.registrar->snapshot());
    EXPECT_EQ(build.registrar->snapshot()->source, PreviewComposition::kSourceSingle);
    EXPECT_EQ(build.usingMultiTrackPreview, std::optional<bool>(false));
    // An edit: the clips back to back.
    state.edit.intent.clips = {clip(0, 2), clip(4, 6)};
    build = PreviewComposition::buildPreview(state, std::nullopt);
    EXPECT_EQ(build.kind, PreviewBuild::Kind::singleComposition);
    EXPECT_NEAR(build.item->composition.duration().seconds(), 4.0, 1e-9);
    // No filmstrip source without the multi-track facts: the previous one stays.
    EXPECT_TRUE(PreviewComposition::buildFilmstripSource(state).keep);
}

// The preview shows the layouts Apply writes: the editor's sections only once they differ from
// the recording's, else the recording's own, as the export composes them.
TEST(PreviewComposition, ShowsTheRecordedLayoutsUntilTheyAreEdited)
{
    const QString video = recordingWith(QStringLiteral("recorded-layouts"), std::nullopt);
    const QString dir = QFileInfo(video).dir().path();
    const QString screen = QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.screen.mp4"));
    QFile::remove(screen);
    ASSERT_TRUE(QFile::copy(previewFixture(), screen));
    EditorLayoutSegment recorded;
    recorded.id = "recorded";
    recorded.type = EditorLayoutType::spotlightScreenFull;
    const nlohmann::json log{{"output_resolution", {{"w", kFixtureW}, {"h", kFixtureH}}},
                             {"layout_timings", EditorLayoutSegment::layoutTimingsJSON({recorded}, {})}};
    const QString events = QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.events.json"));
    ASSERT_TRUE(writeFile(events, QByteArray::fromStdString(log.dump())));

    PreviewEditState state;
    state.videoPath = video;
    state.eventsPath = events;
    state.duration = 6;
    state.canvasRect = RectD{0, 0, kFixtureW, kFixtureH};
    state.edit.intent.clips = {clip(0, 2), clip(3, 6)};
    EditorLayoutSegment shown;
    shown.id = "shown";
    shown.type = EditorLayoutType::spotlightScreenInset;
    state.edit.layoutSegments = {shown};
    const auto facts = PreviewComposition::readSidecarFacts(events, state.canvasRect);
    ASSERT_TRUE(facts);

    // The timeline names its sections after the ones they come from ("<id>-s0").
    const auto layoutShown = [&]() -> std::vector<std::string> {
        const PreviewBuild build = PreviewComposition::buildPreview(state, facts);
        EXPECT_EQ(build.kind, PreviewBuild::Kind::multiTrack);
        const auto config = build.registrar ? build.registrar->snapshot() : std::nullopt;
        if (!config || !config->multiTrack)
            return {};
        std::vector<std::string> ids;
        for (const EditorLayoutSegment& s : config->multiTrack->timeline.segments)
            ids.push_back(s.id.substr(0, s.id.find('-')));
        return ids;
    };
    EXPECT_EQ(layoutShown(), std::vector<std::string>{"recorded"}) << "unedited: the recording's";
    state.edit.layoutsEdited = true;
    EXPECT_EQ(layoutShown(), std::vector<std::string>{"shown"});
}

// The preview against a model stand-in: the state the editor would hand it.
class EditorPreviewFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.videoPath = recordingWith(QStringLiteral("editor-preview"), std::nullopt);
        state.duration = 6;
        state.edit.intent.clips = {clip(0, 6)};
        EditorPreview::Options options;
        options.audioOutput = false;
        options.swapPollMs = 10;
        options.firstRenderPollMs = 10;
        // Polled often, but given up on no sooner than a minute: a hundred polls at this pace (the
        // default limit) was one second, which a loaded machine under a thread sanitizer passed
        // before the new item was ready, and the swap then counted as failed.
        options.swapPollLimit = 6000;
        options.firstRenderPollLimit = 6000;
        options.filmstripQuietMs = 50;
        preview = std::make_unique<EditorPreview>([this] { return state; }, options);
    }
    bool waitForFrameAt(double output)
    {
        const double slot = std::floor(output * 30 + 1e-6) / 30;
        return waitUntil(
            [&] {
                auto* p = preview->player();
                return p && p->isReadyForDisplay() && std::abs(p->currentFrameTime() - slot) < 1e-3;
            },
            std::chrono::seconds(20));
    }
    PreviewEditState state;
    std::unique_ptr<EditorPreview> preview;
};

TEST_F(EditorPreviewFixture, SeeksInSourceTimeThroughTheEditAndAPausedSwapStaysPaused)
{
    preview->mountFirstItem();
    ASSERT_TRUE(waitUntil([&] { return preview->player() != nullptr; }, std::chrono::seconds(10)));
    EXPECT_TRUE(preview->isPlaying());
    ASSERT_TRUE(waitUntil([&] { return preview->player()->isReadyForDisplay(); }, std::chrono::seconds(10)));
    preview->togglePlayback();
    EXPECT_FALSE(preview->isPlaying());

    // Cut 2..4 away and rebuild at the start: the swap shows the still and keeps the pause.
    int stills = 0;
    int cleared = 0;
    QObject::connect(preview.get(), &EditorPreview::showSnapshot, [&] { ++stills; });
    QObject::connect(preview.get(), &EditorPreview::clearSnapshotWhenReady, [&] { ++cleared; });
    state.edit.intent.clips = {clip(0, 2), clip(4, 6)};
    preview->refreshPreview(0);
    ASSERT_TRUE(waitUntil([&] { return preview->previewTimeMap().has_value() && cleared > 0; }, std::chrono::seconds(90)));
    EXPECT_GE(stills, 1);
    EXPECT_FALSE(preview->isPlaying());
    EXPECT_FALSE(preview->player()->isPlaying());

    // Removed source time lands on the next clip's output start; past every clip, 1/15 s
    // before the end; negative times on 0.
    struct Case {
        double source;
        double output;
    };
    for (const Case& c : {Case{3.0, 2.0}, Case{1.0, 1.0}, Case{5.0, 3.0}, Case{7.0, 4.0 - 1.0 / 15}, Case{-1.0, 0.0}}) {
        preview->seekToSourceTime(c.source);
        EXPECT_NEAR(preview->player()->currentTime(), c.output, 1e-9) << c.source;
        ASSERT_TRUE(waitForFrameAt(c.output)) << c.source;
    }
    // The frame at output 2.0 is source 4.0, as the export renders it (the counter reads 4).
    preview->seekToSourceTime(4.0);
    ASSERT_TRUE(waitForFrameAt(2.0));
    EXPECT_GE(psnrOf(preview->player()->currentFrameImage(), exportFrameAt(*preview->player()->currentItem(), 2.0)), 35.0);
    EXPECT_LT(psnrOf(preview->player()->currentFrameImage(), exportFrameAt(*preview->player()->currentItem(), 1.9)), 30.0);
    // The tick maps output time back to the clip and its source time.
    Q_EMIT preview->player()->timeChanged(3.0);
    EXPECT_NEAR(preview->playbackPosition(), 5.0, 1e-9);
    EXPECT_EQ(preview->playbackClipID(), state.edit.intent.clips[1].id);
}

TEST_F(EditorPreviewFixture, ASeekMadeWhileAnEditRebuildsIsWhereTheSwapResumes)
{
    preview->mountFirstItem();
    ASSERT_TRUE(waitUntil([&] { return preview->player() != nullptr && preview->player()->isReadyForDisplay(); },
                          std::chrono::seconds(10)));
    int cleared = 0;
    QObject::connect(preview.get(), &EditorPreview::clearSnapshotWhenReady, [&] { ++cleared; });
    // Cut 2..4 away, asking to resume at the start; the user seeks to source 5 s before the
    // build lands (it runs off the main thread and lands through the event loop).
    state.edit.intent.clips = {clip(0, 2), clip(4, 6)};
    preview->refreshPreview(0);
    preview->seekToSourceTime(5.0);
    ASSERT_TRUE(waitUntil([&] { return preview->previewTimeMap().has_value() && cleared > 0; }, std::chrono::seconds(90)));
    EXPECT_NEAR(preview->player()->currentTime(), 3.0, 1e-9) << "source 5 s is 3 s into the cut preview";
    ASSERT_TRUE(waitForFrameAt(3.0));
    EXPECT_NEAR(preview->playbackPosition(), 5.0, 1e-6);
    EXPECT_FALSE(preview->isPlaying()) << "a seek pauses, and the swap keeps it";

    // A later edit with no seek in between resumes where the edit asks.
    cleared = 0;
    state.edit.intent.clips = {clip(0, 2), clip(4, 5)};
    preview->refreshPreview(1.0);
    ASSERT_TRUE(waitUntil([&] { return cleared > 0; }, std::chrono::seconds(90)));
    EXPECT_NEAR(preview->player()->currentTime(), 1.0, 1e-9);
}

TEST_F(EditorPreviewFixture, TeardownWhilePlayingStopsItAndNothingReportsAfter)
{
    preview->mountFirstItem();
    ASSERT_TRUE(waitUntil([&] { return preview->player() != nullptr && preview->player()->isReadyForDisplay(); },
                          std::chrono::seconds(10)));
    int after = 0;
    QObject::connect(preview.get(), &EditorPreview::playbackPositionChanged, [&] { ++after; });
    QObject::connect(preview.get(), &EditorPreview::frameReady, [&] { ++after; });
    QObject::connect(preview.get(), &EditorPreview::filmstripSourceChanged, [&] { ++after; });
    state.edit.intent.clips = {clip(1, 5)};
    preview->refreshPreview(0);
    preview->scheduleFilmstripSource();
    preview->teardownPlayer();
    EXPECT_EQ(preview->player(), nullptr);
    processEvents(std::chrono::milliseconds(400));
    EXPECT_EQ(after, 0);
    // Commands after teardown do nothing.
    preview->togglePlayback();
    preview->seekToSourceTime(2);
    EXPECT_FALSE(preview->isPlaying() && preview->player());
}

TEST(PlayerContainerView, TheStillStaysUntilTheNewPictureIsReadyOrTheFallback)
{
    PreviewPlayer::Options options;
    options.audioOutput = false;
    PreviewPlayer player(options);
    PlayerContainerView view;
    view.resize(400, 400);
    view.setFallbackDelayMs(150);
    view.setPlayer(&player);
    QImage still(16, 9, QImage::Format_ARGB32_Premultiplied);
    still.fill(Qt::red);

    // Without a still nothing is armed.
    view.clearSnapshotWhenReady();
    EXPECT_FALSE(view.hasPendingFallback());

    // Not ready: the fallback clears it; asking twice keeps the first fallback.
    view.showSnapshot(still);
    view.clearSnapshotWhenReady();
    EXPECT_TRUE(view.isSnapshotShown());
    processEvents(std::chrono::milliseconds(100));
    view.clearSnapshotWhenReady();
    EXPECT_TRUE(view.isSnapshotShown());
    ASSERT_TRUE(waitUntil([&] { return !view.isSnapshotShown(); }, std::chrono::seconds(2)));

    // A new still cancels an armed fallback.
    view.showSnapshot(still);
    view.clearSnapshotWhenReady();
    view.showSnapshot(still);
    EXPECT_FALSE(view.hasPendingFallback());
    processEvents(std::chrono::milliseconds(300));
    EXPECT_TRUE(view.isSnapshotShown());

    // The player's first frame of the new item clears it.
    player.replaceCurrentItem(std::make_shared<PreviewItem>([] {
        PreviewItem item;
        const int32_t v = item.composition.addTrack(MediaType::Video);
        item.composition.insertTimeRange(v, previewFixture(), -1, MediaTime(0, 1), MediaTime(2, 1), MediaTime(0, 1));
        return item;
    }()));
    ASSERT_TRUE(waitUntil([&] { return !view.isSnapshotShown(); }, std::chrono::seconds(10)));
    // The picture fits its aspect ratio inside the view once its size is known.
    view.fitLayers();
    EXPECT_EQ(view.pictureRect(), QRect(0, 50, 400, 300));
}

TEST_F(EditorPreviewFixture, MultiTrackPreviewMatchesTheExportAndTakesLiveZoomChanges)
{
    // A recording with its screen feed and an event log: the multi-track path.
    const QString dir = QFileInfo(state.videoPath).dir().path();
    const QString screen = QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.screen.mp4"));
    QFile::remove(screen);
    ASSERT_TRUE(QFile::copy(previewFixture(), screen));
    const QString events = QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.events.json"));
    ASSERT_TRUE(writeFile(events, QByteArrayLiteral("{\"output_resolution\": {\"w\": 320, \"h\": 240}}")));
    state.eventsPath = events;
    state.canvasRect = RectD{0, 0, kFixtureW, kFixtureH};
    state.edit.intent.clips = {clip(1, 5)};
    // A zoom (away from the playhead): Apply composes this edit again, so the preview shows that
    // composition. A trim alone is copied, and shows the recording's own picture.
    state.edit.zoomKeyframes = {ZoomKeyframe{"far", {0.5, 0.5}, 2.0, 4.0, 4.8, 0.2, 0.2, ZoomMotionPreset::smooth, ZoomSource::manual}};

    preview->mountFirstItem();
    ASSERT_TRUE(waitUntil([&] { return preview->usingMultiTrackPreview(); }, std::chrono::seconds(20)));
    EXPECT_EQ(preview->previewRegistrar()->snapshot()->source, PreviewComposition::kSourceMulti);
    EXPECT_TRUE(preview->previewTimeMap().has_value());
    ASSERT_TRUE(waitUntil([&] { return preview->player()->isReadyForDisplay(); }, std::chrono::seconds(10)));
    preview->seekToSourceTime(2.0);  // output 1.0
    ASSERT_TRUE(waitForFrameAt(1.0));
    // The swap that started while the recording played does not undo the pause the seek made.
    processEvents(std::chrono::milliseconds(300));
    EXPECT_FALSE(preview->isPlaying());
    EXPECT_FALSE(preview->player()->isPlaying());
    const QImage before = preview->player()->currentFrameImage();
    EXPECT_GE(psnrOf(before, exportFrameAt(*preview->player()->currentItem(), 1.0)), 35.0);

    // A zoom over the playhead reaches the running compositor; the paused frame redraws.
    state.edit.zoomKeyframes = {ZoomKeyframe{"z", {0.25, 0.25}, 2.0, 1.5, 3.0, 0.2, 0.2, ZoomMotionPreset::smooth, ZoomSource::manual}};
    int frames = 0;
    QObject::connect(preview.get(), &EditorPreview::frameReady, [&] { ++frames; });
    preview->keyframesChanged(true);  // while dragging: no redraw
    processEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(frames, 0);
    preview->keyframesChanged(false);
    ASSERT_TRUE(waitUntil([&] { return frames > 0; }, std::chrono::seconds(10)));
    ASSERT_TRUE(waitForFrameAt(1.0));
    const QImage after = preview->player()->currentFrameImage();
    EXPECT_LT(psnrOf(before, after), 30.0) << "the zoom did not reach the frame";
    EXPECT_GE(psnrOf(after, exportFrameAt(*preview->player()->currentItem(), 1.0)), 35.0);
    // The zoom is in output time on the compositor: source 1.5..3.0 is output 0.5..2.0.
    ASSERT_EQ(preview->previewRegistrar()->snapshot()->keyframes.size(), 1u);
    EXPECT_NEAR(preview->previewRegistrar()->snapshot()->keyframes[0].startTime, 0.5, 1e-9);

    // The filmstrip's source follows after its quiet period, without zoom.
    ASSERT_TRUE(waitUntil([&] { return preview->filmstripSource().has_value(); }, std::chrono::seconds(10)));
}
