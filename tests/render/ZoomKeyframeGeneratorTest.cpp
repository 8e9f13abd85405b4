/*
 * Checks how recorded input events become zoom keyframes, and how those keyframes move onto an
 * edited timeline. Clicks and keystrokes are grouped into anchors, cursor samples can add
 * synthetic anchors between them, and anchors become keyframes that are then fused and
 * constrained. Some tests call one such stage directly, while others go through run(), which
 * drives G::generate over the whole path. The last part maps keyframes through playlist slots and
 * uses ZoomCompositor::state to compare the edited zoom with the recorded one. Times are in
 * seconds and positions are fractions of the canvas, so many expected values follow from default
 * ZoomGeneratorParams and change with them.
 */
#include "cursor/ZoomKeyframeGenerator.h"
#include "edit/PlaylistTimeMap.h"
#include "render/ZoomCompositor.h"

#include <gtest/gtest.h>

using namespace orvel;
namespace G = ZoomKeyframeGenerator;
using Kind = ZoomTrigger::Kind;

namespace {

// The position defaults to the centre, so triggers given only a time are at zero distance from
// each other and are told apart by time alone.
ZoomTrigger trig(Kind kind, double pts, double x = 0.5, double y = 0.5)
{
    return { kind, pts, { x, y }, 1 };
}

// Both optional arguments stay empty here, so tests that need a content rectangle or a camera
// region call G::generate or G::constrain themselves.
std::vector<ZoomKeyframe> run(
    const std::vector<ZoomTrigger>& triggers, double duration = 60, std::vector<G::Span> fullscreen = {})
{
    return G::generate(triggers, { 1920, 1080 }, std::nullopt, std::nullopt, duration, fullscreen);
}

} // namespace

TEST(ZoomKeyframeGenerator, SingleClickGivesOneKeyframe)
{
    auto k = run({ trig(Kind::leftClick, 10) });
    // ASSERT stops the test here on a wrong count, which keeps k[0] below from indexing an empty
    // vector.
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0].target, (NormalizedPoint { 0.5, 0.5 }));
    EXPECT_EQ(k[0].scale, 1.75);
    // The zoom leads the click by its in-ramp, 10 - 1.0 = 9.0, so full scale is reached at the
    // click itself. The end is the click plus a 0.8 s hold and the 1.0 s out-ramp: 10 + 0.8 + 1.0
    // = 11.8.
    EXPECT_DOUBLE_EQ(k[0].startTime, 9.0);
    EXPECT_DOUBLE_EQ(k[0].endTime, 11.8);
    EXPECT_EQ(k[0].inDuration, 1.0);
    EXPECT_EQ(k[0].outDuration, 1.0);
    EXPECT_EQ(k[0].preset, ZoomMotionPreset::smooth);
    EXPECT_EQ(k[0].source, ZoomSource::autoClick);
    EXPECT_EQ(k[0].id.size(), 8u);
    EXPECT_TRUE(run({}).empty());
    // Cursor samples and scrolls never start a zoom by themselves; samples only matter between
    // existing anchors.
    EXPECT_TRUE(run({ trig(Kind::cursorSample, 1), trig(Kind::scroll, 2) }).empty());
}

