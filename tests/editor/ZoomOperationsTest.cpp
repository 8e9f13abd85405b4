// The pure zoom-editing operations over the worked examples of their rules.
#include "editor/ManualZoomSpacer.h"
#include "editor/ZoomChainOperations.h"
#include "editor/ZoomChainRetiming.h"
#include "editor/ZoomInspectorOperations.h"
#include "editor/ZoomLevelParser.h"
#include "editor/ZoomTargetPickerGeometry.h"
#include "editor/ZoomTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvel;

namespace {

// Tolerance for values that pass through several additions or divisions; results expected to come
// out straight are compared with EXPECT_DOUBLE_EQ or EXPECT_EQ instead.
constexpr double eps = 1e-9;
// Non-finite arguments check that an operation hands its input back, or returns an empty optional,
// rather than letting NaN or infinity into stored times.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// `in` and `out` are ramp lengths, not times: kf("a", 1, 3, 1, 0.5) reaches its peak at 2 and
// starts ramping out at 2.5. Most cases need only the times, so the source, target and scale have
// defaults.
ZoomKeyframe kf(std::string id, double start, double end, double in, double out,
                ZoomSource source = ZoomSource::manual, NormalizedPoint target = {0.5, 0.5}, double scale = 2)
{
    ZoomKeyframe k;
    k.id = std::move(id);
    k.startTime = start;
    k.endTime = end;
    k.inDuration = in;
    k.outDuration = out;
    k.source = source;
    k.target = target;
    k.scale = scale;
    return k;
}

// The peak is derived, not stored. An operation that moves startTime must therefore change
// inDuration by the opposite amount to leave the peak where it was, which is what many checks
// below verify.
double peak(const ZoomKeyframe& k)
{
    return k.startTime + k.inDuration;
}

// A chain of one keyframe, its id made from the start so that chains with different starts differ.
// chainOver(5, 9) holds a keyframe from 5.05 to 8.95. The 0.05 here must equal the spacing given
// to ManualZoomSpacer::fit, or the blocked intervals in that table no longer hold.
ZoomCompositor::Chain chainOver(double widenedStart, double widenedEnd)
{
    // Keyframe times such that widening by 0.05 gives the wanted blocked interval.
    return {{kf("c" + std::to_string(widenedStart), widenedStart + 0.05, widenedEnd - 0.05, 0.1, 0.1)}};
}

} // namespace

TEST(ZoomTexts, WordAndRoundAlike)
{
    // A scale within about a thousandth of a whole number drops its decimals, and others keep two.
    // 2.999 is 0.001 away and reads 3×, while 2.9985 is 0.0015 away and is rounded to two places,
    // giving 3.00×.
    const std::pair<double, const char*> scales[] = {
        {2.0004, "2×"}, {1.999, "2×"}, {2.999, "3×"}, {2.9985, "3.00×"}, {1.5, "1.50×"}, {1.75, "1.75×"}};
    for (const auto& [s, text] : scales)
        EXPECT_EQ(formatZoomScale(s), QString::fromUtf8(text)) << s;

    // Halves round up: 12.5% reads 13% and 87.5% reads 88%.
    EXPECT_EQ(zoomCenterDescription({0.125, 0.875}), QStringLiteral("Zoom centered 13% across, 88% down."));
    EXPECT_EQ(focusPointLabel(2, 3.5), QStringLiteral("Focus point 2, 0:03.5"));
    EXPECT_EQ(focusPointLabel(1, 59.96), QStringLiteral("Focus point 1, 1:00.0"));
    // Rounding to tenths comes before the split into minutes, so 59.96 becomes 60.0 and carries to
    // 1:00.0 instead of reading 0:60.0. Negative and NaN times read as zero, and minutes run on
    // past an hour: 4500 s is 75:00.0.
    const std::pair<double, const char*> times[] = {{65.04, "1:05.0"}, {59.96, "1:00.0"}, {0.05, "0:00.1"},
                                                    {-3, "0:00.0"}, {125.25, "2:05.3"}, {std::nan(""), "0:00.0"},
                                                    {4500, "75:00.0"}};
    for (const auto& [t, text] : times)
        EXPECT_EQ(formatTimeTenths(t), QString::fromLatin1(text)) << t;
    EXPECT_EQ(zoomSelectionAnnouncement(2, 3), QStringLiteral("Zoom 2 of 3 selected"));
    // Only a count of 1 takes the singular; 0 is plural like 3. The flag switches to the automatic
    // wording, which puts the count in brackets.
    EXPECT_EQ(zoomBarHelp(1, false), QStringLiteral("Zoom with 1 focus point. Drag edges to trim."));
    EXPECT_EQ(zoomBarHelp(3, true), QStringLiteral("Auto-generated zoom (3 focus points). Drag edges to trim."));
    EXPECT_EQ(zoomBarHelp(0, false), QStringLiteral("Zoom with 0 focus points. Drag edges to trim."));
    // No refusal means an empty optional, not an empty string, so a caller can test for a message
    // before dereferencing it.
    EXPECT_FALSE(focusPointRejectionMessage(FocusPointRefusal::none));
    EXPECT_EQ(*focusPointRejectionMessage(FocusPointRefusal::tooCloseToFocusPoint),
              QString::fromUtf8("Too close to a focus point — they need at least 0.4 seconds between them."));

    const std::string id = makeZoomKeyframeID();
    EXPECT_EQ(id.size(), 8u);
    EXPECT_EQ(QString::fromStdString(id), QString::fromStdString(id).toLower());
    EXPECT_NE(id, makeZoomKeyframeID());
}

