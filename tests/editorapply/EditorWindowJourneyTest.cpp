// A user's whole edit of a recording whose picture skipped ahead under load, in the editor window
// and driven with the pointer: a trim into the skipped stretch, a middle clip deleted, a zoom
// carried across the cut, Apply, then the reopened editor's Restore and a second edit. What the
// user gets is judged in the files, by their own timestamps: picture and sound together, the
// preview's frames in the export, the zoom where the lane showed it, the recording's companion
// files back after Restore, and a picture from the first frame.

#include "EditorWindowFixture.h"

#include "core/StageBackground.h"
#include "edit/EditorLayoutSegment.h"
#include "edit/TimelineDomain.h"
#include "editor/EditorTransportBar.h"
#include "editor/RecordingEditorView.h"
#include "editor/ZoomKeyframeTrackView.h"
#include "platform/media/PreviewPlayer.h"
#include "upload/RecordingUploadQueue.h"

#include <QMenu>
#include <QScrollArea>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

constexpr double kLength = 8.0;
constexpr double kFrame = 1.0 / 30;

// 8 s of numbered frames at 640×360 with no pictures from frame 30 to 59 (the ticks a busy
// machine skipped: the picture before them stays on screen for a second), white noise for sound
// (every stretch of it is unlike every other, so where it sits is found by correlation).
bool makeSkippingRecording(const QString& path)
{
    return makeMedia(path, {"-f", "lavfi", "-i",
                            numberedFramesSource(640, 360, 30, kLength) + QStringLiteral(",select='not(between(n,30,59))'"),
                            "-f", "lavfi", "-i", "anoisesrc=d=8:c=white:r=48000:a=0.5:seed=11", "-fps_mode", "passthrough",
                            "-c:v", "libx264", "-qp", "8", "-g", "60", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac",
                            "-ac", "2", "-movflags", "frag_keyframe+empty_moov+default_base_moof"});
}

// 8 s of numbered frames at 640×360 with white noise for sound, for an edit judged by its A/V
// offset.
bool makeNoisyRecording(const QString& path)
{
    return makeMedia(path, {"-f", "lavfi", "-i", numberedFramesSource(640, 360, 30, kLength), "-f", "lavfi", "-i",
                            "anoisesrc=d=8:c=white:r=48000:a=0.5:seed=11", "-c:v", "libx264", "-qp", "8", "-g", "60", "-bf",
                            "2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-movflags",
                            "frag_keyframe+empty_moov+default_base_moof"});
}

// The recording's own edit state: a layout, a background and an automatic zoom suggestion (inside
// the footage the edit deletes), with a key the editor does not know.
const char* const recordedEvents = R"({"version":3,"recording_duration":8,
    "layout_timings":[{"type":"screen_only","start":0}],
    "stage_background":{"type":"solid","hex":"#1A1A1F"},
    "zoom_timings":[{"id":"auto1","target":{"x":0.3,"y":0.3},"scale":1.5,"start":4.2,"end":4.8,"in":0.2,"out":0.2,
                     "preset":"smooth","source":"auto_click"}],
    "custom_key":[1,2,3]})";

// The event log's keys that hold the recording's edit state, and one the editor does not know.
nlohmann::json recordedState(const QString& events)
{
    const auto log = nlohmann::json::parse(readFile(events).toStdString(), nullptr, false);
    nlohmann::json kept = nlohmann::json::object();
    if (!log.is_object())
        return kept;
    for (const char* key : {"layout_timings", "stage_background", "zoom_timings", "custom_key", "edit_intent", "trim_start",
                            "recorded_edit_state"})
        if (log.contains(key))
            kept[key] = log[key];
    return kept;
}

// Every decoded frame's number and time, read from a small copy of each picture (the numbers are
// bands an eighth of the width wide; numbers wrap at 256).
std::vector<DecodedNumber> shownNumbers(const QString& path)
{
    const QByteArray raw = runProgram(QStringLiteral("ffmpeg"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                       QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"),
                                       QStringLiteral("passthrough"), QStringLiteral("-vf"),
                                       QStringLiteral("scale=160:90:flags=neighbor"), QStringLiteral("-f"),
                                       QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
                                       QStringLiteral("-")},
                                      nullptr, 120000);
    const auto probed = ffprobeFrames(path, QStringLiteral("v:0"));
    std::vector<DecodedNumber> out;
    constexpr qsizetype frameBytes = 160 * 90 * 4;
    for (qsizetype i = 0; (i + 1) * frameBytes <= raw.size() && size_t(i) < probed.size(); ++i) {
        const QImage image(reinterpret_cast<const uchar*>(raw.constData() + i * frameBytes), 160, 90, 160 * 4,
                           QImage::Format_ARGB32);
        out.push_back({probed[size_t(i)].pts, frameNumberOf(image)});
    }
    return out;
}

