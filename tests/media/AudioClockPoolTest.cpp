/*
 * Checks four small parts of the capture path: streaming resampling, the recording clock, the
 * pixel buffer pool and the capture size table. The resampler and pool tests feed one object a
 * chain of calls, so later checks depend on state left by earlier ones. The clock is tested twice
 * over: with hand-picked times passed to pause() and resume(), and running for real, where onTick
 * and the test body share a mutex-guarded list. Those live tests compare against wall time, so
 * their tolerances have to absorb scheduling delay.
 */
#include "TestSupport.h"

#include "capture/FrameClock.h"
#include "audio/StreamingResampler.h"
#include "platform/media/MediaTime.h"
#include "render/CaptureDimensions.h"
#include "render/SizedBGRAPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

using namespace orvel;
using namespace orvel::test;

TEST(StreamingResampler, PassThroughRebuildAndSeamlessBlocks)
{
    StreamingResampler r;
    const std::vector<float> in{0.1f, 0.2f, 0.3f};
    EXPECT_EQ(r.resample(in, 48000), in);
    // A rate half a hertz off 48000 counts as equal, so the samples come back unchanged and no
    // converter has been built by the next check.
    EXPECT_EQ(r.resample(in, 47999.5), in);
    EXPECT_FALSE(r.hasConverter());
    EXPECT_TRUE(r.resample({}, 44100).empty());

    // A continuous 44.1 kHz sine in blocks of 441 frames comes out as one continuous 48 kHz sine.
    std::vector<float> out;
    // Counts on across blocks, so the sine's phase carries over each boundary and any jump in the
    // output must come from the resampler.
    int64_t n = 0;
    for (int block = 0; block < 100; ++block) {
        std::vector<float> b(441);
        for (auto& v : b) {
            v = 0.5f * float(std::sin(2 * M_PI * 440.0 * double(n) / 44100.0));
            ++n;
        }
        auto o = r.resample(b, 44100);
        out.insert(out.end(), o.begin(), o.end());
    }
    EXPECT_TRUE(r.hasConverter());
    // 100 blocks of 441 frames are 44100 frames, one second, hence about 48000 out. Nothing is
    // flushed, so the tolerance leaves room for samples the converter still holds.
    EXPECT_NEAR(double(out.size()), 48000.0, 200.0);
    // The largest step between neighbours of a 440 Hz sine of amplitude 0.5 at 48 kHz is ~0.029:
    // a seam at a block boundary would jump far more.
    float maxStep = 0;
    // The first 1000 samples are skipped so that the filter's start-up doesn't count as a seam.
    for (size_t i = 1000; i < out.size(); ++i)
        maxStep = std::max(maxStep, std::fabs(out[i] - out[i - 1]));
    EXPECT_LT(maxStep, 0.035f);
    float peak = 0;
    for (size_t i = 1000; i < out.size(); ++i)
        peak = std::max(peak, std::fabs(out[i]));
    EXPECT_NEAR(peak, 0.5f, 0.02f);

    r.resample(std::vector<float>(160, 0.0f), 16000);
    EXPECT_EQ(r.currentSourceRate(), 16000);
}

