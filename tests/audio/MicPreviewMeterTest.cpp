// The preview meter's clients and start rules, live on a sine source, and the level controller
// steering a real PulseAudio source volume.

#include "audio/MicLevelController.h"
#include "audio/MicPreviewMeter.h"
#include "audio/MicrophoneLevelTracker.h"
#include "platform/audio/PulseContext.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace orvel;
using namespace std::chrono;

namespace {

// Runs the preview meter and the level controller against a 440 Hz source that the fixture loads
// into PulseAudio and unloads afterwards. The meter tests follow clients as they acquire and
// release it, and check that a recording blocks the start. The controller tests feed it loud
// blocks made in the test, so the volume it writes does not depend on what the source plays. They
// then read the volume back from the server and compare it with the session report.
struct SineFixture : ::testing::Test {
    QString module;
    void SetUp() override
    {
        int status = -1;
        // pactl prints the index of the loaded module. It is kept without its line break because
        // TearDown needs it to unload this same module.
        module = QString::fromUtf8(test::runProgram(QStringLiteral("pactl"),
                                                    {QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                                     QStringLiteral("source_name=meter_sine"),
                                                     QStringLiteral("rate=48000"), QStringLiteral("frequency=440")},
                                                    &status))
                     .trimmed();
        // A fatal failure here makes the test framework skip the test body, though TearDown still
        // runs.
        ASSERT_EQ(status, 0);
    }
    void TearDown() override { test::runProgram(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module}); }
};

} // namespace

TEST_F(SineFixture, ClientsShareTheMeterAndItMeasures)
{
    MicrophoneLevelTracker tracker;
    MicPreviewMeter meter(tracker);
    auto controller = MicLevelController::create(true, InputVolumeIO::pulseAudio());
    // The meter asks for its controller through this hook when it starts, so the hook has to be
    // set before the first acquire.
    meter.levelControllerForStart = [&] { return controller; };
    const std::optional<QString> mic = QStringLiteral("meter_sine");

    meter.acquire(MicPreviewMeter::Client::menuPanel, mic);
    EXPECT_TRUE(meter.isRunning());
    EXPECT_TRUE(tracker.isActive());
    auto first = meter.capture();
    meter.acquire(MicPreviewMeter::Client::teleprompterRehearsal, mic);
    EXPECT_EQ(meter.capture(), first) << "a second client starts no new capture";

    // Atomic, so the count can be read here whichever thread delivers the blocks.
    std::atomic<int> forwarded{0};
    meter.setForwardsSpeechAudio(true);
    meter.setSpeechAudioHandler([&](const SampleBuffer&) { ++forwarded; });
    // Both conditions must hold: the tracker shows that blocks are measured, the counter that they
    // are also passed on to the speech handler.
    ASSERT_TRUE(test::waitUntil([&] { return tracker.level() > 0.2f && forwarded > 0; }, seconds(10)));
    // After the start succeeded the controller is bound to the capture's device.
    ASSERT_TRUE(test::waitUntil([&] { return controller->hasCapability(); }));

    meter.release(MicPreviewMeter::Client::teleprompterRehearsal);
    EXPECT_TRUE(meter.isRunning());
    meter.release(MicPreviewMeter::Client::teleprompterRehearsal);  // not held: nothing changes
    EXPECT_EQ(meter.clients().size(), 1u);
    meter.release(MicPreviewMeter::Client::menuPanel);
    EXPECT_FALSE(meter.isRunning());
    EXPECT_FALSE(tracker.isActive());
    EXPECT_EQ(tracker.level(), 0);
    // The handler refers to the local counter, which is declared after the meter and so destroyed
    // before it. Clearing the handler ends that reference first.
    meter.setSpeechAudioHandler(nullptr);
}