// The frame on screen at a time: the last one shown at or before it.
std::optional<DecodedNumber> onScreenAt(const std::vector<DecodedNumber>& frames, double t)
{
    std::optional<DecodedNumber> shown;
    for (const DecodedNumber& f : frames)
        if (f.time <= t + 1e-3)
            shown = f;
    return shown;
}

// The output time of a recording time inside a kept clip (the next clip's start for removed time).
double editedAt(const std::vector<EditIntent::Clip>& clips, double source)
{
    double at = 0;
    for (const EditIntent::Clip& c : clips) {
        if (source < c.sourceEnd)
            return at + std::max(0.0, source - c.sourceStart);
        at += c.sourceEnd - c.sourceStart;
    }
    return at;
}

// How far ahead of the picture the sound runs at an output time (seconds; 0 when together): the
// picture shown there against the source's picture on screen at the expected source time, and the
// sound there (0.25 s of it, placed by its timestamps) against where it best matches the source's,
// within 0.2 s of the expected time.
struct Sync {
    double picture = 99;  // seconds between the source's showing of the output's picture and `expected`
    double sound = 99;    // seconds between where the output's sound is in the source and `expected`
};
Sync syncAt(const QString& output, const QString& source, double outputTime, double expected)
{
    Sync s;
    const auto shown = onScreenAt(shownNumbers(output), outputTime);
    const auto recorded = shownNumbers(source);
    if (shown && shown->number >= 0) {
        for (size_t i = 0; i < recorded.size(); ++i) {
            if (recorded[i].number != shown->number || std::abs(recorded[i].time - expected) > 3)
                continue;
            const double from = recorded[i].time;
            const double until = i + 1 < recorded.size() ? recorded[i + 1].time : 1e9;
            s.picture = expected < from ? from - expected : expected > until ? expected - until : 0.0;
        }
    }
    const std::vector<float> out = decodeAudioOnTimeline(output);
    const std::vector<float> in = decodeAudioOnTimeline(source);
    const size_t from = size_t(outputTime * 48000), length = 12000;
    if (out.size() < from + length)
        return s;
    double best = -1;
    for (long lag = long((expected - 0.2) * 48000); lag <= long((expected + 0.2) * 48000); ++lag) {
        if (lag < 0 || size_t(lag) + length > in.size())
            continue;
        double dot = 0, energy = 0;
        for (size_t i = 0; i < length; ++i) {
            const float x = in[size_t(lag) + i];
            dot += double(out[from + i]) * x;
            energy += double(x) * x;
        }
        const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
        if (score > best) {
            best = score;
            s.sound = double(lag) / 48000 - expected;
        }
    }
    return s;
}


// The preview's picture at an output time, as the editor shows it: the playhead put on the
// source time there and the player's frame for that time, once the preview is built for the
// edit as it stands.
QImage previewFrameAt(OpenedRecording& r, double output)
{
    RecordingEditorState* state = r.state();
    EditorPreview* preview = r.preview();
    const double slot = std::floor(output * 30 + 1e-6) / 30;
    EXPECT_TRUE(waitUntil([&] {
        const auto registrar = preview->previewRegistrar();
        const auto snapshot = registrar ? registrar->snapshot() : std::nullopt;
        const size_t zooms = snapshot ? snapshot->keyframes.size() : 0;
        return preview->previewIntent().clips == state->clips() && zooms == state->keyframes().size();
    }, 30s)) << "the preview was not built for the edit: " << preview->previewIntent().clips.size() << " clips from "
              << (preview->previewIntent().clips.empty() ? -1.0 : preview->previewIntent().clips.front().sourceStart)
              << " against " << state->clips().size() << " from " << state->clips().front().sourceStart << ", zooms "
              << state->keyframes().size() << " registrar " << bool(preview->previewRegistrar());
    preview->seekToSourceTime(sourceAt(state->clips(), output));
    const bool shown = waitUntil([&] {
        auto* p = preview->player();
        return p && p->isReadyForDisplay() && std::abs(p->currentFrameTime() - slot) < 1e-3;
    }, 30s);
    EXPECT_TRUE(shown) << "no preview frame at " << output;
    return shown ? preview->player()->currentFrameImage().copy() : QImage();
}

