// One clock in the editor window: after a trim, what the window shows and what the user sets is in
// edited time. The trim handles are dragged with the pointer, "Add zoom" is clicked in the sidebar,
// and the answers are read from the window itself: the transport's readout, the playhead on the
// timeline, the preview's pixels, the zoom inspector's span and the zoom lane's bar.

#include "EditorWindowFixture.h"

#include "editor/EditorPreviewSurface.h"
#include "editor/EditorSwitch.h"
#include "editor/EditorTransportBar.h"
#include "editor/RecordingEditorRules.h"
#include "editor/RecordingEditorView.h"
#include "editor/ZoomEdgeHandle.h"
#include "editor/ZoomKeyframeTrackView.h"

#include <QLabel>
#include <QScrollArea>

#include <cstdio>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// The leading trim handle dragged right by `seconds` of the lane, in small steps.
void dragLeadingHandle(OpenedRecording& r, double seconds)
{
    const TimelineGeometry g = r.timeline()->geometry();
    const double pps = g.pointsPerSecond(g.contentWidth());
    const double x = g.timeX(r.state()->firstClipSourceStart());
    moveTo(r.onLane(x));
    button(true);
    for (int step = 1; step <= 6; ++step)
        moveTo(r.onLane(x + step * seconds / 6 * pps));
    button(false);
}

} // namespace

// The recording's last 3 s cut off (the preview then plays the kept clip as a composition), the
// playhead put at 1 s with a click, the leading handle dragged 3 s in while paused: the playhead stands
// at the kept start, the transport reads 0:00.0 and the preview shows the
// first kept frame, not one the trim removed. Then playing, a second drag: playback goes on from
// the new kept start.
TEST(EditorWindowClock, TrimWhilePausedOrPlayingShowsTheFirstKeptFrameAtTheKeptStart)
{
    OpenedRecording r(12.0);
    r.withSound = false;
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    // The last 3 s split off and deleted: the preview plays the kept 9 s as a composition.
    TimelineGeometry g = r.timeline()->geometry();
    clickAt(r.onLane(g.timeX(9.0)));
    ASSERT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - 9.0) < 0.1 && !r.timeline()->isScrubbing(); }, 10s));
    EditorTransportBar* transport = r.panel->view()->transportBar();
    ASSERT_TRUE(waitUntil([&] { return transport->splitButton()->isEnabled(); }, 5s));
    clickAt(globalCenter(transport->splitButton()));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 2; }, 5s));
    g = r.timeline()->geometry();
    clickAt(r.onLane((g.clipStartX(1) + g.clipEndX(1)) / 2));
    ASSERT_TRUE(waitUntil([&] { return state->selectedClipID() == std::optional(state->clips().back().id); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return transport->deleteClipButton()->isVisible(); }, 5s));
    clickAt(globalCenter(transport->deleteClipButton()));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 1 && r.preview()->previewIntent().clips == state->clips(); }, 30s));
    ASSERT_TRUE(r.preview()->previewTimeMap().has_value());
    g = r.timeline()->geometry();
    clickAt(r.onLane(g.timeX(1.0)));
    ASSERT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - 1.0) < 0.1 && !r.timeline()->isScrubbing(); }, 10s))
        << state->playbackPosition();
    ASSERT_FALSE(state->isPlaying());

    dragLeadingHandle(r, 3.0);
    ASSERT_FALSE(state->isPlaying());
    const double kept = state->firstClipSourceStart();
    ASSERT_NEAR(kept, 3.0, 0.2);
    g = r.timeline()->geometry();
    EXPECT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - kept) < 1e-3; }, 10s))
        << "playhead at " << state->playbackPosition() << ", kept start " << kept;
    EXPECT_TRUE(waitUntil([&] { return transportTime(r) == QStringLiteral("0:00.0"); }, 5s)) << transportTime(r).toStdString();
    EXPECT_NEAR(g.playheadX(state->playbackClipID(), state->playbackPosition()), g.timeX(kept), 1.5);
    const int firstKept = frameIndexAt(r.original, kept) % 256;
    EXPECT_TRUE(waitUntil([&] { return shownFrameNumber(r) == firstKept; }, 10s))
        << "the preview shows frame " << shownFrameNumber(r) << ", the first kept one is " << firstKept;
    EXPECT_FALSE(state->isPlaying());

    // Playing from the kept start, the handle dragged further: playback goes on inside the kept
    // part, whose first frame is now later.
    clickAt(globalCenter(transport->playButton()));
    ASSERT_TRUE(waitUntil([&] { return state->isPlaying(); }, 5s));
    dragLeadingHandle(r, 1.5);
    const double later = state->firstClipSourceStart();
    ASSERT_NEAR(later, 4.5, 0.3);
    ASSERT_TRUE(waitUntil([&] { return state->playbackPosition() >= later - 1e-3; }, 10s)) << state->playbackPosition();
    // Every frame shown from here on is one the edit keeps.
    const int laterFrame = frameIndexAt(r.original, later);
    for (int look = 0; look < 5; ++look) {
        processEvents(100ms);
        const int number = shownFrameNumber(r);
        if (number >= 0) {
            EXPECT_GE(number, laterFrame - 1) << "look " << look;
        }
        EXPECT_GE(state->playbackPosition(), later - 1e-3) << "look " << look;
    }
}

