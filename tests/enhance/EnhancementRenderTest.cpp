/*
 * Renders real recordings, made on the spot with ffmpeg, espeak-ng and sox, and checks the
 * enhanced file, the decline marker, the progress fractions and the log. Recording derives a
 * recording's sibling paths from a folder and a stem; a test creates the inputs it needs, then
 * calls the renderer directly or through a coordinator, for which rendererWith is the bridge.
 * speexServices fixes the suppressor and the settlement answer, so no test waits for a
 * transcription unless it means to. The production log and the transcription tracker are shared by
 * the whole process, so tests that search them rely on distinctive stems.
 */
#include "EnhanceFixtures.h"
#include "MediaProbe.h"

#include "audio/enhance/AlignedSystemAudioReader.h"
#include "audio/enhance/AudioEnhancementRenderCoordinator.h"
#include "audio/enhance/AudioEnhancementRenderer.h"
#include "audio/enhance/SpeexNoiseSuppressor.h"
#include "platform/MainThread.h"
#include "platform/media/LocalMediaAsset.h"
#include "recording/TranscriptionAttemptTracker.h"
#include "telemetry/ProductionLog.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>

using namespace orvel;

namespace {

// Overwrites an existing target without asking, as a prompt would stall the test. An exit status
// other than 0 counts as failure.
bool ffmpeg(const QStringList& args)
{
    int status = -1;
    test::runProgram(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + args,
                     &status);
    return status == 0;
}

// A recording's files in a folder: composite, microphone feed, system-audio feed.
struct Recording {
    QString dir;
    QString composite, mic, system, output;

    // Builds the paths alone and creates no file. Stem X gives X.mp4, X.mic.m4a, X.system.m4a and
    // X.enhanced.m4a, so two recordings in one folder need different stems.
    explicit Recording(const QString& folder, const QString& stem = QStringLiteral("Tavimo_Recording_test"))
        : dir(folder), composite(folder + "/" + stem + ".mp4"), mic(folder + "/" + stem + ".mic.m4a"),
          system(folder + "/" + stem + ".system.m4a"), output(folder + "/" + stem + ".enhanced.m4a")
    {
    }

