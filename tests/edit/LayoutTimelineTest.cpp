/*
 * Follows a layout timeline from source time to a picture. Build maps segments and fullscreen
 * stretches through the kept clips into playing time, and resolve then gives the layout at one
 * moment, blending from the previous segment while a transition runs. Fullscreen stretches are
 * applied to the screen slot of the result. The tests get their reference frames from resolveSlots
 * and blendRect, so they check timing and mixing rather than pixel rules.
 */
#include "edit/LayoutTimeline.h"
#include "edit/PlaylistTimeMap.h"

#include <gtest/gtest.h>

using namespace orvel;
using T = EditorLayoutType;
using Clip = EditIntent::Clip;

namespace {

EditorLayoutSegment seg(const std::string& id, double start, T type, double transition = 0)
{
    return { id, start, type, transition, std::nullopt, std::nullopt };
}

LayoutTimeline timeline(std::vector<EditorLayoutSegment> segments)
{
    LayoutTimeline t;
    t.segments = std::move(segments);
    t.context.outputSize = { 1920, 1080 };
    return t;
}

// The ranges are source seconds and play one after another, so { 2, 6 } and { 8, 10 } cover
// playing time 0 to 4 and 4 to 6. The ids are random because no result here depends on them.
PlaylistTimeMap map(std::vector<std::pair<double, double>> ranges)
{
    std::vector<Clip> clips;
    for (auto [s, e] : ranges)
        clips.push_back({ QUuid::createUuid(), s, e });
    return PlaylistTimeMap(clips);
}

// The fields of a segment that build may rewrite. The compiler-made comparison is exact, also for
// the times.
struct Brief {
    std::string id;
    double start;
    double transition;
    bool operator==(const Brief&) const = default;
};

std::vector<Brief> brief(const LayoutTimeline& t)
{
    std::vector<Brief> out;
    for (const auto& s : t.segments)
        out.push_back({ s.id, s.startTime, s.transitionDuration });
    return out;
}

} // namespace

TEST(LayoutTimelineBuild, RetimesThroughTheClips)
{
    // B starts in removed time: it opens the second clip without a transition.
    auto cut = timeline({ seg("A", 0, T::pipBottomRight), seg("B", 7, T::gridCameraRight, 0.5) });
    // The first stretch lies in the clip from 2 to 6 and moves to 1 to 3. The second lies wholly
    // in removed time and disappears.
    cut.fullscreenSegments = { { 3, 5 }, { 6.5, 7 } };
    const auto built = cut.build(map({ { 2, 6 }, { 8, 10 } }));
    // The suffix is the index of the clip a segment came through. "A" began before the first clip
    // and moves to 0; "B" is in force when the second clip starts, at playing time 4, and loses
    // its 0.5 s transition.
    EXPECT_EQ(brief(built), (std::vector<Brief> { { "A-s0", 0, 0 }, { "B-s1", 4, 0 } }));
    EXPECT_EQ(built.fullscreenSegments, (std::vector<LayoutTimeline::FullscreenSegment> { { 1, 3 } }));
    EXPECT_EQ(built.context, cut.context);

    const auto whole = timeline({ seg("A", 0, T::pipBottomRight, 0.7), seg("B", 4, T::gridCameraLeft, 1) })
                           .build(map({ { 0, 10 } }));
    // Nothing is cut here, so transitions survive, even that of "A", which starts exactly with the
    // first clip.
    EXPECT_EQ(brief(whole), (std::vector<Brief> { { "A-s0", 0, 0.7 }, { "B-s0", 4, 1 } }));

    // Later clips inside the same layout add nothing.
    const auto same = timeline({ seg("A", 0, T::pipBottomRight) }).build(map({ { 0, 2 }, { 3, 4 }, { 5, 6 } }));
    EXPECT_EQ(brief(same), (std::vector<Brief> { { "A-s0", 0, 0 } }));

    // 0.3 ms after a clip's start: neither carried nor in force there.
    const auto late = timeline({ seg("A", 0, T::pipBottomRight), seg("B", 5.0003, T::audioOnly, 1),
                                   seg("C", 8, T::gridCameraRight, 1) })
                          .build(map({ { 0, 2 }, { 5, 10 } }));
    // "C" starts 3 s into the second clip, which itself starts at playing time 2, so it lands at
    // 5. It begins inside the clip and keeps its transition.
    EXPECT_EQ(brief(late), (std::vector<Brief> { { "A-s0", 0, 0 }, { "C-s1", 5, 1 } }));
    // Exactly at a later clip's start: carried without a transition.
    const auto exact = timeline({ seg("A", 0, T::pipBottomRight), seg("B", 5, T::audioOnly, 1) })
                           .build(map({ { 0, 2 }, { 5, 10 } }));
    EXPECT_EQ(brief(exact), (std::vector<Brief> { { "A-s0", 0, 0 }, { "B-s1", 2, 0 } }));

    EXPECT_TRUE(timeline({ seg("A", 0, T::pipBottomRight) }).build(PlaylistTimeMap {}).segments.empty());
    auto empty = timeline({});
    empty.fullscreenSegments = { { 1, 2 } };
    // Without segments build returns the timeline untouched: even the fullscreen stretch keeps its
    // source times, although 1 to 2 lies outside the kept clip.
    EXPECT_EQ(empty.build(map({ { 5, 9 } })), empty);
}