// After a 3 s start trim, "Add zoom" with the playhead at 0:00.0 makes a zoom from edited 0:00.0,
// drawn at the kept start; a second one a few hundredths past edited 5 s, where the transport reads
// 0:05.0, reads 0:04.5 – 0:06.5 in the inspector and on its edges, its focus point reads 0:05.0, and
// choosing that point leaves the transport at 0:05.0: one time for one moment everywhere.
TEST(EditorWindowClock, ZoomAddedAfterAStartTrimIsPlacedAndReadInEditedTime)
{
    OpenedRecording r(12.0);
    r.withSound = false;
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    r.preview()->seekToSourceTime(0.0);
    ASSERT_TRUE(waitUntil([&] { return state->playbackPosition() < 1e-3; }, 20s));
    dragLeadingHandle(r, 3.0);
    const double kept = state->firstClipSourceStart();
    ASSERT_NEAR(kept, 3.0, 0.2);
    ASSERT_TRUE(waitUntil([&] { return transportTime(r) == QStringLiteral("0:00.0"); }, 10s)) << transportTime(r).toStdString();

    QAbstractButton* add = addZoomButton(r);
    ASSERT_NE(add, nullptr);
    ASSERT_NO_FATAL_FAILURE(scrollIntoView(add));
    clickAt(globalCenter(add));
    ASSERT_TRUE(waitUntil([&] { return state->keyframes().size() == 1; }, 5s));
    const ZoomKeyframe first = state->keyframes().front();
    EXPECT_NEAR(first.startTime, kept, 1e-6);
    EXPECT_NEAR(first.endTime, kept + 2.0, 1e-6);
    EXPECT_TRUE(waitUntil([&] { return inspectorSpan(r) == QStringLiteral("0:00.0") + dash() + QStringLiteral("0:02.0"); }, 5s))
        << inspectorSpan(r).toStdString();

    // The bar starts where the clip lane keeps the recording.
    auto* lane = qobject_cast<ZoomKeyframeTrackView*>(r.timeline()->zoomLane());
    ASSERT_NE(lane, nullptr);
    ASSERT_TRUE(waitUntil([&] { return lane->isVisible() && !lane->displayEntries().empty(); }, 10s));
    const QRectF bar = lane->barRect(lane->displayEntries().front());
    const TimelineGeometry g = r.timeline()->geometry();
    const int barX = lane->mapToGlobal(QPoint(int(std::lround(bar.left())), 0)).x();
    const int keptX = r.onLane(g.timeX(kept)).x();
    EXPECT_LE(std::abs(barX - keptX), 3) << "bar at " << barX << ", kept start at " << keptX;

    // Back to the sidebar's sections; the playhead put a little past edited 5 s (recording 8 s)
    // with a click, where the tenth the moment lies in (5.0) and the nearest tenth (5.1) differ.
    QAbstractButton* back = nullptr;
    for (auto* b : r.panel->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->accessibleName() == QStringLiteral("Back"))
            back = b;
    ASSERT_NE(back, nullptr);
    clickAt(globalCenter(back));
    ASSERT_TRUE(waitUntil([&] { return !state->selectedKeyframeID() && add->isVisible(); }, 5s));
    ASSERT_NO_FATAL_FAILURE(scrollIntoView(add));
    const double pps = g.pointsPerSecond(g.contentWidth());
    double p = 0;  // edited
    for (int attempt = 0; attempt < 4; ++attempt) {
        const double wanted = kept + 5.06 + attempt * 0.01 + (attempt % 2) / pps;
        clickAt(r.onLane(g.timeX(wanted)));
        ASSERT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - wanted) < 0.1; }, 10s))
            << state->playbackPosition();
        ASSERT_TRUE(waitUntil([&] { return !r.timeline()->isScrubbing(); }, 5s));
        p = state->playbackPosition() - kept;
        if (p - 5.0 > 0.051 && p - 5.0 < 0.095)
            break;
    }
    ASSERT_GT(p - 5.0, 0.05) << "no pixel of the lane lands between 5.05 s and 5.1 s";
    ASSERT_LT(p - 5.0, 0.1);
    ASSERT_TRUE(waitUntil([&] { return transportTime(r) == QStringLiteral("0:05.0"); }, 5s)) << transportTime(r).toStdString();
    clickAt(globalCenter(add));
    ASSERT_TRUE(waitUntil([&] { return state->keyframes().size() == 2; }, 5s));
    const ZoomKeyframe second = state->keyframes().back();
    EXPECT_NEAR(second.startTime - kept, p - 0.5, 1e-6);
    // The zoom's times read their nearest tenth, where the transport reads the tenth it is in:
    // the zoom runs from 4.55-4.6 s to 6.55-6.6 s of the edit, its focus point at 5.05-5.1 s.
    const QString expected = QStringLiteral("0:04.6") + dash() + QStringLiteral("0:06.6");
    EXPECT_TRUE(waitUntil([&] { return inspectorSpan(r) == expected; }, 5s))
        << inspectorSpan(r).toStdString() << " for " << expected.toStdString();
    // Its focus point sits where the playhead stood; choosing it leaves the transport on that
    // same time.
    QAbstractButton* focus = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* b : r.panel->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->accessibleName().startsWith(QStringLiteral("Focus point 1, ")))
                focus = b;
        return focus != nullptr;
    }, 5s));
    EXPECT_EQ(focus->accessibleName().toStdString(), "Focus point 1, 0:05.1");
    clickAt(globalCenter(focus));
    ASSERT_TRUE(waitUntil([&] { return state->zoomStopExplicitlySelected(); }, 5s));
    processEvents(300ms);
    EXPECT_EQ(transportTime(r).toStdString(), "0:05.0");
    // The edges read the same times as the inspector.
    const auto entries = lane->displayEntries();
    ASSERT_EQ(entries.size(), 2u);
    ZoomEdgeHandle* start = lane->handleFor(entries.back().id, ZoomBarEdge::leading);
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(inspectorSpan(r).startsWith(start->accessibleValue())) << start->accessibleValue().toStdString();
}