TEST(ZoomChainOperations, SplitTimeAndSplitting)
{
    // Peaks 1, 2, 4 over 0.5–5 (centre 2.75): 3.0 is nearer than 1.5.
    const std::vector<ZoomKeyframe> a{kf("a", 0.5, 2.5, 0.5, 0.5), kf("b", 1.5, 3.5, 0.5, 0.5), kf("c", 3.0, 5.0, 1.0, 0.5)};
    // The candidate cuts are the midpoints between neighbouring peaks, (1 + 2) / 2 = 1.5 and (2 +
    // 4) / 2 = 3.0. They lie 1.25 and 0.25 from the centre.
    EXPECT_DOUBLE_EQ(ZoomChainOperations::splitTime(a), 3.0);
    // Peaks 1, 2, 3 over 0–4: 1.5 and 2.5 tie around 2.0, the earlier wins.
    const std::vector<ZoomKeyframe> b{kf("a", 0, 2, 1, 0.5), kf("b", 1, 3, 1, 0.5), kf("c", 2, 4, 1, 0.5)};
    EXPECT_DOUBLE_EQ(ZoomChainOperations::splitTime(b), 1.5);
    // With no keyframes there is no midpoint to choose, and the answer is 0.
    EXPECT_DOUBLE_EQ(ZoomChainOperations::splitTime({}), 0);

    // Each keyframe goes to the side of the cut its peak lies on, whatever its span covers. b runs
    // to 3.5 but peaks at 2, so it is shortened to 3.0; c peaks at 4 and loses only the first bit
    // of its in-ramp.
    const auto split = ZoomChainOperations::splitting(a, {"a", "b", "c"}, 3.0);
    ASSERT_EQ(split.size(), 3u);
    EXPECT_DOUBLE_EQ(split[1].endTime, 3.0);                // b peaks at 2, ends at the cut
    // The 0.001 s offset keeps the two pieces from meeting at the cut, so that chains counts two
    // zooms below.
    EXPECT_NEAR(split[2].startTime, 3.001, eps);             // c peaks at 4, starts just after
    EXPECT_NEAR(peak(split[2]), 4.0, eps);
    EXPECT_EQ(ZoomCompositor::chains(split).size(), 2u);

    // At exactly a peak: ends there with no out-ramp; a tiny piece is dropped.
    const auto atPeak = ZoomChainOperations::splitting({kf("p", 0, 2, 1, 0.5), kf("q", 0.98, 1.01, 0.0, 0.0)}, {"p", "q"}, 1.0);
    // p peaks at the cut and counts as before it, so it becomes 0–1. q peaks at 0.98 and would
    // keep only 0.98–1.0, a piece of 0.02 s, and is removed.
    ASSERT_EQ(atPeak.size(), 1u);
    EXPECT_DOUBLE_EQ(atPeak[0].endTime, 1.0);
    EXPECT_DOUBLE_EQ(atPeak[0].outDuration, 0.0);
    EXPECT_EQ(ZoomChainOperations::splitting(a, {"a"}, kNaN), a);
}

TEST(ZoomChainOperations, TrimsKeepRampsAndPeaksInside)
{
    // The chain spans 1 to 5 with its first peak at 2 and its last at 3.5. Those two peaks limit
    // how far either edge can be trimmed inwards.
    const std::vector<ZoomKeyframe> chain{kf("a", 1, 3, 1, 0.5), kf("b", 2.5, 5, 1, 1)};
    const auto early = ZoomChainOperations::trimmingChainStart(chain, 1.95);  // pinned at peak − 0.2
    // 1.95 would leave an in-ramp of 0.05 s, so the start stops at 2 − 0.2 = 1.8. The peak stays
    // at 2 because the ramp is shortened with it.
    EXPECT_DOUBLE_EQ(early[0].startTime, 1.8);
    EXPECT_NEAR(peak(early[0]), 2.0, eps);
    // Pulled outwards, the start stops at zero, the beginning of the timeline.
    EXPECT_DOUBLE_EQ(ZoomChainOperations::trimmingChainStart(chain, -4)[0].startTime, 0.0);
    const auto late = ZoomChainOperations::trimmingChainEnd(chain, 3.0);  // pinned at 3.5 + 0.2
    EXPECT_DOUBLE_EQ(late[1].endTime, 3.7);
    EXPECT_EQ(ZoomChainOperations::trimmingChainEnd(chain, kNaN), chain);
    EXPECT_EQ(ZoomChainOperations::trimmingChainStart(chain, kInf), chain);

    // A manual span of 1 s with ramps 0.5 + 0.75 scales both by 0.72.
    const auto spanned = ZoomChainOperations::settingManualSpan({kf("m", 0, 3, 0.5, 0.75)}, "m", 2, 3);
    // The scaled ramps add up to 0.9 s, nine tenths of the 1 s span: 0.9 / (0.5 + 0.75) = 0.72.
    // Using one factor for both keeps their proportion.
    EXPECT_NEAR(spanned[0].inDuration, 0.36, eps);
    EXPECT_NEAR(spanned[0].outDuration, 0.54, eps);
    const auto roomy = ZoomChainOperations::settingManualSpan({kf("m", 0, 3, 0.5, 0.75)}, "m", 2, 4);
    // Nine tenths of 2 s is 1.8 s, more than the 1.25 s the ramps need, so they stay as they were.
    EXPECT_DOUBLE_EQ(roomy[0].inDuration, 0.5);
    const std::vector<ZoomKeyframe> one{kf("m", 0, 3, 0.5, 0.75)};
    EXPECT_EQ(ZoomChainOperations::settingManualSpan(one, "m", kNaN, 3), one);
    // An id that matches no keyframe changes nothing.
    EXPECT_EQ(ZoomChainOperations::settingManualSpan(one, "zz", 1, 2), one);
}

