#include "editor/TimelineGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvel;

namespace {

EditIntent::Clip clip(double s, double e)
{
    return { QUuid::createUuid(), s, e, false, 1.0 };
}

// Three clips of a 30 s recording in an 828-point viewport: content 800 points at zoom 1.
TimelineGeometry threeClips()
{
    TimelineGeometry g;
    g.duration = 30;
    g.viewportWidth = 828;
    g.clips = { clip(0, 10), clip(10, 20), clip(20, 30) };
    return g;
}

} // namespace

TEST(TimelineGeometry, SeamsTakeTheirWidthFromTheTimeWidth)
{
    TimelineGeometry g = threeClips();
    EXPECT_DOUBLE_EQ(g.contentWidth(), 800);
    EXPECT_DOUBLE_EQ(g.totalSeamWidth(), 24);
    EXPECT_DOUBLE_EQ(g.timeWidth(), 800 - 24);
    // A time on the first clip's end sits behind the seam gap: 12 points past the plain mapping.
    const double plain = 14 + 776 * (10.0 / 30);
    EXPECT_DOUBLE_EQ(g.timeX(10), plain + 12);
    EXPECT_DOUBLE_EQ(g.timeX(10), g.clipStartX(1));
    // 0.0004 s before the end already counts the seam, 0.0006 s does not.
    EXPECT_DOUBLE_EQ(g.seamOffset(10 - 0.0004), 12);
    EXPECT_DOUBLE_EQ(g.seamOffset(10 - 0.0006), 0);
    EXPECT_DOUBLE_EQ(g.seamOffset(30), 24);

    // Fewer than two clips: no seams.
    g.clips.resize(1);
    EXPECT_DOUBLE_EQ(g.totalSeamWidth(), 0);
    EXPECT_DOUBLE_EQ(g.seamOffset(30), 0);

    // Zoom below 1 lays out like zoom 1.
    TimelineGeometry half = threeClips();
    half.timelineZoom = 0.5;
    TimelineGeometry one = threeClips();
    for (double t : { 0.0, 4.2, 10.0, 25.0 })
        EXPECT_DOUBLE_EQ(half.timeX(t), one.timeX(t));
    EXPECT_DOUBLE_EQ(half.clipEndX(2), one.clipEndX(2));

    // A viewport narrower than both margins: every time maps to the margin plus its seams.
    TimelineGeometry narrow = threeClips();
    narrow.viewportWidth = 20;
    EXPECT_DOUBLE_EQ(narrow.timeX(15), 14 + 12);
    // Duration 0 collapses every clip onto the margin.
    TimelineGeometry empty = threeClips();
    empty.duration = 0;
    EXPECT_DOUBLE_EQ(empty.clipStartX(2), 14);
    EXPECT_DOUBLE_EQ(empty.clipEndX(2), 14);
}

TEST(TimelineGeometry, AfterACutTheRowAndTheLanesFillTheContent)
{
    // 0-6, 7-13, 14-20 of a 20 s recording: 2 s cut away, collapsed by the editor's domain.
    TimelineGeometry g;
    g.duration = 20;
    g.viewportWidth = 828;
    g.clips = { clip(0, 6), clip(7, 13), clip(14, 20) };
    g.domain = TimelineDomain::fromClips(g.clips, 0, 20);
    const double c = g.contentWidth();
    // The clip row, the content's end and the lanes (x = lane width x fraction) all end together.
    EXPECT_DOUBLE_EQ(g.clipEndX(2), 14 + c);
    EXPECT_DOUBLE_EQ(g.timeX(20), g.clipEndX(2));
    EXPECT_DOUBLE_EQ(c * g.resolvedDomain().collapsedOffset(20), c);
    // Seconds stay seconds: each 6 s clip takes a third of the time width, whatever was cut.
    EXPECT_DOUBLE_EQ(g.clipEndX(1) - g.clipStartX(1), g.timeWidth() / 3);
    EXPECT_DOUBLE_EQ(g.pointsPerSecond(c), g.timeWidth() / 18);
    // A time in the second clip sits where the row draws it, and reads back.
    EXPECT_DOUBLE_EQ(g.timeX(10), g.clipStartX(1) + 3 * g.pointsPerSecond(c));
    EXPECT_NEAR(g.clipTime(g.timeX(10)), 10, 1e-9);
}

