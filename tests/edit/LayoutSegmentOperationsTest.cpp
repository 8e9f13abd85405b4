/*
 * Covers the editing functions for the list of layout segments: adding a boundary, finding the
 * active segment, deleting, changing type or camera shape, and pruning after a cut. A segment
 * holds only a start, so it lasts until the next one begins, and removing one extends its
 * predecessor. The functions take the list and return a new one. An edit that names an unknown id
 * returns an equal list.
 */
#include "edit/LayoutSegmentOperations.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvel;
using T = EditorLayoutType;

namespace {

// No transition and no styles, so a style found on a result was put there by the function under
// test.
EditorLayoutSegment seg(const std::string& id, double start, T type = T::pipBottomRight)
{
    return { id, start, type, 0, std::nullopt, std::nullopt };
}

// Keeps the order of the list, so comparing the result also checks the sorting.
std::vector<double> starts(const std::vector<EditorLayoutSegment>& list)
{
    std::vector<double> out;
    for (const auto& s : list)
        out.push_back(s.startTime);
    return out;
}

} // namespace

TEST(LayoutSegmentOperations, BoundariesAndTheActiveSegment)
{
    const std::vector<EditorLayoutSegment> list { seg("a", 0), seg("b", 10) };
    for (double t : { 5.0, 10.2 })
        EXPECT_TRUE(canAddLayoutBoundary(t, list, 20)) << t;
    // Too near an existing start, too near the end, outside the timeline, or NaN. 10.1 belongs
    // here because 10.1 - 10 is slightly below 0.1 in doubles; 10.2 is clearly far enough.
    for (double t : { 10.05, 0.05, 19.95, 20.0, 0.0, -1.0, 10.1, std::nan("") })
        EXPECT_FALSE(canAddLayoutBoundary(t, list, 20)) << t;
    // With no segment there is nothing to divide.
    EXPECT_FALSE(canAddLayoutBoundary(5, {}, 20));
    EXPECT_FALSE(canAddLayoutBoundary(5, list, std::nan("")));

    EXPECT_EQ(activeLayoutSegmentIndex(5, list), 0u);
    // A start belongs to the segment it opens, not to the one before.
    EXPECT_EQ(activeLayoutSegmentIndex(10, list), 1u);
    EXPECT_EQ(activeLayoutSegmentIndex(25, list), 1u);
    // Times before the first start, and NaN, fall back to the first segment; only an empty list
    // gives no answer.
    EXPECT_EQ(activeLayoutSegmentIndex(-1, list), 0u);
    EXPECT_EQ(activeLayoutSegmentIndex(std::nan(""), list), 0u);
    EXPECT_FALSE(activeLayoutSegmentIndex(5, {}));
}

TEST(LayoutSegmentOperations, DeleteNeverRemovesTheFirst)
{
    const std::vector<EditorLayoutSegment> list { seg("a", 0), seg("b", 5), seg("c", 9) };
    // The first segment covers the beginning, and no earlier one could take over its time.
    EXPECT_EQ(deleteLayoutSegment("a", list), list);
    EXPECT_EQ(deleteLayoutSegment("zz", list), list);
    // With "b" gone, "a" lasts until 9 instead of 5.
    EXPECT_EQ(deleteLayoutSegment("b", list), (std::vector { list[0], list[2] }));
}

