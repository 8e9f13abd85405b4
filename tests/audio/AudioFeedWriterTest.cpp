// Audio feed files: the gap rule, system audio placed by frame, the microphone feed placed by
// time, and the full microphone path from a sine source into "mic.m4a".

#include "MediaProbe.h"
#include "audio/AudioFeedWriter.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicrophoneCapture.h"
#include "telemetry/ProductionLog.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace orvel;
using Fill = AudioFeedWriter::AudioSidecarFill;
using Action = Fill::FillAction;

namespace {

QString feedPath(const QString& name)
{
    QDir().mkpath(test::scratchDir() + QStringLiteral("/feeds"));
    return test::scratchDir() + QStringLiteral("/feeds/") + name;
}

std::vector<float> toneFrames(int64_t frames, int channels, int64_t phaseFrame = 0, float amp = 0.5f)
{
    std::vector<float> v(size_t(frames * channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i * channels + c)] = amp * float(std::sin(2 * M_PI * 1000.0 * double(i + phaseFrame) / 48000.0));
    return v;
}

int64_t firstLoud(const std::vector<float>& v, int channels, float threshold = 0.1f)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (std::fabs(v[i]) > threshold)
            return int64_t(i) / channels;
    return -1;
}

// Appends in a burst would outrun the encoder queue; real sources arrive at their own pace.
void waitReady(AudioFeedWriter& w)
{
    test::waitUntil([&] { return w.writingQueue().syncResult<bool>([&] { return w.isReadyForMoreMediaData(); }); });
}

} // namespace

TEST(AudioSidecarFill, Plan)
{
    const struct {
        std::optional<int64_t> expected;
        int64_t start;
        std::vector<Action> actions;
    } cases[] = {
        {std::nullopt, 0, {}},
        {std::nullopt, 4800, {Action::fill(0, 4800)}},
        {1000, 1000, {}},
        {1000, 1240, {}},
        {1000, 1241, {Action::fill(1000, 241)}},
        {1000, 900, {Action::trimLeading(100)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fill::plan(c.expected, c.start), c.actions) << c.start;
}

TEST(AudioFeedWriter, SystemAudioStartsWithTheSilenceItsOffsetAsksFor)
{
    const QString path = feedPath(QStringLiteral("rec.system.m4a"));
    {
        AudioFeedWriter w(path, 2, 128000);
        w.writingQueue().sync([&] { w.startSession(MediaTime::zero()); });
        int64_t frame = 4800;
        for (int i = 0; i < 100; ++i, frame += 1024) {
            waitReady(w);
            w.appendSystemAudio(toneFrames(1024, 2, frame), frame);
        }
        // A block that overlaps by 100 frames is trimmed; one entirely inside vanishes.
        w.appendSystemAudio(toneFrames(1024, 2, frame - 100), frame - 100);
        frame += 924;
        w.appendSystemAudio(toneFrames(100, 2, 0), 4800);
        ASSERT_TRUE(w.finish());
        EXPECT_FALSE(w.finish());
    }
    const auto p = test::ffprobeStreams(path);
    const auto a = test::streamOfType(p, "audio");
    ASSERT_TRUE(a.is_object()) << "no audio stream";
    EXPECT_EQ(a.value("codec_name", ""), "aac");
    EXPECT_EQ(a.value("channels", 0), 2);
    EXPECT_EQ(a.value("sample_rate", ""), "48000");
    const auto pcm = test::decodeAudio(path, 2);
    const int64_t onset = firstLoud(pcm, 2);
    EXPECT_NEAR(double(onset), 4800.0, 48.0);  // the tone starts 100 ms in, after silence
    EXPECT_NEAR(double(pcm.size() / 2), double(4800 + 100 * 1024 + 924), 2048.0);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".partial")));
}

