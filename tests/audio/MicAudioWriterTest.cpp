// The microphone processing writer: placement on the 48 kHz time line, backfill, mute, pause,
// sample conversion, and what a failed emission leaves behind.

#include "audio/MicAudioWriter.h"
#include "audio/MicLevelController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace orvel;

namespace {

constexpr int32_t kRate = 48000;

SampleBuffer monoBlock(int64_t frames, MediaTime pts, float value = 0.25f)
{
    AudioFormat f;
    f.sampleRate = kRate;
    f.channels = 1;
    f.sampleFormat = SampleFormat::Float32;
    SampleBuffer b(f, frames, pts);
    for (int64_t i = 0; i < frames; ++i)
        b.floats()[i] = (i % 2) ? value : -value;
    return b;
}

struct Emitted {
    int64_t frame;
    int64_t frames;
    int channels;
    bool silent;
    float peak = 0;  // over the first tenth of the block
};

struct WriterFixture : ::testing::Test {
    MediaTime start{1000 * int64_t(kRate), kRate};  // session start at host time 1000 s
    std::unique_ptr<MicAudioWriter> writer;
    std::vector<Emitted> processed, raw;

    void make(std::shared_ptr<MicLevelController> controller = nullptr)
    {
        writer = std::make_unique<MicAudioWriter>(std::move(controller));
        auto record = [this](std::vector<Emitted>& into) {
            return [this, &into](const SampleBuffer& b) {
                bool silent = true;
                float peak = 0;
                const float* v = b.floats();
                const int64_t values = b.frameCount() * b.format().channels;
                for (int64_t i = 0; i < values; ++i) {
                    silent &= v[i] == 0.0f;
                    if (i < values / 10)
                        peak = std::max(peak, std::fabs(v[i]));
                }
                const int64_t frame = (b.presentationTime() - start).convertScale(kRate).value;
                into.push_back({frame, b.frameCount(), b.format().channels, silent, peak});
            };
        };
        writer->onProcessedSample = record(processed);
        writer->onRawSample = record(raw);
    }
    void SetUp() override { make(); }
    MediaTime at(int64_t frame) const { return start + MediaTime(frame, kRate); }
    void process(const SampleBuffer& b)
    {
        writer->processingQueue().sync([&] { writer->process(b); });
    }
    // Whether the emitted blocks tile [0, end) without gap or overlap.
    static bool contiguous(const std::vector<Emitted>& v, int64_t end)
    {
        int64_t next = 0;
        for (const auto& e : v) {
            if (e.frame != next)
                return false;
            next += e.frames;
        }
        return next == end;
    }
};

} // namespace

TEST_F(WriterFixture, EarlyBuffersAreDroppedAndFirstBufferBackfillsFromSessionStart)
{
    process(monoBlock(480, at(-4800)));  // no session yet
    writer->setSessionStartTime(start);
    process(monoBlock(480, at(-480)));  // before the session start
    EXPECT_TRUE(processed.empty());
    EXPECT_TRUE(raw.empty());

    process(monoBlock(480, at(24000)));  // 0.5 s after the start
    for (auto* out : {&processed, &raw}) {
        ASSERT_EQ(out->size(), 25u);  // 23 chunks of 1024, one of 448, then the block
        for (size_t i = 0; i < 24; ++i) {
            EXPECT_TRUE((*out)[i].silent);
            EXPECT_EQ((*out)[i].frames, i < 23 ? 1024 : 448);
        }
        EXPECT_FALSE(out->back().silent);
        EXPECT_EQ(out->back().frame, 24000);
        EXPECT_TRUE(contiguous(*out, 24480));
    }
    EXPECT_EQ(processed.back().channels, 2);
    EXPECT_EQ(raw.back().channels, 1);
}

