#include "render/ZoomTriggerTracker.h"

#include <gtest/gtest.h>

using namespace orvel;
using EventType = GlobalInputMonitor::EventType;
using Kind = ZoomTrigger::Kind;

namespace {

GlobalInputMonitor::Event event(EventType type, double t, std::optional<PointD> at = PointD { 150, 150 })
{
    return { type, t, type == EventType::keyDown ? std::nullopt : at };
}

// A tracker on an area filter, started without installing anything: the handlers are driven here
// as the monitors would drive them.
struct AreaTracker : ZoomTriggerTracker {
    AreaTracker()
    {
        startFilter(ZoomCaptureFilter::area({ 100, 100, 200, 100 }, 5), 1000);
    }
    void startFilter(const ZoomCaptureFilter& f, double start) { startTracking(f, start); }
};

std::vector<Kind> kinds(const std::vector<ZoomTrigger>& triggers)
{
    std::vector<Kind> k;
    for (const auto& t : triggers)
        k.push_back(t.kind);
    return k;
}

} // namespace

TEST(ZoomTriggerTracker, EdgesAndNormalization)
{
    AreaTracker tracker;
    tracker.handleClick(event(EventType::leftMouseDown, 1001, PointD { 100, 100 }));
    tracker.handleClick(event(EventType::leftMouseDown, 1002, PointD { 300, 150 })); // right edge: outside
    tracker.handleClick(event(EventType::rightMouseDown, 1003, PointD { 200, 175 }));
    auto t = tracker.drainTriggers();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].normalizedPosition, (NormalizedPoint { 0, 0 }));
    EXPECT_EQ(t[0].pts, 1);
    EXPECT_EQ(t[0].displayID, 5u);
    EXPECT_EQ(t[1].kind, Kind::rightClick);
    EXPECT_EQ(t[1].normalizedPosition, (NormalizedPoint { 0.5, 0.75 }));
    EXPECT_TRUE(tracker.drainTriggers().empty());
    tracker.stopTracking();
}

TEST(ZoomTriggerTracker, KeysFollowTheLastClickInside)
{
    AreaTracker tracker;
    tracker.handleKey(event(EventType::keyDown, 1001)); // no click yet
    tracker.handleClick(event(EventType::leftMouseDown, 1002, PointD { 150, 120 }));
    tracker.handleKey(event(EventType::keyDown, 1003));
    tracker.handleClick(event(EventType::leftMouseDown, 1004, PointD { 10, 10 })); // outside ends it
    tracker.handleKey(event(EventType::keyDown, 1005));
    auto t = tracker.drainTriggers();
    EXPECT_EQ(kinds(t), (std::vector<Kind> { Kind::leftClick, Kind::keystroke }));
    EXPECT_EQ(t[1].normalizedPosition, t[0].normalizedPosition);
    tracker.stopTracking();
}

TEST(ZoomTriggerTracker, ScrollsAreThinnedAndPausesCutTheTimeline)
{
    AreaTracker tracker;
    tracker.handleScroll(event(EventType::scrollWheel, 1001.00));
    tracker.handleScroll(event(EventType::scrollWheel, 1001.04)); // within 0.05 s
    tracker.handleScroll(event(EventType::scrollWheel, 1001.03, PointD { 0, 0 })); // outside: no restart
    tracker.handleScroll(event(EventType::scrollWheel, 1001.06));
    EXPECT_EQ(tracker.drainTriggers().size(), 2u);

    tracker.setPaused(true);
    tracker.handleClick(event(EventType::leftMouseDown, 1010));
    EXPECT_TRUE(tracker.drainTriggers().empty());
    tracker.setPauseOffset(5);
    tracker.setPaused(false);
    tracker.handleClick(event(EventType::leftMouseDown, 1012));
    auto t = tracker.drainTriggers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].pts, 7);
    tracker.stopTracking();
}

TEST(ZoomTriggerTracker, StartTwiceKeepsTheFirstFilter)
{
    AreaTracker tracker;
    tracker.startFilter(ZoomTriggerTracker::ZoomCaptureFilter::area({ 0, 0, 10, 10 }, 9), 0);
    EXPECT_EQ(tracker.filter().id, 5u);
    tracker.stopTracking();
    EXPECT_EQ(tracker.filter().kind, ZoomTriggerTracker::ZoomCaptureFilter::Kind::disabled);
    tracker.handleClick(event(EventType::leftMouseDown, 1001));
    EXPECT_TRUE(tracker.drainTriggers().empty());
}

// The sampler's ticks are timed from its start: on a timer of whole milliseconds they still keep
// 1/30 s apart on average (30 ticks a second, not 33 ms each), and a late tick is not made up.
TEST(ZoomTriggerTracker, CursorSamplesAverageAThirtiethOfASecond)
{
    // A timer that fires exactly when asked.
    double elapsed = 0;
    int64_t tick = 1;
    for (int i = 0; i < 300; ++i) {
        const int wait = ZoomTriggerTracker::cursorSampleDelayMs(elapsed, &tick);
        EXPECT_TRUE(wait == 33 || wait == 34) << i << ": " << wait;
        elapsed += wait / 1000.0;
        ++tick;
    }
    EXPECT_NEAR(elapsed, 10.0, 0.001) << "300 ticks take ten seconds";

    // Woken 510 ms in while tick 2 was due: the next tick is the 16th, at 533 ms.
    tick = 2;
    EXPECT_EQ(ZoomTriggerTracker::cursorSampleDelayMs(0.51, &tick), 23);
    EXPECT_EQ(tick, 16);
}
