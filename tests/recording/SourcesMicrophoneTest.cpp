// The microphone of a recording as the controller runs it: processed and raw blocks routed into
// the composite mix and the feeds (checked on the written files), the capture rebuilt on a device
// change or interruption against real PulseAudio sources, and the mute settings followed.

#include "MediaProbe.h"
#include "RecordingManagerTestAccess.h"
#include "TestSupport.h"

#include "audio/AudioFeedWriter.h"
#include "audio/CameraFeedWriter.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicrophoneCapture.h"
#include "audio/MicrophoneLevelTracker.h"
#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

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
    const int frames = int(std::lround(seconds * 48000));
    std::vector<float> s(size_t(frames) * size_t(channels), 0.0f);
    if (tone)
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                s[size_t(i) * size_t(channels) + size_t(c)] = 0.5f * float(std::sin(2 * M_PI * 440 * i / 48000.0));
    return SampleBuffer::fromFloats(s, channels, 48000, MediaTime::fromSeconds(hostTime, 1000000000));
}

template <typename W>
bool queueReady(const std::shared_ptr<W>& w)
{
    return w->writingQueue().template syncResult<bool>([&] { return w->isReadyForMoreMediaData(); });
}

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

}  // namespace

TEST(MicRouting, ProcessedAndRawBlocksLandAtTheirTimesInTheMixAndTheFeeds)
{
    const QString dir = freshDir(QStringLiteral("routing"));
    constexpr int W = 320, H = 180;
    constexpr double T0 = 1000.0;
    RecordingManager manager;
    RecordingManagerTestAccess access(manager);
    auto output = std::make_shared<StreamOutput>(W, H, VideoBitRate{2'000'000, 4'000'000}, 30, false, true, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    output->setNormalizeAudioToStereo48k(true);
    auto camera = std::make_shared<CameraFeedWriter>(dir + QStringLiteral("/rec.camera.mp4"), 5'000'000, false, true);
    auto micFeed = std::make_shared<AudioFeedWriter>(dir + QStringLiteral("/rec.mic.m4a"), 1, 256'000);
    access.owner().setStreamOutput(output);
    access.setFeed<&RecordingCapture::FeedWriters::camera>(camera);
    access.setFeed<&RecordingCapture::FeedWriters::mic>(micFeed);

    // The feeds start with the composite's session, as the session-start callback starts them.
    camera->writingQueue().sync([&] { camera->startSession(MediaTime::fromSeconds(T0, 600)); });
    micFeed->writingQueue().sync([&] { micFeed->startSession(MediaTime::fromSeconds(T0, 600)); });
    const int ticks = 60;
    for (int i = 0; i < ticks; ++i) {
        const double t = T0 + i / 30.0;
        ASSERT_TRUE(waitUntil([&] { return (!output->getSessionStartTime() || output->isVideoInputReady())
                                           && queueReady(camera) && queueReady(micFeed); },
                              20s));
        PixelBufferRef frame = PixelBuffer::create(PixelFormat::BGRA, W, H);
        frame->fill(0xFF202020);
        output->writingQueue().sync([&] { output->processFrameClockTick(MediaTime::fromSeconds(t, 600), frame, std::nullopt); });
        camera->writingQueue().sync([&] { camera->appendVideoFrame(nullptr, MediaTime::fromSeconds(t, 600)); });
        if (i == 0)
            // Stamped before the first frame but arriving after it: mixed from position 0.
            access.routeProcessedMicSample(block(T0 - 0.3, 0.1, true, 2));
        const bool tone = i >= 30 && i < 36;  // 1.0 s to 1.2 s
        access.routeProcessedMicSample(block(t, 1.0 / 30, tone, 2));
        access.routeRawMicSample(block(t, 1.0 / 30, tone, 1));
    }
    ASSERT_TRUE(output->finishWriting());
    camera->finish();
    ASSERT_TRUE(micFeed->finish());

    const QString composite = output->outputURL();
    EXPECT_GT(audioRms(composite, 0.01, 0.07), 0.1) << "the early-stamped block at position 0";
    EXPECT_LT(audioRms(composite, 0.3, 0.15), 0.01);
    EXPECT_LT(audioRms(composite, 0.5, 0.15), 0.01);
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

TEST(MicRebuild, ReopensTheChosenMicrophoneAndTellsTheUserWhenItFallsBack)
{
    const std::optional<QString> module = loadSineSource(QStringLiteral("rebuild_mic"));
    ASSERT_TRUE(module);
    const std::optional<QString> defaultInput = MicrophoneCapture::defaultInputDeviceUID();
    ASSERT_TRUE(defaultInput);
    ASSERT_NE(*defaultInput, QStringLiteral("rebuild_mic"));

    RecordingManager manager;
    RecordingManagerTestAccess access(manager);
    auto snap = access.snapshot();
    snap.includeMicrophone() = true;
    snap.microphoneDeviceID() = QStringLiteral("rebuild_mic");
    snap.automaticLevelControl() = false;
    auto writer = std::make_shared<MicAudioWriter>();
    std::atomic<int64_t> rawFrames{0};
    writer->onRawSample = [&](const SampleBuffer& b) { rawFrames += b.frameCount(); };
    writer->setSessionStartTime(MediaTime::hostNow());
    access.micAudioWriter() = writer;
    access.setIsRecording(true);
    auto& capture = access.microphoneCapture();
    // Marks a capture object: a rebuilt one comes without it.
    auto mark = [&] { capture->onTranscriptionSampleBuffer = [](const SampleBuffer&) {}; };
    auto rebuilt = [&] { return capture && !capture->onTranscriptionSampleBuffer; };
    // The user's view of device changes (it marks the capture in use when told), then the
    // session's own observer, as the start registers it.
    std::vector<QString> announced;
    MessageObservation user(MessageCenter::defaultCenter().observe<MicDeviceChanged>([&](const MicDeviceChanged& m) {
        announced.push_back(m.deviceName);
        if (capture)
            mark();
    }));
    access.micDeviceChangedToken() = MessageObservation(MessageCenter::defaultCenter().observe<MicDeviceChanged>(
        [&](const MicDeviceChanged& m) { access.handleMicDeviceChanged(m); }));
    auto flowing = [&] {
        rawFrames = 0;
        return waitUntil([&] { return rawFrames.load() >= 4800; });
    };

    capture = access.startMicrophoneCapture();
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->activeDeviceUID(), QStringLiteral("rebuild_mic"));
    EXPECT_TRUE(flowing()) << "the capture feeds the microphone writer";

    {
        SCOPED_TRACE("the default input moved; the chosen microphone is still there");
        mark();
        const std::optional<MediaTime> endBefore = capture->lastDeliveredEndPTS();
        ASSERT_TRUE(endBefore);
        access.handleMicDeviceChanged(MicDeviceChanged{QStringLiteral("Some Other Microphone")});
        ASSERT_TRUE(rebuilt());
        EXPECT_EQ(capture->activeDeviceUID(), QStringLiteral("rebuild_mic"));
        ASSERT_TRUE(capture->lastDeliveredEndPTS());
        EXPECT_GE(*capture->lastDeliveredEndPTS(), *endBefore) << "the new capture continues the old timeline";
        EXPECT_TRUE(announced.empty());
        EXPECT_TRUE(flowing());
    }
    {
        SCOPED_TRACE("the chosen microphone went away: interrupted, rebuilt on the default input");
        runProgram(QStringLiteral("pactl"), {QStringLiteral("unload-module"), *module});
        ASSERT_TRUE(waitUntil([&] { return !announced.empty(); }));
        EXPECT_EQ(capture->activeDeviceUID(), defaultInput);
        EXPECT_EQ(announced[0], capture->activeDeviceName().value_or(QString()));
        // Its own announcement does not make the session rebuild again.
        processEvents(200ms);
        EXPECT_FALSE(rebuilt());
        EXPECT_EQ(announced.size(), 1u);
        EXPECT_TRUE(flowing());
    }
    {
        SCOPED_TRACE("ignored while stopping or without the microphone");
        access.setIsRecordingStopping(true);
        access.handleMicDeviceChanged(MicDeviceChanged{QStringLiteral("Late")});
        EXPECT_FALSE(rebuilt());
        access.setIsRecordingStopping(false);
        snap.includeMicrophone() = false;
        access.rebuildMicrophoneCapture(QStringLiteral("session interrupted"));
        EXPECT_FALSE(rebuilt());
        EXPECT_EQ(announced.size(), 1u);
    }
    access.micDeviceChangedToken().reset();
    capture->stop();
    capture.reset();
    access.setIsRecording(false);
}

TEST(AudioSettings, MuteSettingsReachTheMixTheMicWriterAndTheSilenceWatch)
{
    auto& settings = SettingsManager::shared();
    const bool systemMutedBefore = settings.systemAudioMuted();
    const bool micMutedBefore = settings.microphoneMuted();
    auto& tracker = MicrophoneLevelTracker::shared();

    RecordingManager manager;
    RecordingManagerTestAccess access(manager);
    auto output = std::make_shared<StreamOutput>(320, 180, VideoBitRate{2'000'000, 4'000'000}, 30, true, true,
                                                 QDir(freshDir(QStringLiteral("mute"))).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    auto writer = std::make_shared<MicAudioWriter>();
    access.micAudioWriter() = writer;
    auto writerMuted = [&] { return writer->processingQueue().syncResult<bool>([&] { return writer->isMuted(); }); };

    struct Case {
        const char* name;
        bool recording, paused, includeMic, micMuted, systemMuted, watchBefore;
        bool watchAfter;
    };
    const std::vector<Case> cases = {
        {"unmuted while recording starts the watch", true, false, true, false, true, false, true},
        {"muting stops it", true, false, true, true, false, true, false},
        {"unmuting while paused does not start it", true, true, true, false, false, false, false},
        {"not recording", false, false, true, false, false, false, false},
        {"microphone not in the recording", true, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        access.setIsRecording(c.recording);
        access.setIsPaused(c.paused);
        access.snapshot().includeMicrophone() = c.includeMic;
        settings.setMicrophoneMuted(c.micMuted);
        settings.setSystemAudioMuted(c.systemMuted);
        if (c.watchBefore)
            tracker.startSilenceMonitoring();
        else
            tracker.stopSilenceMonitoring();
        access.startAudioSettingsObservation(output);
        EXPECT_EQ(output->isSystemAudioMuted(), c.systemMuted);
        EXPECT_EQ(writerMuted(), c.micMuted);
        EXPECT_EQ(tracker.isSilenceMonitoringEnabled(), c.watchAfter);
        for (auto& connection : access.audioSettingsTask())
            QObject::disconnect(connection);
        access.audioSettingsTask().clear();
    }

    // Followed during the recording, after the setter returned, until the observation ends.
    access.setIsRecording(true);
    access.setIsPaused(false);
    access.snapshot().includeMicrophone() = true;
    settings.setMicrophoneMuted(false);
    settings.setSystemAudioMuted(false);
    access.startAudioSettingsObservation(output);
    settings.setMicrophoneMuted(true);
    settings.setSystemAudioMuted(true);
    EXPECT_FALSE(writerMuted()) << "applied after the change, not inside the setter";
    EXPECT_TRUE(waitUntil([&] { return writerMuted(); }));
    EXPECT_TRUE(output->isSystemAudioMuted());
    EXPECT_FALSE(tracker.isSilenceMonitoringEnabled());

    for (auto& connection : access.audioSettingsTask())
        QObject::disconnect(connection);
    access.audioSettingsTask().clear();
    settings.setMicrophoneMuted(false);
    processEvents(50ms);
    EXPECT_TRUE(writerMuted()) << "the ended observation no longer applies";

    // A released stream output ends the following at the next change.
    access.startAudioSettingsObservation(output);
    EXPECT_TRUE(waitUntil([&] { return !writerMuted(); }));
    output->cancelWriting();
    access.owner().setStreamOutput(nullptr);
    output.reset();
    settings.setMicrophoneMuted(true);
    processEvents(50ms);
    EXPECT_FALSE(writerMuted());

    for (auto& connection : access.audioSettingsTask())
        QObject::disconnect(connection);
    tracker.stopSilenceMonitoring();
    settings.setMicrophoneMuted(micMutedBefore);
    settings.setSystemAudioMuted(systemMutedBefore);
}