TEST(LayoutTimelineResolve, TransitionsAreCutToTheNextSegment)
{
    // "B" starts at 1 and takes 3 s, so the transition covers 1 to 4 and is half done at 2.5.
    const auto gridToPip = [](double t) {
        return timeline({ seg("A", 0, T::gridCameraRight), seg("B", 1, T::pipBottomRight, 3) }).resolve(t);
    };
    // The two ends of the blend, resolved without a transition.
    const auto grid = LayoutTimeline::resolveSlots(seg("A", 0, T::gridCameraRight), timeline({}).context);
    const auto pip = LayoutTimeline::resolveSlots(seg("B", 0, T::pipBottomRight), timeline({}).context);
    EXPECT_EQ(gridToPip(0.5)->camera->frame, grid.camera->frame);
    EXPECT_EQ(gridToPip(1)->camera->frame, grid.camera->frame); // p = 0
    EXPECT_EQ(gridToPip(4)->camera->frame, pip.camera->frame);
    const auto mid = gridToPip(2.5);
    const RectD expected = LayoutTimeline::blendRect(grid.camera->frame, pip.camera->frame, 0.5);
    EXPECT_EQ(mid->camera->frame, expected);
    // Flags can't be blended; they come from the segment being entered.
    EXPECT_TRUE(mid->cameraIsPip);

    // A third segment at 2.5 cuts the transition to 1.5 s.
    const auto cut = timeline({ seg("A", 0, T::gridCameraRight), seg("B", 1, T::pipBottomRight, 3),
        seg("C", 2.5, T::pipBottomRight) });
    // With 1.5 s left, 1.75 is the midpoint: 0.75 / 1.5 = 0.5. Without the cut it would be only a
    // quarter of the way.
    const auto at = cut.resolve(1.75);
    EXPECT_EQ(at->camera->frame, LayoutTimeline::blendRect(grid.camera->frame, pip.camera->frame, 0.5));
    // Just before the third segment the blend is all but complete, so there is no jump when that
    // segment takes over.
    EXPECT_NEAR(cut.resolve(2.4999)->camera->frame.width,
        LayoutTimeline::blendRect(grid.camera->frame, pip.camera->frame, LayoutTimeline::ease(1.4999 / 1.5)).width, 1e-6);
    EXPECT_EQ(cut.resolve(2.5)->camera->frame, pip.camera->frame);

    EXPECT_FALSE(timeline({}).resolve(1));
    // A NaN time still gives a layout, that of the first segment. Only a timeline without segments
    // gives none.
    EXPECT_TRUE(timeline({ seg("A", 2, T::audioOnly) }).resolve(std::nan("")));
}

