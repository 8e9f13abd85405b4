// An audio stream's blocks on the host clock, whatever their delivery delays.

#include "platform/capture/StreamClockAnchor.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

constexpr double kRate = 48000;
constexpr int64_t kBlock = 480;  // 10 ms

// Delivers blocks captured from host time 10 s, each arriving `delay(i)` after its last frame
// was captured, and returns where each block was placed minus where it was captured.
template <typename Delay>
std::vector<double> placementErrors(StreamClockAnchor& anchor, int blocks, Delay delay, int64_t firstBlock = 0)
{
    std::vector<double> errors;
    for (int i = 0; i < blocks; ++i) {
        const int64_t first = (firstBlock + i) * kBlock;
        const double captured = 10.0 + double(first) / kRate;
        const double arrival = captured + double(kBlock) / kRate + delay(i);
        errors.push_back(anchor.place(arrival, first, kBlock) - captured);
    }
    return errors;
}

TEST(StreamClockAnchor, LateDeliveriesAndTheirBurstsKeepEveryBlockInItsPlace)
{
    // 5 ms usually, but the first block and a stretch in the middle arrive up to 400 ms late (a
    // busy machine), then come in a burst.
    StreamClockAnchor anchor(kRate);
    const auto errors = placementErrors(anchor, 300, [](int i) {
        if (i == 0)
            return 0.3;
        if (i >= 100 && i < 140)
            return 0.4 - (i - 100) * 0.01;
        return 0.005;
    });
    // The first block is placed late (nothing earlier is known), the next on-time one corrects it.
    EXPECT_NEAR(errors[0], 0.3, 1e-9);
    for (size_t i = 1; i < errors.size(); ++i)
        ASSERT_NEAR(errors[i], 0.005, 1e-9) << "block " << i;
}

TEST(StreamClockAnchor, AStreamThatLostFramesMovesLaterAfterAWholeWindowOfLateBlocks)
{
    StreamClockAnchor anchor(kRate, 2.0);
    placementErrors(anchor, 100, [](int) { return 0.005; });
    // The stream skipped 300 ms of frames without counting them: from now on every block is
    // captured, and arrives, 300 ms later than its frame count says. Within the window blocks
    // join the old line; after it they are placed where they were captured.
    const auto errors = placementErrors(anchor, 400, [](int) { return 0.305; }, 100);
    EXPECT_NEAR(errors.front(), 0.005, 1e-9);
    EXPECT_NEAR(errors.back(), 0.3 + 0.005, 1e-9);
}

TEST(StreamClockAnchor, ABacklogLongerThanAWindowIsNotTakenForLostFrames)
{
    // A reader held up on a loaded machine falls behind for seconds: its delay grows to 1.5 s
    // (it receives the stream slower than it plays), then it works the backlog off (faster).
    // Every block of several windows arrives late, yet none was lost: all keep their places.
    StreamClockAnchor anchor(kRate, 2.0);
    const auto errors = placementErrors(anchor, 800, [](int i) {
        if (i < 100 || i >= 700)
            return 0.005;
        return 0.005 + (i < 400 ? (i - 100) : (700 - i)) * 0.005;
    });
    for (size_t i = 0; i < errors.size(); ++i)
        ASSERT_NEAR(errors[i], 0.005, 1e-9) << "block " << i;
}

}  // namespace