TEST(TimelineGeometry, PlayheadClipTimeAndHitTests)
{
    TimelineGeometry g = threeClips();
    // After a reorder the playhead stays inside the playing clip's tile.
    std::swap(g.clips[0], g.clips[2]); // C(20-30), B, A(0-10)
    const QUuid a = g.clips[2].id;
    // The row still fills the content exactly: no leading strip for the first clip's start.
    EXPECT_DOUBLE_EQ(g.clipStartX(0), 14);
    EXPECT_NEAR(g.clipEndX(2), 814, 1e-9);
    EXPECT_NEAR(g.playheadX(a, 5), (g.clipStartX(2) + g.clipEndX(2)) / 2, 1e-9);
    // clipTime inverts the clip positions, and answers the seam's left clip end inside a gap.
    EXPECT_NEAR(g.clipTime(g.clipStartX(1) + 1), 10 + 30.0 / 776, 1e-9);
    EXPECT_DOUBLE_EQ(g.clipTime(g.clipEndX(0) + 6), 30);
    EXPECT_DOUBLE_EQ(g.clipTime(10000), 30);
    EXPECT_EQ(g.clipIndexAt(g.clipEndX(0) + 6, g.contentWidth()), std::nullopt);
    EXPECT_EQ(g.clipIndexContaining(29.9995), 0);
    // Past every clip's range the last clip in the list answers, wherever it lies in source.
    EXPECT_EQ(g.clipIndexContaining(30), 2);

    // A single clip trimmed at both ends: the row draws the whole domain, so the playhead must
    // follow timeX, not a tile that starts at the margin.
    TimelineGeometry one;
    one.duration = 30;
    one.viewportWidth = 828;
    one.clips = { clip(6, 24) };
    EXPECT_DOUBLE_EQ(one.playheadX(one.clips[0].id, 6), one.timeX(6));
    EXPECT_DOUBLE_EQ(one.playheadX(std::nullopt, 12), one.timeX(12));
    EXPECT_NEAR(one.clipTime(one.timeX(12)), 12, 1e-9);
}

TEST(TimelineGeometry, OuterHandlesShowAndGrab)
{
    TimelineGeometry g = threeClips();
    const double sx = g.timeX(0), ex = g.timeX(30);
    // Three clips, nothing selected: neither handle; every press scrubs.
    EXPECT_FALSE(g.showsOuterHandle(true));
    EXPECT_EQ(g.outerDragTarget(sx, sx, ex), DragTarget::scrub);
    g.selectedClipID = g.clips[0].id;
    EXPECT_EQ(g.outerDragTarget(sx + 7 + 4, sx, ex), DragTarget::startHandle);
    EXPECT_EQ(g.outerDragTarget(sx + 7 + 4.5, sx, ex), DragTarget::scrub);
    EXPECT_EQ(g.outerDragTarget(ex, sx, ex), DragTarget::scrub);
    // One clip: both show; a press equally near both goes to the start handle.
    TimelineGeometry one;
    one.duration = 1;
    one.viewportWidth = 28 + 20;
    one.clips = { clip(0, 1) };
    EXPECT_EQ(one.outerDragTarget(one.timeX(0.5), one.timeX(0), one.timeX(1)), DragTarget::startHandle);
    EXPECT_EQ(one.outerDragTarget(one.timeX(1), one.timeX(0), one.timeX(1)), DragTarget::endHandle);
}