TEST(AudioFeedWriter, MicrophoneBlocksArePlacedByTime)
{
    const QString path = feedPath(QStringLiteral("rec.gap.m4a"));
    const MediaTime start(500 * 48000, 48000);
    {
        AudioFeedWriter w(path, 1, 256000);
        w.writingQueue().sync([&] { w.startSession(start); });
        auto block = [&](int64_t frame) {
            auto v = toneFrames(960, 1, frame);
            return SampleBuffer::fromFloats(v, 1, 48000, start + MediaTime(frame, 48000));
        };
        auto append = [&](int64_t f) {
            waitReady(w);
            w.writingQueue().sync([&] { w.appendSampleBuffer(block(f)); });
        };
        for (int64_t f = 0; f < 48000; f += 960)
            append(f);
        // Half a second of blocks never arrives (dropped upstream), then the stream goes on.
        for (int64_t f = 72000; f < 96000; f += 960)
            append(f);
        ASSERT_TRUE(w.finish());
    }
    const auto pcm = test::decodeAudio(path, 1);
    ASSERT_GE(pcm.size(), size_t(90000));
    // The hole is silent and the audio after it sits at its own time.
    float holePeak = 0;
    for (size_t i = 50000; i < 70000; ++i)
        holePeak = std::max(holePeak, std::fabs(pcm[i]));
    EXPECT_LT(holePeak, 0.05f);
    EXPECT_NEAR(double(firstLoud(std::vector<float>(pcm.begin() + 60000, pcm.end()), 1) + 60000), 72000.0, 48.0);
}

TEST(AudioFeedWriter, WhatItWasGivenIsOnTheDiskWithinHalfASecond)
{
    // A kill at any moment keeps the sound up to the last fragment on the disk: the file is cut
    // every half second of sound, so what arrives (itself a little late) is never a second or
    // more from the disk.
    const QString path = feedPath(QStringLiteral("rec.cuts.m4a"));
    const QString partial = path + QStringLiteral(".partial");
    AudioFeedWriter w(path, 2, 128000);
    w.writingQueue().sync([&] { w.startSession(MediaTime::zero()); });
    int64_t given = 0;
    for (const double upTo : {1.2, 2.2, 3.7}) {
        SCOPED_TRACE(upTo);
        for (; given < int64_t(upTo * 48000); given += 960) {
            waitReady(w);
            w.appendSystemAudio(toneFrames(960, 2, given), given);
        }
        const double seconds = double(given) / 48000;
        // The last packets wait in the encoder a block or two.
        EXPECT_TRUE(test::waitUntil([&] { return test::mediaEnd(partial, QStringLiteral("a:0")) >= seconds - 0.55; },
                                    std::chrono::seconds(20)))
            << "given " << seconds << " s, on the disk " << test::mediaEnd(partial, QStringLiteral("a:0")) << " s";
    }
    ASSERT_TRUE(w.finish());
}

TEST(AudioFeedWriter, SilenceKeepsItUpWithTheRecordingUntilItsSourceSendsAFirstBlock)
{
    // The source's first block sits at its own time: beyond the silence, the gap is filled; over
    // the silence's end, what the silence took is cut from the block's start.
    const struct {
        const char* name;
        int64_t firstBlock;
        int64_t toneFrom;
    } cases[] = {{"after the silence", 72000, 72000}, {"over the silence's end", 43200, 48000}};
    const MediaTime start(500 * 48000, 48000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = feedPath(QStringLiteral("rec.kept.m4a"));
        const QString partial = path + QStringLiteral(".partial");
        {
            AudioFeedWriter w(path, 1, 256000);
            w.writingQueue().sync([&] { w.startSession(start); });
            // A second of ticks without a block: on the disk all the same, and no sound yet.
            for (int64_t tick = 4800; tick <= 48000; tick += 4800)
                w.keepUpWith(MediaTime(tick, 48000));
            EXPECT_TRUE(test::waitUntil([&] { return test::mediaEnd(partial, QStringLiteral("a:0")) >= 0.5; },
                                        std::chrono::seconds(20)))
                << "on the disk " << test::mediaEnd(partial, QStringLiteral("a:0")) << " s";
            EXPECT_FALSE(w.hasSamples());
            for (int64_t f = c.firstBlock; f < 120000; f += 960) {
                waitReady(w);
                w.writingQueue().sync([&] {
                    w.appendSampleBuffer(SampleBuffer::fromFloats(toneFrames(960, 1, f), 1, 48000, start + MediaTime(f, 48000)));
                });
            }
            // Once the source is heard, the ticks no longer add silence beyond its last block.
            w.keepUpWith(MediaTime(10 * 48000, 48000));
            EXPECT_TRUE(w.hasSamples());
            ASSERT_TRUE(w.finish());
        }
        const auto pcm = test::decodeAudio(path, 1);
        EXPECT_NEAR(double(firstLoud(pcm, 1)), double(c.toneFrom), 48.0);
        EXPECT_NEAR(double(pcm.size()), 120000.0, 2048.0);
    }
}