// The recording's picture on screen at a time of its own (frames skipped under load included).
QImage recordedFrameAt(const QString& path, double t)
{
    const auto frames = shownNumbers(path);
    int index = -1;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].time <= t + 1e-3)
            index = int(i);
    return index < 0 ? QImage() : frameOf(path, index);
}

// The applied file's picture on screen at an output time (a copied file keeps the skipped ticks).
QImage exportedFrameAt(const QString& path, double t)
{
    return recordedFrameAt(path, t);
}

// Mean luma of a picture (0…255).
double meanLuma(const QImage& image)
{
    if (image.isNull())
        return 0;
    const QImage x = image.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < x.height(); ++y)
        for (int col = 0; col < x.width(); ++col)
            sum += qGray(x.pixel(col, y));
    return sum / (double(x.width()) * x.height());
}

QString arg(double v)
{
    return QString::number(int(std::lround(v)));
}

// A left-button drag in one xdotool run.
void drag(QPoint from, const std::vector<QPoint>& path)
{
    QStringList a{QStringLiteral("mousemove"), arg(from.x()), arg(from.y()), QStringLiteral("mousedown"), QStringLiteral("1")};
    for (QPoint p : path)
        a << QStringLiteral("mousemove") << arg(p.x()) << arg(p.y());
    a << QStringLiteral("mouseup") << QStringLiteral("1");
    xdotool(a);
    processEvents(200ms);
}

// The playhead put on a recording time by a click on the clip lane, then Split.
void splitAt(OpenedRecording& r, double seconds)
{
    RecordingEditorState* state = r.state();
    const size_t before = state->clips().size();
    const TimelineGeometry g = r.timeline()->geometry();
    const double pixel = 1.0 / g.pointsPerSecond(g.contentWidth());
    clickAt(r.onLane(g.timeX(seconds)));
    ASSERT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - seconds) <= 1.5 * pixel; }, 10s))
        << state->playbackPosition() << " for " << seconds;
    ASSERT_TRUE(waitUntil([&] { return !r.timeline()->isScrubbing(); }, 5s));
    EditorTransportBar* bar = r.panel->view()->transportBar();
    ASSERT_TRUE(waitUntil([&] { return bar->splitButton()->isEnabled(); }, 5s));
    clickAt(globalCenter(bar->splitButton()));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == before + 1; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
}

// The A/V sync of an applied file at output times, each within a frame; the figures printed.
void expectInSync(const QString& video, const QString& raw, const std::vector<EditIntent::Clip>& clips,
                  std::initializer_list<double> times, const char* what)
{
    for (const double t : times) {
        const double expected = sourceAt(clips, t);
        const Sync s = syncAt(video, raw, t, expected);
        std::printf("[ figures ] %s at %.2f s (recording %.3f s): picture off by %.1f ms, sound by %.1f ms\n", what, t,
                    expected, s.picture * 1000, s.sound * 1000);
        EXPECT_LE(s.picture, kFrame) << what << " at " << t;
        EXPECT_LE(std::abs(s.sound), kFrame) << what << " at " << t;
    }
}

} // namespace

