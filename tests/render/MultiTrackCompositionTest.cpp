/*
 * Builds edited playlists from small synthetic recordings and checks the resulting tracks, times
 * and rendered pixels. A recording folder is made of links to two shared videos, a builder request
 * lays three reordered clips over it, and the build returns a composition together with a
 * registrar. The registrar is configured with the built layout before a render loop pulls frames,
 * whose burnt-in numbers tell which source frame was shown. Further tests call the registrar and
 * the compositor's functions directly with hand-made layouts. The fixtures are created once per
 * process and shared through links, so a test must not write to them.
 */
#include "platform/media/CompositionRenderLoop.h"
#include "render/MultiTrackCompositionBuilder.h"
#include "render/ZoomVideoCompositor.h"

#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace orvel;
using namespace orvel::test;

namespace {

constexpr int kW = 128;
constexpr int kH = 72;

// The static local makes the video on first use and hands out the same path afterwards. A failure
// to make it is recorded against the test that asked first, and the path is still returned.
const QString& numbered()
{
    static const QString p = [] {
        const QString path = QDir(scratchDir()).filePath(QStringLiteral("multi-numbered.mp4"));
        EXPECT_TRUE(makeNumberedH264(path, kW, kH, 30, 8, 30, true));
        return path;
    }();
    return p;
}

// A flat 4:3 picture with no sound stream. Its colour, red 32 and green 192, is what the bubble
// check relies on, and the missing sound is what the silent build relies on.
const QString& flatCamera()
{
    static const QString p = [] {
        const QString path = QDir(scratchDir()).filePath(QStringLiteral("multi-camera.mp4"));
        EXPECT_TRUE(makeMedia(path, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("color=c=0x20C040:s=64x48:r=30:d=8"), QStringLiteral("-c:v"),
                                     QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}));
        return path;
    }();
    return p;
}

// A recording folder with the companions asked for, linked to the shared fixtures.
QString recording(const QString& name, const QStringList& companions)
{
    const QString dir = QDir(scratchDir()).filePath(name);
    QDir().mkpath(dir);
    const QString composite = QDir(dir).filePath(QStringLiteral("rec.mp4"));
    QFile::link(numbered(), composite);
    for (const QString& c : companions) {
        // Names starting with "camera" get the flat picture; other companions get the numbered
        // video, so a rendered screen feed can be identified frame by frame.
        const QString target = c.startsWith(QStringLiteral("camera")) ? flatCamera() : numbered();
        // Companions share the composite's base name, as in rec.screen.mp4 beside rec.mp4. A
        // request carries only the composite's path, so the name is what connects them.
        QFile::link(target, QDir(dir).filePath(QStringLiteral("rec.") + c));
    }
    return composite;
}

// The canvas equals the fixture's size, so positions can be worked out in fixture pixels. Scale
// and offsets are used again as numbers where the render test samples the bubble.
nlohmann::json eventsWithBubble()
{
    return nlohmann::json{{"output_resolution", {{"w", kW}, {"h", kH}}},
                          {"camera_overlay_pip", {{"scale", 0.25}, {"offset_x", 0.7}, {"offset_y", 0.05}}},
                          {"camera_overlay_shadow_enabled", false}};
}

MultiTrackCompositionBuilder::Request request(const QString& composite, const nlohmann::json& events)
{
    MultiTrackCompositionBuilder::Request r;
    r.compositePath = composite;
    r.facts = MultiTrackCompositionBuilder::SidecarFacts::fromEventLog(events);
    r.audioSourcePath = composite;
    // The clips play out of source order: 5 to 6 s, then 1 to 2.5 s, then 3 to 3.5 s muted, 3 s in
    // all. expectedSourceFrame repeats these times and must change with them.
    r.intent.clips = {EditIntent::Clip{QUuid::createUuid(), 5, 6, false, 1}, EditIntent::Clip{QUuid::createUuid(), 1, 2.5, false, 1},
                      EditIntent::Clip{QUuid::createUuid(), 3, 3.5, true, 1}};
    return r;
}

// Maps output time back through the three clips of request(). Output 0.5 s is source 5.5 s, frame
// 165; 1.5 s is source 1.5 s, frame 45, since the second clip happens to start at 1 s on both
// sides; 2.6 s is source 3.1 s, frame 93.
int expectedSourceFrame(double outputSeconds)
{
    const double source = outputSeconds < 1 ? 5.0 + outputSeconds : outputSeconds < 2.5 ? outputSeconds : 3.0 + outputSeconds - 2.5;
    // The small addition keeps a product that lands just under a whole number, through rounding,
    // from dropping to the previous frame.
    return int(std::floor(source * 30 + 1e-6));
}

} // namespace