TEST(ZoomChainOperations, MarksKeepTheirSpacingInsideTheBar)
{
    struct Case {
        std::vector<double> xs;
        double lo, hi;
        std::vector<double> want;
    };
    // The least distance from a bar's end to the centre of a mark, exactly half of
    // compactThreshold(1) below. Two insets are the narrowest bar that holds one mark.
    const double inset = 17.19238815542512;
    // Marks are pushed in from the ends and kept 16 apart, so in the first row 10 moves to 17.19,
    // 12 to 33.19, and 100 has room and stays. Two marks need 2 × 17.19 + 16 = 50.38 points; a bar
    // of 30 has less, so they sit 8 either side of its middle, at 7 and 23.
    const Case cases[] = {
        {{10, 12, 100}, 0, 200, {inset, inset + 16, 100}},
        {{10, 20}, 0, 30, {7, 23}},                 // no room: centred 16 apart
        {{5}, 0, 30, {15}},                         // one mark in a narrow bar: the middle
        {{190, 195, 199}, 0, 200, {200 - inset - 32, 200 - inset - 16, 200 - inset}},
        {{}, 0, 100, {}},
    };
    for (const Case& c : cases) {
        const auto got = ZoomChainOperations::stopMarkPositions(c.xs, c.lo, c.hi, 13);
        // Stops the test before the loop when the counts differ, since got[i] and c.want[i] share
        // one index.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.want[i], 1e-9) << i;
    }
    EXPECT_NEAR(ZoomChainOperations::compactThreshold(1), 34.38477631085024, 1e-12);
    // Each further mark adds its spacing of 16: 34.38 + 2 × 16 = 66.38.
    EXPECT_NEAR(ZoomChainOperations::compactThreshold(3), 66.38477631085024, 1e-12);
}

TEST(ZoomChainOperations, AddZoomPlacesInsideTheFreeSpan)
{
    struct Case {
        std::vector<ZoomKeyframe> existing;
        double t;
        std::optional<std::pair<double, double>> want;
    };
    const std::vector<ZoomKeyframe> around{kf("x", 1, 3.0, 0.5, 0.5), kf("y", 4.0, 6, 0.5, 0.5)};
    // The wanted span starts 0.5 s before the asked time and lasts 2 s, then is shifted to fit the
    // duration of 10: 0.2 asks for −0.3 to 1.7 and gets 0–2, and 9.9 gets 8–10. Between zooms it
    // is cut to the gap less 0.05 s on each side; 3.0 to 3.44 leaves 0.34 s, too little for a
    // zoom, so there is no span.
    const Case cases[] = {
        {{}, 5, std::pair{4.5, 6.5}},
        {{}, 0.2, std::pair{0.0, 2.0}},
        {{}, 9.9, std::pair{8.0, 10.0}},
        {around, 3.5, std::pair{3.05, 3.95}},  // a 0.9 s gap
        {{kf("x", 1, 3.0, 0.5, 0.5), kf("y", 3.44, 6, 0.5, 0.5)}, 3.2, std::nullopt},  // 0.34 s gap
    };
    for (const Case& c : cases) {
        const auto span = ZoomChainOperations::newZoomSpan(c.existing, 10, c.t);
        // Must be fatal: the checks below dereference c.want whenever a span was found.
        ASSERT_EQ(span.has_value(), c.want.has_value()) << c.t;
        if (span) {
            EXPECT_NEAR(span->start, c.want->first, 1e-9) << c.t;
            EXPECT_NEAR(span->end, c.want->second, 1e-9) << c.t;
        }
    }
    // The 0.9 s zoom keeps its ramps of 0.5 s: longer together than the zoom.
    const ZoomKeyframe z = ZoomChainOperations::makeManualZoom("n", 3.05, 3.95);
    // makeManualZoom stores its ramps as they are, unlike settingManualSpan above, which scales
    // them to fit the span.
    EXPECT_EQ(z.inDuration, 0.5);
    EXPECT_EQ(z.outDuration, 0.5);
    EXPECT_EQ(z.scale, 1.75);
    EXPECT_EQ(z.source, ZoomSource::manual);
    const ZoomKeyframe full = ZoomChainOperations::makeManualZoom("n", 4.5, 6.5);
    EXPECT_EQ(full.inDuration, 0.5);
    EXPECT_EQ(full.outDuration, 0.5);
}

TEST(ManualZoomSpacer, FreeSpans)
{
    using S = ManualZoomSpacer::Span;
    struct Case {
        std::vector<S> occupied;
        double lower, upper;
        std::vector<S> want;
    };
    // Overlapping spans count as one: 0–2 and 1–3 leave only 3–10, with no empty gap at 0. A
    // nested span must not move the end of the occupied part backwards: after 1–5, the span 2–4
    // still leaves the next gap starting at 5, not 4. An empty range has no gaps.
    const Case cases[] = {
        {{}, 0, 10, {{0, 10}}},
        {{}, 5, 5, {}},
        {{{0, 2}, {1, 3}}, 0, 10, {{3, 10}}},
        {{{1, 5}, {2, 4}}, 0, 10, {{0, 1}, {5, 10}}},
        {{{8, 12}}, 0, 10, {{0, 8}}},
        {{{12, 14}}, 0, 10, {{0, 10}}},  // starts past upper: the gap stops at upper
    };
    for (const Case& c : cases)
        EXPECT_EQ(ManualZoomSpacer::freeSpans(c.occupied, c.lower, c.upper), c.want);
}