TEST(LayoutTimelineResolve, BlendsFadeSlotsAndShadows)
{
    auto styled = seg("B", 1, T::pipBottomRight, 1);
    // Only the screen is styled; the camera keeps the plain rules, and the previous layout has no
    // camera at all.
    styled.screenStyle = LayoutSlotStyle::defaultStyle(T::pipBottomRight, false);
    styled.screenStyle->borderColorHex = "#ff0000";
    // At the start: geometry of the previous layout, colours of the current.
    auto start = timeline({ seg("A", 0, T::spotlightScreenFull), styled }).resolve(1);
    ASSERT_TRUE(start && start->screen && start->camera);
    EXPECT_EQ(start->screen->frame, (RectD { 0, 0, 1920, 1080 }));
    EXPECT_EQ(start->screen->cornerRadius, 0);
    EXPECT_EQ(start->screen->borderColor, (ColorComponents { 1, 0, 0, 1 }));
    EXPECT_EQ(start->screen->kind, LayoutSlotKind::styled);
    EXPECT_FALSE(start->screen->shadow); // faded-in shadow at opacity 0
    EXPECT_EQ(start->camera->opacity, 0); // camera fades in

    // Progress is eased before it is used, so a quarter of the time isn't a quarter of the
    // opacity.
    const double e = LayoutTimeline::ease(0.25);
    auto quarter = timeline({ seg("A", 0, T::spotlightScreenFull), styled }).resolve(1.25);
    EXPECT_NEAR(quarter->camera->opacity, e, 1e-12);
    ASSERT_TRUE(quarter->screen->shadow);
    // The plain side has no shadow, so the styled one, with opacity 0.5, is faded in by the eased
    // share.
    EXPECT_NEAR(quarter->screen->shadow->opacity, 0.5 * e, 1e-12);
    EXPECT_EQ(quarter->screen->shadow->offsetX, 12); // the shadow's geometry is the styled side's

    auto fading = timeline({ seg("A", 0, T::pipTopLeft), seg("B", 1, T::spotlightScreenFull, 1) }).resolve(1.5);
    // The reverse case: the camera exists only in the previous layout and is still drawn while it
    // fades out.
    EXPECT_NEAR(fading->camera->opacity, 0.5, 1e-12);

    // The first blend keeps 40 % of 0.002, which is 0.0008 and is dropped as invisible. The second
    // keeps 60 %, 0.0012, and stays.
    const LayoutResolvedShadow s { 10, 10, 10, 0.002, {}, 1 };
    EXPECT_FALSE(LayoutTimeline::blendShadow(s, std::nullopt, 0.6)); // 0.0008 <= 0.001
    EXPECT_TRUE(LayoutTimeline::blendShadow(s, std::nullopt, 0.4));
    EXPECT_EQ(LayoutTimeline::ease(0), 0);
    EXPECT_EQ(LayoutTimeline::ease(0.5), 0.5);
    // Progress beyond the end is held at 1, so a late time can't overshoot the target frame.
    EXPECT_EQ(LayoutTimeline::ease(1.5), 1);
}

TEST(LayoutTimelineResolve, FullscreenStretchesGrowUnstyledScreens)
{
    auto window = timeline({ seg("A", 0, T::spotlightScreenFull) });
    window.context.isWindowRecording = true;
    window.fullscreenSegments = { { 2, 4 } };
    // The window's 92 % inset is undone by dividing by 0.92: 1766.4 / 0.92 = 1920, the full
    // canvas.
    const auto grown = window.resolve(3)->screen->frame;
    EXPECT_NEAR(grown.width, 1920, 1e-9);
    EXPECT_NEAR(grown.height, 1080, 1e-9);
    // The end of a stretch is exclusive, so at 4 the inset is back.
    EXPECT_NEAR(window.resolve(4)->screen->frame.width, 1766.4, 1e-9);

    LayoutResolvedLayout placed;
    placed.screen = LayoutResolvedSlot { { 10, 10, 800, 450 }, 0, 0, {}, std::nullopt, 1, LayoutSlotKind::placed };
    // The start is inclusive, so the frame has already grown at 2: 800 / 0.92 = 869.57 wide. It is
    // centred on the canvas, not around its old position at 10, 10.
    const auto r = window.applyFullscreen(placed, 2).screen->frame;
    EXPECT_NEAR(r.width, 869.5652173913044, 1e-9);
    EXPECT_NEAR(r.height, 489.1304347826087, 1e-9);
    EXPECT_NEAR(r.x, (1920 - r.width) / 2, 1e-9);
    // A styled slot has a frame the user chose, so fullscreen leaves the whole layout as it is.
    placed.screen->kind = LayoutSlotKind::styled;
    EXPECT_EQ(window.applyFullscreen(placed, 2), placed);
}