// Rates just under a multiple of 30 are expected to become that whole rate, so 29.97 gives 1/30
// and 119.88 gives 1/120. Rates such as 45, 50 and 300, and also zero and NaN, are expected to
// give 1/30.
TEST(MultiTrackCompositionBuilder, FrameDurations)
{
    struct Case {
        float rate;
        int32_t timescale;
    };
    for (const Case& c : {Case{29.97f, 30}, Case{30, 30}, Case{59.94f, 60}, Case{60, 60}, Case{50, 30}, Case{45, 30},
                          Case{89.9f, 90}, Case{119.88f, 120}, Case{240, 240}, Case{300, 30}, Case{0, 30}, Case{NAN, 30}}) {
        const MediaTime d = MultiTrackCompositionBuilder::frameDuration(c.rate, 30.0);
        EXPECT_EQ(d.value, 1);
        EXPECT_EQ(d.timescale, c.timescale) << c.rate;
    }
}

// A build has three outcomes: a result, an error, or neither when the recording does not qualify
// for this path. The table covers the first and the last; the requests after it cover errors and a
// source without sound.
TEST(MultiTrackCompositionBuilder, DecidesWhetherTheRecordingCanTakeThePath)
{
    using CursorMode = MultiTrackCompositionBuilder::CursorMode;
    struct Case {
        const char* name;
        QStringList companions;
        nlohmann::json events;
        CursorMode cursor;
        bool built;
    };
    const nlohmann::json window{{"content_type", "window"}};
    const Case cases[] = {
        {"blocked", {QStringLiteral("screen-source.mp4")}, nlohmann::json::object(), CursorMode::blocked, false},
        {"window-without-alpha", {QStringLiteral("screen-source.mp4")}, window, CursorMode::ungated, false},
        {"replay-without-alpha", {QStringLiteral("screen-source.mp4")}, nlohmann::json::object(), CursorMode::ready, false},
        {"bubble-without-feed", {QStringLiteral("screen-source.mp4")}, eventsWithBubble(), CursorMode::ungated, false},
        {"feed-without-bubble", {QStringLiteral("screen-source.mp4"), QStringLiteral("camera.mp4")}, nlohmann::json::object(),
         CursorMode::ungated, false},
        {"no-screen-feed", {}, nlohmann::json::object(), CursorMode::ungated, false},
        {"screen-only", {QStringLiteral("screen.mp4")}, nlohmann::json::object(), CursorMode::ungated, true},
        {"with-camera", {QStringLiteral("screen-source.mp4"), QStringLiteral("camera-source.mp4")}, eventsWithBubble(),
         CursorMode::ungated, true},
    };
    for (const Case& c : cases) {
        // The case name is also the folder name, so names must stay unique or cases would share
        // companions.
        auto r = request(recording(QString::fromLatin1(c.name), c.companions), c.events);
        r.cursorMode = c.cursor;
        const auto outcome = MultiTrackCompositionBuilder::build(r);
        EXPECT_EQ(outcome.result.has_value(), c.built) << c.name;
        // Declining a recording must leave the error empty, so that a caller can tell it from a
        // failed build.
        EXPECT_TRUE(outcome.error.isEmpty()) << c.name;
    }
    // A content type that is not text is read as "display", and a missing shadow setting counts as
    // enabled.
    const auto facts = MultiTrackCompositionBuilder::SidecarFacts::fromEventLog(nlohmann::json{{"content_type", 3}});
    EXPECT_EQ(facts.contentType, "display");
    EXPECT_TRUE(facts.cameraShadowEnabled);
    EXPECT_TRUE(MultiTrackCompositionBuilder::SidecarFacts::fromEventLog(nlohmann::json{{"content_type", "application"}})
                    .isWindowRecording());

    auto reversed = request(recording(QStringLiteral("reversed"), {QStringLiteral("screen.mp4")}), nlohmann::json::object());
    // A clip ending before it starts is an error, unlike the recordings declined above.
    reversed.intent.clips = {EditIntent::Clip{QUuid::createUuid(), 3, 1, false, 1}};
    EXPECT_FALSE(MultiTrackCompositionBuilder::build(reversed).error.isEmpty());

    // A sound source that cannot be read fails the build with its reason, the main one and the
    // parallel one alike, where the edit went out silent; one without sound gives no audio track.
    const QString missing = QDir(scratchDir()).filePath(QStringLiteral("no-such-sound.m4a"));
    auto unreadable = request(recording(QStringLiteral("sound-unreadable"), {QStringLiteral("screen.mp4")}), nlohmann::json::object());
    unreadable.audioSourcePath = missing;
    auto parallel = request(recording(QStringLiteral("parallel-unreadable"), {QStringLiteral("screen.mp4")}), nlohmann::json::object());
    parallel.parallelAudioSourcePath = missing;
    for (const auto* r : {&unreadable, &parallel}) {
        const auto outcome = MultiTrackCompositionBuilder::build(*r);
        EXPECT_FALSE(outcome.result);
        EXPECT_TRUE(outcome.error.contains(QStringLiteral("no-such-sound.m4a"))) << outcome.error.toStdString();
    }
    auto silent = request(recording(QStringLiteral("sound-none"), {QStringLiteral("screen.mp4")}), nlohmann::json::object());
    // The camera fixture opens normally but holds no sound stream, so the build succeeds without
    // an audio track.
    silent.audioSourcePath = flatCamera();
    const auto built = MultiTrackCompositionBuilder::build(silent);
    ASSERT_TRUE(built.result) << built.error.toStdString();
    EXPECT_FALSE(built.result->audioTrackID);
}