TEST(LayoutSegmentOperations, TypeChangesKeepOrResetTheShape)
{
    auto circled = seg("p", 0, T::pipTopLeft);
    circled.cameraStyle = LayoutSlotStyle::defaultStyle(T::pipTopLeft, true);
    circled.cameraStyle->shape = LayoutCameraShape::circle;
    const std::vector<EditorLayoutSegment> list { circled, seg("q", 4, T::spotlightScreenFull) };

    // Moving between two corner layouts keeps the chosen circle, while the screen style is
    // replaced by the new type's default.
    const auto toPip = setLayoutType(T::pipBottomRight, "p", list);
    EXPECT_EQ(toPip[0].type, T::pipBottomRight);
    EXPECT_EQ(toPip[0].cameraStyle->shape, LayoutCameraShape::circle);
    EXPECT_EQ(toPip[0].screenStyle, LayoutSlotStyle::defaultStyle(T::pipBottomRight, false));
    EXPECT_EQ(toPip[1], list[1]);

    // The framed layout doesn't take the circle over: the shape is left unset.
    EXPECT_FALSE(setLayoutType(T::framedBottomLeft, "p", list)[0].cameraStyle->shape);

    // This segment had no styles and no camera, so there is no shape to keep and both styles come
    // from the new type, with its square camera.
    const auto fromScreen = setLayoutType(T::pipTopLeft, "q", list)[1];
    EXPECT_EQ(fromScreen.screenStyle, LayoutSlotStyle::defaultStyle(T::pipTopLeft, false));
    EXPECT_EQ(fromScreen.cameraStyle, LayoutSlotStyle::defaultStyle(T::pipTopLeft, true));
    EXPECT_EQ(fromScreen.cameraStyle->shape, LayoutCameraShape::square);
    EXPECT_EQ(fromScreen.id, "q");
    EXPECT_EQ(fromScreen.startTime, 4);

    // Both styles are present afterwards, even for a type without a camera.
    const auto audio = setLayoutType(T::audioOnly, "q", list)[1];
    EXPECT_TRUE(audio.screenStyle && audio.cameraStyle);
    EXPECT_EQ(setLayoutType(T::audioOnly, "none", list), list);
}

TEST(LayoutSegmentOperations, CameraShapeFillsStyles)
{
    // The segment starts without styles. Setting a shape needs a camera style to hold it, so both
    // slots are filled with the type's defaults first; the screen's shadow below shows that the
    // other slot was filled as well.
    const auto framed = setCameraShape(LayoutCameraShape::circle, "f", { seg("f", 0, T::framedBottomLeft) })[0];
    EXPECT_EQ(framed.cameraStyle->shape, LayoutCameraShape::circle);
    EXPECT_EQ(framed.screenStyle->shadow, (LayoutShadowSpec { 24, 0, 1.001, 48, 0.4, "#151515" }));
    const std::vector<EditorLayoutSegment> one { seg("f", 0) };
    EXPECT_EQ(setCameraShape(LayoutCameraShape::circle, "g", one), one);
}

TEST(LayoutSegmentOperations, PruneDropsSegmentsInsideADeletedStretch)
{
    const std::vector<EditorLayoutSegment> list { seg("a", 0), seg("b", 10), seg("c", 20) };
    // "b" lasts from 10 to 20 and so lies wholly inside the cut. "c" begins where the cut ends and
    // stays.
    EXPECT_EQ(starts(pruneLayoutSegments(list, 10, 20, 30, 0.001)), (std::vector<double> { 0, 20 }));
    // "c" starts inside this cut but lasts until 30, beyond 21, so it stays. What counts is the
    // whole stretch of a segment, not its start.
    EXPECT_EQ(starts(pruneLayoutSegments(list, 9, 21, 30, 0.001)), (std::vector<double> { 0, 20 }));
    // Every segment lies inside the cut; the list is returned as it was, since dropping them all
    // would leave no layout.
    EXPECT_EQ(pruneLayoutSegments(list, 0, 30, 30, 0.001), list);
    // The first can go when something remains.
    EXPECT_EQ(starts(pruneLayoutSegments(list, 0, 10, 30, 0.001)), (std::vector<double> { 10, 20 }));

    const std::vector<EditorLayoutSegment> unsorted { seg("c", 20), seg("a", 0), seg("b", 10) };
    // The end of a segment is the next start in time, not in list order, and the result comes back
    // sorted.
    EXPECT_EQ(starts(pruneLayoutSegments(unsorted, 10, 20, 30, 0.001)), (std::vector<double> { 0, 20 }));
    // When nothing would remain, the input returns in its own order, unsorted.
    EXPECT_EQ(pruneLayoutSegments(unsorted, -1, 31, 30, 0.001), unsorted);
    // A NaN bound lets every segment remain.
    EXPECT_EQ(starts(pruneLayoutSegments(list, std::nan(""), 20, 30, 0.001)), (std::vector<double> { 0, 10, 20 }));
}