TEST(EditorWindowJourney, TrimCutAndAZoomAcrossTheCutApplyAsPreviewedAndRestoreBringsTheRecordingBack)
{
    OpenedRecording r(kLength);
    r.makeRecording = makeSkippingRecording;
    r.eventsJson = recordedEvents;
    // Restore is the session's, as the program installs it.
    r.stateServices.restoreCompositeFromRaw = [](const QString& url) {
        (void)RecordingManager::shared().restoreCompositeFromRaw(url);
    };
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    const QString raw = r.video.chopped(4) + QStringLiteral(".raw.mp4");
    const nlohmann::json recordedLog = recordedState(r.events);
    ASSERT_EQ(recordedLog.size(), 4u) << recordedLog.dump();

    // ---- The trim: the leading handle into the second the picture skipped (1.03…2.07 s). ----
    ASSERT_NO_FATAL_FAILURE(trimLeading(r, 1.5));
    ASSERT_EQ(state->clips().size(), 1u);
    const double trim = state->clips()[0].sourceStart;
    ASSERT_GT(trim, 1.15);
    ASSERT_LT(trim, 1.95);

    // ---- The cut: splits at 4 s and 5 s, the middle clip selected and deleted. ----
    ASSERT_NO_FATAL_FAILURE(splitAt(r, 5.0));
    ASSERT_NO_FATAL_FAILURE(splitAt(r, 4.0));
    ASSERT_EQ(state->clips().size(), 3u);
    TimelineGeometry g = r.timeline()->geometry();
    clickAt(r.onLane((g.clipStartX(1) + g.clipEndX(1)) / 2));
    ASSERT_TRUE(waitUntil([&] { return state->selectedClipID() == std::optional<QUuid>(state->clips()[1].id); }, 5s));
    EditorTransportBar* transport = r.panel->view()->transportBar();
    ASSERT_TRUE(waitUntil([&] { return transport->deleteClipButton()->isVisible(); }, 5s));
    clickAt(globalCenter(transport->deleteClipButton()));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 2; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
    ASSERT_EQ(state->clips().size(), 2u);
    ASSERT_NEAR(state->clips()[0].sourceStart, trim, 1e-9);
    const double cutAt = state->clips()[0].sourceEnd - trim;  // the seam, in edited time
    const double edited = cutAt + state->clips()[1].sourceEnd - state->clips()[1].sourceStart;

    // ---- A zoom added at the playhead in the first clip, then carried across the cut. ----
    // A preview still rebuilding for the delete (slow under a sanitizer) must not take the seek back.
    r.preview()->seekToSourceTime(trim + 0.1);
    ASSERT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - (trim + 0.1)) < 1e-3; }, 2min))
        << "the playhead at " << state->playbackPosition() << " s";
    auto* addZoom = [&]() -> QAbstractButton* {
        for (QAbstractButton* b : r.panel->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->toolTip() == QStringLiteral("Add a zoom at the playhead"))
                return b;
        return nullptr;
    }();
    ASSERT_NE(addZoom, nullptr);
    ASSERT_NO_FATAL_FAILURE(scrollIntoView(addZoom));
    clickAt(globalCenter(addZoom));
    ASSERT_TRUE(waitUntil([&] { return state->keyframes().size() == 1; }, 5s));
    auto* lane = qobject_cast<ZoomKeyframeTrackView*>(r.timeline()->zoomLane());
    ASSERT_NE(lane, nullptr);
    ASSERT_TRUE(waitUntil([&] { return lane->isVisible() && lane->width() > 200 && lane->displayEntries().size() == 1; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
    // The lane draws recording time with the removed stretches collapsed.
    const TimelineDomain domain = lane->effectiveDomain();
    ASSERT_GT(lane->xForTime(domain.end) - lane->xForTime(domain.start), 100);
    auto laneEdited = [&](double x) {
        double lo = domain.start, hi = domain.end;  // the recording time drawn at x, by bisection
        for (int i = 0; i < 60; ++i)
            (lane->xForTime((lo + hi) / 2) < x ? lo : hi) = (lo + hi) / 2;
        return editedAt(state->clips(), lo);
    };
    {
        const QRectF bar = lane->barRect(lane->displayEntries().front());
        ASSERT_LT(laneEdited(bar.left()), cutAt - 1.0) << "the zoom starts well inside the first clip";
        // Its start carried to 0.4 s past the cut.
        const double shift = lane->xForTime(sourceAt(state->clips(), cutAt + 0.4)) - bar.left();
        const QPoint grab = lane->mapToGlobal(QPoint(int(bar.center().x()), int(bar.center().y())));
        std::vector<QPoint> path;
        for (int step = 1; step <= 10; ++step)
            path.push_back(grab + QPoint(int(std::lround(shift * step / 10)), 0));
        drag(grab, path);
    }
    ASSERT_TRUE(waitUntil([&] { return !state->zoomDragActive() && !state->pendingUndoSnapshot().has_value(); }, 10s));
    ASSERT_EQ(state->keyframes().size(), 1u);
    const ZoomKeyframe zoom = state->keyframes().front();
    // Stored in recording time after the deleted footage, never inside it.
    EXPECT_GE(zoom.startTime, state->clips()[1].sourceStart - 1e-6) << zoom.startTime;
    const QRectF shownBar = lane->barRect(lane->displayEntries().front());
    const double laneStart = laneEdited(shownBar.left()), laneEnd = laneEdited(shownBar.right());
    std::printf("[ figures ] zoom on the lane %.3f…%.3f s edited, stored %.3f…%.3f s recording, cut at %.3f s\n", laneStart,
                laneEnd, zoom.startTime, zoom.endTime, cutAt);
    EXPECT_NEAR(laneStart, cutAt + 0.4, 0.15);
    ASSERT_LT(laneEnd, edited);
    const double peak = laneStart + zoom.inDuration + 0.2;
    ASSERT_LT(peak, laneEnd - zoom.outDuration);

    // ---- The preview at three times: by the trim, in the first clip, in the zoom after the cut. ----
    const std::vector<EditIntent::Clip> clips = state->clips();
    const double times[] = {0.5 / 30, 1.0 + 0.5 / 30, std::floor(peak * 30) / 30 + 0.5 / 30};
    std::vector<QImage> previewed;
    for (const double t : times)
        previewed.push_back(previewFrameAt(r, t));

    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(edited));
    ASSERT_TRUE(QFileInfo::exists(raw));
    // What was baked, against the recording: the applied clips, whose edges Apply put on the
    // picture's frames (the window's clips can lie between two).
    const std::vector<EditIntent::Clip> baked = appliedClips(r.events);
    ASSERT_EQ(baked.size(), clips.size());

    // Preview = export.
    for (size_t i = 0; i < previewed.size(); ++i) {
        const QImage exported = exportedFrameAt(r.video, times[i]);
        const double db = psnrOf(previewed[i], exported);
        std::printf("[ figures ] preview vs export at %.3f s: %.1f dB\n", times[i], db);
        EXPECT_GE(db, 35.0) << "at " << times[i];
    }
    // The zoom where the lane showed it: the export's picture in it is not the recording's; before
    // it, it is.
    const double inZoom = psnrOf(exportedFrameAt(r.video, times[2]), recordedFrameAt(raw, sourceAt(baked, times[2])));
    const double beforeZoom = std::floor((std::max(cutAt + 0.05, laneStart - 0.25)) * 30) / 30 + 0.5 / 30;
    const double outside = psnrOf(exportedFrameAt(r.video, beforeZoom), recordedFrameAt(raw, sourceAt(baked, beforeZoom)));
    std::printf("[ figures ] export vs recording: %.1f dB in the zoom at %.3f s, %.1f dB before it at %.3f s\n", inZoom,
                times[2], outside, beforeZoom);
    EXPECT_LT(inZoom, 25.0) << "no zoom in the export at " << times[2];
    EXPECT_GE(outside, 35.0) << "the export differs from the recording before the zoom, at " << beforeZoom;
    // The first frames show the picture that was on screen at the trim, from time 0.
    const auto exportedFrames = shownNumbers(r.video);
    ASSERT_GE(exportedFrames.size(), 3u);
    EXPECT_NEAR(exportedFrames.front().time, 0.0, 0.002);
    const auto atTrim = onScreenAt(shownNumbers(raw), trim);
    ASSERT_TRUE(atTrim);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(exportedFrames[i].number, atTrim->number) << "frame " << i;
        EXPECT_GT(meanLuma(frameOf(r.video, int(i))), 20.0) << "frame " << i << " is dark";
    }
    ASSERT_NO_FATAL_FAILURE(expectInSync(r.video, raw, baked, {0.3, cutAt + 0.1}, "applied"));

    // ---- Reopened as the library opens it: Restore original from the Delete menu. ----
    // (Restore waits for the apply's queue task to be done, as the user would.)
    ASSERT_TRUE(waitUntil([&] { return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video); }, 60s));
    ASSERT_TRUE(r.reopen());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    state = r.state();
    EXPECT_FALSE(state->hasEdits()) << "an applied recording opens without unsaved changes";
    RecordingEditorBottomBar* bar = r.bottomBar();
    ASSERT_TRUE(waitUntil([&] { return bar->deleteButton()->isVisible(); }, 5s));
    clickAt(globalCenter(bar->deleteButton()));
    QAction* restore = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        if (!bar->deleteMenu()->isVisible())
            return false;
        for (QAction* a : bar->deleteMenu()->actions())
            if (a->text() == QStringLiteral("Restore original"))
                restore = a;
        return restore != nullptr;
    }, 5s));
    clickAt(bar->deleteMenu()->mapToGlobal(bar->deleteMenu()->actionGeometry(restore).center()));
    ASSERT_TRUE(waitUntil([&] { return bar->confirmationBox() && bar->confirmationBox()->isVisible(); }, 5s));
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* b : bar->confirmationBox()->buttons())
        if (b->text() == QStringLiteral("Restore original"))
            confirm = b;
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(waitUntil([&] { return confirm->isVisible() && !confirm->visibleRegion().isEmpty(); }, 5s));
    clickAt(globalCenter(confirm));
    ASSERT_TRUE(waitUntil([&] {
        int status = -1;
        runProgram(QStringLiteral("cmp"), {r.video, r.original}, &status);
        return status == 0;
    }, 60s)) << "the composite is not the recording again";
    // The companion files are what the recording had: its layouts, background, automatic zoom
    // and other keys, no edit.
    ASSERT_TRUE(waitUntil([&] { return recordedState(r.events) == recordedLog; }, 10s)) << readFile(r.events).toStdString();
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 1 && state->keyframes().empty(); }, 10s));
    EXPECT_NEAR(state->clips().front().sourceStart, 0.0, 1e-6);

    // ---- Edited again: split at 0.6 s and the first part deleted, applied. ----
    // The restored recording's player mounts anew and starts playing: paused once it shows.
    ASSERT_TRUE(waitUntil([&] { return r.preview()->player() && r.preview()->player()->isReadyForDisplay(); }, 30s));
    for (int attempt = 0; attempt < 5 && (state->isPlaying() || attempt == 0); ++attempt) {
        if (state->isPlaying())
            r.preview()->togglePlayback();
        processEvents(500ms);
    }
    ASSERT_FALSE(state->isPlaying());
    ASSERT_NO_FATAL_FAILURE(splitAt(r, 0.6));
    g = r.timeline()->geometry();
    clickAt(r.onLane((g.clipStartX(0) + g.clipEndX(0)) / 2));
    ASSERT_TRUE(waitUntil([&] { return state->selectedClipID() == std::optional<QUuid>(state->clips()[0].id); }, 5s));
    transport = r.panel->view()->transportBar();
    ASSERT_TRUE(waitUntil([&] { return transport->deleteClipButton()->isVisible(); }, 5s));
    clickAt(globalCenter(transport->deleteClipButton()));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 1; }, 5s));
    const std::vector<EditIntent::Clip> again = state->clips();
    ASSERT_EQ(again.size(), 1u);
    ASSERT_GT(again.front().sourceStart, 0.2);
    const QImage previewedAgain = previewFrameAt(r, 1.0 + 0.5 / 30);
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(again.front().sourceEnd - again.front().sourceStart));
    EXPECT_GE(psnrOf(previewedAgain, exportedFrameAt(r.video, 1.0 + 0.5 / 30)), 35.0);

    const auto first = shownNumbers(r.video);
    ASSERT_FALSE(first.empty());
    const auto rawAtTrim = onScreenAt(shownNumbers(raw), again.front().sourceStart);
    ASSERT_TRUE(rawAtTrim);
    EXPECT_EQ(first.front().number, rawAtTrim->number);
    ASSERT_NO_FATAL_FAILURE(expectInSync(r.video, raw, appliedClips(r.events), {0.3, 2.0}, "applied again"));
}