// Renders the whole edit and checks every output frame for the right source picture and for the
// camera bubble on top of it.
TEST(MultiTrackCompositionBuilder, ThreeClipRenderShowsEachClipsFramesWithTheCameraAndMutedClipsSilent)
{
    auto r = request(recording(QStringLiteral("render"), {QStringLiteral("screen-source.mp4"), QStringLiteral("camera.mp4")}),
                     eventsWithBubble());
    const auto outcome = MultiTrackCompositionBuilder::build(r);
    ASSERT_TRUE(outcome.result) << outcome.error.toStdString();
    const auto& result = *outcome.result;
    EXPECT_EQ(result.videoComposition.frameDuration, MediaTime(1, 30));
    EXPECT_EQ(result.videoComposition.renderSize, QSize(kW, kH));
    ASSERT_TRUE(result.multiTrack.camera);
    ASSERT_TRUE(result.audioTrackID);
    // The muted clip leaves its span of the audio track empty.
    EXPECT_EQ(result.composition.track(*result.audioTrackID)->segments.size(), 2u);
    // The clips add up to 1 + 1.5 + 0.5 = 3 s, which at 30 frames a second makes the 90 frames
    // expected below.
    EXPECT_EQ(result.multiTrack.timeMap->totalOutputDuration, 3.0);

    // The layout has to be in the registrar before the loop starts asking for frames. The keyframe
    // list is empty, so no zoom takes part.
    result.registrar->configure({}, std::nullopt, "export", result.multiTrack, {});
    CompositionRenderLoop loop(result.composition, result.videoComposition);
    ASSERT_EQ(loop.frameCount(), 90);
    int i = 0;
    while (auto f = loop.next()) {
        ASSERT_TRUE(f->buffer) << i;
        const QImage image = f->buffer->imageView();
        EXPECT_EQ(frameNumberOf(image), expectedSourceFrame(i / 30.0)) << "output frame " << i;
        // The bubble: 0.25 x 72 = 18 high, 24 wide, its left edge at 0.7 x 128 and its bottom edge
        // 0.05 x 72 above the canvas's bottom.
        const QRgb camera = image.pixel(int(0.7 * kW) + 12, int(kH - 0.05 * kH - 18) + 9);
        // The sampled pixel is (101, 59), the middle of the bubble. The fixture's green is 192 and
        // its red 32, so the limits leave room for colour conversion and lossy encoding while
        // still excluding a grey or white screen pixel.
        EXPECT_GT(qGreen(camera), 150) << i;
        EXPECT_LT(qRed(camera), 80) << i;
        ++i;
    }
    // The loop simply stops when no frame is returned, so the count is what catches a render that
    // ends early.
    EXPECT_EQ(i, 90);
}