TEST(AudioFeedWriter, BlocksTheFileCouldNotTakeLeaveSilenceInTheirPlace)
{
    // A burst far beyond the encoder queue: the blocks it refuses leave holes that silence fills,
    // so the sound after them stays at its own time and the file at the time line's length.
    const QString path = feedPath(QStringLiteral("rec.refused.m4a"));
    AudioFeedWriter w(path, 2, 128000);
    w.writingQueue().sync([&] { w.startSession(MediaTime::zero()); });
    const std::vector<float> tone = toneFrames(480, 2);
    // A minute of sound in one block goes first: the encoder works on it for a good while, so the
    // burst behind it finds the queue full however fast the encoder runs beside the appends
    // (under a sanitizer the appends slow down and the encoder does not).
    int64_t frame = 60 * 48000;
    const SampleBuffer minute = SampleBuffer::fromFloats(toneFrames(frame, 2), 2, 48000, MediaTime::zero());
    std::vector<SampleBuffer> burst;
    for (; frame < 66 * 48000; frame += 480)
        burst.push_back(SampleBuffer::fromFloats(tone, 2, 48000, MediaTime(frame, 48000)));
    w.writingQueue().sync([&] {
        w.appendSampleBuffer(minute);
        for (const SampleBuffer& b : burst)
            w.appendSampleBuffer(b);
    });
    // Then at the pace of a source: the hole is filled over the next blocks.
    for (const int64_t end = frame + 2 * 48000; frame < end; frame += 480) {
        waitReady(w);
        w.appendSystemAudio(tone, frame);
    }
    // Silence, then one block of sound at a known time: a shift of what came after the refused
    // blocks would move it.
    waitReady(w);
    w.appendSystemAudio(std::vector<float>(size_t(9600 * 2), 0.0f), frame);
    waitReady(w);
    const int64_t last = frame + 9600;
    w.appendSystemAudio(tone, last);
    ASSERT_TRUE(w.finish());
    const auto pcm = test::decodeAudio(path, 2);
    EXPECT_NEAR(double(pcm.size()) / 2, double(last + 480), 2048.0) << "the file spans the time line";
    const int64_t from = last - 4800;  // inside the silence before it
    ASSERT_GT(int64_t(pcm.size()), from * 2);
    const int64_t loud = firstLoud(std::vector<float>(pcm.begin() + from * 2, pcm.end()), 2);
    ASSERT_GE(loud, 0);
    EXPECT_NEAR(double(from + loud), double(last), 48.0) << "the last block is at its own time";
}

TEST(AudioFeedWriter, MicFeedBitRateOnWidebandAudio)
{
    // The native AAC encoder spends what the signal needs up to the asked rate: a pure tone takes
    // far less, so the rate is checked on noise.
    const QString path = feedPath(QStringLiteral("rec.noise.m4a"));
    {
        AudioFeedWriter w(path, 1, 256000);
        w.writingQueue().sync([&] { w.startSession(MediaTime::zero()); });
        uint32_t seed = 1;
        for (int64_t f = 0; f < 3 * 48000; f += 960) {
            std::vector<float> v(960);
            for (float& x : v) {
                seed = seed * 1664525u + 1013904223u;
                x = 0.3f * (float(seed >> 8) / float(1 << 24) * 2.0f - 1.0f);
            }
            waitReady(w);
            w.writingQueue().sync([&] { w.appendSampleBuffer(SampleBuffer::fromFloats(v, 1, 48000, MediaTime(f, 48000))); });
        }
        ASSERT_TRUE(w.finish());
    }
    const auto a = test::streamOfType(test::ffprobeStreams(path), "audio");
    const double bitRate = std::stod(a.value("bit_rate", std::string("0")));
    EXPECT_GT(bitRate, 200000);
    EXPECT_LT(bitRate, 300000);
}