TEST(TimelineGeometry, TrimDragsAreLimited)
{
    TimelineGeometry g = threeClips();
    const double pps = g.pointsPerSecond(g.contentWidth());
    EXPECT_DOUBLE_EQ(g.draggedTrimStart(0, 1000 * pps, pps, 30), 9.5);
    EXPECT_DOUBLE_EQ(g.draggedTrimStart(2, -100 * pps, pps, 30), 0);
    EXPECT_DOUBLE_EQ(g.draggedTrimEnd(30, 10 * pps, pps, 0), 30);
    EXPECT_DOUBLE_EQ(g.draggedTrimEnd(30, -100 * pps, pps, 0), 20.5);
    g.clips.clear();
    EXPECT_DOUBLE_EQ(g.draggedTrimStart(0, 1000 * pps, pps, 8), 7.5);
    EXPECT_DOUBLE_EQ(g.draggedTrimEnd(8, -1000 * pps, pps, 3), 3.5);
}

TEST(TimelineGeometry, SeamHandles)
{
    TimelineGeometry g = threeClips();
    g.clips[0].sourceEnd = 8; // 2 s removed between the first two clips
    const auto handles = g.interiorEdgeHandles(g.contentWidth());
    ASSERT_EQ(handles.size(), 4u);
    // Clip 2's leading handle: left to clip 1's end, right to its own end less 0.5 s.
    const InteriorEdgeHandle& lead = handles[1];
    EXPECT_TRUE(lead.id.isLeading);
    EXPECT_EQ(lead.id.clipID, g.clips[1].id);
    EXPECT_DOUBLE_EQ(lead.dragTime(10, -1e6, 1), 8);
    EXPECT_DOUBLE_EQ(lead.dragTime(10, 1e6, 1), 19.5);
    // The seam gap equals the pill spacing: pills sit on the edges.
    EXPECT_DOUBLE_EQ(lead.pillX(12), lead.x);
    EXPECT_DOUBLE_EQ(handles[0].pillX(12), handles[0].x);

    // Out of source order (C, A, B): C's trailing handle may go from 20.5 to A's start, 0.
    // Those limits cross, so the handle is disabled rather than trimming C into overlap.
    TimelineGeometry r = threeClips();
    std::rotate(r.clips.begin(), r.clips.begin() + 2, r.clips.end());
    const auto crossed = r.interiorEdgeHandles(r.contentWidth());
    EXPECT_FALSE(crossed[0].enabled());
    EXPECT_TRUE(crossed[2].enabled()); // A's trailing handle toward B stays usable

    // Duration 0: every edge at the margin; the two pills of a seam 6 points to either side.
    TimelineGeometry z = threeClips();
    z.duration = 0;
    const auto zh = z.interiorEdgeHandles(z.contentWidth());
    EXPECT_DOUBLE_EQ(zh[0].pillX(12), 14 - 6);
    EXPECT_DOUBLE_EQ(zh[1].pillX(12), 14 + 6);
}

TEST(TimelineGeometry, ReorderDrops)
{
    TimelineGeometry g = threeClips();
    const QUuid a = g.clips[0].id, b = g.clips[1].id, c = g.clips[2].id;
    const double cw = g.contentWidth();
    auto mid = [&](int i) { return (g.clipStartX(i) + g.clipEndX(i)) / 2; };
    struct Case {
        int start;
        double x;
        std::optional<std::vector<QUuid>> order;
    };
    const Case cases[] = {
        { 0, mid(1) + 1, std::vector<QUuid> { b, a, c } },
        { 0, mid(2) + 1, std::vector<QUuid> { b, c, a } },
        { 2, mid(0) - 1, std::vector<QUuid> { c, a, b } },
        { 1, mid(0) + 1, std::nullopt },
        { 1, mid(1) - 1, std::nullopt },
        { 1, mid(1) + 1, std::nullopt },
    };
    for (const Case& k : cases) {
        const int target = g.reorderInsertionIndex(k.x, cw);
        EXPECT_EQ(g.reorderedIDs(k.start, target), k.order) << k.start << " at " << k.x;
    }
    EXPECT_DOUBLE_EQ(g.reorderMarkerX(0, cw), g.clipStartX(0));
    EXPECT_DOUBLE_EQ(g.reorderMarkerX(1, cw), g.clipEndX(0) + 6);
    EXPECT_DOUBLE_EQ(g.reorderMarkerX(3, cw), g.clipEndX(2));
}

