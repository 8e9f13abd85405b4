#include "cursor/MouseTracker.h"
#include "cursor/CapturedGlyph.h"

#include <gtest/gtest.h>

using namespace orvel;

TEST(MouseStateStorage, BoundedAndExpiring)
{
    MouseStateStorage s;
    for (int i = 0; i < 11; ++i)
        s.addClick(i, 0, 10.0 + i * 0.01);
    auto clicks = s.recentClicks(10.2);
    ASSERT_EQ(clicks.size(), 10u);
    EXPECT_EQ(clicks.front().position.x, 1);

    MouseStateStorage t;
    t.addClick(1, 1, 5.0);
    t.addClick(2, 2, 5.5); // the earlier one expired (lifetime 0.4)
    EXPECT_EQ(t.recentClicks(5.5).size(), 1u);
    EXPECT_TRUE(t.recentClicks(5.9).empty());

    // A full list whose clicks have all expired: the new click is kept (the bound counts the list
    // after the expired clicks left).
    MouseStateStorage u;
    for (int i = 0; i < 10; ++i)
        u.addClick(i, 0, 20.0 + i * 0.01);
    u.addClick(42, 0, 21.0);
    clicks = u.recentClicks(21.0);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks.front().position.x, 42);
    // Full with some expired: only the expired leave, nothing else.
    MouseStateStorage v;
    for (int i = 0; i < 10; ++i)
        v.addClick(i, 0, 30.0 + i * 0.03);
    v.addClick(99, 0, 30.42);  // 0.42 s after the first click, 0.39 s after the second
    clicks = v.recentClicks(30.42);
    ASSERT_EQ(clicks.size(), 10u);
    EXPECT_EQ(clicks.front().position.x, 1) << "the expired first click left, no other";
    EXPECT_EQ(clicks.back().position.x, 99);
}

TEST(MouseTracker, StopWhileIdleKeepsClicksAndStartTwiceKeepsLifetime)
{
    auto& tracker = MouseTracker::shared();
    tracker.stateStorage().addClick(1, 1);
    tracker.stopTracking();
    EXPECT_EQ(tracker.stateStorage().recentClicks().size(), 1u);
    tracker.startTracking(0.4);
    tracker.startTracking(1.0);
    EXPECT_EQ(tracker.stateStorage().expirationDuration(), 0.4);
    tracker.stopTracking();
    EXPECT_TRUE(tracker.stateStorage().recentClicks().empty());
    EXPECT_FALSE(tracker.isTracking());
}

TEST(CapturedGlyph, AccessibilitySizeTable)
{
    EXPECT_EQ(CapturedGlyph::accessibilitySizeFrom(std::nullopt), 1);
    EXPECT_EQ(CapturedGlyph::accessibilitySizeFrom(60), 2.5);
    EXPECT_EQ(CapturedGlyph::accessibilitySizeFrom(0), 1);
    EXPECT_EQ(CapturedGlyph::accessibilitySizeFrom(-24), 1);
    EXPECT_EQ(CapturedGlyph::accessibilitySizeFrom(std::nan("")), 1);
    EXPECT_FALSE(CapturedGlyph::captureArrow(1080, 0, 2).hasImage());
}
