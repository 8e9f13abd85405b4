/*
 * Drives the speech engine with a fake recognizer, a hand-moved clock and direct calls in place of
 * posting to the main thread, so each step finishes before the next check. say() and fail() call
 * the result handler the engine gave to a recognition task; restarts the engine delays wait in the
 * clock until advance() reaches them. The tests then read the position in the script, the
 * listening flag and the audio levels. Positions are character offsets into the script after its
 * whitespace has been collapsed.
 */
#include "core/SettingsManager.h"
#include "platform/media/SampleBuffer.h"
#include "teleprompter/TeleprompterSpeechEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

using namespace orvel;

namespace {

struct FakeTask : SpeechRecognitionTask {
    int64_t samples = 0;
    bool cancelled = false;
    // Adds up the count per call, which lets a test see how much audio reached this particular
    // task.
    void appendAudio(const float*, int64_t count, double) override { samples += count; }
    void endAudio() override {}
    void cancel() override { cancelled = true; }
};

struct FakeRecognizer : SpeechRecognizer {
    // One entry per started task, kept after the engine has moved on, so a test can still call the
    // handler of a replaced task.
    struct Started {
        QString expected;
        ResultHandler handler;
        std::shared_ptr<FakeTask> task;
    };
    std::vector<Started> tasks;
    bool isAvailable() const override { return true; }
    std::shared_ptr<SpeechRecognitionTask> startTask(const QString& expected, ResultHandler handler) override
    {
        tasks.push_back({ expected, std::move(handler), std::make_shared<FakeTask>() });
        return tasks.back().task;
    }
};

// Delayed work on a clock that moves only when the test says so.
struct FakeClock {
    // Keyed by absolute due time, so begin() is the next work to run; entries with the same time
    // run in the order they were added.
    double now = 0;
    std::multimap<double, std::function<void()>> pending;
    void advance(double seconds)
    {
        const double until = now + seconds;
        // The first entry is looked up again on each pass because work may schedule more work,
        // which also runs now if it falls due in time. The small tolerance keeps rounding in the
        // sums from leaving due work behind.
        while (!pending.empty() && pending.begin()->first <= until + 1e-9) {
            auto it = pending.begin();
            // The clock stands at the due time while the work runs, so a delay requested inside it
            // counts from there and not from the end of the advance.
            now = it->first;
            auto work = std::move(it->second);
            // Taken out before the call, since the work may add entries of its own.
            pending.erase(it);
            work();
        }
        now = until;
    }
    // A negative result means nothing is scheduled; the tests use it to show that no retry is
    // pending.
    double nextDelay() const { return pending.empty() ? -1 : pending.begin()->first - now; }
};

class SpeechEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        recognizer = std::make_shared<FakeRecognizer>();
        // Reads hasModel at each call, so a test can take the recognizer away while the engine is
        // running.
        engine.recognizerFactory = [this](const QString&) -> std::shared_ptr<SpeechRecognizer> {
            return hasModel ? recognizer : nullptr;
        };
        engine.scheduleAfter = [this](double s, std::function<void()> w) { clock.pending.emplace(clock.now + s, std::move(w)); };
        engine.postToMain = [](std::function<void()> w) { w(); };
        engine.localeForRecognition = [] { return QStringLiteral("en_US"); };
    }
    // Without an index the words go to the newest task; an index reaches an older one. At least
    // one task must have been started.
    void say(const QString& text, size_t task = SIZE_MAX)
    {
        auto& t = task == SIZE_MAX ? recognizer->tasks.back() : recognizer->tasks[task];
        t.handler({ text, false });
    }
    void fail() { recognizer->tasks.back().handler({ std::nullopt, true }); }

    bool hasModel = true;
    std::shared_ptr<FakeRecognizer> recognizer;
    FakeClock clock;
    // Declared last and so destroyed first, while the clock and recognizer that its callbacks use
    // still exist.
    TeleprompterSpeechEngine engine;
};

TEST_F(SpeechEngineTest, FollowsSpeechNeverBackwardsAndStopsAtTheEnd)
{
    engine.startListening(QStringLiteral("  Hello\n\n  world, this is a test.  "));
    EXPECT_EQ(engine.sourceText(), QStringLiteral("Hello world, this is a test."));
    ASSERT_TRUE(engine.isListening());
    say(QStringLiteral("Hello world this"));
    // "Hello world, this " is 18 characters: the comma missing from the speech is counted, and so
    // is the space after the last matched word.
    EXPECT_EQ(engine.recognizedCharCount(), 18);
    say(QStringLiteral("Hello"));
    EXPECT_EQ(engine.recognizedCharCount(), 18);
    say(QStringLiteral("Hello world this is a test and more words"));
    // 28 is the length of the whole script; the extra words cannot push the position past it.
    EXPECT_EQ(engine.recognizedCharCount(), 28);
}

