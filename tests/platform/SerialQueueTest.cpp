/*
 * Checks that queued work runs in submission order on a thread other than the caller's, that a
 * nested synchronous call does not wait on itself, that destroying a queue first runs what is
 * pending, and that work posted from another thread reaches the main one.
 */
#include "platform/MainThread.h"
#include "platform/SerialQueue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace orvel;

TEST(SerialQueue, RunsWorkInSubmissionOrderOffTheCaller)
{
    SerialQueue queue("com.tavimo.orvel.test");
    std::vector<int> seen;
    std::thread::id worker;
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            seen.push_back(i);
            worker = std::this_thread::get_id();
        });
    // The empty block queues behind the hundred others, so its return means they have run, and
    // seen and worker can be read without a lock.
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialQueue, SyncFromItsOwnQueueRunsInlineWithoutDeadlock)
{
    SerialQueue queue("com.tavimo.orvel.test");
    int depth = 0;
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        queue.sync([&] { depth = 2; });
    });
    EXPECT_EQ(depth, 2);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, DestructionDrainsPendingWork)
{
    std::atomic<int> ran{0};
    {
        SerialQueue queue("com.tavimo.orvel.test");
        for (int i = 0; i < 50; ++i)
            queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(MainThread, WorkPostedFromAnotherThreadRunsOnMain)
{
    std::atomic<bool> ranOnMain{false};
    std::thread t([&] { runOnMain([&] { ranOnMain = isMainThread(); }); });
    t.join();
    EXPECT_TRUE(test::waitUntil([&] { return ranOnMain.load(); }));
}
