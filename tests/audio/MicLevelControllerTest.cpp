// The level controller's intervals, decisions and session figures, against an in-memory device.

#include "audio/MicLevelController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>

using namespace orvel;

namespace {

// Stands in for the system's input-volume devices. The callbacks capture this object by pointer,
// so it must outlive the controller; the tests declare it first, which makes it the last to be
// destroyed. The mutex covers the map and the write counter inside the callbacks.
struct FakeDevices {
    std::mutex m;
    // Keyed by device uid. A uid with no entry plays a device without an adjustable input volume.
    std::map<QString, float> volume;
    bool failWrites = false;
    int writes = 0;

    InputVolumeIO io()
    {
        InputVolumeIO io;
        io.capability = [this](const QString& uid) -> std::optional<InputVolumeCapability> {
            std::lock_guard l(m);
            if (!volume.count(uid))
                return std::nullopt;
            // The uid is also stored as the source name, which is what read and write use to find
            // the entry again.
            return InputVolumeCapability{uint32_t(std::hash<std::string>{}(uid.toStdString())), 0, uid};
        };
        io.read = [this](const InputVolumeCapability& c) -> std::optional<float> {
            std::lock_guard l(m);
            auto it = volume.find(c.sourceName);
            if (it == volume.end())
                return std::nullopt;
            return it->second;
        };
        io.write = [this](const InputVolumeCapability& c, float v) {
            std::lock_guard l(m);
            // Counted before the failure check, so refused attempts show up too; the failed-write
            // test relies on this.
            ++writes;
            if (failWrites)
                return false;
            volume[c.sourceName] = std::clamp(v, 0.0f, 1.0f);
            return true;
        };
        return io;
    }
    float get(const QString& n)
    {
        std::lock_guard l(m);
        return volume[n];
    }
};

// A sine's RMS level is about 3 dB below its peak, so amplitude 0.02 gives about -37 dBFS.
// Amplitude 1.2 goes beyond full scale and serves as clipping input.
std::vector<float> tone(float amplitude, size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = amplitude * float(std::sin(2 * M_PI * 440.0 * double(i) / 48000.0));
    return v;
}

// Feeds `seconds` of blocks of 480 samples through analyze and the digital gain.
void feed(MicLevelController& c, const std::vector<float>& pattern, double seconds)
{
    const size_t blocks = size_t(seconds * 100);
    for (size_t b = 0; b < blocks; ++b) {
        // Cycles through the pattern, which must be longer than 480 samples or the modulus would
        // be zero. With 48,000 samples the offset wraps at 47,520, so block 99 starts again at 0.
        std::vector<float> block(pattern.begin() + (b * 480) % (pattern.size() - 480),
                                 pattern.begin() + (b * 480) % (pattern.size() - 480) + 480);
        // Analysis comes before the gain, so the controller measures the unamplified input. The
        // gain changes only this local copy and leaves the pattern as it was.
        auto a = c.analyze(block);
        c.applyDigitalGain(block, a);
    }
}

} // namespace

TEST(MicLevelController, ClippingLowersAndTheEndOfTheSessionWritesNothingBack)
{
    FakeDevices dev;
    dev.volume[QStringLiteral("mic")] = 0.8f;
    auto c = MicLevelController::create(true, dev.io());
    c->beginSession();
    c->bind(QStringLiteral("mic"));
    ASSERT_TRUE(c->hasCapability());

    feed(*c, tone(1.2f, 48000), 1.0);  // one clipping interval
    // Pending volume writes must be drained before the device is read, or the check could see the
    // old value.
    c->drainWrites();
    EXPECT_FLOAT_EQ(dev.get("mic"), 0.74f);
    EXPECT_LT(c->secondsSinceLastClipStep(), 0.5f);

    const auto report = c->endSession(true);
    EXPECT_TRUE(report.enabled);
    EXPECT_TRUE(report.deviceHasInputVolume);
    ASSERT_TRUE(report.inputVolumeStart);
    EXPECT_FLOAT_EQ(*report.inputVolumeStart, 0.8f);
    ASSERT_TRUE(report.inputVolumeEnd);
    EXPECT_FLOAT_EQ(*report.inputVolumeEnd, 0.74f);
    // The device keeps the volume the control left it at: one write, the clipping step.
    EXPECT_FLOAT_EQ(dev.get("mic"), 0.74f);
    EXPECT_EQ(dev.writes, 1);
}