TEST(ManualZoomSpacer, FitMovesPastEachChainInOnePass)
{
    using P = std::pair<double, double>;
    struct Case {
        const char* name;
        double a, b;
        std::vector<ZoomCompositor::Chain> chains;
        double limit;
        P want;
    };
    // An overlapping span moves to the side that needs the shorter push, keeping its length. 4–6
    // against 5–9 moves 1 back to 3–5 rather than 5 forward; against 3–7 both pushes are 3, and
    // the tie goes behind. Where 0 or the limit is in the way the span is shortened instead:
    // 0.5–2.5 against 1–4 would become −1 to 1 and ends as 0–1. A reversed span collapses to its
    // start, and is then not pushed even inside a chain.
    const Case cases[] = {
        {"no chains", 4, 6, {}, 20, P{4, 6}},
        {"longer than limit", -1, 30, {}, 20, P{0, 20}},
        {"A: in front", 4, 6, {chainOver(5, 9)}, 20, P{3, 5}},
        {"B: behind", 4, 6, {chainOver(1, 5)}, 20, P{5, 7}},
        {"C tie: behind", 4, 6, {chainOver(3, 7)}, 20, P{7, 9}},
        {"A at zero shortens", 0.5, 2.5, {chainOver(1, 4)}, 20, P{0, 1}},
        {"B at the limit shortens", 17, 19, {chainOver(16, 18.5)}, 20, P{18.5, 20}},
        {"reversed", 6, 4, {chainOver(3, 7)}, 20, P{6, 6}},
        {"reversed past limit", 30, 4, {}, 20, P{20, 20}},
        // Pushed behind the first chain, then in front of the second: the first is not looked at
        // again, so the span overlaps it.
        {"wedged between chains", 4.8, 5.8, {chainOver(3, 5), chainOver(5.5, 6.5)}, 20, P{4.5, 5.5}},
        {"a passed chain is not looked at again", 3.5, 4.5, {chainOver(1, 3), chainOver(2.5, 7)}, 20, P{1.5, 2.5}},
        {"nested", 3.5, 4.5, {chainOver(2, 8), chainOver(3, 5)}, 20, P{1, 2}},
        // Every spot taken: in front of the chain at 0 leaves nothing.
        {"no room", 2, 3, {chainOver(0, 10)}, 10, P{0, 0}},
    };
    for (const Case& c : cases) {
        // The spacing must be the 0.05 that chainOver subtracts, so that the blocked intervals are
        // those written in the table.
        const auto got = ManualZoomSpacer::fit(c.a, c.b, c.chains, c.limit, 0.05);
        EXPECT_NEAR(got.first, c.want.first, 1e-9) << c.name;
        EXPECT_NEAR(got.second, c.want.second, 1e-9) << c.name;
    }
}

TEST(ZoomChainRetiming, RefitChain)
{
    // A new span wider than the chain leaves it untouched: the keyframes are not stretched to the
    // new edges.
    const std::vector<ZoomKeyframe> inside{kf("a", 1, 3, 1, 0.5), kf("b", 2, 4, 1, 1)};
    EXPECT_EQ(ZoomChainRetiming::refitChain(inside, 0.5, 4.5), inside);

    const auto pulled = ZoomChainRetiming::refitChain({kf("a", 1, 3, 0.02, 1.5)}, 1.5, 3);
    // The old peak at 1.02 lies before the new start of 1.5, so it is moved to 0.05 s after that
    // start.
    EXPECT_NEAR(peak(pulled[0]), 1.55, eps);
    EXPECT_DOUBLE_EQ(pulled[0].startTime, 1.5);
    EXPECT_GE(pulled[0].inDuration, 0);
    EXPECT_LE(pulled[0].outDuration, 1.5);

    // Spans under 0.1 s: every stop at start + 0.05, each keyframe starting inside the span and
    // ending at its end, or at the stop when that lies past the end.
    for (double length : {0.02, 0.06, 0.09}) {
        // In a span of 0.02 s the stop at 2.05 lies past the end at 2.02, so the keyframe ends at
        // the stop; at 0.06 s and 0.09 s it ends at 2.06 and 2.09. Both keyframes end up with the
        // same times.
        const auto tiny = ZoomChainRetiming::refitChain({kf("a", 0, 3, 1, 1), kf("b", 2, 4, 1, 1)}, 2, 2 + length);
        for (const auto& k : tiny) {
            EXPECT_NEAR(peak(k), 2.05, eps) << length;
            EXPECT_DOUBLE_EQ(k.startTime, 2) << length;
            EXPECT_NEAR(k.endTime, std::max(2 + length, 2.05), eps) << length;
            // The ramps come from subtracting times, so a zero may land a rounding error below
            // zero.
            EXPECT_GE(k.inDuration, -eps);
            EXPECT_GE(k.outDuration, -eps);
        }
    }
}