TEST(ZoomKeyframeGenerator, ClickAnchorTable)
{
    const ZoomGeneratorParams p;
    struct Case {
        const char* name;
        std::vector<ZoomTrigger> clicks;
        size_t anchors;
    };
    // The time gap is inclusive at 1.5 s. In the slow drift the third click is 0.1 from the first
    // and 0.075 from the mean of the first two, both beyond the 0.07 that splits a group, yet it
    // joins: the distance that counts is the 0.05 to the click before it.
    for (const Case& c : std::vector<Case> {
             { "1.5 s apart", { trig(Kind::leftClick, 1), trig(Kind::rightClick, 2.5) }, 1 },
             { "1.51 s apart", { trig(Kind::leftClick, 1), trig(Kind::leftClick, 2.51) }, 2 },
             { "0.05 apart in space", { trig(Kind::leftClick, 1, 0.5), trig(Kind::leftClick, 1, 0.55) }, 1 },
             { "0.07 apart in space", { trig(Kind::leftClick, 1, 0.5), trig(Kind::leftClick, 1, 0.57) }, 2 },
             { "slow drift stays one group",
                 { trig(Kind::leftClick, 1, 0.5), trig(Kind::leftClick, 2, 0.55),
                     trig(Kind::leftClick, 3, 0.6) },
                 1 },
             { "not-a-number time closes the group",
                 { trig(Kind::leftClick, 1), trig(Kind::leftClick, std::nan("")) }, 2 },
         }) {
        EXPECT_EQ(G::clickAnchors(c.clicks, p).size(), c.anchors) << c.name;
    }
    // The anchor sits at the mean of its clicks: x is (0.4 + 0.44) / 2 = 0.42.
    auto a = G::clickAnchors({ trig(Kind::leftClick, 1, 0.4, 0.2), trig(Kind::leftClick, 2, 0.44, 0.24) }, p);
    EXPECT_NEAR(a[0].position.x, 0.42, 1e-12);
    EXPECT_EQ(a[0].collapsedClickCount, 2);
}

TEST(ZoomKeyframeGenerator, HoldTable)
{
    const ZoomGeneratorParams p;
    struct Case {
        const char* name;
        G::Anchor anchor;
        double hold;
    };
    // Hold grows with both span and click count: three clicks get 0.8 over 0.4 s and 1.0 over 1 s,
    // while twenty in that same second get 3.0. A lone click still gets 0.8.
    for (const Case& c : std::vector<Case> {
             { "three clicks over 0.4 s", { 0, 0.4, {}, 1.75, G::AnchorKind::click, 3 }, 0.8 },
             { "three clicks over 1 s", { 0, 1, {}, 1.75, G::AnchorKind::click, 3 }, 1.0 },
             { "twenty clicks over 1 s", { 0, 1, {}, 1.75, G::AnchorKind::click, 20 }, 3.0 },
             { "typing over 5 s", { 0, 5, {}, 1.5, G::AnchorKind::typing, 0 }, 5.5 },
             { "one click", { 0, 0, {}, 1.75, G::AnchorKind::click, 1 }, 0.8 },
         }) {
        const ZoomKeyframe k = G::keyframe(c.anchor, p);
        // Hold is the time at full scale after the last event, so the out-ramp is taken off the
        // end before comparing.
        EXPECT_NEAR(k.endTime - c.anchor.lastPts - p.outDuration, c.hold, 1e-12) << c.name;
    }
}

TEST(ZoomKeyframeGenerator, TypingBursts)
{
    const ZoomGeneratorParams p;
    // Two keystrokes are too few for a burst. Three make one when the last comes at 3 s, but not
    // at 3.01 s, so that limit is inclusive.
    EXPECT_TRUE(G::typingAnchors({ trig(Kind::keystroke, 1), trig(Kind::keystroke, 1.5) }, p).empty());
    EXPECT_EQ(
        G::typingAnchors({ trig(Kind::keystroke, 1), trig(Kind::keystroke, 2), trig(Kind::keystroke, 3) }, p)
            .size(),
        1u);
    EXPECT_TRUE(G::typingAnchors(
        { trig(Kind::keystroke, 1), trig(Kind::keystroke, 2), trig(Kind::keystroke, 3.01) }, p)
                    .empty());
    // Typing at the very spot of a click just before it keeps its own keyframe and is not absorbed
    // into the click's.
    auto k = run({ trig(Kind::leftClick, 5, 0.3, 0.3), trig(Kind::keystroke, 5.5, 0.3, 0.3),
        trig(Kind::keystroke, 6, 0.3, 0.3), trig(Kind::keystroke, 6.5, 0.3, 0.3) });
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[1].source, ZoomSource::autoKeystroke);
}