TEST_F(SpeechEngineTest, RetriesBackOffThenGiveUp)
{
    engine.startListening(QStringLiteral("one two three four five six"));
    // The delay grows by 0.5 s per failure in a row up to 1.5 s: 0.5, 1.0, then 1.5 for the third
    // to the tenth.
    const double expected[] = { 0.5, 1.0, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5 };
    for (double delay : expected) {
        fail();
        ASSERT_TRUE(engine.isListening());
        EXPECT_DOUBLE_EQ(clock.nextDelay(), delay);
        // Running the delay out starts the next task, which is the one the next fail() hits.
        clock.advance(delay);
    }
    fail();  // the 11th
    EXPECT_FALSE(engine.isListening());
    EXPECT_LT(clock.nextDelay(), 0);

    // A transcription between failures starts the sequence again.
    engine.startListening(QStringLiteral("one two three four five six"));
    fail();
    clock.advance(0.5);
    fail();
    // The second delay is 1.0 and not a give-up, so startListening() has cleared the eleven
    // failures from before.
    EXPECT_DOUBLE_EQ(clock.nextDelay(), 1.0);
    clock.advance(1.0);
    say(QStringLiteral("one"));
    fail();
    EXPECT_DOUBLE_EQ(clock.nextDelay(), 0.5);
}

// With the recognizer gone by the time recognition starts, nothing starts and isListening
// keeps the value it had: true for a pending restart, false for a resume after a pause.
TEST_F(SpeechEngineTest, NoRecognizerAtStartLeavesListeningAsItWas)
{
    engine.startListening(QStringLiteral("one two three four"));
    ASSERT_TRUE(engine.isListening());
    const size_t started = recognizer->tasks.size();
    // While listening, a jump leaves a restart pending for 0.5 s; the model disappears within that
    // gap.
    engine.jump(4);
    hasModel = false;
    clock.advance(0.5);
    EXPECT_EQ(recognizer->tasks.size(), started);
    EXPECT_TRUE(engine.isListening());

    engine.pause();
    ASSERT_FALSE(engine.isListening());
    engine.resume();
    EXPECT_EQ(recognizer->tasks.size(), started);
    EXPECT_FALSE(engine.isListening());
}

TEST_F(SpeechEngineTest, RestartAfterErrorAlignsFromTheReadPosition)
{
    engine.startListening(QStringLiteral("alpha bravo charlie delta echo foxtrot golf hotel"));
    say(QStringLiteral("alpha bravo charlie"));
    const int read = engine.recognizedCharCount();
    // "alpha bravo charlie " is 20 characters. The next task expects only the text from there on,
    // and "delta echo " adds 11, which gives the 31 below.
    EXPECT_EQ(read, 20);
    fail();
    clock.advance(0.5);
    EXPECT_EQ(engine.matchStartOffset(), read);
    EXPECT_EQ(recognizer->tasks.back().expected, QStringLiteral("delta echo foxtrot golf hotel"));
    say(QStringLiteral("delta echo"));
    EXPECT_EQ(engine.recognizedCharCount(), 31);
}

TEST_F(SpeechEngineTest, StaleCallbacksAreIgnored)
{
    engine.startListening(QStringLiteral("one two three four"));
    const size_t first = recognizer->tasks.size() - 1;
    engine.jump(8);
    clock.advance(0.5);
    ASSERT_EQ(recognizer->tasks.size(), first + 2);
    // The old task's words and errors belong to another offset.
    say(QStringLiteral("one two three four"), first);
    // Offset 8 is the start of "three". Had the old task's words been accepted, the position would
    // have moved on towards the end.
    EXPECT_EQ(engine.recognizedCharCount(), 8);
    recognizer->tasks[first].handler({ std::nullopt, true });
    EXPECT_LT(clock.nextDelay(), 0);
    // After stop or pause an error does nothing.
    engine.pause();
    EXPECT_FALSE(engine.isListening());
    recognizer->tasks.back().handler({ std::nullopt, true });
    EXPECT_LT(clock.nextDelay(), 0);
    EXPECT_FALSE(engine.isListening());
}

TEST_F(SpeechEngineTest, JumpPauseAndResume)
{
    // Each word and its space take 5 characters, so 120 and 340 are word starts, and two words
    // read from 120 end at 130.
    const QString script = QString(QStringLiteral("word ")).repeated(100).trimmed();
    engine.startListening(script);
    engine.pause();
    const size_t started = recognizer->tasks.size();
    engine.jump(120);  // not listening: moves, starts nothing
    EXPECT_EQ(engine.recognizedCharCount(), 120);
    EXPECT_EQ(engine.matchStartOffset(), 120);
    clock.advance(1);
    EXPECT_EQ(recognizer->tasks.size(), started);
    engine.resume();
    engine.jump(120);
    EXPECT_TRUE(engine.isListening());
    // A jump while listening drops the task at once and starts the new one 0.5 s later; in between
    // the engine counts as listening without a task.
    EXPECT_FALSE(engine.hasTask());
    clock.advance(0.5);
    EXPECT_TRUE(engine.hasTask());
    EXPECT_EQ(engine.matchStartOffset(), 120);
    say(QStringLiteral("word word"));
    EXPECT_EQ(engine.recognizedCharCount(), 130);
    engine.jump(340);
    clock.advance(0.5);
    engine.pause();
    EXPECT_EQ(engine.recognizedCharCount(), 340);
    engine.resume();
    EXPECT_EQ(engine.matchStartOffset(), 340);
    EXPECT_TRUE(engine.isListening());
}