TEST(ZoomChainRetiming, MoveFocusPoint)
{
    // An unknown id gives an empty optional, so the result must be tested before use.
    EXPECT_FALSE(ZoomChainRetiming::moveFocusPoint({kf("a", 0, 2, 1, 1)}, "zz", 1, 0));

    // A one-keyframe zoom shifts whole, never below 0.
    const auto alone = ZoomChainRetiming::moveFocusPoint({kf("a", 1, 3, 1, 1)}, "a", 0.2, 0);
    // A peak at 0.2 with an in-ramp of 1 would start at −0.8. The shift stops at start 0, which
    // leaves the peak at 1 and the length of 2 s intact.
    EXPECT_DOUBLE_EQ(alone->startTime, 0);
    EXPECT_DOUBLE_EQ(alone->endTime, 2);

    // The first of three keeps the zoom's edges and moves only its peak.
    const std::vector<ZoomKeyframe> three{kf("a", 0, 2, 0.5, 0.5), kf("b", 1.5, 3.5, 1, 0.5), kf("c", 3, 5, 1, 0.5)};
    const auto first = ZoomChainRetiming::moveFocusPoint(three, "a", 3.0, 0);
    EXPECT_DOUBLE_EQ(first->startTime, 0);
    EXPECT_DOUBLE_EQ(first->endTime, 2);
    // The edges are fixed, so the peak can get no nearer to the end than 2 − 0.05 = 1.95, and the
    // out-ramp shrinks from 0.5 to the 0.05 s left.
    EXPECT_NEAR(peak(*first), 1.95, eps);
    EXPECT_NEAR(first->outDuration, 0.05, eps);

    // The middle one shifts whole but keeps overlapping its neighbours by 0.05 s.
    const auto middle = ZoomChainRetiming::moveFocusPoint(three, "b", 4.0, 0);
    // A peak at 4.0 would put the start at 3.0, past the end of a and out of the chain. The start
    // is held at 2 − 0.05 = 1.95, which gives a peak of 2.95.
    EXPECT_NEAR(middle->startTime, 1.95, eps);  // previous ends at 2
    // Already closer than the gap to both neighbours: it stays.
    const auto held = ZoomChainRetiming::moveFocusPoint(three, "b", 0.5, 2.5);
    // The last argument is the least distance between peaks. With 2.5, b would have to lie at or
    // after 0.5 + 2.5 = 3.0 and also at or before 4 − 2.5 = 1.5. No time satisfies both, so the
    // request for 0.5 is ignored.
    EXPECT_DOUBLE_EQ(peak(*held), 2.5);
    // A non-finite drag leaves it.
    EXPECT_EQ(*ZoomChainRetiming::moveFocusPoint(three, "b", kNaN, 0), three[1]);
}