    // A black picture with silent stereo sound. Both sources are cut to the given length, which
    // matters because the composite's duration sets the length of the enhanced file.
    bool makeComposite(double seconds)
    {
        const QString d = QString::number(seconds, 'f', 3);
        return ffmpeg({"-f", "lavfi", "-i", "color=black:s=64x64:r=30:d=" + d, "-f", "lavfi", "-i",
                       "anullsrc=r=48000:cl=stereo", "-t", d, "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                       composite});
    }
    // Raw samples carry no header, so format, rate and channel count are stated before the input
    // and must match what writeRawFloats wrote: 32-bit float, 48 kHz, mono.
    bool makeMicFromRaw(const QString& raw)
    {
        return ffmpeg({"-f", "f32le", "-ar", "48000", "-ac", "1", "-i", raw, "-c:a", "aac", "-b:a", "128k", mic});
    }
    // The silence source has no end of its own; -t is what stops it.
    bool makeSilentMic(double seconds)
    {
        return ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-t", QString::number(seconds), "-c:a", "aac", mic});
    }
    // A track that starts `startsAt` seconds into the file's timeline (an edit list says so).
    bool makeMicFromRaw(const QString& raw, double startsAt)
    {
        // The offset applies to the input named after it, so it has to come before -i.
        return ffmpeg({"-itsoffset", QString::number(startsAt), "-f", "f32le", "-ar", "48000", "-ac", "1", "-i", raw,
                       "-c:a", "aac", "-b:a", "128k", mic});
    }
    // A 300 Hz stereo tone, easily told from silence by its energy, starting startsAt seconds into
    // the file.
    bool makeSystemTone(double seconds, double startsAt = 0)
    {
        return ffmpeg({"-itsoffset", QString::number(startsAt), "-f", "lavfi", "-i",
                       "sine=frequency=300:sample_rate=48000:duration=" + QString::number(seconds), "-ac", "2", "-c:a",
                       "aac", system});
    }
    // Writes the transcript beside the composite, under the composite's stem. Word i runs from i *
    // 100 to i * 100 + 80, so two words give 0 to 80 and 100 to 180. The comma goes in front of
    // entries after the first, so a count of 0 leaves a valid empty list.
    void writeTranscript(int words)
    {
        QString list;
        for (int i = 0; i < words; ++i)
            list += QStringLiteral("%1[\"word\",%2,%3,0.9]").arg(i ? "," : "").arg(i * 100).arg(i * 100 + 80);
        test::writeFile(dir + "/" + QFileInfo(composite).completeBaseName() + ".transcript.json",
                        QStringLiteral("{\"schema_version\":1,\"provider\":\"test\",\"os_version\":\"1.0.0\",\"locale\":"
                                       "\"en_US\",\"audio_source\":\"mic\",\"words\":[%1]}")
                            .arg(list)
                            .toUtf8());
    }
    // Finds the output, a partial file and a decline marker alike, since their names all contain
    // "enhanced" while those of the inputs do not.
    QStringList leftovers() const
    {
        QStringList names;
        for (const QString& n : QDir(dir).entryList(QDir::Files))
            if (n.contains(QStringLiteral("enhanced")))
                names << n;
        return names;
    }
};

int64_t decodedFrames(const QString& path)
{
    int status = -1;
    const QByteArray pcm = test::runProgram(QStringLiteral("ffmpeg"),
                                            {"-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-ar", "48000", "-"},
                                            &status);
    // A stereo frame of 32-bit floats takes 8 bytes, so one second is 384,000 bytes or 48,000
    // frames. Failure gives -1, which no check for a minimum length can pass.
    return status == 0 ? int64_t(pcm.size() / 8) : -1;
}

// Answers the settlement question at once with the given value, so a test picks the settled or the
// unsettled path without a tracker or a wait.
AudioEnhancementRenderer::Services speexServices(bool settled)
{
    AudioEnhancementRenderer::Services s;
    s.makeDenoiser = [] { return std::make_unique<SpeexNoiseSuppressor>(); };
    s.waitForSettlement = [settled](const QString&, double, const std::atomic<bool>&) { return settled; };
    return s;
}

AudioEnhancementRenderCoordinator::RenderFunction rendererWith(AudioEnhancementRenderer::Services services)
{
    // Captures the services by value, so the returned function can outlive the argument, and
    // builds a new renderer for each call so that renders share no renderer object.
    return [services](const QString& mic, const std::optional<QString>& system, const QString& composite,
                      const QString& output, const std::function<void(double)>& progress, const CancelTest& cancel) {
        AudioEnhancementRenderer renderer(services);
        return renderer.render(mic, system, composite, output, progress, cancel);
    };
}

QString logTail()
{
    // Flushed first, so lines logged just before the call are in the text. Lines from earlier
    // tests may be there as well.
    ProductionLog::shared().flush();
    return ProductionLog::shared().tail(200000);
}

} // namespace

TEST(EnhancementRender, SpeechWithSystemAudioBecomesExactAacStereo)
{
    QTemporaryDir dir;
    Recording rec(dir.path());
    const std::vector<float> speech = test::makeSpeech(dir.path(), 0.3);
    // makeSpeech returns nothing when espeak-ng or sox fails, which ends the test here instead of
    // rendering an empty microphone.
    ASSERT_FALSE(speech.empty());
    ASSERT_TRUE(test::writeRawFloats(dir.path() + "/mic.f32", speech));
    ASSERT_TRUE(rec.makeMicFromRaw(dir.path() + "/mic.f32"));
    const double seconds = double(speech.size()) / 48000.0 + 0.7;  // the microphone ends early
    ASSERT_TRUE(rec.makeComposite(seconds));
    // One second of tone, shorter than the composite, so the system track runs out before the
    // render does.
    ASSERT_TRUE(rec.makeSystemTone(1.0));
    rec.writeTranscript(0);  // settled with no words, but the speech engages the leveler

    std::vector<double> fractions;
    // The default suppressor: the bundled model is not shipped, so speexdsp runs.
    AudioEnhancementRenderer::Services services = AudioEnhancementRenderer::defaultServices();
    // Replaces just the settlement wait; the choice of suppressor stays with the defaults, as it
    // is part of what is tested.
    services.waitForSettlement = [](const QString&, double, const std::atomic<bool>&) { return true; };
    AudioEnhancementRenderer renderer(services);
    const AudioEnhancementOutcome outcome =
        renderer.render(rec.mic, rec.system, rec.composite, rec.output, [&](double f) { fractions.push_back(f); }, {});
    EXPECT_EQ(outcome, AudioEnhancementOutcome::rendered);
    // Fixes the progress steps exactly. The cancel test below compares against the same values to
    // hit a chosen moment.
    EXPECT_EQ(fractions, (std::vector<double>{0.05, 0.9, 1.0}));

    const nlohmann::json audio = test::streamOfType(test::ffprobeStreams(rec.output), "audio");
    ASSERT_TRUE(audio.is_object());
    EXPECT_EQ(audio.value("codec_name", ""), "aac");
    EXPECT_EQ(audio.value("channels", 0), 2);
    EXPECT_EQ(audio.value("sample_rate", ""), "48000");
    // The expected length comes from the composite and not from the microphone, which is 0.7 s
    // shorter.
    const int64_t frames = std::llround(*LocalMediaAsset::duration(rec.composite) * 48000.0);
    // The file's own sample count (its edit list trims the encoder's priming and padding).
    EXPECT_EQ(audio.value("time_base", ""), "1/48000");
    // With a time base of 1/48000 the duration counts samples, so it can be compared without
    // rounding.
    EXPECT_EQ(audio.value("duration_ts", int64_t(0)), frames);
    // A plain decode may give extra padding samples, hence a lower bound here where the line above
    // asks for equality.
    EXPECT_GE(decodedFrames(rec.output), frames);
    // The partial file must be gone once the render has succeeded.
    EXPECT_FALSE(QFileInfo::exists(rec.output + ".partial"));

    const QString log = logTail();
    // The comparison is case-sensitive, so the stem Failing_Suppressor, which another test puts in
    // the same log, does not match.
    EXPECT_FALSE(log.contains("suppressor")) << log.toStdString();
    // The leveler must report itself engaged although the transcript has no words: the sound of
    // the speech is enough.
    EXPECT_TRUE(log.contains(QRegularExpression("levels \\S+ preGain=[+-]\\d+\\.\\ddB retention=\\S+ levelerEngaged=1 lift=")));
}

// A microphone feed whose track starts 0.5 s into its file is heard from 0.5 s of the enhanced
// file, not from its start.
TEST(EnhancementRender, TheMicrophoneSitsWhereItsTrackStarts)
{
    QTemporaryDir dir;
    Recording rec(dir.path());
    const std::vector<float> speech = test::makeSpeech(dir.path(), 0.3);
    ASSERT_FALSE(speech.empty());
    ASSERT_TRUE(test::writeRawFloats(dir.path() + "/mic.f32", speech));
    ASSERT_TRUE(rec.makeMicFromRaw(dir.path() + "/mic.f32", 0.5));
    // Half a second of lead, the speech, and 0.2 s of room after it.
    const double seconds = 0.5 + double(speech.size()) / 48000.0 + 0.2;
    ASSERT_TRUE(rec.makeComposite(seconds));
    // With words in the transcript the render cannot end as a decline.
    rec.writeTranscript(3);
    AudioEnhancementRenderer renderer(speexServices(true));
    ASSERT_EQ(renderer.render(rec.mic, std::nullopt, rec.composite, rec.output, {}, {}), AudioEnhancementOutcome::rendered);

    const std::vector<float> out = test::decodeAudioOnTimeline(rec.output);
    const auto rms = [&](double from, double to) {
        // Seconds become sample indexes, 0.5 s being 24,000, and the end is held to the decoded
        // length. An empty window gives -1.
        const size_t a = size_t(from * 48000), b = std::min(out.size(), size_t(to * 48000));
        return b > a ? std::sqrt(test::energy(std::vector<float>(out.begin() + a, out.begin() + b)) / double(b - a)) : -1.0;
    };
    // Stops 50 ms short of the speech, since a lossy codec such as AAC can smear a little energy
    // ahead of an onset.
    EXPECT_LT(rms(0, 0.45), 0.001) << "nothing before the microphone's track starts";
    EXPECT_GT(rms(0.5, 0.5 + double(speech.size()) / 48000.0), 0.01) << "the speech from 0.5 s";
}

TEST(EnhancementRender, DeclineNeedsASettledTranscriptWithoutWords)
{
    QTemporaryDir dir;
    Recording rec(dir.path());
    ASSERT_TRUE(rec.makeComposite(2.0));
    ASSERT_TRUE(rec.makeSilentMic(2.0));
    // One coordinator serves all the settled cases, so whatever a case leaves on disk has to be
    // removed before the next: a marker or an output would be answered at once, without a render.
    AudioEnhancementRenderCoordinator settled(rendererWith(speexServices(true)));

    // Settled without a transcript file: a missing transcript counts as zero words, so silence
    // is declined (with its marker, taken away again for the cases below).
    AudioEnhancementResult r = settled.renderAndWait(rec.mic, std::nullopt, rec.composite, rec.output);
    ASSERT_TRUE(r.outcome) << r.error->description().toStdString();
    EXPECT_EQ(*r.outcome, AudioEnhancementOutcome::declinedNoSpeech);
    EXPECT_FALSE(QFileInfo::exists(rec.output));
    ASSERT_TRUE(QFile::remove(AudioEnhancementRenderCoordinator::declinedMarkerPath(rec.output)));
    // An unreadable transcript counts the same.
    test::writeFile(dir.path() + "/" + QFileInfo(rec.composite).completeBaseName() + ".transcript.json", "{\"words\":");
    r = settled.renderAndWait(rec.mic, std::nullopt, rec.composite, rec.output);
    EXPECT_EQ(r.outcome, AudioEnhancementOutcome::declinedNoSpeech);
    ASSERT_TRUE(QFile::remove(AudioEnhancementRenderCoordinator::declinedMarkerPath(rec.output)));
    // One word is speech: rendered.
    rec.writeTranscript(1);
    r = settled.renderAndWait(rec.mic, std::nullopt, rec.composite, rec.output);
    EXPECT_EQ(r.outcome, AudioEnhancementOutcome::rendered);
    // Without this the next request would find the finished file and say nothing about the
    // unsettled path.
    QFile::remove(rec.output);

    // Not settled within the wait: always rendered.
    rec.writeTranscript(0);
    // The same silence and the same empty transcript as a decline, but without settlement: zero
    // words may then just mean that the transcript is not finished.
    AudioEnhancementRenderCoordinator unsettled(rendererWith(speexServices(false)));
    r = unsettled.renderAndWait(rec.mic, std::nullopt, rec.composite, rec.output);
    EXPECT_EQ(r.outcome, AudioEnhancementOutcome::rendered);
    QFile::remove(rec.output);

    // Settled with a 0-word transcript and silence: declined, an empty marker and no output.
    r = settled.renderAndWait(rec.mic, std::nullopt, rec.composite, rec.output);
    EXPECT_EQ(r.outcome, AudioEnhancementOutcome::declinedNoSpeech);
    // The marker's path is the output's with .declined added, so it sits beside the place where
    // the file would have been.
    const QString marker = AudioEnhancementRenderCoordinator::declinedMarkerPath(rec.output);
    EXPECT_TRUE(marker.endsWith(".enhanced.m4a.declined"));
    EXPECT_TRUE(QFileInfo(marker).isFile());
    EXPECT_EQ(QFileInfo(marker).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(rec.output));

    // The marker answers at once.
    std::vector<double> fractions;
    r = settled.renderAndWait(rec.mic, std::nullopt, rec.composite, rec.output, [&](double f) { fractions.push_back(f); });
    EXPECT_EQ(r.outcome, AudioEnhancementOutcome::declinedNoSpeech);
    // A single 1.0 shows that no render ran: a real one would have reported 0.05 first.
    EXPECT_EQ(fractions, std::vector<double>{1.0});
}

TEST(EnhancementRender, CancelLeavesNothingAndFailuresWriteNoMarker)
{
    QTemporaryDir dir;
    Recording rec(dir.path());
    ASSERT_TRUE(rec.makeComposite(6.0));
    ASSERT_TRUE(rec.makeSilentMic(6.0));
    ASSERT_TRUE(rec.makeSystemTone(2.0));
    rec.writeTranscript(0);
    // The same coordinator takes every request below, so a cancelled or failed one must not spoil
    // those that follow.
    AudioEnhancementRenderCoordinator coordinator(rendererWith(speexServices(true)));

    // Cancelled while enhancing; after the last check of a decline (no marker); while writing
    // (the first buffer is never written).
    for (const auto& [at, words] : {std::pair{0.05, 0}, std::pair{0.9, 0}, std::pair{0.9, 2}}) {
        // The word count picks the path after 0.9: none leads to a decline, two lead to writing
        // the file.
        rec.writeTranscript(words);
        // Cancels from inside the progress callback, which pins the moment exactly. Comparing
        // doubles with == works because the renderer reports these same constants, not computed
        // values.
        const AudioEnhancementResult r = coordinator.renderAndWait(rec.mic, rec.system, rec.composite, rec.output, [&](double f) {
            if (f == at)
                coordinator.cancel(rec.output);
        });
        EXPECT_TRUE(r.isCancelled()) << at << " " << words;
        // An output or marker left here would also let the next round be answered from disk, and
        // its cancel would not be reached.
        EXPECT_EQ(rec.leftovers(), QStringList()) << at << " " << words;
        // By the time the caller has its result the coordinator must have dropped the entry, or a
        // new request would join a dead render.
        EXPECT_FALSE(coordinator.isRendering(rec.output));
    }
    rec.writeTranscript(0);

    // A missing microphone feed fails: no marker, no entry left, and the next request tries again.
    QTemporaryDir other;
    // A folder of its own with the same stem. The microphone file is left out on purpose until
    // after the first request.
    Recording broken(other.path());
    ASSERT_TRUE(broken.makeComposite(1.0));
    broken.writeTranscript(0);
    AudioEnhancementResult r = coordinator.renderAndWait(broken.mic, std::nullopt, broken.composite, broken.output);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(broken.leftovers(), QStringList());
    EXPECT_TRUE(logTail().contains("render failed Tavimo_Recording_test.enhanced.m4a AudioEnhancementError:"));
    ASSERT_TRUE(broken.makeSilentMic(1.0));
    r = coordinator.renderAndWait(broken.mic, std::nullopt, broken.composite, broken.output);
    // The same request now gets through to a decline, which shows that the earlier failure was not
    // remembered.
    EXPECT_EQ(r.outcome, AudioEnhancementOutcome::declinedNoSpeech);
}

// A suppressor that fails mid-render: the render ends with inferenceFailed carrying the error's
// type and text, after its line in the production log, and writes nothing.
TEST(EnhancementRender, AFailingSuppressorIsLoggedAndReported)
{
    // Resetting and priming succeed, so the error arises in denoise, once the render is under way.
    struct FailingDenoiser : OfflineDenoiser {
        void resetState() override {}
        void primeNormalizers(std::span<const float>, const CancelTest&) override {}
        std::vector<float> denoise(std::span<const float>, const CancelTest&) override
        {
            // The type name and the text travel separately and are joined as "type: text" in both
            // the reported error and the log line checked below.
            throw DenoiserError("DeepFilterNetEngineError", "predictionFailed");
        }
    };
    QTemporaryDir dir;
    // A stem of its own, so the log line searched for below can have come from this render alone.
    Recording rec(dir.path(), QStringLiteral("Failing_Suppressor"));
    ASSERT_TRUE(rec.makeComposite(1.0));
    ASSERT_TRUE(rec.makeSilentMic(1.0));
    AudioEnhancementRenderer::Services services = speexServices(true);
    // Swaps the suppressor and keeps the fixed settlement answer.
    services.makeDenoiser = [] { return std::make_unique<FailingDenoiser>(); };
    AudioEnhancementRenderer renderer(services);
    try {
        renderer.render(rec.mic, std::nullopt, rec.composite, rec.output, {}, {});
        // Reached when nothing was thrown; without it such a run would pass unnoticed.
        ADD_FAILURE() << "the render succeeded";
    } catch (const AudioEnhancementFailure& f) {
        EXPECT_EQ(f.error, (AudioEnhancementError{AudioEnhancementError::Kind::inferenceFailed,
                                                  QStringLiteral("DeepFilterNetEngineError: predictionFailed")}));
    }
    EXPECT_TRUE(logTail().contains(
        "DeepFilterNet render failed for Failing_Suppressor.mp4: DeepFilterNetEngineError: predictionFailed"));
    // Neither a partial file nor a marker: a failure must not look like a decline to the next
    // request.
    EXPECT_EQ(rec.leftovers(), QStringList());
}

TEST(EnhancementRenderCoordinator, ConcurrentRequestsShareOneRender)
{
    QTemporaryDir dir;
    // Requests are matched by output path. The other paths can be mere names because the fake
    // render below opens none of them.
    const QString output = dir.path() + "/Joined_Recording.enhanced.m4a";
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m; it holds the render open until the second request has joined.
    bool release = false;
    std::atomic<int> calls{0};
    // Stands in for a render: reports 0.05, blocks until released, then writes the output and
    // finishes. The file has to exist at the end, as the last request of this test is answered
    // from it.
    AudioEnhancementRenderCoordinator coordinator(
        [&](const QString&, const std::optional<QString>&, const QString&, const QString& out,
            const std::function<void(double)>& progress, const CancelTest&) {
            progress(0.05);
            ++calls;  // after the first fraction, so the second request joins later
            std::unique_lock lock(m);
            // The predicate covers a release that came before the wait as well as a spurious
            // wake-up.
            cv.wait(lock, [&] { return release; });
            progress(0.9);
            test::writeFile(out, "m4a");
            progress(1.0);
            return AudioEnhancementOutcome::rendered;
        });

    std::vector<double> first, second;
    // A promise can be set just once, so a completion called twice for one request would throw.
    std::promise<AudioEnhancementResult> a, b;
    coordinator.render("mic", std::nullopt, "comp.mp4", output, [&](double f) { first.push_back(f); },
                       [&](const AudioEnhancementResult& r) { a.set_value(r); });
    // Ensures the first render is running, and past its first fraction, before the second request
    // arrives.
    ASSERT_TRUE(test::waitUntil([&] { return calls.load() == 1; }));
    coordinator.render("mic", std::nullopt, "comp.mp4", output, [&](double f) { second.push_back(f); },
                       [&](const AudioEnhancementResult& r) { b.set_value(r); });
    {
        // Set under the lock, so the change cannot fall between the render's check and its going
        // to sleep, where the notification would be lost.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // Blocks this thread without running its event loop, so the completions must not depend on
    // that loop.
    EXPECT_EQ(a.get_future().get().outcome, AudioEnhancementOutcome::rendered);
    EXPECT_EQ(b.get_future().get().outcome, AudioEnhancementOutcome::rendered);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(first, (std::vector<double>{0.05, 0.9, 1.0}));
    EXPECT_EQ(second, (std::vector<double>{0.9, 1.0}));  // only what came after it joined
    // Two requests were answered but one render ran, so one line is logged.
    EXPECT_EQ(logTail().count("render complete Joined_Recording.enhanced.m4a outcome=rendered"), 1);

    // The output now exists: answered at once, no render.
    std::vector<double> third;
    const AudioEnhancementResult r = coordinator.renderAndWait("mic", std::nullopt, "comp.mp4", output,
                                                               [&](double f) { third.push_back(f); });
    EXPECT_EQ(r.outcome, AudioEnhancementOutcome::rendered);
    EXPECT_EQ(third, std::vector<double>{1.0});
    EXPECT_EQ(calls.load(), 1);
    coordinator.cancel(output);  // nothing in flight: no effect
}

TEST(EnhancementRender, PlacementMixAndAlignedSystemAudio)
{
    // A microphone starting 0.5 s in sits at frame 24,000; one longer than the composite is cut.
    const std::vector<float> placed = AudioEnhancementRenderer::placeOnTimeline(std::vector<float>(10, 0.5f), 24000, 24005);
    // The start and five of the ten samples fill the 24,005 frames; the other five fall past the
    // end and are dropped.
    EXPECT_EQ(placed.size(), 24005u);
    EXPECT_EQ(placed[23999], 0.0f);
    EXPECT_EQ(placed[24000], 0.5f);
    EXPECT_EQ(placed[24004], 0.5f);
    EXPECT_EQ(AudioEnhancementRenderer::placeOnTimeline(std::vector<float>(10, 0.5f), 0, 4).size(), 4u);

    // No system audio: both channels are the microphone after the soft clip.
    const std::vector<float> mic{0.1f, 0.9f};
    // Three frames from two microphone samples: 0.1 passes the soft clip unchanged, 0.9 comes down
    // to 0.875, and the missing third is silence. Each value appears twice, for left and right.
    const std::vector<float> mixed = AudioEnhancementRenderer::mixStereo(mic, nullptr, 3);
    EXPECT_EQ(mixed, (std::vector<float>{0.1f, 0.1f, 0.875f, 0.875f, 0.0f, 0.0f}));
    const std::vector<float> system{0.1f, 0.2f, 0.3f, 0.4f};
    // System samples are interleaved, so frame 0 is 0.1 left and 0.2 right. Index 1 of the mix is
    // the right channel: 0.1 + 0.2 = 0.3.
    EXPECT_NEAR(AudioEnhancementRenderer::mixStereo(mic, &system, 2)[1], 0.3f, 1e-6f);

    // A system track whose file starts it at 1.2 s (1.178 s with the encoder's priming): silence
    // up to there, then its samples, then silence once it ends.
    QTemporaryDir dir;
    Recording rec(dir.path());
    ASSERT_TRUE(rec.makeSystemTone(0.5, 1.2));
    AlignedSystemAudioReader reader(rec.system);
    // 56,000 frames end at about 1.167 s, just before the 1.178 s at which the earliest samples
    // can come.
    const std::vector<float> head = reader.read(56000);
    for (float v : head)
        ASSERT_EQ(v, 0.0f);
    // Reads across the start, up to frame 60,000 or 1.25 s, so that the next block lies wholly
    // inside the tone.
    reader.read(1600 + 2400);
    // Ends at frame 81,600, which is 1.7 s: the tone's start at 1.2 s plus its 0.5 s.
    const std::vector<float> tone = reader.read(21600);
    EXPECT_GT(test::energy(tone), 1.0);
    const std::vector<float> tail = reader.read(48000);
    // Frames are asked for and interleaved stereo samples returned, hence twice 48,000, even
    // though the track has ended.
    EXPECT_EQ(tail.size(), 96000u);
    // Skips 20,000 samples, or 10,000 frames, about 0.2 s, so that the codec's tail after the tone
    // is left out; from there on the silence must be exact.
    EXPECT_EQ(test::energy(std::vector<float>(tail.begin() + 20000, tail.end())), 0.0);
    // The cursor counts the frames handed out, silence included, so it moves on past the track's
    // end as well.
    EXPECT_EQ(reader.timelineCursor(), 56000 + 4000 + 21600 + 48000);

    EXPECT_THROW(AlignedSystemAudioReader(dir.path() + "/missing.m4a"), AudioEnhancementFailure);
}

TEST(EnhancementRenderCoordinator, CoroutineResumesOnMainAndSettlementIsAskedThere)
{
    QTemporaryDir dir;
    const QString output = dir.path() + "/Async_Recording.enhanced.m4a";
    AudioEnhancementRenderCoordinator coordinator(
        [](const QString&, const std::optional<QString>&, const QString&, const QString&,
           const std::function<void(double)>&, const CancelTest&) { return AudioEnhancementOutcome::declinedNoSpeech; });
    std::optional<AudioEnhancementResult> result;
    bool resumedOnMain = false;
    // The lambda captures nothing and takes its data as parameters: the closure is gone at the end
    // of this statement, while parameters are copied into the coroutine frame and survive the
    // suspension.
    [](AudioEnhancementRenderCoordinator* c, QString out, std::optional<AudioEnhancementResult>* r, bool* onMain) -> QCoro::Task<> {
        *r = co_await c->renderAsync("mic", std::nullopt, "comp.mp4", out);
        *onMain = isMainThread();
    }(&coordinator, output, &result, &resumedOnMain);
    // Polls instead of blocking, because the coroutine has to resume on this very thread. The
    // result and the thread flag are set without a suspension between them, so seeing the first
    // means the second is set too.
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(resumedOnMain);
    EXPECT_EQ(result->outcome, AudioEnhancementOutcome::declinedNoSpeech);
    // The fake render wrote nothing, so the marker must come from the coordinator.
    EXPECT_TRUE(QFileInfo::exists(AudioEnhancementRenderCoordinator::declinedMarkerPath(output)));

    // The transcription tracker is read on the main thread while the render waits elsewhere.
    TranscriptionAttemptTracker& tracker = TranscriptionAttemptTracker::shared();
    // No such file is made; the tracker goes by the stem in the path.
    const QString composite = dir.path() + "/Pending_Recording.mp4";
    auto waitOffMain = [&](double timeout, std::atomic<bool>& stop) {
        // Forces a separate thread, as the wait needs the main thread free to answer it. Path and
        // timeout are copied, but stop is held by reference and must outlive the future.
        return std::async(std::launch::async, [=, &stop] { return TranscriptionAttemptTracker::waitForSettlement(composite, timeout, stop); });
    };
    // Looks without waiting. Calling get() before the answer is there would block the main thread,
    // which the waiter needs for its question.
    auto ready = [](std::future<bool>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    std::atomic<bool> keepWaiting{false};

    tracker.unsettledStems.insert("Pending_Recording");
    std::future<bool> settles = waitOffMain(30, keepWaiting);
    // Gives the waiter time to ask, with the main thread answering; the attempt is unsettled, so
    // it must still be waiting afterwards.
    test::processEvents(std::chrono::milliseconds(60));
    EXPECT_FALSE(ready(settles));
    tracker.runDeferredDeletion(composite);  // settles the attempt
    ASSERT_TRUE(test::waitUntil([&] { return ready(settles); }));
    EXPECT_TRUE(settles.get());

    tracker.unsettledStems.insert("Pending_Recording");
    // Here nothing settles the attempt, so the 0.1 s run out and the answer is false.
    std::future<bool> timesOut = waitOffMain(0.1, keepWaiting);
    ASSERT_TRUE(test::waitUntil([&] { return ready(timesOut); }));
    EXPECT_FALSE(timesOut.get());
    // No time at all still asks once: false for the unsettled attempt, true for a settled one.
    for (double none : {0.0, -1.0}) {
        std::future<bool> unsettledNow = waitOffMain(none, keepWaiting);
        ASSERT_TRUE(test::waitUntil([&] { return ready(unsettledNow); }));
        EXPECT_FALSE(unsettledNow.get());
        std::future<bool> settledNow = std::async(std::launch::async, [&] {
            // This stem was not put among the unsettled ones, so it counts as settled even with no
            // time to wait.
            return TranscriptionAttemptTracker::waitForSettlement(dir.path() + "/Other_Recording.mp4", none, keepWaiting);
        });
        ASSERT_TRUE(test::waitUntil([&] { return ready(settledNow); }));
        EXPECT_TRUE(settledNow.get());
    }
    // A flag of its own, since keepWaiting has to stay false for the waits above.
    std::atomic<bool> stop{false};
    std::future<bool> stopped = waitOffMain(30, stop);
    stop = true;
    ASSERT_TRUE(test::waitUntil([&] { return ready(stopped); }));
    // A stopped wait reports not settled, long before its 30 s are over.
    EXPECT_FALSE(stopped.get());
    // The tracker lives as long as the process, so the stem is taken out again and cannot affect
    // tests that run later.
    tracker.unsettledStems.remove("Pending_Recording");
}