TEST(ZoomVideoCompositorRegistrar, LayoutSegmentsAreSortedStablyAndCursorEffectsClear)
{
    ZoomVideoCompositorRegistrar r;
    ZoomVideoCompositorRegistrar::MultiTrackLayout layout;
    layout.cursorEffects = CursorEffects{};
    r.configure({}, std::nullopt, "preview-multi", layout, {});
    // The id is kept to show at the end that updates alter the current configuration without
    // giving it a new identity.
    const QUuid id = r.snapshot()->id;
    EditorLayoutSegment a, b, c;
    a.id = "a";
    a.startTime = 5;
    b.id = "b";
    b.startTime = 1;
    c.id = "c";
    c.startTime = 5;
    // Segments a and c both start at 5, so their order after sorting shows whether ties keep the
    // order they were given in; b at 1 must move to the front.
    r.updateLayoutSegments({a, b, c});
    // The snapshot is held in a variable because segments refers into it.
    const auto snapshot = r.snapshot();
    const auto& segments = snapshot->multiTrack->timeline.segments;
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].id, "b");
    EXPECT_EQ(segments[1].id, "a");
    EXPECT_EQ(segments[2].id, "c");
    r.updateCursorEffects(std::nullopt);
    EXPECT_FALSE(r.snapshot()->multiTrack->cursorEffects);
    EXPECT_EQ(r.snapshot()->id, id);
}

// Layouts edited in a running preview arrive in recording time; the compositor looks them up on
// the playlist. An update must place them as the build did, clips reordered and cut included.
TEST(ZoomVideoCompositorRegistrar, LayoutUpdatesArePlacedOnThePlaylistLikeTheBuild)
{
    auto r = request(recording(QStringLiteral("multi-layout-update"), {QStringLiteral("screen.mp4")}),
                     nlohmann::json{{"output_resolution", {{"w", kW}, {"h", kH}}}});
    using T = EditorLayoutType;
    // These times are in the recording. Under the clips of request(), output 0 to 1 s shows source
    // 5 to 6 s, and output 1 to 2.5 s shows source 1 to 2.5 s.
    r.layoutSegments = std::vector<EditorLayoutSegment>{{"full", 0, T::spotlightScreenFull, 0, {}, {}},
                                                        {"inset", 1.8, T::spotlightScreenInset, 0, {}, {}},
                                                        {"late", 5.5, T::spotlightScreenFull, 0, {}, {}}};
    const auto outcome = MultiTrackCompositionBuilder::build(r);
    ASSERT_TRUE(outcome.result) << outcome.error.toStdString();
    const auto& built = outcome.result->multiTrack;
    auto registrar = outcome.result->registrar;
    registrar->configure({}, std::nullopt, "preview-multi", built, {});
    // The update receives the original recording times, not the built ones, so the registrar has
    // to convert them itself to match.
    registrar->updateLayoutSegments(*r.layoutSegments);
    const auto snapshot = registrar->snapshot();
    const auto& updated = snapshot->multiTrack->timeline.segments;
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(updated.size(), built.timeline.segments.size());
    for (size_t i = 0; i < updated.size(); ++i) {
        EXPECT_EQ(updated[i].id, built.timeline.segments[i].id) << i;
        EXPECT_EQ(updated[i].startTime, built.timeline.segments[i].startTime) << i;
        EXPECT_EQ(updated[i].type, built.timeline.segments[i].type) << i;
    }
    // Clip 5-6 s plays first: its change at 5.5 s shows at 0.5 s, the one at 1.8 s at 1.8 s.
    auto startsAt = [&updated](double t) {
        return std::any_of(updated.begin(), updated.end(), [t](const auto& s) { return std::abs(s.startTime - t) < 1e-9; });
    };
    EXPECT_TRUE(startsAt(0.5));
    EXPECT_TRUE(startsAt(1.8));
}