// A sound server may hand over a source's first seconds at once as it connects, before the
// composite's first frame gives the session its start: those blocks are stamped past the start and
// belong to the recording. Only what lies before the start goes.
TEST_F(WriterFixture, BlocksThatCameBeforeTheStartWasKnownArePlacedByTheirOwnTimes)
{
    process(monoBlock(4800, at(-12000)));  // wholly before the start
    // Over the start: silent up to it, sound after it; the sound half is what stays.
    SampleBuffer across = monoBlock(4800, at(-2400));
    std::fill(across.floats(), across.floats() + 2400, 0.0f);
    process(across);
    process(monoBlock(4800, at(2400)));
    process(monoBlock(4800, at(7200)));
    EXPECT_TRUE(processed.empty()) << "nothing goes out before the start is known";

    writer->setSessionStartTime(start);
    process(monoBlock(4800, at(12000)));  // the first block after the start, behind the held ones
    for (auto* out : {&processed, &raw}) {
        ASSERT_EQ(out->size(), 4u);
        EXPECT_TRUE(contiguous(*out, 16800)) << "from the start's own frame, without a gap";
        EXPECT_EQ((*out)[0].frames, 2400);
        for (const Emitted& e : *out)
            EXPECT_GT(e.peak, 0.2f) << "sound from the first frame, at frame " << e.frame;
    }
}

TEST_F(WriterFixture, JitterIsAbsorbedAndJumpsResynchronize)
{
    writer->setSessionStartTime(start);
    process(monoBlock(480, at(0)));
    process(monoBlock(480, at(480 + 200)));  // 200 late: snapped to 480
    EXPECT_EQ(processed.back().frame, 480);
    process(monoBlock(480, at(960 + 300)));  // 300 late: 300 of silence, then at its own frame
    ASSERT_GE(processed.size(), 4u);
    EXPECT_EQ(processed[processed.size() - 2].frame, 960);
    EXPECT_EQ(processed[processed.size() - 2].frames, 300);
    EXPECT_TRUE(processed[processed.size() - 2].silent);
    EXPECT_EQ(processed.back().frame, 1260);
    process(monoBlock(480, at(1740 - 300)));  // 300 early: written at its own frame
    EXPECT_EQ(processed.back().frame, 1440);
}

TEST_F(WriterFixture, AHoleIsToldWhereSilenceFilledItButNotTheStartJitterOrAPause)
{
    std::vector<std::pair<int64_t, int64_t>> gaps;
    writer->onGap = [&](int64_t frame, int64_t frames) { gaps.emplace_back(frame, frames); };
    writer->setSessionStartTime(start);
    process(monoBlock(480, at(24000)));        // silence before the first block is the start
    process(monoBlock(480, at(24480 + 200)));  // jitter
    process(monoBlock(480, at(24960 + 4800)));
    EXPECT_EQ(gaps, (std::vector<std::pair<int64_t, int64_t>>{{24960, 4800}}));
    // A pause whose length the host clock saw a little differently is no hole.
    writer->processingQueue().sync([&] { writer->setPaused(true); });
    writer->processingQueue().sync([&] { writer->resume(MediaTime(1200, 600)); });
    process(monoBlock(480, at(30240 + 2 * kRate + 2400)));
    EXPECT_EQ(gaps.size(), 1u);
    process(monoBlock(480, at(33120 + 2 * kRate + 9600)));
    EXPECT_EQ(gaps.back(), (std::pair<int64_t, int64_t>{33120, 9600}));
}

TEST_F(WriterFixture, MutedOutputsSilenceAndStillMeters)
{
    writer->microphoneLevelStorage = std::make_shared<MicrophoneLevelStateStorage>();
    writer->setSessionStartTime(start);
    writer->processingQueue().sync([&] { writer->setMuted(true); });
    process(monoBlock(480, at(0), 0.1f));
    ASSERT_EQ(processed.size(), 1u);
    EXPECT_TRUE(processed[0].silent);
    EXPECT_TRUE(raw[0].silent);
    EXPECT_NEAR(writer->microphoneLevelStorage->dBFS(), -20.0f, 0.5f);
}

TEST_F(WriterFixture, PauseDropsAndResumeContinuesTheTimeline)
{
    writer->setSessionStartTime(start);
    process(monoBlock(480, at(0)));
    writer->processingQueue().sync([&] { writer->setPaused(true); });
    process(monoBlock(480, at(480)));
    EXPECT_EQ(processed.size(), 1u);
    // Paused for 2 s: the next block, 2 s later on the host clock, lands right after the last.
    writer->processingQueue().sync([&] { writer->resume(MediaTime(1200, 600)); });
    process(monoBlock(480, at(480 + 2 * kRate)));
    ASSERT_EQ(processed.size(), 2u);
    EXPECT_EQ(processed[1].frame, 480);
}