TEST(TimelineGeometry, GifRange)
{
    TimelineGeometry g = threeClips();
    const double pps = g.pointsPerSecond(g.contentWidth());
    struct Case {
        GifDragTarget target;
        double dxSeconds;
        std::pair<double, double> range;
    };
    const Case cases[] = {
        { GifDragTarget::endHandle, 100, { 4, 14 } },   // never longer than 10 s
        { GifDragTarget::endHandle, -100, { 4, 4.5 } }, // stops 0.5 s after the start
        { GifDragTarget::startHandle, -100, { 0, 8 } },
        { GifDragTarget::startHandle, 100, { 7.5, 8 } },
        { GifDragTarget::move, -100, { 0, 4 } },        // keeps its length
        { GifDragTarget::move, 100, { 26, 30 } },
    };
    for (const Case& k : cases)
        EXPECT_EQ(g.draggedGifRange(k.target, 4, 8, k.dxSeconds * pps, pps), k.range);

    // Grabbing: within 11 points of a handle, the nearer (ties to the start); inside moves.
    EXPECT_EQ(g.gifDragTarget(109, 100, 120), GifDragTarget::startHandle);
    EXPECT_EQ(g.gifDragTarget(110, 100, 120), GifDragTarget::startHandle);
    EXPECT_EQ(g.gifDragTarget(111, 100, 120), GifDragTarget::endHandle);
    EXPECT_EQ(g.gifDragTarget(89, 100, 200), GifDragTarget::startHandle);
    EXPECT_EQ(g.gifDragTarget(88.9, 100, 200), GifDragTarget::scrub);
    EXPECT_EQ(g.gifDragTarget(150, 100, 200), GifDragTarget::move);
    EXPECT_EQ(g.gifDragTarget(250, 100, 200), GifDragTarget::scrub);

    // Clips spanning 0.3 s in all: every range is exactly 0.3 s.
    TimelineGeometry tiny;
    tiny.duration = 30;
    tiny.viewportWidth = 828;
    tiny.clips = { clip(1, 1.3) };
    const double tp = tiny.pointsPerSecond(tiny.contentWidth());
    const auto r1 = tiny.draggedGifRange(GifDragTarget::endHandle, 1, 1.3, -50 * tp, tp);
    EXPECT_NEAR(r1.second - r1.first, 0.3, 1e-12);
    const auto r2 = tiny.draggedGifRange(GifDragTarget::startHandle, 1, 1.3, 50 * tp, tp);
    EXPECT_NEAR(r2.second - r2.first, 0.3, 1e-12);

    // With a middle clip cut away the range moves and is limited in edited time: across the cut a
    // handle skips the removed stretch, and 10 s is 10 s of what remains.
    TimelineGeometry cut;
    cut.duration = 20;
    cut.viewportWidth = 828;
    cut.clips = { clip(0, 4), clip(8, 20) };
    cut.domain = TimelineDomain::fromClips(cut.clips, 0, 20);
    const double cp = cut.pointsPerSecond(cut.contentWidth());
    const auto c1 = cut.draggedGifRange(GifDragTarget::startHandle, 0, 12, 5 * cp, cp);
    EXPECT_NEAR(c1.first, 9, 1e-9);
    EXPECT_NEAR(c1.second, 12, 1e-9);
    const auto c2 = cut.draggedGifRange(GifDragTarget::endHandle, 0, 9, 100 * cp, cp);
    EXPECT_NEAR(c2.first, 0, 1e-9);
    EXPECT_NEAR(c2.second, 14, 1e-9);
    const auto c3 = cut.draggedGifRange(GifDragTarget::move, 2, 10, 1 * cp, cp);
    EXPECT_NEAR(c3.first, 3, 1e-9);
    EXPECT_NEAR(c3.second, 11, 1e-9);

    // After a reorder the first clip in the list starts after the last one ends; the bounds are
    // still the earliest start and the latest end, so no drag can reverse the range.
    TimelineGeometry r = threeClips();
    std::swap(r.clips[0], r.clips[2]);
    EXPECT_EQ(r.gifBounds(), std::make_pair(0.0, 30.0));
    for (auto target : { GifDragTarget::startHandle, GifDragTarget::endHandle, GifDragTarget::move }) {
        for (double dx : { -1e5, -40.0, 0.0, 40.0, 1e5 }) {
            const auto range = r.draggedGifRange(target, 22, 26, dx, pps);
            EXPECT_LE(range.first, range.second);
            EXPECT_GE(range.first, 0);
            EXPECT_LE(range.second, 30);
        }
    }
}

