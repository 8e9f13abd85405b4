// Where a composite made again from the feeds draws the camera bubble: the layouts a recording
// logged, read back in time order, with each change eased in from wherever the one before had got.

#include "capture/RecordedBubble.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

using namespace orvel;

namespace {

nlohmann::json layout(double timing, bool screen, std::optional<std::array<double, 3>> camera,
                      std::optional<double> transition = std::nullopt)
{
    nlohmann::json slots = nlohmann::json::array();
    if (screen)
        slots.push_back({{"source", "screen"}, {"scale", 1.0}, {"offset", {{"x", 0.0}, {"y", 0.0}}}});
    if (camera)
        slots.push_back({{"source", "camera"}, {"scale", (*camera)[0]}, {"offset", {{"x", (*camera)[1]}, {"y", (*camera)[2]}}}});
    nlohmann::json t = nullptr;
    if (transition)
        t = {{"duration", *transition}, {"easing", "ease_in_out"}};
    return {{"timing", timing}, {"timing_type", "layout"}, {"slots", slots}, {"transition", t}};
}

} // namespace

TEST(RecordedBubble, TheLayoutAtATimeFollowsTheRecordingsLayouts)
{
    // Logged out of order: picture in picture from the start, the bubble hidden at 4 s with a
    // fade, moved to the left at 2 s at once.
    const nlohmann::json facts = {{"layout_timings",
                                   {layout(4, true, std::nullopt, 0.3), layout(0, true, std::array{0.25, 0.7, 0.05}),
                                    layout(2, true, std::array{0.25, 0.05, 0.05})}}};
    const std::vector<RecordedBubble::Step> steps = RecordedBubble::steps(facts);
    ASSERT_EQ(steps.size(), 3u);
    const struct {
        double at;
        double opacity;
        double x;
    } cases[] = {
        {0.0, 1, 0.7},   {1.9, 1, 0.7},  {2.0, 1, 0.05},
        // The fade out stays where the bubble was, half way at half its length, gone at its end.
        {4.15, 0.5, 0.05}, {4.3, 0, 0.05}, {9.0, 0, 0.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        const std::optional<CompositeLayoutState> state = RecordedBubble::layoutAt(steps, c.at);
        ASSERT_TRUE(state);
        EXPECT_NEAR(state->cameraOpacity, c.opacity, 1e-9);
        EXPECT_NEAR(state->cameraOffsetX, c.x, 1e-9);
        EXPECT_NEAR(state->cameraScale, 0.25, 1e-9);
        EXPECT_EQ(state->screenOpacity, 1);
    }
}

TEST(RecordedBubble, FactsWithoutTheBubbleDrawNothing)
{
    for (const nlohmann::json& facts :
         {nlohmann::json::object(), nlohmann::json{{"layout_timings", "not a list"}},
          nlohmann::json{{"layout_timings", {layout(0, true, std::nullopt)}}}}) {
        SCOPED_TRACE(facts.dump());
        EXPECT_EQ(RecordedBubble::open(facts, QStringLiteral("/nonexistent/camera.mp4"), QSize(1280, 720)), nullptr);
    }
}