TEST(ZoomKeyframeGenerator, ScrollWindowsAndFullscreenSuppressTriggers)
{
    // Each scroll opens a window lasting the given tail, and overlapping ones merge: 1 to 2 and
    // 1.5 to 2.5 become 1 to 2.5, while the scroll at 5 stands apart. A tail of 0 gives no
    // windows.
    auto w = G::scrollWindows({ trig(Kind::scroll, 1), trig(Kind::scroll, 1.5), trig(Kind::scroll, 5) }, 1.0);
    EXPECT_EQ(w, (std::vector<G::ScrollWindow> { { 1, 2.5 }, { 5, 6 } }));
    EXPECT_TRUE(G::scrollWindows({ trig(Kind::scroll, 1) }, 0).empty());
    // A click inside a window (ends included) is ignored.
    EXPECT_TRUE(run({ trig(Kind::scroll, 10), trig(Kind::leftClick, 11) }).empty());
    EXPECT_EQ(run({ trig(Kind::scroll, 10), trig(Kind::leftClick, 11.01) }).size(), 1u);
    // Full-screen segment at [20, 25): from 18 s on, end excluded.
    EXPECT_TRUE(run({ trig(Kind::leftClick, 18) }, 60, { { 20, 25 } }).empty());
    EXPECT_EQ(run({ trig(Kind::leftClick, 17.99) }, 60, { { 20, 25 } }).size(), 1u);
    EXPECT_EQ(run({ trig(Kind::leftClick, 25) }, 60, { { 20, 25 } }).size(), 1u);
}

TEST(ZoomKeyframeGenerator, CursorFollowOnlyBetweenAnchors)
{
    const ZoomGeneratorParams p;
    // The samples at 0.5 s and 12 s lie outside the two anchors and are ignored, however far off
    // they are. At 3 s the cursor is 0.3 from the centre, still within 0.343; at 4 s it is 0.4
    // away, which adds the one synthetic anchor.
    std::vector<G::Anchor> anchors { { 1, 1, { 0.5, 0.5 }, 1.75, G::AnchorKind::click, 1 },
        { 10, 10, { 0.5, 0.5 }, 1.75, G::AnchorKind::click, 1 } };
    // Half view at 1.75 with the margin: 1.2 * 0.5 / 1.75 = 0.343.
    auto out = G::syntheticAnchors(anchors,
        { trig(Kind::cursorSample, 0.5, 0.95, 0.5), trig(Kind::cursorSample, 3, 0.8, 0.5),
            trig(Kind::cursorSample, 4, 0.9, 0.5), trig(Kind::cursorSample, 12, 0.05, 0.05) },
        p);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].kind, G::AnchorKind::synthetic);
    EXPECT_EQ(out[1].firstPts, 4);
    EXPECT_EQ(out[1].scale, 1.3);
}

TEST(ZoomKeyframeGenerator, PanFusion)
{
    const ZoomGeneratorParams p;
    ZoomKeyframe a { "a", { 0.2, 0.5 }, 1.75, 0, 3, 1, 1, ZoomMotionPreset::smooth, ZoomSource::autoClick };
    ZoomKeyframe far { "b", { 0.7, 0.5 }, 1.75, 4, 7, 1, 1, ZoomMotionPreset::smooth, ZoomSource::autoClick };
    ZoomKeyframe near { "c", { 0.3, 0.5 }, 1.75, 4, 7, 1, 1, ZoomMotionPreset::smooth,
        ZoomSource::autoClick };
    // The far target is 0.5 away, so the first zoom is stretched to 0.5 s past the next one's
    // start at 4 s. That overlap lets the compositor pan between them instead of zooming out and
    // in again. The near target, 0.1 away, leaves the end at 3.
    EXPECT_EQ(G::fusePans({ a, far }, p)[0].endTime, 4.5);
    EXPECT_EQ(G::fusePans({ a, near }, p)[0].endTime, 3);
}

