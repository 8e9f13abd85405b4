// Level smoothing and the no-signal alert, driven step by step with a fake clock.

#include "audio/MicrophoneLevelTracker.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "TestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace orvel;
using namespace std::chrono;

namespace {

// Drives the tracker by hand instead of by its timer. A step stores a level, moves the fake clock
// on by 33 ms unless told otherwise and runs one update, so seconds of silence pass at once. The
// alert and its resolution arrive as messages that the fixture counts, and flush runs the event
// loop before the counts are read. The last test leaves the fake stepping aside and checks the
// real timer.
struct TrackerFixture : ::testing::Test {
    MicrophoneLevelTracker tracker;
    steady_clock::time_point now{seconds(1000)};
    int detected = 0;
    int resolved = 0;
    MessageObservation d, r;

    void SetUp() override
    {
        tracker.setClock([this] { return now; });
        d = MessageObservation(MessageCenter::defaultCenter().observe<MicSilenceDetected>([this](auto&) { ++detected; }));
        r = MessageObservation(MessageCenter::defaultCenter().observe<MicSilenceResolved>([this](auto&) { ++resolved; }));
    }
    void step(float dBFS, milliseconds dt = milliseconds(33))
    {
        // Level and clock are both set before the update, so the update judges the new level at
        // the new time.
        tracker.storage()->setDBFS(dBFS);
        now += dt;
        tracker.updateStep();
    }
    void flush() { test::processEvents(milliseconds(20)); }
};

} // namespace

TEST_F(TrackerFixture, TargetMappingAttackAndDecay)
{
    // The range from -50 to 0 dBFS maps evenly onto 0 to 1, so -25 gives 0.5. Values outside are
    // held at the ends.
    const struct {
        float d, target;
    } targets[] = {{-80, 0}, {-50, 0}, {-25, 0.5f}, {0, 1}, {6, 1}};
    for (const auto& t : targets) {
        // A new tracker starts at level 0, so a single step shows 0.6 of the target.
        MicrophoneLevelTracker fresh;
        fresh.storage()->setDBFS(t.d);
        fresh.updateStep();
        EXPECT_NEAR(fresh.level(), t.target * 0.6f, 1e-6) << t.d;
    }
    // Rising covers 0.6 of the remaining gap per step: 0.6, then 0.6 + 0.4 * 0.6 = 0.84, then 0.84
    // + 0.16 * 0.6 = 0.936.
    const float rising[] = {0.6f, 0.84f, 0.936f};
    for (float expected : rising) {
        step(0);
        EXPECT_NEAR(tracker.level(), expected, 1e-5);
    }
    MicrophoneLevelTracker falling;
    falling.storage()->setDBFS(0);
    for (int i = 0; i < 60; ++i)
        falling.updateStep();
    ASSERT_NEAR(falling.level(), 1.0f, 1e-5);
    falling.storage()->setDBFS(-120);
    falling.updateStep();
    // Falling is much slower than rising: one step from 1 towards 0 takes off just 0.08.
    EXPECT_NEAR(falling.level(), 0.92f, 1e-5);
}

TEST_F(TrackerFixture, SilentMicrophoneAlertsOnceAndResolvesOnce)
{
    tracker.startSilenceMonitoring();
    for (int i = 0; i < 150; ++i)  // 4.95 s
        step(-70);
    flush();
    EXPECT_EQ(detected, 0);
    step(-70, milliseconds(50));  // first step at or after 5 s
    flush();
    EXPECT_EQ(detected, 1);
    EXPECT_TRUE(tracker.silenceAlertFired());
    // Another 6.6 s of silence must not raise a second alert.
    for (int i = 0; i < 200; ++i)
        step(-70);
    // The first step above the limit resolves the alert; the second proves that the resolution is
    // not repeated.
    step(-59);
    step(-59);
    flush();
    EXPECT_EQ(detected, 1);
    EXPECT_EQ(resolved, 1);
    EXPECT_FALSE(tracker.silenceAlertFired());
}

TEST_F(TrackerFixture, OneLoudBlockInTheWindowPreventsTheAlert)
{
    tracker.startSilenceMonitoring();
    // -60 dBFS already counts as signal. One such step is enough, although 13.2 s of silence
    // follow.
    step(-60);
    for (int i = 0; i < 400; ++i)
        step(-90);
    flush();
    EXPECT_EQ(detected, 0);
    EXPECT_TRUE(tracker.silenceCheckCompleted());
}

TEST_F(TrackerFixture, PauseFreezesAndResumeOpensNewWindow)
{
    tracker.startSilenceMonitoring();
    for (int i = 0; i < 60; ++i)
        step(-90);
    tracker.setSilenceMonitoringEnabled(false);  // pause
    // The pause lasts 9.9 s on the fake clock, long enough to fire if it were counted.
    for (int i = 0; i < 300; ++i)
        step(-90);
    flush();
    EXPECT_EQ(detected, 0);
    tracker.startSilenceMonitoring();  // resume
    // These steps take 4.62 s. Together with the 1.98 s before the pause they would pass 5 s, so
    // the silence shows that the old window was dropped. The next 20 steps reach 5.28 s and fire.
    for (int i = 0; i < 140; ++i)
        step(-90);
    flush();
    EXPECT_EQ(detected, 0);
    for (int i = 0; i < 20; ++i)
        step(-90);
    flush();
    EXPECT_EQ(detected, 1);
    // A standing alert is cleared without a resolution when a new window opens.
    tracker.startSilenceMonitoring();
    flush();
    EXPECT_FALSE(tracker.silenceAlertFired());
    EXPECT_EQ(resolved, 0);
}

TEST_F(TrackerFixture, StartTwiceRunsOneTimerAndStopClearsEverything)
{
    tracker.storage()->setDBFS(0);
    auto activeTimers = [&] {
        int n = 0;
        for (auto* t : tracker.findChildren<QTimer*>())
            n += t->isActive() ? 1 : 0;
        return n;
    };
    tracker.startTracking();
    tracker.startTracking();
    EXPECT_EQ(activeTimers(), 1);
    // The timers are counted as children only after events have run, which gives a deferred
    // deletion time to happen.
    test::processEvents(milliseconds(10));
    EXPECT_EQ(tracker.findChildren<QTimer*>().size(), 1);
    EXPECT_TRUE(test::waitUntil([&] { return tracker.level() > 0.9f; }));
    tracker.startSilenceMonitoring();
    tracker.stopTracking();
    test::processEvents(milliseconds(10));
    EXPECT_EQ(tracker.findChildren<QTimer*>().size(), 0);
    EXPECT_EQ(tracker.level(), 0);
    EXPECT_FALSE(tracker.isActive());
    EXPECT_FALSE(tracker.isSilenceMonitoringEnabled());
    EXPECT_FALSE(tracker.monitoringStartTime());
    EXPECT_EQ(tracker.storage()->dBFS(), 0);  // storage keeps the last block level
}
