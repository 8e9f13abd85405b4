#include "platform/MainThread.h"
#include "platform/PoolTask.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

using namespace orvel;

namespace {

// What the work leaves behind besides its result: plain fields, no atomics, so a hand-over the
// task fails to order shows as a data race under the thread sanitizer.
struct Written {
    std::vector<int> numbers;
    std::string name;
};

}  // namespace

TEST(PoolTask, ResultAndWhatTheWorkWroteReachTheWaiter)
{
    // A pool thread that already runs: a thread's creation would order the hand-over by itself.
    runInPool([] {}).waitForFinished();
    auto written = std::make_shared<Written>();
    written->name = "before";  // read by the work: its start must follow this
    std::thread::id worker;
    PoolTask<std::string> task = runInPool([written, &worker] {
        worker = std::this_thread::get_id();
        for (int i = 0; i < 1000; ++i)
            written->numbers.push_back(i);
        return written->name + "+after";
    });
    EXPECT_EQ(task.result(), "before+after");
    EXPECT_TRUE(task.isFinished());
    EXPECT_EQ(written->numbers.size(), 1000u);
    EXPECT_NE(worker, std::this_thread::get_id());

    // Its own pool, and a task without a result.
    QThreadPool pool;
    bool ran = false;
    PoolTask<void> done = runInPool(&pool, [&ran] { ran = true; });
    done.waitForFinished();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(PoolTask<void>().isFinished());  // nothing to do
}

TEST(PoolTask, ContinuationsRunOnTheMainThreadUnlessTheirContextIsGone)
{
    std::binary_semaphore release(0);
    PoolTask<int> task = runInPool([&release] {
        release.acquire();
        return 42;
    });

    std::vector<std::pair<int, bool>> seen;  // (value, on the main thread)
    QObject kept;
    auto gone = std::make_unique<QObject>();
    task.then(&kept, [&seen](int v) { seen.emplace_back(v, isMainThread()); });  // before the end
    bool ranForGone = false;
    task.then(gone.get(), [&ranForGone](int) { ranForGone = true; });
    gone.reset();
    release.release();
    task.waitForFinished();
    task.then(&kept, [&seen](int v) { seen.emplace_back(v + 1, isMainThread()); });  // after it

    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[0], std::make_pair(42, true));
    EXPECT_EQ(seen[1], std::make_pair(43, true));
    test::processEvents();
    EXPECT_FALSE(ranForGone);
}

namespace {

QCoro::Task<> awaitBoth(PoolTask<int> number, PoolTask<void> nothing, std::vector<int>* seen, bool* onMain)
{
    seen->push_back(co_await number);
    co_await nothing;
    *onMain = isMainThread();
    seen->push_back(-1);
}

}  // namespace

TEST(PoolTask, AwaitingOnTheMainThreadKeepsItsLoopRunningAndResumesThere)
{
    std::binary_semaphore release(0);
    PoolTask<int> number = runInPool([&release] {
        release.acquire();
        return 7;
    });
    PoolTask<void> nothing = runInPool([] {});
    std::vector<int> seen;
    bool onMain = false;
    QCoro::Task<> waiting = awaitBoth(number, nothing, &seen, &onMain);

    // The main loop runs while the coroutine waits: work posted to it meanwhile gets done.
    bool looped = false;
    runOnMain([&looped] { looped = true; });
    test::processEvents(std::chrono::milliseconds(50));
    EXPECT_TRUE(looped);
    EXPECT_TRUE(seen.empty());

    release.release();
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<int>{7, -1}));
    EXPECT_TRUE(onMain);
}