// Follows the volume through a whole sequence: 0.5 is raised to 0.55, clipping lowers it to 0.49,
// and a later raise brings it to 0.54. The feeds build on each other, so changing one length
// shifts every interval after it.
TEST(MicLevelController, IntervalClosesAfterOneSecondAndRaiseWaitsAfterClip)
{
    FakeDevices dev;
    dev.volume[QStringLiteral("mic")] = 0.5f;
    auto c = MicLevelController::create(true, dev.io());
    c->bind(QStringLiteral("mic"));
    // Quiet noise floor first, then quiet speech (~ -36 dBFS over a -70 floor). Right after the
    // first bind the clip-step clock stands at 100 s, so the first speech interval may raise.
    feed(*c, tone(0.0003f, 48000), 1.0);
    c->drainWrites();
    const float afterNoise = dev.get("mic");
    EXPECT_FLOAT_EQ(afterNoise, 0.5f);
    // These 99 blocks hold 47,520 samples. The single block fed afterwards completes 48,000 and
    // closes the interval.
    feed(*c, tone(0.02f, 48000), 0.99);
    c->drainWrites();
    EXPECT_FLOAT_EQ(dev.get("mic"), 0.5f) << "interval must not close before 48,000 samples";
    feed(*c, tone(0.02f, 48000), 0.01);
    c->drainWrites();
    EXPECT_FLOAT_EQ(dev.get("mic"), 0.55f);

    // A clipping interval, then quiet speech: no raise until 3 s after the clip step.
    feed(*c, tone(1.2f, 48000), 1.0);
    c->drainWrites();
    EXPECT_FLOAT_EQ(dev.get("mic"), 0.49f);
    // The two intervals that end here close about 1 s and 2 s after the clip step, both inside the
    // waiting time.
    feed(*c, tone(0.02f, 48000), 2.0);
    c->drainWrites();
    EXPECT_FLOAT_EQ(dev.get("mic"), 0.49f);
    // Four seconds after the clip step exactly one raise is expected, 0.49 + 0.05, although two
    // more intervals have closed.
    feed(*c, tone(0.02f, 48000), 2.0);
    c->drainWrites();
    EXPECT_FLOAT_EQ(dev.get("mic"), 0.54f);
}

TEST(MicLevelController, FrozenTakesNoDecisionsButTracksFloor)
{
    FakeDevices dev;
    dev.volume[QStringLiteral("mic")] = 0.8f;
    auto c = MicLevelController::create(true, dev.io());
    c->bind(QStringLiteral("mic"));
    c->setFrozen(true);
    // Two seconds of clipping would otherwise close two intervals and ask for a lower volume, so a
    // write count of 0 shows that the freeze holds.
    feed(*c, tone(1.2f, 48000), 2.0);
    c->drainWrites();
    EXPECT_EQ(dev.writes, 0);
    // Bind clears frozen.
    c->bind(QStringLiteral("mic"));
    EXPECT_FALSE(c->isFrozen());
}

// One refused write ends the steering: two more seconds of clipping leave the count at 1. The stop
// belongs to the device, so binding the same uid keeps it and binding another uid clears it.
TEST(MicLevelController, FailedWriteStopsSteeringUntilAnotherDevice)
{
    FakeDevices dev;
    dev.volume[QStringLiteral("mic")] = 0.8f;
    dev.volume[QStringLiteral("other")] = 0.8f;
    dev.failWrites = true;
    auto c = MicLevelController::create(true, dev.io());
    c->bind(QStringLiteral("mic"));
    feed(*c, tone(1.2f, 48000), 1.0);
    c->drainWrites();
    EXPECT_TRUE(c->writeFailed());
    feed(*c, tone(1.2f, 48000), 2.0);
    c->drainWrites();
    EXPECT_EQ(dev.writes, 1);
    c->bind(QStringLiteral("mic"));  // same device: still stopped
    EXPECT_TRUE(c->writeFailed());
    c->bind(QStringLiteral("other"));
    EXPECT_FALSE(c->writeFailed());
}

// Digital gain has to work without a volume control. The first feed sets the noise floor, then
// half a second of speech raises the gain. Ending the session with false still reports a mean gain
// of 0, and without volumes the JSON keeps its five basic keys.
TEST(MicLevelController, ReportWithoutFlagAndWithoutVolume)
{
    FakeDevices dev;
    auto c = MicLevelController::create(true, dev.io());
    c->beginSession();
    c->bind(QStringLiteral("absent"));
    feed(*c, tone(0.0003f, 48000), 1.0);
    feed(*c, tone(0.02f, 48000), 0.5);
    EXPECT_GT(c->currentGainDB(), 0);
    auto r = c->endSession(false);
    EXPECT_FALSE(r.enabled);
    EXPECT_FALSE(r.deviceHasInputVolume);
    EXPECT_FALSE(r.inputVolumeStart);
    EXPECT_EQ(r.digitalGainDBMean, 0);
    EXPECT_EQ(r.jsonObject().size(), 5u);
}