TEST(ZoomKeyframeGenerator, FinalPass)
{
    const ZoomGeneratorParams p;
    ZoomKeyframe corner { "a", { 0.95, 0.02 }, 1.75, 5, 10, 1, 1, ZoomMotionPreset::smooth,
        ZoomSource::autoClick };
    auto k = G::constrain({ corner }, std::nullopt, std::nullopt, p, 60, 1);
    // At scale 1.75 the view spans 1 / 1.75 of each axis, so its centre must stay half of that,
    // about 0.286, from every edge: x is pulled in from 0.95 to about 0.714.
    EXPECT_NEAR(k[0].target.x, 1 - 0.5 / 1.75, 1e-12);
    EXPECT_NEAR(k[0].target.y, 0.5 / 1.75, 1e-12);

    // A click at 0.3 s: start moved to 0, then the lead-in starts it at 0.5 s with full scale at 1.0 s.
    auto early = run({ trig(Kind::leftClick, 0.3) });
    ASSERT_EQ(early.size(), 1u);
    EXPECT_DOUBLE_EQ(early[0].startTime, 0.5);
    EXPECT_DOUBLE_EQ(early[0].inDuration, 0.5);

    // Cut at the recording's end; dropped when 0.1 s or less remains.
    auto cut = run({ trig(Kind::leftClick, 10) }, 10.5);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].endTime, 10.5);
    // The zoom would start at 9.0 s, leaving only 0.05 s before the recording ends.
    EXPECT_TRUE(run({ trig(Kind::leftClick, 10) }, 9.05).empty());

    // Small content caps the scale.
    auto small = G::generate(
        { trig(Kind::leftClick, 10) }, { 1920, 1080 }, std::nullopt, RectD { 0, 0, 800, 600 }, 60, {});
    EXPECT_EQ(small[0].scale, 1.25);

    // The camera bubble pushes a target out of its clearance circle.
    CameraOverlayRegion cam { { 1600, 800 }, 180, 54, { 1920, 1080 } };
    ZoomKeyframe onCam { "c", { 1600.0 / 1920, 800.0 / 1080 }, 1.75, 5, 10, 1, 1, ZoomMotionPreset::smooth,
        ZoomSource::autoClick };
    auto moved = G::constrain({ onCam }, cam, std::nullopt, p, 60, 1);
    // Clearance is measured in pixels because fractions differ per axis: 0.1 is 192 px across but
    // 108 px down.
    const double px = moved[0].target.x * 1920, py = moved[0].target.y * 1080;
    EXPECT_GE(std::hypot(px - 1600, py - 800), 196 - 1e-6);
}

TEST(ZoomModel, RawValuesAndOutputTimeMapping)
{
    // Raw names must match exactly, including case; anything else yields no value, not a default.
    EXPECT_EQ(ZoomTrigger::kindFromRaw("leftClick"), Kind::leftClick);
    EXPECT_FALSE(ZoomTrigger::kindFromRaw("left_click"));
    EXPECT_FALSE(zoomMotionPresetFromRaw("Smooth"));
    ZoomKeyframe k { "a", { 0.5, 0.5 }, 1.5, 1, 20, 1, 1, ZoomMotionPreset::focused, ZoomSource::manual };
    EXPECT_EQ(ZoomKeyframe::fromJSON(k.toJSON()), k);
    auto missing = k.toJSON();
    missing.erase("outDuration");
    EXPECT_FALSE(ZoomKeyframe::fromJSON(missing));
    // A slot holds its edited start and end, then its recorded start and end. The zoom from 1 to
    // 20 s spans both slots and the removed 5 to 10 s, yet stays one keyframe: 1 maps to 1, and 20
    // maps to 5 + (20 - 10) = 15.
    std::vector<PlaylistTimeMapSlot> slots { { QUuid::createUuid(), 0, 5, 0, 5 },
        { QUuid::createUuid(), 5, 15, 10, 20 } };
    auto mapped = ZoomKeyframe::mapToOutputTime({ k }, slots);
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(mapped[0].startTime, 1);
    EXPECT_EQ(mapped[0].endTime, 15);
    EXPECT_TRUE(ZoomKeyframe::mapToOutputTime({ k }, {}).empty());
}