TEST(ZoomInspectorOperations, InsertionAndRemoval)
{
    // 0–1.6 s peak 1.0 and 1.4–3.0 s peak 2.0.
    const std::vector<ZoomKeyframe> zoom{kf("a", 0, 1.6, 1.0, 0.6), kf("b", 1.4, 3.0, 0.6, 1.0)};
    // 1.3 is 0.3 s from the peak at 1.0, under the 0.4 s needed, while 1.4 is just far enough. 0.1
    // is clear of the peaks but too near the zoom's start. NaN counts as outside.
    const std::pair<double, FocusPointRefusal> refusals[] = {
        {1.3, FocusPointRefusal::tooCloseToFocusPoint}, {0.1, FocusPointRefusal::tooCloseToEdge},
        {3.5, FocusPointRefusal::outsideZoom},         {1.4, FocusPointRefusal::none},
        {1.5, FocusPointRefusal::none},                {kNaN, FocusPointRefusal::outsideZoom}};
    for (const auto& [t, want] : refusals)
        EXPECT_EQ(ZoomInspectorOperations::focusPointRefusal(t, zoom), want) << t;

    // The new stop peaks at 1.1 + 0.4 = 1.5, the time asked for, and its span reaches over both
    // neighbours.
    const auto plan = ZoomInspectorOperations::planStopInsert(zoom, zoom[0], 1.5, {0.3, 0.3});
    ASSERT_TRUE(plan);
    EXPECT_NEAR(plan->inserted.startTime, 1.1, eps);
    EXPECT_NEAR(plan->inserted.endTime, 1.9, eps);
    EXPECT_NEAR(plan->inserted.inDuration, 0.4, eps);
    EXPECT_NEAR(plan->inserted.outDuration, 0.2, eps);
    EXPECT_EQ(plan->inserted.id.size(), 8u);
    ASSERT_EQ(plan->chain.size(), 3u);
    // Both neighbours are cut back to the new peak with their own peaks kept: a ends at 1.5
    // instead of 1.6, so its out-ramp fits in the 0.5 s after 1.0, and b starts at 1.5 instead of
    // 1.4. They now only touch, and the inserted keyframe is what holds the chain together.
    EXPECT_DOUBLE_EQ(plan->chain[0].endTime, 1.5);
    EXPECT_DOUBLE_EQ(plan->chain[0].outDuration, 0.5);
    EXPECT_DOUBLE_EQ(plan->chain[2].startTime, 1.5);
    EXPECT_NEAR(peak(plan->chain[2]), 2.0, eps);
    EXPECT_EQ(ZoomCompositor::chains(plan->chain).size(), 1u);
    EXPECT_FALSE(ZoomInspectorOperations::planStopInsert(zoom, zoom[0], 1.3, {0.5, 0.5}));
    EXPECT_FALSE(ZoomInspectorOperations::planStopInsert(zoom, zoom[0], 1.5, {kNaN, 0.5}));

    // Applying replaces by id and appends the new one.
    const std::vector<ZoomKeyframe> all{kf("z", 5, 6, 0.5, 0.5), zoom[0], zoom[1]};
    const auto applied = ZoomInspectorOperations::applyingPlan(*plan, all);
    ASSERT_EQ(applied.size(), 4u);
    // z goes in first and comes out last, in line with its later start time.
    EXPECT_EQ(applied.back().id, "z");

    // A zoom too short for anything.
    const std::vector<ZoomKeyframe> shortZoom{kf("s", 0, 0.6, 0.3, 0.3)};
    // The only stop peaks at 0.3 in a zoom of 0.6 s, so no time inside it is 0.4 s away from that
    // peak.
    EXPECT_FALSE(ZoomInspectorOperations::hasRoomForFocusPoint(shortZoom));
    EXPECT_EQ(ZoomInspectorOperations::addRefusal(0.3, shortZoom, true), FocusPointRefusal::zoomTooShort);
    // With the flag false the answer is outsideZoom even for 1.5, a time focusPointRefusal
    // accepts.
    EXPECT_EQ(ZoomInspectorOperations::addRefusal(1.5, zoom, false), FocusPointRefusal::outsideZoom);

    // Deletion: only one refuses; the last selects the previous; others the next.
    EXPECT_EQ(ZoomInspectorOperations::deletion("s", shortZoom).outcome,
              ZoomInspectorOperations::Deletion::Outcome::refused);
    EXPECT_EQ(ZoomInspectorOperations::deletion("b", zoom).selectAfter, "a");
    EXPECT_EQ(ZoomInspectorOperations::deletion("a", zoom).selectAfter, "b");
    EXPECT_EQ(ZoomInspectorOperations::deletion("q", zoom).outcome, ZoomInspectorOperations::Deletion::Outcome::notFound);

    // Removing the middle of three keeps the zoom's span and one chain.
    const auto removed = ZoomInspectorOperations::keyframesRemovingStop(plan->inserted.id, applied);
    const auto zoomAfter = ZoomCompositor::chain("a", removed);
    ASSERT_TRUE(zoomAfter);
    EXPECT_EQ(zoomAfter->keyframes.size(), 2u);
    EXPECT_EQ(ZoomInspectorOperations::span(zoomAfter->keyframes), (ZoomInspectorOperations::Span{0, 3.0}));
    // Without the middle stop, a and b would only touch at 1.5. Extending a to at least 1.9, where
    // the removed stop ended, makes them overlap and keeps them one zoom.
    EXPECT_GE(zoomAfter->keyframes[0].endTime, 1.9 - eps);
    // Removing the first: the new first starts where the zoom did.
    const auto noFirst = ZoomInspectorOperations::chainRemovingStop(zoom, "a");
    // b takes over the start at 0 and its in-ramp grows to 2 s, so its peak stays at 2.0.
    EXPECT_DOUBLE_EQ(noFirst[0].startTime, 0);
    EXPECT_NEAR(peak(noFirst[0]), 2.0, eps);
}

TEST(ZoomInspectorOperations, ContextLevelAndTarget)
{
    // Five keyframes but four zooms: c and d overlap between 5 and 6 and form the third.
    const std::vector<ZoomKeyframe> ks{kf("a", 0, 1, 0.5, 0.5), kf("b", 2, 3, 0.5, 0.5), kf("c", 4, 6, 1, 0.5),
                                       kf("d", 5, 7, 1, 0.5), kf("e", 8, 9, 0.5, 0.5)};
    const auto none = ZoomInspectorOperations::makeContext(ks, std::nullopt);
    EXPECT_TRUE(none.stops.empty());
    EXPECT_EQ(none.zoomIndex, 1);
    EXPECT_EQ(none.zoomCount, 4);
    // The count does not fall below 1, even with no keyframes.
    EXPECT_EQ(ZoomInspectorOperations::makeContext({}, std::string("a")).zoomCount, 1);
    const auto third = ZoomInspectorOperations::makeContext(ks, std::string("d"));
    EXPECT_EQ(third.zoomIndex, 3);
    EXPECT_EQ(third.stops.size(), 2u);
    EXPECT_EQ(third.active->id, "d");
    EXPECT_EQ(third.span, (ZoomInspectorOperations::Span{4, 7}));
    // Row numbers start at 1, so d, the second stop of its zoom, is row 2.
    EXPECT_EQ(third.selectedRowIndex(), 2);
    EXPECT_EQ(ZoomInspectorOperations::makeContext(ks, std::string("nope")).stops.size(), 0u);

    // Equal peaks are ordered by id.
    const auto rows = ZoomInspectorOperations::focusRows({kf("z", 0, 2, 1, 1), kf("m", 0.5, 2, 0.5, 1)}, std::nullopt);
    EXPECT_EQ(rows[0].id, "m");
    EXPECT_EQ(rows[1].index, 2);

    // Level 3 pulls a corner target in; level 1 centres it; NaN changes nothing.
    std::vector<ZoomKeyframe> one{kf("a", 0, 1, 0.5, 0.5, ZoomSource::manual, {0.05, 0.95})};
    auto three = ZoomInspectorOperations::settingZoomLevel(one, std::string("a"), 9);
    // The level is limited to 3. A third of the picture is then visible, so its centre must stay
    // between 1/6 and 5/6, and the target at 0.05, 0.95 moves to those limits.
    EXPECT_DOUBLE_EQ(three[0].scale, 3);
    EXPECT_NEAR(three[0].target.x, 1.0 / 6, eps);
    EXPECT_NEAR(three[0].target.y, 5.0 / 6, eps);
    EXPECT_EQ(ZoomInspectorOperations::settingZoomLevel(one, std::string("a"), 1)[0].target, (NormalizedPoint{0.5, 0.5}));
    EXPECT_EQ(ZoomInspectorOperations::settingZoomLevel(one, std::string("a"), kNaN), one);
    EXPECT_EQ(ZoomInspectorOperations::settingZoomLevel(one, std::nullopt, 2), one);
    EXPECT_EQ(ZoomInspectorOperations::settingActiveTarget(one, std::string("a"), {kInf, 0.5}), one);

    EXPECT_EQ(ZoomInspectorOperations::scrollCuesFor(1, 100, 100), (ZoomInspectorOperations::ScrollCues{false, false}));
    EXPECT_EQ(ZoomInspectorOperations::scrollCuesFor(2, 300, 100), (ZoomInspectorOperations::ScrollCues{true, true}));
}