// A recording whose sound goes on after its last frame (the recorder's last sound block ends after
// its last frame): the untouched clip ends where the file ends, not where its picture does, and a
// trim of its start, applied, keeps the sound to the file's end.
TEST(EditorWindowClock, TheEditIsAsLongAsTheFileWhenItsSoundOutlastsItsPicture)
{
    OpenedRecording r(8.0);
    r.makeRecording = [](const QString& path) {
        return makeMedia(path, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), numberedFramesSource(640, 360, 30, 8.0),
                                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("sine=frequency=440:sample_rate=48000:duration=8.2"), QStringLiteral("-c:v"),
                                QStringLiteral("libx264"), QStringLiteral("-qp"), QStringLiteral("4"), QStringLiteral("-pix_fmt"),
                                QStringLiteral("yuv420p"), QStringLiteral("-g"), QStringLiteral("60"), QStringLiteral("-c:a"),
                                QStringLiteral("aac"), QStringLiteral("-ac"), QStringLiteral("2")});
    };
    ASSERT_TRUE(r.open());
    const double file = ffprobeDuration(r.video);
    const double sound = mediaEnd(r.video, QStringLiteral("a:0"));
    ASSERT_GT(sound, mediaEnd(r.video, QStringLiteral("v:0")) + 0.1) << "the fixture's sound does not outlast its picture";
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    processEvents(1s);  // a late look at the mounted media would move the clip's end
    std::printf("[ figures ] file %.3f s, sound to %.3f s, the editor's length %.3f s, the clip to %.3f s\n", file, sound,
                state->duration(), state->clips().back().sourceEnd);
    EXPECT_NEAR(state->duration(), file, 0.001);
    ASSERT_EQ(state->clips().size(), 1u);
    EXPECT_NEAR(state->clips().back().sourceEnd, file, 0.001) << "the untouched clip ends before the file does";

    ASSERT_NO_FATAL_FAILURE(trimLeading(r, 1.0));
    const double start = state->clips().front().sourceStart;
    ASSERT_GT(start, 0.5);
    EXPECT_NEAR(state->clips().back().sourceEnd, file, 0.001);
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(file - start));
    ASSERT_TRUE(waitUntil([&] { return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video); }, 120s));
    // The applied sound runs to the file's end, less what the trim took (the cut from the start of
    // the frame on screen there; to within a sound block).
    const auto log = nlohmann::json::parse(readFile(r.events).toStdString(), nullptr, false);
    ASSERT_TRUE(log.is_object() && log.contains("edit_intent")) << "no edit written";
    const auto& clips = log["edit_intent"]["clips"];
    ASSERT_TRUE(clips.is_array() && clips.size() == 1 && clips.back()["source_start"].is_number()) << log["edit_intent"].dump();
    const double cut = clips.back()["source_start"].get<double>();
    EXPECT_NEAR(cut, start, 1.0 / 30);
    const double applied = mediaEnd(r.video, QStringLiteral("a:0"));
    std::printf("[ figures ] applied sound to %.3f s (expected %.3f s)\n", applied, sound - cut);
    EXPECT_NEAR(applied, sound - cut, 0.03) << "the applied file drops the sound's end";
}

