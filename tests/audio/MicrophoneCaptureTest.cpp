// Microphone capture: re-stamping onto the host clock, device choice and live capture of a sine
// source on the test PulseAudio daemon.

#include "audio/MicrophoneCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

using namespace orvel;
using namespace std::chrono;

namespace {

// Covers microphone capture from pure time arithmetic up to live audio. The stamping tests pass
// silent blocks with chosen device times to restamp, together with an invented host time, so they
// need no device. The live test loads a sine source, checks the delivered blocks, tries the
// fallback to the default source and finally removes the source under a running capture. The last
// test pins the error texts.
SampleBuffer deviceBlock(int64_t firstFrame, int64_t frames)
{
    AudioFormat f;
    f.sampleRate = 48000;
    f.channels = 1;
    SampleBuffer b(f, frames, MediaTime(firstFrame, 48000));
    b.zero();
    return b;
}

MediaTime secs(double s)
{
    // Nanosecond resolution keeps values such as 4999.99 far more exact than the 1e-6 tolerance
    // used in the tests.
    return MediaTime::fromSeconds(s, 1000000000);
}

} // namespace

TEST(MicrophoneCaptureStamping, FirstBlockEndsNowAndNextFollows)
{
    MicrophoneCapture capture;
    // Device time 100 s, 10 ms long, arriving when the host clock reads 5,000 s.
    auto a = capture.restamp(deviceBlock(100 * 48000, 480), secs(5000));
    // The arrival time is taken as the block's end, so its start is 5000 minus 480 / 48000, which
    // is 4999.99.
    EXPECT_NEAR(a.presentationTime().seconds(), 4999.99, 1e-6);
    auto b = capture.restamp(deviceBlock(100 * 48000 + 480, 480), secs(5000.5));
    // The block arrives at 5000.5 but follows the first without a gap in device time, so it is
    // stamped at the first one's end. Late delivery alone must not open a hole in the audio.
    EXPECT_NEAR(b.presentationTime().seconds(), 5000.0, 1e-6);
    EXPECT_NEAR(capture.lastDeliveredEndPTS()->seconds(), 5000.01, 1e-6);
}

TEST(MicrophoneCaptureStamping, SeededCaptureNeverStampsBeforeThePreviousEnd)
{
    {
        MicrophoneCapture next;
        next.setLastDeliveredEndPTS(secs(5000));
        // Would land 20 ms before the previous end: stamped exactly at it.
        auto a = next.restamp(deviceBlock(0, 480), secs(4999.99));
        EXPECT_NEAR(a.presentationTime().seconds(), 5000.0, 1e-6);
    }
    {
        MicrophoneCapture next;
        next.setLastDeliveredEndPTS(secs(5000));
        auto a = next.restamp(deviceBlock(0, 480), secs(5001));
        // 5001 minus 10 ms lies after the seeded end, so the stamp is kept and the gap stays. The
        // seed is a lower limit, not a starting point.
        EXPECT_NEAR(a.presentationTime().seconds(), 5000.99, 1e-6);
    }
}

TEST(MicrophoneCaptureLive, CapturesTheChosenSourceAndFallsBack)
{
    // The module is loaded in the test body because the last section unloads it in the middle of a
    // capture.
    int status = -1;
    const QString module = QString::fromUtf8(test::runProgram(
        QStringLiteral("pactl"),
        {QStringLiteral("load-module"), QStringLiteral("module-sine-source"), QStringLiteral("source_name=mic_sine"),
         QStringLiteral("rate=48000"), QStringLiteral("frequency=440")},
        &status)).trimmed();
    ASSERT_EQ(status, 0);

    {
        MicrophoneCapture capture;
        // Guards the values the audio callback shares with the test thread.
        std::mutex m;
        int64_t frames = 0;
        float peak = 0;
        std::optional<MediaTime> lastEnd;
        bool contiguous = true;
        // Shows that the microphone hook has run before the first onAudioSample. It is never set
        // back, so later blocks are not checked for order.
        std::atomic<int> order{0};
        capture.onMicrophoneSampleBuffer = [&](const SampleBuffer&) { order = 1; };
        capture.onAudioSample = [&](const SampleBuffer& b) {
            std::lock_guard l(m);
            EXPECT_EQ(order.load(), 1);
            EXPECT_EQ(b.format().sampleRate, 48000);
            EXPECT_EQ(b.format().channels, 1);
            // One frame at 48000 Hz lasts about 21 microseconds, so a limit of one microsecond
            // catches even a single lost frame.
            if (lastEnd && std::fabs((b.presentationTime() - *lastEnd).seconds()) > 1e-6)
                contiguous = false;
            lastEnd = b.presentationTime() + b.duration();
            frames += b.frameCount();
            for (int64_t i = 0; i < b.frameCount(); ++i)
                peak = std::max(peak, std::fabs(b.floats()[i]));
        };
        // start hands back an error, so a false result means that it worked.
        ASSERT_FALSE(capture.start(QStringLiteral("mic_sine")));
        EXPECT_EQ(capture.activeDeviceUID(), QStringLiteral("mic_sine"));
        EXPECT_TRUE(capture.activeDeviceName());
        EXPECT_FALSE(capture.start(QStringLiteral("mic_sine")));  // already running: no-op
        // 24000 frames are half a second of sound.
        ASSERT_TRUE(test::waitUntil([&] {
            std::lock_guard l(m);
            return frames >= 24000;
        }));
        capture.stop();
        // A second stop must do no harm. The lock is taken only after both calls, so a callback
        // waiting for it cannot hold up the stop.
        capture.stop();
        std::lock_guard l(m);
        EXPECT_GT(peak, 0.05f);
        EXPECT_TRUE(contiguous);
        // Stamped on the host clock: the last block ended about now.
        EXPECT_LT(std::fabs((MediaTime::hostNow() - *lastEnd).seconds()), 2.0);
    }
    {
        MicrophoneCapture capture;
        ASSERT_FALSE(capture.start(QStringLiteral("no-such-microphone")));
        // An unknown device is not an error: the capture starts on the default input instead.
        EXPECT_EQ(capture.activeDeviceUID(), MicrophoneCapture::defaultInputDeviceUID());
        capture.stop();
        ASSERT_FALSE(capture.start(QStringLiteral("system-default")));
        EXPECT_EQ(capture.activeDeviceUID(), QStringLiteral("test_sink.monitor"));
    }
    {
        // The source going away interrupts the capture.
        MicrophoneCapture capture;
        bool interrupted = false;
        capture.onSessionInterrupted = [&] { interrupted = true; };
        ASSERT_FALSE(capture.start(QStringLiteral("mic_sine")));
        // Serves both as the event under test and as the cleanup of the module loaded above.
        test::runProgram(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
        EXPECT_TRUE(test::waitUntil([&] { return interrupted; }));
    }
}

TEST(MicrophoneCaptureErrors, Descriptions)
{
    using Error = MicrophoneCapture::MicrophoneCaptureError;
    // std::pair turns the literals into const char*, so texts of different lengths still give one
    // element type for the list.
    for (const auto& [error, text] : {std::pair{Error::deviceNotFound, "Microphone device not found"},
                                      std::pair{Error::inputConfigurationFailed, "Failed to configure microphone input"},
                                      std::pair{Error::outputConfigurationFailed, "Failed to configure audio output"}})
        EXPECT_EQ(MicrophoneCapture::errorDescription(error), QString::fromLatin1(text));
}
