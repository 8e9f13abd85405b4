/*
 * Checks the real QtEditorScheduler on a running Qt event loop, with short real delays instead of
 * a fake clock.
 */
#include "TestSupport.h"
#include "editor/EditorScheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace orvel;

TEST(QtEditorScheduler, PostsRunOnALaterTurnAndCancelledTimersNever)
{
    QtEditorScheduler scheduler;
    std::vector<int> order;
    scheduler.post([&] { order.push_back(1); });
    order.push_back(0);  // the posted call waits for the loop
    const auto cancelled = scheduler.after(0.01, [&] { order.push_back(99); });
    scheduler.after(0.02, [&] { order.push_back(2); });
    scheduler.cancel(cancelled);
    ASSERT_TRUE(test::waitUntil([&] { return order.size() >= 3; }));
    // Keeps the loop running after the third entry, so a late 99 would still fail the comparison.
    test::processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}