TEST(ZoomVideoCompositor, LayersSlotsOverTheBackground)
{
    constexpr int W = 200;
    constexpr int H = 100;
    QImage out(W, H, QImage::Format_ARGB32_Premultiplied);
    QImage screen(100, 100, QImage::Format_ARGB32_Premultiplied);
    screen.fill(qRgb(200, 0, 0));
    // At 50 x 25 the background is smaller than the canvas, so finding its colour at (100, 50)
    // shows that it was scaled up to cover.
    QImage background(50, 25, QImage::Format_ARGB32_Premultiplied);
    background.fill(qRgb(0, 0, 200));

    // Neither slot: the background, or opaque black without one.
    LayoutResolvedLayout empty;
    ZoomVideoCompositor::layerMultiTrackFrame(out, screen, background, empty, ZoomState{}, {}, 0, 0, std::nullopt, nullptr);
    EXPECT_EQ(out.pixel(100, 50), qRgb(0, 0, 200));
    // The same output image is drawn again, so black here also shows that the earlier blue was
    // overwritten. qRgb has alpha 255, so the comparison checks opacity as well.
    ZoomVideoCompositor::layerMultiTrackFrame(out, screen, QImage(), empty, ZoomState{}, {}, 0, 0, std::nullopt, nullptr);
    EXPECT_EQ(out.pixel(100, 50), qRgb(0, 0, 0));

    // A framed screen slot of another aspect is stretched onto it; a fitted 16:9 camera in a
    // square slot keeps its aspect, centred.
    LayoutResolvedLayout layout;
    LayoutResolvedSlot slot;
    // The slot covers columns 10 to 129 and rows 10 to 49. Points two pixels inside opposite
    // corners are sampled below: a square screen that kept its aspect would be only 40 wide and
    // miss both. Column 135 lies in the gap before the camera slot.
    slot.frame = RectD{10, 10, 120, 40};
    slot.kind = LayoutSlotKind::styled;
    layout.screen = slot;
    LayoutResolvedSlot cameraSlot;
    cameraSlot.frame = RectD{140, 20, 50, 50};
    layout.camera = cameraSlot;
    layout.cameraFillsSlot = false;
    ZoomVideoCompositorRegistrar::CameraLayout camera;
    QImage cameraFrame(160, 90, QImage::Format_ARGB32_Premultiplied);
    cameraFrame.fill(qRgb(0, 220, 0));
    ZoomVideoCompositor::layerMultiTrackFrame(out, screen, background, layout, ZoomState{}, {}, 0, 0, camera, &cameraFrame);
    EXPECT_EQ(out.pixel(12, 12), qRgb(200, 0, 0));
    EXPECT_EQ(out.pixel(127, 47), qRgb(200, 0, 0));
    EXPECT_EQ(out.pixel(135, 30), qRgb(0, 0, 200));
    // 50 x 28.125 centred: rows 30.9 ... 59.1 hold the camera, the rest of the square shows the background.
    EXPECT_EQ(out.pixel(165, 45), qRgb(0, 220, 0));
    EXPECT_EQ(out.pixel(165, 25), qRgb(0, 0, 200));
    EXPECT_EQ(out.pixel(165, 65), qRgb(0, 0, 200));
}

TEST(ZoomVideoCompositor, SourceTimeIsClampedToTheTimeMapAndInsetFollowsFullScreen)
{
    ZoomVideoCompositorRegistrar::Config config;
    // Without a multi-track layout there is no playlist to map through, so the time comes back
    // unchanged.
    EXPECT_DOUBLE_EQ(ZoomVideoCompositor::sourceTime(config, 7.5), 7.5);
    ZoomVideoCompositorRegistrar::MultiTrackLayout layout;
    // Output 0 to 2 s is source 10 to 12 s and output 2 to 4 s is source 2 to 4 s. The join at 2
    // belongs to the later clip, giving 2 and not 12; -1 is held at the first clip's start, 10,
    // and 9 at the last clip's end, 4.
    layout.timeMap = PlaylistTimeMap({EditIntent::Clip{QUuid::createUuid(), 10, 12, false, 1},
                                      EditIntent::Clip{QUuid::createUuid(), 2, 4, false, 1}});
    layout.isWindowRecording = true;
    config.multiTrack = layout;
    config.fullscreenSegments = {RecordingEventLog::FullscreenSegment{1, 2}};
    struct Case {
        double t;
        double source;
    };
    for (const Case& c : {Case{0, 10}, Case{1.5, 11.5}, Case{2, 2}, Case{3.5, 3.5}, Case{4, 4}, Case{9, 4}, Case{-1, 10}})
        EXPECT_DOUBLE_EQ(ZoomVideoCompositor::sourceTime(config, c.t), c.source) << c.t;
    // A window recording is inset except during full screen. The segment from 1 to 2 includes its
    // start and excludes its end, so 1.0 is full screen and 2.0 is inset again.
    EXPECT_TRUE(ZoomVideoCompositor::insetFlag(config, 0.5));
    EXPECT_FALSE(ZoomVideoCompositor::insetFlag(config, 1.0));
    EXPECT_TRUE(ZoomVideoCompositor::insetFlag(config, 2.0));
    // An empty playlist has no clip to clamp to, so the time must pass through as it is.
    config.multiTrack->timeMap = PlaylistTimeMap(std::vector<EditIntent::Clip>{});
    EXPECT_DOUBLE_EQ(ZoomVideoCompositor::sourceTime(config, 3), 3);
}