TEST(AudioFeedWriter, FinishWithoutSessionAndCancel)
{
    const QString path = feedPath(QStringLiteral("rec.none.m4a"));
    ProductionLog::shared().flush();
    const QString before = ProductionLog::shared().tail(1 << 20);
    {
        AudioFeedWriter w(path, 1, 256000);
        EXPECT_FALSE(w.finish());
    }
    ProductionLog::shared().flush();
    EXPECT_EQ(ProductionLog::shared().tail(1 << 20), before);

    const QString done = feedPath(QStringLiteral("rec.cancel.m4a"));
    AudioFeedWriter w(done, 2, 128000);
    w.writingQueue().sync([&] { w.startSession(MediaTime::zero()); });
    w.appendSystemAudio(toneFrames(4800, 2), 0);
    ASSERT_TRUE(w.finish());
    ASSERT_TRUE(QFile::exists(done));
    w.cancel();
    EXPECT_FALSE(QFile::exists(done));

    const QString cancelled = feedPath(QStringLiteral("rec.cancelled.m4a"));
    AudioFeedWriter c(cancelled, 2, 128000);
    c.writingQueue().sync([&] { c.startSession(MediaTime::zero()); });
    c.appendSystemAudio(toneFrames(4800, 2), 0);
    c.cancel();
    EXPECT_FALSE(c.finish());
    EXPECT_FALSE(QFile::exists(cancelled));
    EXPECT_FALSE(QFile::exists(cancelled + QStringLiteral(".partial")));
}

TEST(AudioFeedWriter, MicFeedFromASineSource)
{
    int status = -1;
    const QString module = QString::fromUtf8(test::runProgram(
        QStringLiteral("pactl"),
        {QStringLiteral("load-module"), QStringLiteral("module-sine-source"), QStringLiteral("source_name=feed_sine"),
         QStringLiteral("rate=48000"), QStringLiteral("frequency=440")},
        &status)).trimmed();
    ASSERT_EQ(status, 0);

    const QString path = feedPath(QStringLiteral("rec.mic.m4a"));
    // The first captured block's own time: how long the capture took to start is the machine's
    // business, where its audio lands in the feed is the writer's.
    std::optional<MediaTime> firstBlockTime;
    MediaTime sessionStart;
    {
        AudioFeedWriter feed(path, 1, 256000);
        MicAudioWriter writer;
        writer.onRawSample = [&](const SampleBuffer& b) {
            feed.writingQueue().sync([&] { feed.appendSampleBuffer(b); });
        };
        MicrophoneCapture capture;
        std::mutex m;
        int64_t capturedFrames = 0;
        capture.onAudioSample = [&](const SampleBuffer& b) {
            writer.processingQueue().sync([&] { writer.process(b); });
            std::lock_guard l(m);
            if (!firstBlockTime)
                firstBlockTime = b.presentationTime();
            capturedFrames += b.frameCount();
        };
        // The test source produces audio in bursts of up to 2 s, stamped back from their arrival:
        // the session starts before the capture so that a whole burst is not early.
        sessionStart = MediaTime::hostNow();
        writer.setSessionStartTime(sessionStart);
        feed.writingQueue().sync([&] { feed.startSession(sessionStart); });
        ASSERT_FALSE(capture.start(QStringLiteral("feed_sine")));
        ASSERT_TRUE(test::waitUntil([&] {
            std::lock_guard l(m);
            return capturedFrames >= 72000;
        }, std::chrono::seconds(15)));
        capture.stop();
        ASSERT_TRUE(feed.finish());
    }
    test::runProgram(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});

    const auto p = test::ffprobeStreams(path);
    const auto a = test::streamOfType(p, "audio");
    ASSERT_TRUE(a.is_object());
    EXPECT_EQ(a.value("codec_name", ""), "aac");
    EXPECT_EQ(a.value("channels", 0), 1);
    EXPECT_EQ(a.value("sample_rate", ""), "48000");
    // It carries the tone: 880 zero crossings per second once the source's audio begins (after
    // the silence that stands for the capture's start-up latency).
    const auto pcm = test::decodeAudio(path, 1);
    const int64_t onset = firstLoud(pcm, 1);
    ASSERT_GE(onset, 0);
    ASSERT_TRUE(firstBlockTime);
    // The tone begins where its first block was stamped (at the session's start when that block is
    // early), give or take the writer's resynchronising and fade-in.
    const double expected = std::max(0.0, (*firstBlockTime - sessionStart).seconds()) * 48000;
    EXPECT_GE(double(onset), expected - 0.1 * 48000);
    EXPECT_LE(double(onset), expected + 0.5 * 48000);
    ASSERT_GE(int64_t(pcm.size()), onset + 4800 + 48000);
    int crossings = 0;
    for (int64_t i = onset + 4801; i < onset + 4800 + 48000; ++i)
        crossings += (pcm[size_t(i - 1)] < 0) != (pcm[size_t(i)] < 0) ? 1 : 0;
    EXPECT_NEAR(crossings, 880, 4);
}