// Every kind of edit at once on a recording with its screen and camera feeds: a trim, a cut, two
// layouts (the screen inset on a background, then the camera bubble) placed after the trim, a
// background and a zoom. The preview's frames are the export's, and the reopened editor previews
// the applied recording as the file shows it (it must not draw the full frame or bake the inset
// again).
TEST(EditorWindowJourney, PreviewAndExportAgreeAfterEditsOfEveryKind)
{
    OpenedRecording r(kLength);
    r.eventsJson = R"({"version":3,"output_resolution":{"w":640,"h":360},
        "camera_overlay_pip":{"scale":0.25,"offset_x":0.05,"offset_y":0.05},"camera_overlay_shadow_enabled":false})";
    r.beforeOpen = [](const QString& stem) {
        ASSERT_TRUE(QFile::copy(stem + QStringLiteral(".mp4"), stem + QStringLiteral(".screen.mp4")));
        ASSERT_TRUE(makeMedia(stem + QStringLiteral(".camera.mp4"),
                              {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=8", "-c:v", "libx264", "-g",
                               "30", "-pix_fmt", "yuv420p", "-movflags", "frag_keyframe+empty_moov+default_base_moof"}));
    };
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    // Untouched, the window shows the recording itself (what Apply would leave); the camera is known.
    ASSERT_TRUE(waitUntil([&] { return r.preview()->previewHasCameraLayer(); }, 30s));
    EXPECT_FALSE(r.preview()->usingMultiTrackPreview());

    // Kept: 1.0…3.0 s and 4.5…8.0 s of the recording (edited 0…2 s and 2…5.5 s).
    state->setClips({EditIntent::Clip{QUuid::createUuid(), 1.0, 3.0, false, 1.0},
                     EditIntent::Clip{QUuid::createUuid(), 4.5, kLength, false, 1.0}});
    EditorLayoutSegment inset;
    inset.id = "inset";
    inset.type = EditorLayoutType::spotlightScreenInset;
    EditorLayoutSegment bubble;
    bubble.id = "bubble";
    bubble.startTime = 5.5;  // recording time: edited 3.0 s
    bubble.type = EditorLayoutType::pipBottomRight;
    state->setLayoutSegments({inset, bubble});
    state->setStageBackground(StageBackground::solid(QStringLiteral("#2050A0")));
    state->setKeyframes({ZoomKeyframe{"z", {0.3, 0.3}, 2.0, 6.0, 7.5, 0.3, 0.3, ZoomMotionPreset::smooth, ZoomSource::manual}});
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));

    // Edited times: the inset by the trim, after the cut, the bubble, and the zoom's hold in it.
    const double times[] = {0.5 / 30, 2.5 + 0.5 / 30, 3.2 + 0.5 / 30, 4.2 + 0.5 / 30};
    std::vector<QImage> previewed;
    for (const double t : times)
        previewed.push_back(previewFrameAt(r, t));
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(5.5));
    for (size_t i = 0; i < previewed.size(); ++i) {
        const double db = psnrOf(previewed[i], exportedFrameAt(r.video, times[i]));
        std::printf("[ figures ] preview vs export at %.3f s: %.1f dB\n", times[i], db);
        EXPECT_GE(db, 35.0) << "at " << times[i];
    }
    // The layouts and the zoom reached the file: each frame differs from the one before it.
    for (size_t i = 1; i < previewed.size(); ++i)
        EXPECT_LT(psnrOf(exportedFrameAt(r.video, times[i - 1]), exportedFrameAt(r.video, times[i])), 30.0) << i;

    // Reopened: the applied edit previews as the file shows it.
    ASSERT_TRUE(r.reopen());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    EXPECT_FALSE(r.state()->hasEdits());
    for (const double t : times) {
        const double db = psnrOf(previewFrameAt(r, t), exportedFrameAt(r.video, t));
        std::printf("[ figures ] reopened preview vs export at %.3f s: %.1f dB\n", t, db);
        EXPECT_GE(db, 35.0) << "reopened, at " << t;
    }
}