TEST_F(SpeechEngineTest, NoModelFallsBackToClassicAndNeverListens)
{
    auto& settings = SettingsManager::shared();
    settings.setTeleprompterListeningMode(TeleprompterListeningMode::wordTracking);
    settings.setTeleprompterModeBeforeAutoFallback(std::nullopt);
    hasModel = false;
    engine.startListening(QStringLiteral("some words"));
    EXPECT_FALSE(engine.isListening());
    EXPECT_EQ(settings.teleprompterListeningMode(), TeleprompterListeningMode::classic);
    EXPECT_EQ(settings.teleprompterModeBeforeAutoFallback(), TeleprompterListeningMode::wordTracking);
    // The settings object is shared by the process, so the values are put back for tests that run
    // later.
    settings.setTeleprompterListeningMode(TeleprompterListeningMode::wordTracking);
    settings.setTeleprompterModeBeforeAutoFallback(std::nullopt);
}

// Interleaved stereo, 480 frames or 10 ms by default. With a constant value the RMS equals that
// value's size.
SampleBuffer constantBlock(float value, int frames = 480)
{
    return SampleBuffer::fromFloats(std::vector<float>(size_t(frames) * 2, value), 2, 48000, MediaTime());
}

// Over ten blocks, seven at level 0.04 average 0.028 and eight average 0.032, so speaking starts
// with the eighth. Once on, it holds at a lower mean: five of ten at 0.04 give 0.02, while four at
// 0.0375 give 0.015 and end it.
TEST_F(SpeechEngineTest, LevelsAndSpeakingHysteresis)
{
    // A level of 0.04 is an RMS of 0.008.
    for (int i = 1; i <= 7; ++i) {
        engine.appendAudioSampleBuffer(constantBlock(0.008f));
        EXPECT_FALSE(engine.isSpeaking()) << i;
    }
    engine.appendAudioSampleBuffer(constantBlock(0.008f));
    EXPECT_TRUE(engine.isSpeaking());
    EXPECT_EQ(engine.audioLevels().size(), 30u);
    EXPECT_NEAR(engine.audioLevels().back(), 0.04, 1e-6);
    // Mean 0.02 keeps it; 0.015 or less drops it.
    for (int i = 0; i < 10; ++i)
        engine.appendAudioSampleBuffer(constantBlock(i % 2 ? 0.008f : 0.0f));
    EXPECT_TRUE(engine.isSpeaking());
    for (int i = 0; i < 10; ++i)
        engine.appendAudioSampleBuffer(constantBlock(i < 6 ? 0.0f : 0.0075f));
    EXPECT_FALSE(engine.isSpeaking());
    engine.stopListening();
    EXPECT_EQ(engine.audioLevels(), std::vector<double>(30, 0.0));
}

TEST_F(SpeechEngineTest, SampleConversion)
{
    SampleBuffer s16(AudioFormat { 48000, 1, SampleFormat::Int16, true }, 1, MediaTime());
    const int16_t max = 32767;
    std::memcpy(s16.data(), &max, 2);
    // Full scale is 32767 here: dividing by 32768 would give 0.99997, outside this comparison's
    // tolerance.
    EXPECT_FLOAT_EQ(TeleprompterSpeechEngine::makeRecognitionSamples(s16)->at(0), 1.0f);

    SampleBuffer s24(AudioFormat { 48000, 1, SampleFormat::Int24, true }, 1, MediaTime());
    // Low byte first, this is the lowest 24-bit value. The sign bit has to be extended, or the
    // result would be positive.
    const uint8_t bytes[] = { 0x00, 0x00, 0x80 };
    std::memcpy(s24.data(), bytes, 3);
    EXPECT_FLOAT_EQ(TeleprompterSpeechEngine::makeRecognitionSamples(s24)->at(0), -1.0f);

    // Only the first channel of an interleaved block.
    auto stereo = SampleBuffer::fromFloats({ 0.5f, -1.0f, 0.25f, -1.0f }, 2, 48000, MediaTime());
    // Mixing the channels would give -0.25 and -0.375 instead.
    EXPECT_EQ(*TeleprompterSpeechEngine::makeRecognitionSamples(stereo), std::vector<float>({ 0.5f, 0.25f }));
    // The level the bars show: capped at 1 for a loud block, 0 for one that cannot be read.
    engine.appendAudioSampleBuffer(constantBlock(0.9f));
    EXPECT_DOUBLE_EQ(engine.audioLevels().back(), 1.0);
    engine.appendAudioSampleBuffer(SampleBuffer());
    EXPECT_EQ(engine.audioLevels().back(), 0.0);

    // Audio reaches the running task.
    engine.startListening(QStringLiteral("hello"));
    engine.appendAudioSampleBuffer(constantBlock(0.1f, 160));
    // 160 frames of stereo hold 320 values, but the task gets one channel.
    EXPECT_EQ(recognizer->tasks.back().task->samples, 160);
}

} // namespace