TEST(ZoomLevelParser, ReadsWhatPeopleType)
{
    // A comma works as the decimal point, and spaces and tabs around the number are skipped, but a
    // line break is refused. 9 is returned as typed, because limiting the level is left to
    // settingZoomLevel. Text that gives no finite number is refused, which includes 1e400, too
    // large for a double.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"2.5×", 2.5}, {"2.5x", 2.5}, {"2.5X", 2.5}, {"2,5", 2.5}, {" \t2.5 ", 2.5}, {"3", 3}, {"9", 9},
        {"×", std::nullopt}, {"abc", std::nullopt}, {"2.5 wide", std::nullopt}, {"", std::nullopt},
        {"2.5\n", std::nullopt}, {"\n2.5", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
        {"1e400", std::nullopt}};
    for (const auto& [text, want] : cases)
        EXPECT_EQ(parseZoomLevel(QString::fromUtf8(text)), want) << text;
}

TEST(ZoomTargetPickerGeometry, RectanglesMarkersAndPath)
{
    // At scale 2 the rectangle is 200 × 100. Centred on 360, 20 it would stick out to the right
    // and above, so it is shifted back inside the frame.
    EXPECT_EQ(ZoomTargetPickerGeometry::zoomRect({0.9, 0.1}, 2, {0, 0, 400, 200}), (RectD{200, 0, 200, 100}));
    EXPECT_EQ(ZoomTargetPickerGeometry::zoomRect({0.9, 0.1}, 1, {0, 0, 400, 200}), (RectD{0, 0, 400, 200}));

    // 1024 is a power of two, so 0.375 + 12.0 / 1024 is exact in binary and the 12-point case sits
    // on the boundary with no rounding error.
    const RectD frame{0, 0, 1024, 1024};
    const auto at = [](std::string id, double x, double start) {
        return kf(std::move(id), start, start + 1, 0.5, 0.5, ZoomSource::manual, {x, 0.5}, 1.5);
    };
    struct Case {
        std::vector<double> xs;  // target x of stops 1, 2, 3 (in 1000-point frame)
        size_t markers;
    };
    // 11.9 points apart share a dot, 12 do not; the third compares with the dot's anchor.
    const Case cases[] = {{{0.375, 0.375 + 11.9 / 1024, 0.6}, 2}, {{0.375, 0.375 + 12.0 / 1024, 0.6}, 3},
                          {{0.5, 0.51, 0.52}, 2}};
    for (const Case& c : cases) {
        std::vector<ZoomKeyframe> stops;
        // The index doubles as the start time, so the rows come out in the order of xs.
        for (size_t i = 0; i < c.xs.size(); ++i)
            stops.push_back(at("s" + std::to_string(i), c.xs[i], static_cast<double>(i)));
        const auto rows = ZoomInspectorOperations::focusRows(stops, std::nullopt);
        EXPECT_EQ(ZoomTargetPickerGeometry::focusMarkers(rows, stops, frame).size(), c.markers) << c.xs[1];
    }

    // Five stops, the middle one selected: two bright segments beside it.
    std::vector<ZoomKeyframe> five;
    for (int i = 0; i < 5; ++i)
        five.push_back(at("f" + std::to_string(i), 0.3 + 0.1 * i, i));
    const auto rows = ZoomInspectorOperations::focusRows(five, std::string("f2"));
    const auto path = ZoomTargetPickerGeometry::panPath(rows, five, frame);
    // A segment carries the index of the stop it leaves from, so the selected stop 2 touches
    // segments 1 and 2.
    EXPECT_EQ(path.activeSegments, (std::vector<int>{1, 2}));
    EXPECT_EQ(path.otherSegments, (std::vector<int>{0, 3}));
    const auto markers = ZoomTargetPickerGeometry::focusMarkers(rows, five, frame);
    // The selected stop is not among the markers, which leaves four for five stops. Index 1 is f1,
    // right beside the selected f2.
    EXPECT_EQ(markers.size(), 4u);
    EXPECT_TRUE(markers[1].isNeighbor);
    EXPECT_FALSE(markers[0].isNeighbor);
    EXPECT_TRUE(ZoomTargetPickerGeometry::panPath(ZoomInspectorOperations::focusRows(five, std::nullopt), five, frame)
                    .activeSegments.empty());

    // The numbers are sorted first, and consecutive ones are joined into a range.
    EXPECT_EQ(ZoomTargetPickerGeometry::markerLabel({3, 1, 2}), QString::fromUtf8("1–3"));
    EXPECT_EQ(ZoomTargetPickerGeometry::markerLabel({1, 3}), QStringLiteral("1, 3"));
    EXPECT_EQ(ZoomTargetPickerGeometry::markerLabel({5, 1, 2, 7}), QString::fromUtf8("1–2, 5, 7"));
    EXPECT_EQ(ZoomTargetPickerGeometry::markerLabel({}), QString());
}