// The new user's path through one edit, read from the window itself: the start trimmed while
// paused (the playhead at the kept start, the transport at 0:00.0, the first kept frame in the
// window's pixels), a zoom added at the playhead (its span read from edited 0:00.0), another
// layout chosen, the window's preview against the file Apply writes at three times, the picture
// and sound of the file together, and the sidebar after Apply and after Restore as a fresh opening
// of the recording shows it.
TEST(EditorWindowJourney, TrimZoomAndLayoutShowInEditedTimeApplyAsPreviewedAndReloadAsOpenedAfresh)
{
    OpenedRecording r(kLength);
    r.makeRecording = makeNoisyRecording;
    withCamera(r);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    r.preview()->seekToSourceTime(0.0);
    ASSERT_TRUE(waitUntil([&] { return state->playbackPosition() < 1e-3; }, 20s));

    // ---- The start trimmed by 2 s while paused. ----
    ASSERT_NO_FATAL_FAILURE(trimLeading(r, 2.0));
    ASSERT_FALSE(state->isPlaying());
    ASSERT_EQ(state->clips().size(), 1u);
    const double kept = state->firstClipSourceStart();
    ASSERT_NEAR(kept, 2.0, 0.2);
    EXPECT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - kept) < 1e-3; }, 10s))
        << "playhead at " << state->playbackPosition() << ", kept start " << kept;
    EXPECT_TRUE(waitUntil([&] { return transportTime(r) == QStringLiteral("0:00.0"); }, 10s)) << transportTime(r).toStdString();
    const int firstKept = frameIndexAt(r.original, kept) % 256;
    EXPECT_TRUE(waitUntil([&] { return shownFrameNumber(r) == firstKept; }, 10s))
        << "the preview shows frame " << shownFrameNumber(r) << ", the first kept one is " << firstKept;

    // ---- "Add zoom" at the playhead: the zoom reads from edited 0:00.0. ----
    QAbstractButton* add = addZoomButton(r);
    ASSERT_NE(add, nullptr);
    ASSERT_NO_FATAL_FAILURE(scrollIntoView(add));
    clickAt(globalCenter(add));
    ASSERT_TRUE(waitUntil([&] { return state->keyframes().size() == 1; }, 5s));
    EXPECT_NEAR(state->keyframes().front().startTime, kept, 1e-6);
    EXPECT_TRUE(waitUntil([&] { return inspectorSpan(r) == QStringLiteral("0:00.0") + dash() + QStringLiteral("0:02.0"); }, 5s))
        << inspectorSpan(r).toStdString();

    // ---- Back to the sections; the screen spotlight layout chosen from its miniature. ----
    QAbstractButton* back = nullptr;
    for (auto* b : r.panel->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->accessibleName() == QStringLiteral("Back"))
            back = b;
    ASSERT_NE(back, nullptr);
    clickAt(globalCenter(back));
    ASSERT_TRUE(waitUntil([&] { return !state->selectedKeyframeID(); }, 5s));
    const QString spotlight = QStringLiteral("Screen spotlight");
    LayoutOptionButton* layout = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (layout = miniature(r.panel.get(), spotlight)) != nullptr; }, 30s))
        << "no screen spotlight offered";
    ASSERT_NO_FATAL_FAILURE(bringIntoView(layout));
    clickAt(globalCenter(layout));
    ASSERT_TRUE(waitUntil([&] { return highlighted(r.panel.get()) == QStringList{spotlight}; }, 5s))
        << highlighted(r.panel.get()).join(", ").toStdString();
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
    ASSERT_EQ(state->clips().size(), 1u);
    ASSERT_NEAR(state->firstClipSourceStart(), kept, 1e-9);

    // ---- The window's preview at three times: in the zoom from the kept start, at its hold, after it. ----
    const std::vector<EditIntent::Clip> clips = state->clips();
    const double edited = clips.front().sourceEnd - clips.front().sourceStart;
    const double times[] = {0.5 / 30, 1.0 + 0.5 / 30, 4.0 + 0.5 / 30};
    std::vector<QImage> shown;
    for (const double t : times)
        shown.push_back(windowPreviewAt(r, t));

    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(edited));
    for (size_t i = 0; i < shown.size(); ++i) {
        const QImage exported = exportedAsShown(r.video, times[i], shown[i].size());
        const double db = windowPsnr(shown[i], exported);
        std::printf("[ figures ] journey: window preview vs export at %.3f s: %.1f dB (mean luma %.0f)\n", times[i], db,
                    meanLuma(shown[i]));
        EXPECT_GE(db, 35.0) << "at " << times[i];
        EXPECT_GT(meanLuma(shown[i]), 20.0) << "the window showed no picture at " << times[i];
    }
    // After the zoom the window shows the frame the edit keeps there, read off the window's pixels.
    EXPECT_EQ(frameNumberOf(shown[2].scaled(160, 90)), frameIndexAt(r.original, sourceAt(clips, times[2])) % 256);
    // Picture and sound together after the zoom (the frame numbers are read off the full screen).
    ASSERT_NO_FATAL_FAILURE(expectInSync(r.video, r.original, clips, {3.0, 5.0}, "journey applied"));

    // ---- Reopened after Apply: what a fresh opening shows. ----
    ASSERT_TRUE(waitUntil([&] { return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video); }, 60s));
    ASSERT_TRUE(r.reopen());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    EXPECT_FALSE(r.state()->hasEdits()) << "an applied recording opens without unsaved changes";
    EXPECT_TRUE(waitUntil([&] { return highlighted(r.panel.get()) == QStringList{spotlight}; }, 30s))
        << highlighted(r.panel.get()).join(", ").toStdString();
    ASSERT_NO_FATAL_FAILURE(expectShowsWhatAFreshOpeningShows(r, "reopened after Apply"));

    // ---- Restored in the window: the recording as opened afresh, unedited. ----
    ASSERT_NO_FATAL_FAILURE(restoreFromTheDeleteMenu(r));
    ASSERT_NO_FATAL_FAILURE(expectShowsWhatAFreshOpeningShows(r, "after Restore in the window"));
    EXPECT_TRUE(waitUntil([&] { return r.state()->clips().size() == 1 && r.state()->keyframes().empty(); }, 10s));
    EXPECT_NEAR(r.state()->firstClipSourceStart(), 0.0, 1e-6);
    EXPECT_FALSE(r.state()->hasEdits());
}