TEST_F(WriterFixture, FailedBackfillLeavesTheGapToBeFilledLater)
{
    writer->setSessionStartTime(start);
    process(monoBlock(480, at(0)));
    // A 0.1 s hole; the writer can build only a few blocks, so the backfill stops part way.
    writer->setOutputBlockBudgetForTesting(4);  // mono, stereo, mono, stereo: two chunks
    process(monoBlock(480, at(480 + 4800)));
    writer->setOutputBlockBudgetForTesting(-1);
    process(monoBlock(480, at(480 + 4800 + 480)));
    // Everything that went out tiles the time line; the second block's own audio was dropped and
    // the rest of the hole was filled before the third.
    EXPECT_TRUE(contiguous(processed, 480 + 4800 + 960)) ;
    EXPECT_TRUE(contiguous(raw, 480 + 4800 + 960));
}

TEST(MicAudioWriterConversion, ChannelZeroOfEachLayout)
{
    AudioFormat f;
    f.sampleRate = 44100;
    f.channels = 2;
    f.sampleFormat = SampleFormat::Int16;
    f.interleaved = true;
    SampleBuffer s16(f, 2, MediaTime(0, 44100));
    const int16_t v16[] = {32767, -5, -32768, 7};
    std::memcpy(s16.data(), v16, sizeof v16);
    auto c = MicAudioWriter::channelZero(s16);
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ((*c)[0], 1.0f);
    EXPECT_LT((*c)[1], -1.0f);

    f.sampleFormat = SampleFormat::Int24;
    SampleBuffer s24(f, 2, MediaTime(0, 44100));
    const uint8_t v24[] = {0x00, 0x00, 0x40, 1, 1, 1, 0x00, 0x00, 0xC0, 2, 2, 2};  // 0.5, -, -0.5, -
    std::memcpy(s24.data(), v24, sizeof v24);
    c = MicAudioWriter::channelZero(s24);
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ((*c)[0], 0.5f);
    EXPECT_FLOAT_EQ((*c)[1], -0.5f);

    f.sampleFormat = SampleFormat::Float32;
    f.interleaved = false;
    SampleBuffer planar(f, 2, MediaTime(0, 44100));
    const float vf[] = {0.1f, 0.2f, 0.9f, 0.9f};
    std::memcpy(planar.data(), vf, sizeof vf);
    c = MicAudioWriter::channelZero(planar);
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ((*c)[1], 0.2f);

    f.sampleFormat = SampleFormat::Int32;
    EXPECT_FALSE(MicAudioWriter::channelZero(SampleBuffer(f, 2, MediaTime(0, 44100))));
}

TEST_F(WriterFixture, Stereo16BitAt44kHzBecomes48kHzFromTheLeftChannel)
{
    std::vector<float> mono;
    writer->onRawSample = [&](const SampleBuffer& b) { mono.insert(mono.end(), b.floats(), b.floats() + b.frameCount()); };
    writer->setSessionStartTime(start);
    AudioFormat f;
    f.sampleRate = 44100;
    f.channels = 2;
    f.sampleFormat = SampleFormat::Int16;
    f.interleaved = true;
    // One second of a 1 kHz tone on the left, silence on the right, in blocks of 441 frames.
    for (int b = 0; b < 100; ++b) {
        SampleBuffer block(f, 441, start + MediaTime::fromSeconds(b * 0.01, 1000000000));
        auto* s = reinterpret_cast<int16_t*>(block.data());
        for (int i = 0; i < 441; ++i) {
            s[2 * i] = int16_t(16000 * std::sin(2 * M_PI * 1000.0 * double(b * 441 + i) / 44100.0));
            s[2 * i + 1] = 0;
        }
        process(block);
    }
    ASSERT_GT(mono.size(), size_t(46000));
    ASSERT_LT(mono.size(), size_t(48500));
    int crossings = 0;
    float peak = 0;
    for (size_t i = 4801; i < 43200; ++i) {
        crossings += (mono[i - 1] < 0) != (mono[i] < 0) ? 1 : 0;
        peak = std::max(peak, std::fabs(mono[i]));
    }
    EXPECT_NEAR(crossings, 1600, 4);  // 1 kHz at 48 kHz over 0.8 s
    EXPECT_NEAR(peak, 16000.0f / 32767.0f, 0.03f);
}
