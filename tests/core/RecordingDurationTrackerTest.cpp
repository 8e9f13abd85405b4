/*
 * Checks the recording time with a clock the tests move by hand, so exact seconds can be compared
 * without sleeping. The tracker adds up the running stretches between start, pause and resume, and
 * reset returns it to idle. The shown text is separate state: it is refreshed by
 * updateFormattedDuration or the timer and can lag behind currentDuration.
 */
#include "core/RecordingDurationTracker.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace std::chrono;

namespace {

// Starts at one hour, so a start time taken from it differs from the epoch value.
struct FakeClock {
    steady_clock::time_point now = steady_clock::time_point(hours(1));
    void advance(double seconds) { now += duration_cast<steady_clock::duration>(duration<double>(seconds)); }
};

} // namespace

TEST(RecordingDurationTracker, PausedStretchesAreExcluded)
{
    FakeClock clock;
    RecordingDurationTracker tracker([&] { return clock.now; });
    tracker.start();
    EXPECT_TRUE(tracker.isTimerRunning());
    clock.advance(65);
    tracker.pause();
    tracker.pause();  // the second pause adds nothing
    EXPECT_FALSE(tracker.isTimerRunning());
    // These 30 seconds fall in the pause and are left out: 65 before it and 10 after it make 75,
    // shown as 01:15.
    clock.advance(30);
    EXPECT_DOUBLE_EQ(tracker.currentDuration(), 65);
    EXPECT_DOUBLE_EQ(tracker.accumulatedDuration(), 65);
    tracker.resume();
    clock.advance(10);
    EXPECT_DOUBLE_EQ(tracker.currentDuration(), 75);
    tracker.updateFormattedDuration();
    EXPECT_EQ(tracker.formattedDuration(), "01:15");
}

TEST(RecordingDurationTracker, IdleTransitionsChangeNothing)
{
    FakeClock clock;
    RecordingDurationTracker tracker([&] { return clock.now; });
    int notifications = 0;
    QObject::connect(&tracker, &RecordingDurationTracker::isPausedChanged, [&] { ++notifications; });
    tracker.pause();
    tracker.resume();
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(tracker.isPaused());

    tracker.start();
    clock.advance(12);
    tracker.pause();
    tracker.reset();
    EXPECT_FALSE(tracker.isPaused());
    EXPECT_FALSE(tracker.startTime());
    EXPECT_FALSE(tracker.isTimerRunning());
    EXPECT_EQ(tracker.formattedDuration(), "00:00");
    EXPECT_EQ(tracker.currentDuration(), 0);
}

TEST(RecordingDurationTracker, FormatTruncatesAndDoesNotCapMinutes)
{
    // Fractions are cut, so 59.99 gives 00:59, and minutes run past the hour, so 3660 gives 61:00.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"}, {59.99, "00:59"}, {3599.9, "59:59"}, {3600, "60:00"}, {3660, "61:00"}, {6000, "100:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(RecordingDurationTracker::format(seconds), text) << seconds;
}

TEST(RecordingDurationTracker, TimerRefreshesTextOnTheMainLoop)
{
    FakeClock clock;
    RecordingDurationTracker tracker([&] { return clock.now; });
    tracker.start();
    clock.advance(125);
    // The fake clock stands at 125 seconds, which is 02:05; the wait is in real time, for the
    // timer to tick.
    EXPECT_TRUE(test::waitUntil([&] { return tracker.formattedDuration() == "02:05"; }, seconds(10)));
    tracker.pause();
    EXPECT_EQ(tracker.formattedDuration(), "02:05");  // the paused text keeps the last tick
}