TEST(ZoomTargetPickerGeometry, DragsSnapAndNudgesClamp)
{
    using G = ZoomTargetPickerGeometry;
    // 4 points from the centre line at scale 2 on 400 points snaps, not with Alt.
    EXPECT_DOUBLE_EQ(G::dragTarget({0.5, 0.4}, {-4, 0}, {400, 200}, 2, true)->x, 0.5);
    // Without snapping the centre goes from 200 to 196 points, and 196 / 400 = 0.49.
    EXPECT_DOUBLE_EQ(G::dragTarget({0.5, 0.4}, {-4, 0}, {400, 200}, 2, false)->x, 0.49);
    EXPECT_DOUBLE_EQ(G::dragTarget({0.5, 0.4}, {-8, 0}, {400, 200}, 2, true)->x, 0.48);  // 8 points: no snap
    // 30 points wide at scale 4: 12 snaps to a third, 14 to the centre.
    EXPECT_NEAR(G::dragTarget({0.5, 0.5}, {-3, 0}, {30, 30}, 4, true)->x, 1.0 / 3, eps);
    // Lines lie at 10 and 15 points here, both close enough to snap to, and the nearer one wins:
    // 12 is 2 from the third and 3 from the centre, 14 is 1 from the centre.
    EXPECT_NEAR(G::dragTarget({0.5, 0.5}, {-1, 0}, {30, 30}, 4, true)->x, 0.5, eps);
    // At scale 2 half the visible width is 0.25, so the centre can go no further left. At scale 1
    // the whole frame is visible and the target stays in the middle.
    EXPECT_DOUBLE_EQ(G::dragTarget({0.5, 0.5}, {-1000, 0}, {400, 200}, 2, true)->x, 0.25);
    EXPECT_EQ(*G::dragTarget({0.5, 0.5}, {50, 50}, {400, 200}, 1, true), (NormalizedPoint{0.5, 0.5}));
    // No movement, a view without width and a NaN offset each give an empty optional, which leaves
    // the caller nothing to write.
    EXPECT_FALSE(G::dragTarget({0.5, 0.5}, {0, 0}, {400, 200}, 2, true));
    EXPECT_FALSE(G::dragTarget({0.5, 0.5}, {5, 0}, {0, 200}, 2, true));
    EXPECT_FALSE(G::dragTarget({0.5, 0.5}, {kNaN, 0}, {400, 200}, 2, true));

    // 0.75 is the right-hand limit at scale 2. The plain nudge on the next line moves by 0.01.
    EXPECT_DOUBLE_EQ(G::nudgedTarget({0.7, 0.5}, 1, 0, true, 2).x, 0.75);
    EXPECT_NEAR(G::nudgedTarget({0.5, 0.5}, 1, 0, false, 2).x, 0.51, eps);
    EXPECT_EQ(G::nudgedTarget({0.3, 0.3}, 0, 1, false, 1), (NormalizedPoint{0.5, 0.5}));

    // A crop rectangle decides the ratio before the full size does, 900 / 600 = 1.5. With neither
    // usable it falls back to 16:9, avoiding a division by zero.
    EXPECT_DOUBLE_EQ(G::frameAspectRatio(RectD{0, 0, 900, 600}, {1920, 1080}), 1.5);
    EXPECT_DOUBLE_EQ(G::frameAspectRatio(std::nullopt, {0, 0}), 16.0 / 9.0);
}

TEST(ZoomTargetPickerGeometry, StillCropAndSize)
{
    using G = ZoomTargetPickerGeometry;
    const auto crop = G::normalizedCrop(RectD{500, 0, 1000, 1000}, {2000, 1000});
    ASSERT_TRUE(crop);
    // The crop is kept as fractions of the source, 500 / 2000 = 0.25 and 1000 / 2000 = 0.5, so it
    // can be applied to a still decoded at another size.
    EXPECT_EQ(*crop, (RectD{0.25, 0, 0.5, 1}));
    const QSize decoded = G::decodeSize({2000, 1000}, 1280);
    EXPECT_EQ(decoded, QSize(1280, 640));
    // 0.25 and 0.5 of the decoded width of 1280 give an offset of 320 and a width of 640.
    EXPECT_EQ(G::cropPixels(*crop, decoded), QRect(320, 0, 640, 640));
    // A crop covering the whole source gives an empty optional, as does one lying wholly outside
    // it or none at all.
    EXPECT_FALSE(G::normalizedCrop(RectD{0, 0, 2000, 1000}, {2000, 1000}));
    EXPECT_FALSE(G::normalizedCrop(RectD{3000, 0, 100, 100}, {2000, 1000}));
    EXPECT_FALSE(G::normalizedCrop(std::nullopt, {2000, 1000}));
}