TEST(TimelineScrolling, CentringRevealAndEdgeSpeed)
{
    TimelineGeometry g = threeClips();
    g.timelineZoom = 4; // content 3200 + 28
    EXPECT_DOUBLE_EQ(g.clampedScrollTarget(100), 0);
    EXPECT_DOUBLE_EQ(g.clampedScrollTarget(2000), 2000 - 414);
    EXPECT_DOUBLE_EQ(g.clampedScrollTarget(3220), 3228 - 828);
    g.timelineZoom = 1;
    EXPECT_DOUBLE_EQ(g.clampedScrollTarget(700), 0);
    EXPECT_DOUBLE_EQ(g.maximumScrollOffset(), 0);

    EXPECT_DOUBLE_EQ(ZoomReveal::minimumWidth(1), 150);
    EXPECT_NEAR(ZoomReveal::minimumWidth(6), 162.38477631085024, 1e-9);
    EXPECT_DOUBLE_EQ(ZoomReveal::maximumZoom(3600), 360);
    EXPECT_DOUBLE_EQ(ZoomReveal::maximumZoom(30), 8);
    // A 1 s zoom of a 30 s recording at 800 points: 150 points need zoom 5.625.
    EXPECT_NEAR(ZoomReveal::zoomFor(1, 10.0 / 30, 11.0 / 30, 800, 1, 30), 5.625, 1e-9);
    EXPECT_DOUBLE_EQ(ZoomReveal::zoomFor(1, 0.5, 0.50001, 800, 1, 30), 8);
    EXPECT_DOUBLE_EQ(ZoomReveal::zoomFor(20, 0, 1, 800, 1, 30), 8); // brought down to the cap

    EXPECT_NEAR(EdgeScroll::speed(800 - 16, 800), 391.6667, 1e-3);
    EXPECT_DOUBLE_EQ(EdgeScroll::speed(800 + 64, 800), 1600);
    EXPECT_DOUBLE_EQ(EdgeScroll::speed(-1000, 800), -1600);
    EXPECT_DOUBLE_EQ(EdgeScroll::speed(400, 800), 0);
    EXPECT_DOUBLE_EQ(EdgeScroll::speed(0, 64), 0);
    // A tick after a long sleep moves at most a 1/30 s step; zoom 1 never scrolls.
    EXPECT_NEAR(EdgeScroll::nextOffset(100, 1600, 0.1, 1000), 100 + 1600.0 / 30, 1e-9);
    EXPECT_DOUBLE_EQ(EdgeScroll::nextOffset(0, 1600, 0.016, 0), 0);
}

