/*
 * Covers the typed message hub: observe registers a callback for one message type and returns a
 * token, post calls the callbacks registered for that type, and remove ends the delivery. The
 * tests also fix two harder rules: a post from another thread reaches its observer on the main
 * thread, and a removal made during delivery takes effect at once.
 */
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "platform/MainThread.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace orvel;

TEST(MessageCenter, EveryObserverGetsEachMessageOnce)
{
    MessageCenter center;
    int first = 0, second = 0;
    std::optional<QString> url;
    bool cancelled = false;
    auto a = center.observe<RecordingDidStop>([&](const RecordingDidStop& m) {
        ++first;
        url = m.outputURL;
        cancelled = m.wasCancelled;
    });
    auto b = center.observe<RecordingDidStop>([&](const RecordingDidStop&) { ++second; });
    center.post(RecordingDidStop{std::nullopt, true});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(url);
    EXPECT_TRUE(cancelled);
    center.remove(a);
    center.remove(b);
}

TEST(MessageCenter, MessagesOfOtherTypesAndRemovedObserversAreNotDelivered)
{
    MessageCenter center;
    int count = 0;
    auto token = center.observe<RecordingWillStart>([&](const RecordingWillStart&) { ++count; });
    center.post(RecordingDidStart{QStringLiteral("/tmp/x.mp4")});
    center.post(CountdownDidComplete{});  // nobody observes: dropped without error
    EXPECT_EQ(count, 0);
    center.remove(token);
    center.post(RecordingWillStart{});
    EXPECT_EQ(count, 0);
}

TEST(MessageCenter, PostFromAnotherThreadIsDeliveredOnTheMainThread)
{
    MessageCenter center;
    bool onMain = false;
    int64_t consecutive = 0;
    // The observation is declared after the variables its callback captures, so it is destroyed
    // before them.
    MessageObservation obs(center.observe<ScreenContentUnavailable>([&](const ScreenContentUnavailable& m) {
        onMain = isMainThread();
        consecutive = m.consecutiveBlankFrames;
    }), &center);
    std::thread t([&] { center.post(ScreenContentUnavailable{30, 45}); });
    // The main thread blocks in join, so post has to return without waiting for delivery; the
    // callback runs later, while waitUntil turns the event loop.
    t.join();
    ASSERT_TRUE(test::waitUntil([&] { return consecutive == 30; }));
    EXPECT_TRUE(onMain);
}

TEST(MessageCenter, ObserverRemovedDuringDeliveryIsNotCalledAgain)
{
    MessageCenter center;
    int secondCalls = 0;
    MessageCenter::Token second = 0;
    // The callback captures second by reference, so it sees the token assigned on the next line.
    // The check relies on delivery in order of registration.
    auto first = center.observe<OnboardingDidComplete>([&](const OnboardingDidComplete&) { center.remove(second); });
    second = center.observe<OnboardingDidComplete>([&](const OnboardingDidComplete&) { ++secondCalls; });
    center.post(OnboardingDidComplete{});
    EXPECT_EQ(secondCalls, 0);
    center.remove(first);
}
