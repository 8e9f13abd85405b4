// The microphone of a recording: processed and raw blocks routed into the composite mix and the
// feeds (checked on the written files), the capture rebuilt on a device change or interruption
// against real PulseAudio sources, and the mute settings followed by a real recording.

#include "MediaProbe.h"
#include "RecordingTestSupport.h"
#include "TestSupport.h"

#include "audio/AudioFeedWriter.h"
#include "feeds/CameraFeedWriter.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicrophoneCapture.h"
#include "audio/MicrophoneLevelTracker.h"
#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "platform/audio/PulseContext.h"
#include "recording/RecordingCapture.h"
#include "recording/RecordingManager.h"
#include "recording/RecordingMicrophone.h"

#include <QDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// Deletes whatever an earlier run left under this name before creating the folder, so a probe
// can't pass on an old file. Two tests that use the same name would wipe each other's files.
QString freshDir(const QString& name)
{
    const QString dir = QDir(scratchDir()).filePath(QStringLiteral("sources/") + name);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// `seconds` of audio at a host time: a 440 Hz tone at 0.5 or silence, in 1 or 2 channels.
SampleBuffer block(double hostTime, double seconds, bool tone, int channels)
{
    // Rounded rather than cut off: a block of 1/30 s must hold 1600 frames even if the
    // floating-point product lands just below that.
    const int frames = int(std::lround(seconds * 48000));
    std::vector<float> s(size_t(frames) * size_t(channels), 0.0f);
    // The samples are interleaved, so channel c of frame i sits at i * channels + c, and each
    // channel carries the same value. The phase restarts at zero with each block. A 1/30 s block
    // holds 14.67 waves, so neighbouring blocks don't join smoothly, which doesn't matter to a
    // level measurement.
    if (tone)
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                s[size_t(i) * size_t(channels) + size_t(c)] = 0.5f * float(std::sin(2 * M_PI * 440 * i / 48000.0));
    // The start time is kept in nanoseconds, finer than the 1/600 s steps used for the video
    // times.
    return SampleBuffer::fromFloats(s, channels, 48000, MediaTime::fromSeconds(hostTime, 1000000000));
}

// Asks the writer on its own writing queue and waits for the answer, so the state isn't read while
// that queue is changing it. The extra `template` keyword is needed because the queue's type
// depends on W.
template <typename W>
bool queueReady(const std::shared_ptr<W>& w)
{
    return w->writingQueue().template syncResult<bool>([&] { return w->isReadyForMoreMediaData(); });
}

// Adds a PulseAudio source that plays a 440 Hz tone and can be opened by name like a microphone.
// pactl prints the index of the loaded module; it is returned trimmed, as the handle unloadModule
// needs. The status starts at -1, so a run that never sets it counts as a failure and gives
// nullopt.
std::optional<QString> loadSineSource(const QString& name)
{
    int status = -1;
    const QString module = QString::fromUtf8(runProgram(QStringLiteral("pactl"),
                                                        {QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                                         QStringLiteral("source_name=") + name,
                                                         QStringLiteral("rate=48000"), QStringLiteral("frequency=440")},
                                                        &status))
                               .trimmed();
    if (status != 0)
        return std::nullopt;
    return module;
}

// Takes the source away from the sound server along with its module, which is how the tests below
// make a microphone vanish in mid-capture.
void unloadModule(const QString& module)
{
    runProgram(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
}

}  // namespace

// Pushes two seconds of picture and sound through the writers by hand, 60 ticks at 30 per second,
// with the tone only in ticks 30 to 35. The finished files are then measured in windows inside and
// outside that stretch.
TEST(MicRouting, ProcessedAndRawBlocksLandAtTheirTimesInTheMixAndTheFeeds)
{
    const QString dir = freshDir(QStringLiteral("routing"));
    constexpr int W = 320, H = 180;
    // The session starts far from zero, while the windows measured below count from the start of
    // the file. A writer that forgot to subtract the start time would put the tone nowhere near
    // them.
    constexpr double T0 = 1000.0;
    RecordingCapture capture;
    auto output = std::make_shared<StreamOutput>(W, H, VideoBitRate{2'000'000, 4'000'000}, 30, false, true, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    output->audioMix().setNormalizeAudioToStereo48k(true);
    auto camera = std::make_shared<CameraFeedWriter>(dir + QStringLiteral("/rec.camera.mp4"), 5'000'000, false, true);
    auto micFeed = std::make_shared<AudioFeedWriter>(dir + QStringLiteral("/rec.mic.m4a"), 1, 256'000);
    // Microphone audio gets to these writers only through the capture's pipeline; the pictures are
    // handed to them directly in the loop.
    capture.setStreamOutput(output);
    capture.setFeedWriters({.camera = camera, .mic = micFeed});

    // The feeds start with the composite's session, as the session-start callback starts them.
    camera->writingQueue().sync([&] { camera->startSession(MediaTime::fromSeconds(T0, 600)); });
    micFeed->writingQueue().sync([&] { micFeed->startSession(MediaTime::fromSeconds(T0, 600)); });
    const int ticks = 60;
    for (int i = 0; i < ticks; ++i) {
        const double t = T0 + i / 30.0;
        // The loop has no clock of its own and runs as fast as the writers accept data, so this
        // wait paces it. An output without a session start time counts as ready, which lets the
        // first tick through.
        ASSERT_TRUE(waitUntil([&] { return (!output->getSessionStartTime() || output->isVideoInputReadyForTesting())
                                           && queueReady(camera) && queueReady(micFeed); },
                              20s));
        PixelBufferRef frame = PixelBuffer::create(PixelFormat::BGRA, W, H);
        frame->fill(0xFF202020);
        // The call returns only when the tick has been handled on the writing queue. On the first
        // pass this is what makes the early-stamped block below arrive after the first frame.
        output->writingQueue().sync([&] { output->processFrameClockTick(MediaTime::fromSeconds(t, 600), frame, std::nullopt); });
        camera->writingQueue().sync([&] { camera->appendVideoFrame(nullptr, MediaTime::fromSeconds(t, 600)); });
        if (i == 0)
            // Stamped before the first frame but arriving after it: mixed from position 0.
            capture.pipeline().routeProcessedMicSample(block(T0 - 0.3, 0.1, true, 2));
        const bool tone = i >= 30 && i < 36;  // 1.0 s to 1.2 s
        // The same moment goes out twice, as a stereo processed block and as a mono raw one.
        // Silence is sent as real blocks too, so the quiet windows test routed audio and not just
        // gaps.
        capture.pipeline().routeProcessedMicSample(block(t, 1.0 / 30, tone, 2));
        capture.pipeline().routeRawMicSample(block(t, 1.0 / 30, tone, 1));
    }
    // The writers are finished before the first file is probed.
    ASSERT_TRUE(output->finishWriting());
    camera->finish();
    ASSERT_TRUE(micFeed->finish());

    const QString composite = output->outputURL();
    // A 0.5 sine has a level of about 0.35, so 0.1 tells tone from silence with room for encoding
    // losses. The early block ran from 0.3 s to 0.2 s before the session. Moved to position 0 it
    // fills the first 0.1 s, and the window from 0.01 s to 0.08 s lies inside it.
    EXPECT_GT(audioRms(composite, 0.01, 0.07), 0.1) << "the early-stamped block at position 0";
    EXPECT_LT(audioRms(composite, 0.3, 0.15), 0.01);
    EXPECT_LT(audioRms(composite, 0.5, 0.15), 0.01);
    // The window runs from 1.03 s to 1.17 s, 0.03 s inside either end of the tone, so slight
    // blurring at the edges by the encoder doesn't count. The quiet windows keep an even larger
    // distance.
    EXPECT_GT(audioRms(composite, 1.03, 0.14), 0.1);
    EXPECT_LT(audioRms(composite, 1.35, 0.3), 0.01);

    const QString cameraFeed = dir + QStringLiteral("/rec.camera.mp4");
    EXPECT_EQ(streamCount(ffprobeStreams(cameraFeed), "audio"), 1);
    EXPECT_GT(audioRms(cameraFeed, 1.03, 0.14), 0.1);
    EXPECT_LT(audioRms(cameraFeed, 0.4, 0.4), 0.01);

    const QString mic = dir + QStringLiteral("/rec.mic.m4a");
    EXPECT_GT(audioRms(mic, 1.03, 0.14), 0.1);
    EXPECT_LT(audioRms(mic, 0.3, 0.5), 0.01);
    EXPECT_LT(audioRms(mic, 1.35, 0.3), 0.01);
}

// Rebuilds twice, once by a direct call while the chosen source still exists and once because its
// session ends. Both must end on the default input, with audio flowing and no message sent.
TEST(MicRebuild, RebuildsOnTheDefaultInputWithoutTellingTheUser)
{
    const std::optional<QString> module = loadSineSource(QStringLiteral("rebuild_mic"));
    ASSERT_TRUE(module);
    const std::optional<QString> defaultInput = MicrophoneCapture::defaultInputDeviceUID();
    ASSERT_TRUE(defaultInput);
    // If the sine source were the default input itself, a rebuild on the default couldn't be told
    // from reopening the chosen microphone.
    ASSERT_NE(*defaultInput, QStringLiteral("rebuild_mic"));

    auto writer = std::make_shared<MicAudioWriter>();
    // Raised in the writer's callback while the test resets and reads it, hence atomic.
    std::atomic<int64_t> rawFrames{0};
    writer->onRawSample = [&](const SampleBuffer& b) { rawFrames += b.frameCount(); };
    writer->setSessionStartTime(MediaTime::hostNow());
    RecordingMicrophone microphone({QStringLiteral("rebuild_mic"), false}, writer);
    // Interruptions rebuild later on the main thread, as the recording wires them. (A running
    // capture's handlers are not touched: its queue thread reads them.)
    int rebuilds = 0;
    // Declared after the microphone and so destroyed before it. A rebuild still waiting in the
    // event loop is dropped with this object and can't touch a microphone that is gone.
    QObject context;
    microphone.onSessionInterrupted = [&] {
        QTimer::singleShot(0, &context, [&] {
            ++rebuilds;
            microphone.rebuild(QStringLiteral("session interrupted"));
        });
    };
    std::vector<QString> announced;
    // Observes from before the first start to the end of the test, so the final check covers both
    // rebuilds.
    MessageObservation user(MessageCenter::defaultCenter().observe<MicDeviceChanged>(
        [&](const MicDeviceChanged& m) { announced.push_back(m.deviceName); }));
    // Setting the count back first means that only audio arriving from now on counts, not what
    // flowed before a rebuild. 4800 frames are 0.1 s at 48 kHz.
    auto flowing = [&] {
        rawFrames = 0;
        return waitUntil([&] { return rawFrames.load() >= 4800; });
    };

    ASSERT_TRUE(microphone.start());
    ASSERT_TRUE(microphone.capture());
    EXPECT_EQ(microphone.capture()->activeDeviceUID(), QStringLiteral("rebuild_mic")) << "the start opens the chosen one";
    EXPECT_TRUE(flowing()) << "the capture feeds the microphone writer";

    {
        SCOPED_TRACE("a device change while the chosen microphone is still there");
        // Read before the rebuild, because the rebuild replaces the capture that holds it. The old
        // capture may still deliver a block in between, so the check below asks for this time or
        // later, not for an equal one.
        const std::optional<MediaTime> endBefore = microphone.capture()->lastDeliveredEndPTS();
        ASSERT_TRUE(endBefore);
        microphone.rebuild(QStringLiteral("device changed to Some Other Microphone"));
        ASSERT_TRUE(microphone.capture());
        EXPECT_EQ(microphone.capture()->activeDeviceUID(), defaultInput);
        ASSERT_TRUE(microphone.capture()->lastDeliveredEndPTS());
        EXPECT_GE(*microphone.capture()->lastDeliveredEndPTS(), *endBefore) << "the new capture continues the old timeline";
        EXPECT_TRUE(flowing());
    }
    {
        SCOPED_TRACE("an interrupted session is rebuilt on the default input too");
        // Both microphones feed the same writer. If the first kept running, its blocks would
        // satisfy flowing() even with the second one dead.
        microphone.stop();
        RecordingMicrophone chosen({QStringLiteral("rebuild_mic"), false}, writer);
        QObject scope;  // a rebuild still queued goes with it, before the microphone does
        chosen.onSessionInterrupted = [&] {
            QTimer::singleShot(0, &scope, [&] {
                ++rebuilds;
                chosen.rebuild(QStringLiteral("session interrupted"));
            });
        };
        ASSERT_TRUE(chosen.start());
        unloadModule(*module);
        // The zero timer fires only from the event loop, so the rebuild has to be waited for. The
        // counter rises in the same callback that rebuilds, so the rebuild has returned by the
        // time the wait sees it. One interruption or several will do.
        ASSERT_TRUE(waitUntil([&] { return rebuilds >= 1; }));
        ASSERT_TRUE(chosen.capture());
        EXPECT_EQ(chosen.capture()->activeDeviceUID(), defaultInput);
        EXPECT_TRUE(flowing());
        chosen.stop();
    }
    // An absence can't be waited for, so a message still on its way gets 200 ms to arrive before
    // the list is checked.
    processEvents(200ms);
    EXPECT_TRUE(announced.empty()) << "a rebuild that opens a microphone tells the user nothing";
}

// Through the recording's own wiring: the chosen microphone goes away mid-recording (its session
// ends, the device list changes) and the recording goes on on the default input.
TEST(MicRebuild, ARecordingWhoseMicrophoneGoesAwayGoesOnOnTheDefaultInput)
{
    const std::optional<QString> module = loadSineSource(QStringLiteral("recording_mic"));
    ASSERT_TRUE(module);
    const std::optional<QString> defaultInput = MicrophoneCapture::defaultInputDeviceUID();
    ASSERT_TRUE(defaultInput);
    ASSERT_NE(*defaultInput, QStringLiteral("recording_mic"));
    auto& settings = SettingsManager::shared();
    const std::optional<QString> micBefore = settings.selectedMicrophoneID();
    const bool levelControlBefore = settings.automaticLevelControl();
    quickRecordingSettings(false);
    // Set after the shared quick set-up, so that the helper can't overwrite the microphone choice.
    settings.setIncludeMicrophone(true);
    settings.setSelectedMicrophoneID(QStringLiteral("recording_mic"));
    settings.setAutomaticLevelControl(false);

    RecordingManager manager;
    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    const RecordingMicrophone* microphone = manager.microphoneForTesting();
    ASSERT_TRUE(microphone && microphone->capture());
    EXPECT_EQ(microphone->capture()->activeDeviceUID(), QStringLiteral("recording_mic"));

    unloadModule(*module);
    // The RecordingMicrophone stays the same object through the rebuild, but its capture is
    // replaced. It is therefore asked for again at each poll and may be missing for a moment.
    EXPECT_TRUE(waitUntil([&] {
        return microphone->capture() && microphone->capture()->activeDeviceUID() == defaultInput;
    })) << "rebuilt on the default input";
    EXPECT_FALSE(microphone->isLost());
    EXPECT_TRUE(manager.isRecording());

    QCoro::waitFor(manager.cancelRecording());
    settings.setSelectedMicrophoneID(micBefore);
    settings.setAutomaticLevelControl(levelControlBefore);
    settings.setIncludeMicrophone(false);
}

// A recording without the screen, with the microphone on the default input.
TEST(AudioSettings, MuteSettingsReachTheMixAndTheSilenceWatch)
{
    auto& settings = SettingsManager::shared();
    const bool systemMutedBefore = settings.systemAudioMuted();
    const bool micMutedBefore = settings.microphoneMuted();
    const bool levelControlBefore = settings.automaticLevelControl();
    const std::optional<QString> micBefore = settings.selectedMicrophoneID();
    // The tracker is shared by the whole process, so a watch left running would carry over into
    // later checks. That is why the test stops it by hand further down.
    auto& tracker = MicrophoneLevelTracker::shared();
    quickRecordingSettings(false);
    settings.setIncludeMicrophone(true);
    settings.setSelectedMicrophoneID(std::nullopt);
    settings.setAutomaticLevelControl(false);
    settings.setMicrophoneMuted(false);
    settings.setSystemAudioMuted(false);

    RecordingManager manager;
    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    StreamOutput* output = manager.currentStreamOutput();
    ASSERT_TRUE(output);

    {
        SCOPED_TRACE("unmuted while recording: the silence watch runs");
        EXPECT_TRUE(tracker.isSilenceMonitoringEnabled());
        EXPECT_FALSE(output->audioMix().isSystemAudioMuted());
    }
    {
        SCOPED_TRACE("muting stops the watch and mutes the mix, after the setter returned");
        settings.setMicrophoneMuted(true);
        settings.setSystemAudioMuted(true);
        // The event loop has not run since the two setters, so a change that is delivered later
        // can't have arrived yet.
        EXPECT_FALSE(output->audioMix().isSystemAudioMuted()) << "applied after the change, not inside the setter";
        ASSERT_TRUE(waitUntil([&] { return output->audioMix().isSystemAudioMuted(); }));
        // Checked without a wait of its own: the microphone was muted before the system audio, so
        // once the later change has arrived the earlier one is expected to have arrived too. The
        // order of the two setters matters here.
        EXPECT_FALSE(tracker.isSilenceMonitoringEnabled());
    }
    {
        SCOPED_TRACE("unmuting while paused does not start the watch");
        manager.pauseRecording();
        ASSERT_TRUE(manager.isPaused());
        settings.setMicrophoneMuted(false);
        settings.setSystemAudioMuted(false);
        // The system audio change serves as the signal that the settings were delivered. Without
        // it, a watch that is still off could just mean that nothing had arrived yet.
        ASSERT_TRUE(waitUntil([&] { return !output->audioMix().isSystemAudioMuted(); }));
        EXPECT_FALSE(tracker.isSilenceMonitoringEnabled());
        manager.resumeRecording();
    }
    QCoro::waitFor(manager.stopRecording());
    ASSERT_FALSE(manager.isRecording());
    {
        SCOPED_TRACE("not recording: the following has ended");
        // Puts the watch into a known off state first. The mute and unmute that follow would
        // switch it on again if the ended recording still followed the settings.
        tracker.stopSilenceMonitoring();
        settings.setMicrophoneMuted(true);
        settings.setMicrophoneMuted(false);
        processEvents(50ms);
        EXPECT_FALSE(tracker.isSilenceMonitoringEnabled());
    }
    {
        SCOPED_TRACE("microphone not in the recording: unmuting does not start the watch");
        settings.setIncludeMicrophone(false);
        RecordingManager second;
        QCoro::waitFor(second.startRecording());
        ASSERT_TRUE(second.isRecording());
        EXPECT_FALSE(tracker.isSilenceMonitoringEnabled());
        StreamOutput* secondOutput = second.currentStreamOutput();
        // Muted first so that the unmute below is a real change and not a repeat of the current
        // value.
        settings.setMicrophoneMuted(true);
        settings.setSystemAudioMuted(true);
        ASSERT_TRUE(waitUntil([&] { return secondOutput->audioMix().isSystemAudioMuted(); }));
        settings.setMicrophoneMuted(false);
        settings.setSystemAudioMuted(false);
        ASSERT_TRUE(waitUntil([&] { return !secondOutput->audioMix().isSystemAudioMuted(); }));
        EXPECT_FALSE(tracker.isSilenceMonitoringEnabled());
        QCoro::waitFor(second.cancelRecording());
    }

    tracker.stopSilenceMonitoring();
    settings.setMicrophoneMuted(micMutedBefore);
    settings.setSystemAudioMuted(systemMutedBefore);
    settings.setAutomaticLevelControl(levelControlBefore);
    settings.setSelectedMicrophoneID(micBefore);
}

// A recording with automatic level control on a microphone that clips: the control lowers the
// source's input volume, and the volume stays where it left it once the recording is cancelled
// (nothing is written back), as at a stop.
TEST(LevelControl, TheInputVolumeItLoweredStaysWhenTheRecordingEnds)
{
    const QString name = QStringLiteral("agc_mic");
    const std::optional<QString> module = loadSineSource(name);
    ASSERT_TRUE(module);
    auto& settings = SettingsManager::shared();
    const bool levelControlBefore = settings.automaticLevelControl();
    const std::optional<QString> micBefore = settings.selectedMicrophoneID();
    quickRecordingSettings(false);
    settings.setIncludeMicrophone(true);
    settings.setSelectedMicrophoneID(name);
    settings.setAutomaticLevelControl(true);
    PulseContext& pulse = PulseContext::shared();

    // Both ways of ending a recording are tried. The volume is raised again in each round, because
    // the round before leaves it lowered.
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "stopped");
        // The sine source's amplitude is 1/2: at 300 % every wave clips.
        runProgram(QStringLiteral("pactl"), {QStringLiteral("set-source-volume"), name, QStringLiteral("300%")});
        RecordingManager manager;
        QCoro::waitFor(manager.startRecording());
        ASSERT_TRUE(manager.isRecording());
        // A failed reading gives -1, which no volume can undercut, so the wait below would time
        // out instead of passing.
        const float before = pulse.sourceVolume(name).value_or(-1);
        ASSERT_TRUE(waitUntil([&] { return pulse.sourceVolume(name).value_or(1) < before - 0.05f; }, 15s))
            << "the clipping microphone was not turned down";
        if (cancel)
            QCoro::waitFor(manager.cancelRecording());
        else
            QCoro::waitFor(manager.stopRecording());
        ASSERT_FALSE(manager.isRecording());
        const float lowered = pulse.sourceVolume(name).value_or(-1);
        // Half a second for a write-back that comes late. The first check below catches a volume
        // restored while the recording ended, the second one a change after that.
        processEvents(500ms);
        EXPECT_LT(lowered, before - 0.05f) << "the end of the recording put the input volume back";
        EXPECT_NEAR(pulse.sourceVolume(name).value_or(-1), lowered, 0.001);
    }

    settings.setAutomaticLevelControl(levelControlBefore);
    settings.setSelectedMicrophoneID(micBefore);
    unloadModule(*module);
}