TEST(MicPreviewMeter, RefusesDuringARecordingAndWithoutLevelControl)
{
    MicrophoneLevelTracker tracker;
    MicPreviewMeter meter(tracker);
    bool recording = true;
    meter.isRecordingBusy = [&] { return recording; };
    // An empty controller must not stop the meter: the later start succeeds without one.
    meter.levelControllerForStart = [] { return std::shared_ptr<MicLevelController>(); };
    meter.acquire(MicPreviewMeter::Client::menuPanel, std::nullopt);
    EXPECT_FALSE(meter.isRunning());
    // The refused client stays registered. Acquiring again with the same client after the
    // recording retries the start.
    EXPECT_EQ(meter.clients().size(), 1u);
    recording = false;
    meter.acquire(MicPreviewMeter::Client::menuPanel, std::nullopt);
    EXPECT_TRUE(meter.isRunning());
    // This drops the clients as well as stopping the capture, unlike a single release.
    meter.releaseAllForRecording();
    EXPECT_FALSE(meter.isRunning());
    EXPECT_TRUE(meter.clients().empty());
    EXPECT_EQ(MicPreviewMeter::rawValue(MicPreviewMeter::Client::teleprompterRehearsal),
              QStringLiteral("teleprompterRehearsal"));
}

TEST_F(SineFixture, ClippingLowersTheSourceVolumeAndTheEndOfTheRecordingLeavesIt)
{
    auto& pulse = PulseContext::shared();
    const QString name = QStringLiteral("meter_sine");
    ASSERT_TRUE(pulse.setSourceVolume(name, 0.8f));
    auto controller = MicLevelController::create(true, InputVolumeIO::pulseAudio());
    controller->beginSession();
    controller->bind(name);
    ASSERT_TRUE(controller->hasCapability());

    // One second of clipping audio from this device.
    for (int b = 0; b < 100; ++b) {
        std::vector<float> block(480);
        // The phase runs on from block to block through b * 480 + i, so the tone has no jumps. An
        // amplitude of 1.2 goes past full scale, which is what makes the blocks clip.
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = 1.2f * float(std::sin(2 * M_PI * 440.0 * double(b * 480 + int(i)) / 48000.0));
        auto a = controller->analyze(block);
        // The gain step takes the analysis of this same block, so analyze has to come first.
        controller->applyDigitalGain(block, a);
    }
    // Pending volume writes have to finish before the server is asked, otherwise the old value
    // could be read.
    controller->drainWrites();
    ASSERT_TRUE(pulse.sourceVolume(name));
    // One second of clipping takes the volume down by 0.06, from 0.8 to 0.74.
    EXPECT_NEAR(*pulse.sourceVolume(name), 0.74f, 0.002);

    const auto report = controller->endSession(true);
    EXPECT_TRUE(report.deviceHasInputVolume);
    EXPECT_NEAR(report.inputVolumeStart.value_or(-1), 0.8f, 0.002);
    EXPECT_NEAR(report.inputVolumeEnd.value_or(-1), 0.74f, 0.002);
    EXPECT_NEAR(*pulse.sourceVolume(name), 0.74f, 0.002) << "nothing is written back";
}

TEST_F(SineFixture, ABoostedVolumeIsSteeredFromFullAndLeftThereAtTheEnd)
{
    // 130 % (beyond what the 0...1 scalar can say): the controller steers from 1.0 down, and the
    // end of the recording leaves the volume it steered to.
    auto& pulse = PulseContext::shared();
    const QString name = QStringLiteral("meter_sine");
    // Set through pactl because setSourceVolume limits its argument to 1.0 and could not produce
    // 130 %.
    test::runProgram(QStringLiteral("pactl"), {QStringLiteral("set-source-volume"), name, QStringLiteral("130%")});
    auto controller = MicLevelController::create(true, InputVolumeIO::pulseAudio());
    controller->beginSession();
    controller->bind(name);
    for (int b = 0; b < 100; ++b) {
        std::vector<float> block(480, 0.0f);
        // Every other sample sits at full scale, the rest stay at zero. No digital gain is applied
        // here, so the analysis alone moves the volume.
        for (size_t i = 0; i < block.size(); i += 2)
            block[i] = 1.0f;
        controller->analyze(block);
    }
    controller->drainWrites();
    EXPECT_NEAR(pulse.sourceVolume(name).value_or(-1), 0.94f, 0.002);
    const auto report = controller->endSession(true);
    // The report gives the start as 1.0, not 1.3, and the 0.06 drop is counted from there.
    EXPECT_NEAR(report.inputVolumeStart.value_or(-1), 1.0f, 0.002);
    EXPECT_NEAR(report.inputVolumeEnd.value_or(-1), 0.94f, 0.002);
    EXPECT_NEAR(pulse.sourceVolume(name).value_or(-1), 0.94f, 0.002);
}