TEST(TimelineFilmstrip, CountsTimesAndTiles)
{
    EXPECT_EQ(FilmstripSampling::targetCount(24, 1), 24);
    EXPECT_EQ(FilmstripSampling::targetCount(24, 0.3), 24);
    EXPECT_EQ(FilmstripSampling::targetCount(24, 2), 48);
    EXPECT_EQ(FilmstripSampling::targetCount(24, 2.5), 72);
    EXPECT_EQ(FilmstripSampling::targetCount(24, 3.5), 96);
    EXPECT_EQ(FilmstripSampling::sampleTimes(1, 20), std::vector<double> { 0 });
    EXPECT_EQ(FilmstripSampling::sampleTimes(2, 20), (std::vector<double> { 0, 19.75 }));

    // The first 5 s of a 20 s recording removed: five samples land on the edited output.
    EditIntent::Clip kept = clip(5, 20);
    const PlaylistTimeMap map({ kept });
    std::vector<double> out;
    for (double t : FilmstripSampling::sampleTimes(5, 20))
        out.push_back(FilmstripSampling::outputTime(map, t));
    EXPECT_EQ(out, (std::vector<double> { 0, 0, 5, 10, 14.75 }));
    EXPECT_DOUBLE_EQ(FilmstripSampling::outputTime(PlaylistTimeMap(), 3), 0);
    // The last 10 s removed: the sample on the clip's end asks for the frame the samples past it
    // ask for, a margin before the end, where the composition still draws the recording.
    const PlaylistTimeMap head({ clip(0, 10) });
    out.clear();
    for (double t : FilmstripSampling::sampleTimes(5, 20))
        out.push_back(FilmstripSampling::outputTime(head, t));
    EXPECT_EQ(out, (std::vector<double> { 0, 5, 9.75, 9.75, 9.75 }));

    // 24 images of 16:9 frames at 48 points high.
    const FilmstripTiling strip = FilmstripTiling::make(8000, 24, 16.0 / 9, 48);
    EXPECT_NEAR(strip.tileWidth, 85.333, 1e-3);
    EXPECT_EQ(strip.tileCount, 94);
    const FilmstripTiling wide = FilmstripTiling::make(100000, 24, 16.0 / 9, 48);
    EXPECT_EQ(wide.tileCount, 800);
    EXPECT_DOUBLE_EQ(100000.0 / wide.tileCount, 125);
    EXPECT_EQ(FilmstripTiling::imageIndex(0, 94, 24), 0);
    EXPECT_EQ(FilmstripTiling::imageIndex(93, 94, 24), 23);
}

TEST(TimelineZoomSlider, StopsButtonsAndTrack)
{
    const auto stops = ZoomSliderScale::zoomSteps(16);
    ASSERT_EQ(stops.size(), 5u);
    const double expected[] = { 1, 2, 4, 8, 16 };
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(stops[i], expected[i], 1e-12);
    struct Case {
        double from;
        double in;
        double out;
    };
    for (const Case& k : { Case { 3, 4, 2 }, Case { 4, 8, 2 }, Case { 4.02, 8, 2 }, Case { 20, 16, 16 },
             Case { 0.5, 1, 1 } }) {
        EXPECT_NEAR(ZoomSliderScale::nextStep(1, stops, k.from), k.in, 1e-9) << k.from;
        EXPECT_NEAR(ZoomSliderScale::nextStep(-1, stops, k.from), k.out, 1e-9) << k.from;
    }
    EXPECT_EQ(ZoomSliderScale::zoomSteps(1), std::vector<double> { 1 });
    EXPECT_EQ(ZoomSliderScale::zoomSteps(std::nan("")), std::vector<double> { 1 });
    EXPECT_NEAR(ZoomSliderScale::zoomAt(55, 8, 110), std::sqrt(8.0), 1e-12);
    EXPECT_NEAR(ZoomSliderScale::knobX(std::sqrt(8.0), 8, 110), 55, 1e-9);
    EXPECT_DOUBLE_EQ(ZoomSliderScale::knobX(20, 8, 110), 110);
    EXPECT_DOUBLE_EQ(ZoomSliderScale::knobX(0.5, 8, 110), 0);
    EXPECT_DOUBLE_EQ(ZoomSliderScale::zoomAt(-5, 8, 110), 1);
    EXPECT_DOUBLE_EQ(ZoomSliderScale::zoomAt(50, 1, 110), 1);
}

TEST(ClipAudioPopover, VolumeSteps)
{
    EXPECT_FALSE(ClipVolume::canStep(1.0, +1, false));
    EXPECT_DOUBLE_EQ(ClipVolume::stepped(1.0, -1), 0.95);
    EXPECT_DOUBLE_EQ(ClipVolume::stepped(0.03, -1), 0);
    EXPECT_TRUE(ClipVolume::canStep(0.005, -1, false));
    EXPECT_EQ(ClipVolume::percent(0.005), 1);
    EXPECT_EQ(ClipVolume::percent(0.85), 85);
    EXPECT_FALSE(ClipVolume::canStep(0.5, -1, true));
    EXPECT_FALSE(ClipVolume::canStep(0.5, +1, true));
    EXPECT_FALSE(ClipVolume::canStep(0.00005, -1, false));
}