// A zoom whose start or end lies in removed footage is clipped to the kept footage it covers, as
// the preview shows it: at the edit's own start or end it keeps its motion, at a cut inside the
// edit its ramp ends where it ended; one over removed footage only is dropped.
TEST(ZoomModel, ZoomsReachingIntoRemovedFootageAreClippedToTheKeptFootage)
{
    const ZoomKeyframe zoom { "z", { 0.3, 0.3 }, 2.0, 0, 0, 1.0, 1.0, ZoomMotionPreset::smooth, ZoomSource::manual };
    // The zero times in the template are placeholders that each case replaces.
    auto with = [&](double start, double end) {
        ZoomKeyframe k = zoom;
        k.startTime = start;
        k.endTime = end;
        return k;
    };
    // Kept: 3…8 s (edited 0…5) and 10…20 s (edited 5…15).
    const std::vector<PlaylistTimeMapSlot> slots { { QUuid::createUuid(), 0, 5, 3, 8 }, { QUuid::createUuid(), 5, 15, 10, 20 } };
    // Worked through: 9.6 to 13 has its in-ramp end at 10.6, edited 5.6, so starting at the cut's
    // edge 5 leaves a ramp of 0.6. For 9 to 12 the ramp ends at 10, exactly the edge, leaving 0.
    // At the edit's own start, 2.5 just shifts by 3 to -0.5, and the negative start keeps the ramp
    // already under way at time 0.
    struct Case {
        const char* what;
        ZoomKeyframe in;
        bool kept;
        double start, end, inDuration, outDuration;
    } cases[] = {
        { "lead-in before the trim", with(2.5, 4.5), true, -0.5, 1.5, 1.0, 1.0 },
        { "start in the cut", with(9, 12), true, 5, 7, 0, 1.0 },
        { "start just before the cut's end", with(9.6, 13), true, 5, 8, 0.6, 1.0 },
        { "end in the cut", with(6, 9.4), true, 3, 5, 1.0, 0 },
        { "out-ramp past the end", with(19, 20.5), true, 14, 15.5, 1.0, 1.0 },
        { "over the whole first clip", with(1, 9), true, -2, 5, 1.0, 0 },
        { "inside the cut", with(8.2, 9.8), false, 0, 0, 0, 0 },
        { "before the trim", with(0.5, 2.9), false, 0, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        const auto mapped = ZoomKeyframe::mapToOutputTime({ c.in }, slots);
        ASSERT_EQ(mapped.size(), c.kept ? 1u : 0u) << c.what;
        if (!c.kept)
            continue;
        EXPECT_DOUBLE_EQ(mapped[0].startTime, c.start) << c.what;
        EXPECT_DOUBLE_EQ(mapped[0].endTime, c.end) << c.what;
        EXPECT_DOUBLE_EQ(mapped[0].inDuration, c.inDuration) << c.what;
        EXPECT_DOUBLE_EQ(mapped[0].outDuration, c.outDuration) << c.what;
    }
    // At the trim the zoom stands where the recording's own timeline has it.
    const auto mapped = ZoomKeyframe::mapToOutputTime({ with(2.5, 4.5) }, slots);
    // Edited time t is recorded time t + 3. The scale must already exceed 1.01 at t = 0, which
    // would fail if the in-ramp restarted at the trim.
    for (const double t : { 0.0, 0.2, 0.9 }) {
        const ZoomState edited = ZoomCompositor::state(mapped, t);
        const ZoomState recorded = ZoomCompositor::state({ with(2.5, 4.5) }, t + 3);
        EXPECT_NEAR(edited.scale, recorded.scale, 1e-9) << t;
        EXPECT_GT(edited.scale, 1.01) << t;
    }
}

// A NaN compares false with every number, so ordinary ordering and range checks cannot place it.
// The bad times are mixed in with good ones to show that they do not cost the valid clicks their
// zooms.
TEST(ZoomKeyframeGenerator, TimesThatAreNotNumbersNeverBreakTheRun)
{
    const double nan = std::nan("");
    auto k = run({ trig(Kind::leftClick, nan), trig(Kind::leftClick, 10), trig(Kind::scroll, nan),
        trig(Kind::keystroke, nan), trig(Kind::leftClick, 20) });
    // The clicks with real times still give their zooms; nothing with a bad time survives.
    ASSERT_GE(k.size(), 2u);
    for (const auto& z : k) {
        EXPECT_TRUE(std::isfinite(z.startTime));
        EXPECT_TRUE(std::isfinite(z.endTime));
    }
}