// A start trim that falls between two frames, applied (the clip copied as it is stored), then Mute
// applied (the same clip drawn again): both files hold the same frames, the one on screen at the
// cut first, so a second Apply never moves the picture.
TEST(EditorWindowClock, AClipDrawnAgainAfterACopiedTrimHoldsTheCopysFrames)
{
    OpenedRecording r(6.0);
    // As the recorder writes its frames: no B-frames, frame n at n/30 s.
    r.makeRecording = [](const QString& path) { return makeNumberedH264(path, 640, 360, 30, 6.0, 60, true, false, 0); };
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    auto offFrame = [&] {
        const double frames = state->clips().front().sourceStart * 30;
        return std::abs(frames - std::round(frames)) > 0.01;
    };
    ASSERT_NO_FATAL_FAILURE(trimLeading(r, 1.0));
    for (int more = 0; more < 3 && !offFrame(); ++more)
        ASSERT_NO_FATAL_FAILURE(trimLeading(r, 0.15));
    const double start = state->clips().front().sourceStart;
    ASSERT_TRUE(offFrame()) << "every drag ended on a frame: " << start;
    auto numbers = [&] {
        std::vector<int> out;
        for (const DecodedNumber& d : decodeFrameNumbers(r.video, 640, 360))
            out.push_back(d.number);
        return out;
    };
    auto bake = [&](const char* what) {
        ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(6.0 - start)) << what;
        ASSERT_TRUE(waitUntil([&] { return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video); }, 120s))
            << what;
    };
    ASSERT_NO_FATAL_FAILURE(bake("the trim"));
    const std::vector<int> copied = numbers();
    ASSERT_FALSE(copied.empty());
    // The frame on screen at the cut.
    EXPECT_EQ(copied.front(), int(std::floor(start * 30))) << "cut at " << start << " s";

    ASSERT_TRUE(r.reopen());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    state = r.state();
    EditorSwitch* mute = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (mute = shownSwitch(r.panel.get(), QStringLiteral("Mute"))) != nullptr; }, 10s));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(mute));
    clickAt(globalCenter(mute));
    ASSERT_TRUE(waitUntil([&] { return state->mutedTrack() && !state->pendingUndoSnapshot().has_value(); }, 5s));
    ASSERT_NO_FATAL_FAILURE(bake("the mute"));
    const std::vector<int> drawn = numbers();
    std::printf("[ figures ] cut at %.4f s: copied %zu frames from %d, drawn again %zu frames from %d\n", start,
                copied.size(), copied.front(), drawn.size(), drawn.empty() ? -1 : drawn.front());
    EXPECT_EQ(drawn, copied) << "the second Apply moved the picture";
}