TEST(StreamingResampler, StridedChannelZeroCopies)
{
    // Interleaved with stride 2: the left channel is 32767, -32768 and 100. Dividing by 32767
    // takes the lowest value slightly below -1, and the result isn't clamped.
    const int16_t ints[] = {32767, -1, -32768, 5, 100, 7};
    auto left = convertStridedInt16Samples(ints, 3, 2, false);
    ASSERT_EQ(left.size(), 3u);
    EXPECT_FLOAT_EQ(left[0], 1.0f);
    EXPECT_LT(left[1], -1.0f);
    EXPECT_FLOAT_EQ(left[2], 100.0f / 32767.0f);
    const float floats[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(copyStridedFloatSamples(floats, 3, 2, false), (std::vector<float>{1, 3, 5}));
    // With the last argument true the samples count as contiguous and the stride is ignored, so
    // the first three are taken instead of every second one.
    EXPECT_EQ(copyStridedFloatSamples(floats, 3, 2, true), (std::vector<float>{1, 2, 3}));
    EXPECT_TRUE(copyStridedFloatSamples(floats, 0, 2, false).empty());
}

TEST(FrameClock, PausedTimeIsLeftOutOfTicksAndElapsedTime)
{
    FrameClock clock(30);
    EXPECT_EQ(clock.elapsedRecordingTime(), 0.0);
    clock.setRecordingStartTime(5.0);
    clock.pause(10.0);
    clock.pause(11.0);  // a second pause changes nothing
    clock.resume(12.5);
    clock.resume(13.0);
    clock.pause(20.0);
    clock.resume(21.0);
    // Pauses run 10 to 12.5 and 20 to 21, so 2.5 + 1 = 3.5. Had the repeated pause at 11 moved the
    // start, the sum would be 2.5. Elapsed time at 30 is then 30 - 5 - 3.5 = 21.5.
    EXPECT_DOUBLE_EQ(clock.pausedDuration(), 3.5);
    EXPECT_DOUBLE_EQ(clock.elapsedRecordingTime(30.0), 21.5);
    clock.setRecordingStartTime(7.0);
    EXPECT_DOUBLE_EQ(clock.pausedDuration(), 0.0);
}

TEST(FrameClock, TicksAtTheRateStandStillWhilePausedAndStopCleanly)
{
    FrameClock clock(30);
    std::mutex m;
    std::vector<double> ticks;
    clock.onTick = [&](double t) {
        std::lock_guard lock(m);
        ticks.push_back(t);
    };
    clock.setRecordingStartTime(hostTimeSeconds());
    const double started = hostTimeSeconds();
    clock.start();
    ASSERT_TRUE(waitUntil([&] { std::lock_guard lock(m); return !ticks.empty(); }, std::chrono::seconds(2)));
    {
        std::lock_guard lock(m);
        // The limit is below the 33 ms period, so a clock that waited one interval before its
        // first tick would fail.
        EXPECT_LT(ticks.front() - started, 0.02) << "the first tick comes at once";
    }
    ASSERT_TRUE(waitUntil([&] { std::lock_guard lock(m); return ticks.size() >= 20; }, std::chrono::seconds(5)));
    clock.pause(hostTimeSeconds());
    size_t atPause;
    {
        std::lock_guard lock(m);
        atPause = ticks.size();
    }
    processEvents(std::chrono::milliseconds(200));
    {
        std::lock_guard lock(m);
        // One extra tick is allowed because a callback may already be under way when pause() is
        // called. An unpaused clock would add about six in 200 ms.
        EXPECT_LE(ticks.size(), atPause + 1);
    }
    const double pauseEnd = hostTimeSeconds();
    clock.resume(pauseEnd);
    ASSERT_TRUE(waitUntil([&] { std::lock_guard lock(m); return ticks.size() >= atPause + 10; }, std::chrono::seconds(5)));
    clock.pause(hostTimeSeconds());
    clock.stop();  // stop while paused
    clock.stop();  // twice
    // Taken only after stop(), so a callback still in flight can get the mutex and finish.
    std::lock_guard lock(m);
    // Tick times never go back and never jump across the pause: the pause is taken out.
    for (size_t i = 1; i < ticks.size(); ++i) {
        EXPECT_GE(ticks[i], ticks[i - 1]);
        EXPECT_LT(ticks[i] - ticks[i - 1], 0.15);
    }
    EXPECT_GE(clock.pausedDuration(), 0.19);
}

// Each tick carries the host time of its firing (minus the paused time); a tick that ran long past
// the next deadlines is followed by one tick at once, not by a burst of the missed ones.
TEST(FrameClock, TicksCarryTheirFiringTimeAndALongTickIsFollowedByOneTickNotABurst)
{
    FrameClock clock(30);
    std::mutex m;
    std::vector<std::pair<double, double>> ticks;  // (tick time, host time at the call)
    clock.onTick = [&](double t) {
        const double host = hostTimeSeconds();
        // Copied under the lock so that the long sleep below runs without it and the waiting test
        // body can still poll the list.
        size_t n;
        {
            std::lock_guard lock(m);
            ticks.emplace_back(t, host);
            n = ticks.size();
        }
        if (n == 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // six deadlines pass
    };
    clock.setRecordingStartTime(hostTimeSeconds());
    clock.start();
    ASSERT_TRUE(waitUntil([&] { std::lock_guard lock(m); return ticks.size() >= 15; }, std::chrono::seconds(10)));
    clock.stop();
    std::lock_guard lock(m);
    for (const auto& [t, host] : ticks)
        EXPECT_NEAR(t, host, 0.005) << "the tick carries its firing's host time";
    // ticks[4] is the fifth tick, the one that sleeps, so this is roughly when its callback
    // returns.
    const double longTickEnd = ticks[4].second + 0.2;
    int soonAfter = 0;
    for (size_t i = 5; i < ticks.size(); ++i)
        if (ticks[i].second < longTickEnd + 0.05)
            ++soonAfter;
    // The 50 ms window has room for the immediate catch-up tick and one or two regular ones, while
    // six missed deadlines fired together would exceed it.
    EXPECT_LE(soonAfter, 3) << "the missed deadlines fired in a burst";
    EXPECT_GE(ticks[5].second - ticks[4].second, 0.19);
    // About six deadlines pass in 200 ms and one tick makes up for them, leaving around five
    // skipped; 4 allows for jitter.
    EXPECT_GE(clock.skippedTicks(), 4);
}

TEST(SizedBGRAPool, RebuildsOnlyOnSizeChange)
{
    SizedBGRAPool pool;
    auto a = pool.makeBuffer(1920, 1080);
    ASSERT_TRUE(a);
    auto first = pool.pool;
    auto b = pool.makeBuffer(1920, 1080);
    EXPECT_EQ(pool.pool, first);
    auto c = pool.makeBuffer(1280, 720);
    ASSERT_TRUE(c);
    EXPECT_NE(pool.pool, first);
    EXPECT_EQ(c->size(), QSize(1280, 720));
    pool.makeBuffer(1920, 1080);
    // Only the current pool is kept: returning to 1920x1080 builds a new one instead of finding
    // the first again.
    EXPECT_NE(pool.pool, first);
    EXPECT_EQ(a->size(), QSize(1920, 1080));  // buffers of the old size stay valid
    EXPECT_FALSE(pool.makeBuffer(0, 10));
    EXPECT_EQ(pool.width, 0);
}

TEST(CaptureDimensions, Table)
{
    struct Case {
        RecordingQuality q;
        CanvasAspectRatio r;
        double cw, ch;
        // In the first row the last pair keeps the 1.6 shape of 2880x1800 at the area of
        // 1920x1080: sqrt(2073600 * 1.6) is 1821.5, and 1821.5 / 1.6 is 1138.4, which go down to
        // the even 1820 and 1138. In the second, 800x600 has only 480000 pixels, so 16:9 at that
        // area, 923.8x519.6, becomes 922x518 and nothing is enlarged. An empty canvas still yields
        // 2x2 in the middle pair.
        CaptureDimensions want;
    } cases[] = {
        {RecordingQuality::hd1080, CanvasAspectRatio::wide16x9, 2880, 1800, {2880, 1800, 1920, 1080, 1820, 1138}},
        {RecordingQuality::hd1080, CanvasAspectRatio::wide16x9, 800, 600, {800, 600, 922, 518, 800, 600}},
        {RecordingQuality::hd4k, CanvasAspectRatio::square1x1, 1000, 1000, {1000, 1000, 1000, 1000, 1000, 1000}},
        {RecordingQuality::hd1080, CanvasAspectRatio::wide16x9, 0, 0, {0, 0, 2, 2, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(captureDimensions(c.q, c.r, c.cw, c.ch), c.want) << c.cw << "x" << c.ch;
}
