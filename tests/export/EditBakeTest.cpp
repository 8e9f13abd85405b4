// A queued edit baked into the recording: whether the enhanced speech is rendered and used, the
// progress the task shows, cancelling while the speech renders, the export request made from the
// payload, and the check of the baked size against the declared one. The queue and the
// enhancement coordinator are the real ones; only the coordinator's render step is a stand-in
// that copies the microphone file, so its output is recognisable by its tone.

#include "audio/enhance/AudioEnhancementRenderCoordinator.h"
#include "export/RecordingExportService.h"
#include "telemetry/crash/CrashReporter.h"
#include "upload/UploadManager.h"

#include "CaughtReporterEvents.h"
#include "MediaProbe.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace orvel;

namespace {

// The crash reporter's events, each as its extras with "message" and "level" beside them.
std::vector<nlohmann::json> takeReports()
{
    // Taking empties the shared store, so a second call returns only what was reported in between.
    // Extras that are not an object become an empty one, since the two keys below could not be
    // added otherwise.
    std::vector<nlohmann::json> reports;
    for (const ReporterEvent& event : test::CaughtReporterEvents::shared().take()) {
        nlohmann::json caught = event.extras.is_object() ? event.extras : nlohmann::json::object();
        caught["message"] = event.message.value_or(QString()).toStdString();
        caught["level"] = reporterLevelName(event.level).toStdString();
        reports.push_back(std::move(caught));
    }
    return reports;
}

// Makes a fixture with ffmpeg once and hands out the same path afterwards. Callers copy the file
// into their own folder before a bake, because a bake rewrites the recording and would spoil the
// fixture for later tests.
QString makeMedia(const QString& name, const QStringList& inputs, const QStringList& codecs)
{
    const QString dir = test::scratchDir() + QStringLiteral("/bake-fixtures");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    if (QFile::exists(path))
        return path;
    // The process id keeps test processes running side by side from writing the same file, and the
    // rename shows the fixture under its final name only when it is complete. The name comes last
    // so that ffmpeg still picks the container from the extension.
    const QString partial = dir + QStringLiteral("/.%1.%2").arg(QCoreApplication::applicationPid()).arg(name);
    QStringList args{"-v", "error", "-y"};
    args << inputs << codecs << partial;
    int status = -1;
    test::runProgram(QStringLiteral("ffmpeg"), args, &status);
    EXPECT_EQ(status, 0);
    QFile::rename(partial, path);
    return path;
}

// 6 s of picture with a 440 Hz tone; the microphone file holds 880 Hz.
QString compositeFixture()
{
    return makeMedia(QStringLiteral("rec.mp4"),
                     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=6", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=48000:duration=6"},
                     {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}
// The same file also serves as the system and the already enhanced audio, so 880 Hz in a result
// means that the sound did not come from the recording's own track.
QString micFixture()
{
    return makeMedia(QStringLiteral("mic.m4a"), {"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000:duration=6"},
                     {"-c:a", "aac"});
}

// Shared between the test and the render function. The mode is set before the bake starts, while
// the atomics can be read by the test during a render on another thread.
struct RenderStandIn {
    enum class Mode { copy, decline, waitForCancel };
    Mode mode = Mode::copy;
    std::atomic<int> calls{0};
    std::atomic<bool> hadSystemInput{false};
    std::atomic<bool> started{false};
};

AudioEnhancementRenderCoordinator::RenderFunction renderFunction(std::shared_ptr<RenderStandIn> standIn)
{
    return [standIn](const QString& mic, const std::optional<QString>& system, const QString&, const QString& output,
                     const std::function<void(double)>& progress, const CancelTest& isCancelled) {
        // The call count and the system input are stored before started is raised, so a test that
        // waits for started finds both filled in.
        ++standIn->calls;
        standIn->hadSystemInput = system.has_value();
        standIn->started = true;
        // Holds the render open until the bake is cancelled, polling every 5 ms, and then ends it
        // with the cancelled error and no output file.
        if (standIn->mode == RenderStandIn::Mode::waitForCancel) {
            while (!isCancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            failEnhancement(AudioEnhancementError::Kind::cancelled);
        }
        // Reported before the decline as well, so a render that finds no speech also moves the
        // task's progress.
        progress(0.5);
        if (standIn->mode == RenderStandIn::Mode::decline)
            return AudioEnhancementOutcome::declinedNoSpeech;
        QFile::copy(mic, output);
        progress(1.0);
        return AudioEnhancementOutcome::rendered;
    };
}

class EditBake : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = test::scratchDir() + QStringLiteral("/bake-") + QString::fromStdString(name);
        // QFile::copy does not overwrite, so files left from an earlier run would make the copies
        // into this folder fail.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
    }

    // Finished means that the task has left the queue, which a cancelled task does too; failed
    // means that it is still there once the bake has ended.
    struct Outcome {
        bool finished = false;
        bool failed = false;
        std::vector<double> progress;
        std::vector<nlohmann::json> reports;
    };

    // A recording in a folder of its own, baked as a local edit through the queue.
    Outcome bake(const QString& folder, const UploadEditPayload& payload, std::shared_ptr<RenderStandIn> standIn,
                 const std::function<void(UploadManager&, const QUuid&)>& whileRunning = {})
    {
        // Declared before the manager so that it is destroyed after it, as the manager is given a
        // pointer to it.
        AudioEnhancementRenderCoordinator coordinator(renderFunction(standIn));
        UploadManager manager;
        manager.setEnhancementCoordinator(&coordinator);
        Outcome out;
        int bakesEnded = 0;
        // Wraps the real bake only to count when it ends, and passes its result on unchanged. The
        // lambda refers to locals of this function, so the wait below must see the bake end before
        // they go out of scope.
        manager.services().bakeEdits = [&manager, &bakesEnded](UploadTask task,
                                                              UploadEditPayload p) -> QCoro::Task<ServiceResult<void>> {
            auto baking = manager.bakeEdits(std::move(task), std::move(p));
            ServiceResult<void> result = co_await std::move(baking);
            ++bakesEnded;
            co_return result;
        };
        takeReports();  // none left over from an earlier bake
        const QString composite = folder + QStringLiteral("/rec.mp4");
        // The queue signal can fire without a change in progress, so a value is kept only when it
        // differs from the last one. A sequence of 0, 0, 0.25, 0.25, 0.5 is stored as 0, 0.25,
        // 0.5.
        QObject::connect(&manager, &UploadManager::uploadQueueChanged, [&] {
            for (const UploadTask& t : manager.uploadQueue())
                if (t.recordingURL == composite && (out.progress.empty() || out.progress.back() != t.progress))
                    out.progress.push_back(t.progress);
        });
        manager.enqueueLocalEditBake(composite, {}, folder + QStringLiteral("/rec.events.json"), payload);
        // The manager is new and holds this one task, so the front of the queue is the bake just
        // added.
        if (whileRunning)
            whileRunning(manager, manager.uploadQueue().front().id);
        // A cancelled task leaves the queue at once; its bake still winds down after.
        EXPECT_TRUE(test::waitUntil([&] { return bakesEnded == 1 && !manager.isUploading(); }, std::chrono::seconds(60)));
        // Collected only after the bake has ended, so that reports made in its last steps are
        // included.
        out.reports = takeReports();
        out.failed = !manager.uploadQueue().empty();
        out.finished = manager.uploadQueue().empty();
        // The cancel handle belongs to a running bake and must be gone afterwards.
        EXPECT_FALSE(manager.currentBakeCancel());
        return out;
    }

    // Builds a recording from copies of the fixtures, with a companion file for each flag; null
    // events leave the event log out. The checks are EXPECT because gtest's ASSERT cannot be used
    // in a function that returns a value.
    QString recordingFolder(const QString& name, const char* events, bool mic, bool enhanced, bool system = false)
    {
        const QString folder = dir + QLatin1Char('/') + name;
        QDir().mkpath(folder);
        EXPECT_TRUE(QFile::copy(compositeFixture(), folder + QStringLiteral("/rec.mp4")));
        if (events) {
            EXPECT_TRUE(test::writeFile(folder + QStringLiteral("/rec.events.json"), events));
        }
        if (mic) {
            EXPECT_TRUE(QFile::copy(micFixture(), folder + QStringLiteral("/rec.mic.m4a")));
        }
        if (system) {
            EXPECT_TRUE(QFile::copy(micFixture(), folder + QStringLiteral("/rec.system.m4a")));
        }
        if (enhanced) {
            EXPECT_TRUE(QFile::copy(micFixture(), folder + QStringLiteral("/rec.enhanced.m4a")));
        }
        return folder;
    }

    // One clip from 1 s to 4 s of the 6 s fixture, so a finished bake lasts 3 s.
    static UploadEditPayload trim(bool enhance)
    {
        UploadEditPayload p;
        EditIntent::Clip c;
        c.id = QUuid::createUuid();
        c.sourceStart = 1;
        c.sourceEnd = 4;
        p.edit.intent.clips = {c};
        p.edit.enhanceAudio = enhance;
        return p;
    }

    QString dir;
};

// Strength of one frequency in the decoded sound. The tests compare two of these values, 440
// against 880 Hz or one bake against another, instead of relying on an absolute level.
double toneAt(const QString& path, double hz)
{
    return test::toneAmplitude(test::decodeAudio(path, 1), hz, 0.5, 2.5);
}

} // namespace

TEST_F(EditBake, EnhancementIsRenderedOnlyWhenItCanBeAndThenUsed)
{
    // The three logs differ only in what they say about system audio in the mix: absent, present,
    // or not stated.
    const char* mixWithout = R"({"version":3,"system_audio_in_mix":false,"output_resolution":{"w":320,"h":240}})";
    const char* mixWith = R"({"version":3,"system_audio_in_mix":true,"output_resolution":{"w":320,"h":240}})";
    const char* mixUnknown = R"({"version":3,"output_resolution":{"w":320,"h":240}})";
    struct Case {
        const char* name;
        const char* events;
        bool mic, enhanced, system;
        RenderStandIn::Mode mode;
        int renders;
        bool enhancedUsed;
        bool progressFromHalf;
    };
    // A render takes place when there is a microphone file, nothing enhanced yet, and either a
    // system file or a log that says the mix has no system audio. A mix that is unknown is treated
    // like one with system audio: no render, and the recorded sound stays.
    const Case cases[] = {
        {"enhanced already there", mixUnknown, true, true, false, RenderStandIn::Mode::copy, 0, true, false},
        {"no mic, nothing enhanced", mixWithout, false, false, false, RenderStandIn::Mode::copy, 0, false, false},
        {"mic alone, mix without system audio", mixWithout, true, false, false, RenderStandIn::Mode::copy, 1, true, true},
        {"mic alone, mix with system audio", mixWith, true, false, false, RenderStandIn::Mode::copy, 0, false, false},
        {"mic alone, mix unknown", mixUnknown, true, false, false, RenderStandIn::Mode::copy, 0, false, false},
        {"mic alone, no event log", nullptr, true, false, false, RenderStandIn::Mode::copy, 0, false, false},
        {"mic and system files", mixWith, true, false, true, RenderStandIn::Mode::copy, 1, true, true},
        {"render finds no speech", mixWithout, true, false, false, RenderStandIn::Mode::decline, 1, false, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case keeps an enhanced file or a baked recording from reaching the
        // next one.
        const QString folder = recordingFolder(QString::number(index++), c.events, c.mic, c.enhanced, c.system);
        auto standIn = std::make_shared<RenderStandIn>();
        standIn->mode = c.mode;
        const Outcome out = bake(folder, trim(true), standIn);
        ASSERT_TRUE(out.finished);
        EXPECT_EQ(standIn->calls.load(), c.renders);
        // Without a render the flag still has its initial value and says nothing.
        if (c.renders) {
            EXPECT_EQ(standIn->hadSystemInput.load(), c.system);
        }
        const QString composite = folder + QStringLiteral("/rec.mp4");
        // One frame at 30 fps plus 0.03 s, about 0.063 s in all, since a cut falls on whole frames
        // and audio packets.
        EXPECT_NEAR(test::ffprobeDuration(composite), 3.0, 1.0 / 30 + 0.03);
        // The tenfold margin also rules out a mix of both sounds: the enhanced track has to
        // replace the recorded one, not be added to it.
        if (c.enhancedUsed) {
            EXPECT_GT(toneAt(composite, 880), 10 * toneAt(composite, 440));
        } else {
            EXPECT_GT(toneAt(composite, 440), 10 * toneAt(composite, 880));
        }
        if (c.events) {
            const auto log = nlohmann::json::parse(test::readFile(folder + QStringLiteral("/rec.events.json")).toStdString());
            // Every case asks for enhancement, so the log must record whether it was used and not
            // whether it was wanted.
            EXPECT_EQ(log["audio_enhanced"], c.enhancedUsed);
        }
        // 0 to 0.5 while the speech renders (the stand-in reports half way), the export from
        // there to 1; without a render the export alone runs from 0.
        for (double p : out.progress)
            EXPECT_LE(p, 1.0);
        if (c.progressFromHalf) {
            EXPECT_NE(std::find(out.progress.begin(), out.progress.end(), 0.25), out.progress.end());
            EXPECT_TRUE(std::all_of(out.progress.begin(), out.progress.end(),
                                    [](double p) { return p == 0 || p == 0.25 || p >= 0.5; }));
        } else {
            EXPECT_EQ(std::find(out.progress.begin(), out.progress.end(), 0.25), out.progress.end());
        }
        // Baked and declared sizes are both 320x240, and falling back to the recorded sound is not
        // reported as an error.
        EXPECT_TRUE(out.reports.empty());
    }
}

// Split, set the volume of one part, delete the other: the lone clip left keeps its sound edit.
TEST_F(EditBake, ALoneClipKeepsItsVolumeAndMute)
{
    const char* events = R"({"version":3,"output_resolution":{"w":320,"h":240}})";
    // The reference goes through the same trim and encoding with its sound unedited, so the ratios
    // below show the effect of the clip's settings alone.
    const QString plain = recordingFolder(QStringLiteral("plain"), events, false, false);
    ASSERT_TRUE(bake(plain, trim(false), std::make_shared<RenderStandIn>()).finished);
    const double full = toneAt(plain + QStringLiteral("/rec.mp4"), 440);
    // The tone is the divisor of every ratio below, so a silent reference would make them
    // meaningless.
    ASSERT_GT(full, 0.1);

    struct Case {
        const char* name;
        double volume;
        bool muted;
        double ratio;
    };
    // The volume is a gain on a cubic curve: half volume is an eighth of the amplitude.
    const Case cases[] = {{"half volume", 0.5, false, 0.125}, {"muted", 1.0, true, 0.0}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = recordingFolder(QStringLiteral("lone%1").arg(index++), events, false, false);
        // Enhancement is off, so the tone measured is the recording's own 440 Hz.
        UploadEditPayload payload = trim(false);
        payload.edit.intent.clips.front().volume = c.volume;
        payload.edit.intent.clips.front().muted = c.muted;
        ASSERT_TRUE(bake(folder, payload, std::make_shared<RenderStandIn>()).finished);
        const QString composite = folder + QStringLiteral("/rec.mp4");
        EXPECT_NEAR(test::ffprobeDuration(composite), 3.0, 1.0 / 30 + 0.03);
        const double ratio = toneAt(composite, 440) / full;
        std::printf("[ figures ] lone clip %s: tone ratio %.4f\n", c.name, ratio);
        if (c.muted) {
            // Silent: no sound track at all, or one without the tone.
            EXPECT_TRUE(test::streamCount(test::ffprobeStreams(composite), "audio") == 0 || std::abs(ratio) < 0.03);
        } else {
            // Allows 0.095 to 0.155, which neither an ignored volume (1.0) nor a linear gain (0.5)
            // would meet.
            EXPECT_NEAR(ratio, c.ratio, 0.03);
        }
        // The event log must keep the edit as well, with its single clip.
        const auto log = nlohmann::json::parse(test::readFile(folder + QStringLiteral("/rec.events.json")).toStdString());
        ASSERT_TRUE(log.contains("edit_intent"));
        EXPECT_EQ(log["edit_intent"]["clips"].size(), 1u);
    }
}

TEST_F(EditBake, CancellingWhileTheSpeechRendersExportsNothing)
{
    const QString folder =
        recordingFolder(QStringLiteral("cancel"), R"({"version":3,"system_audio_in_mix":false})", true, false);
    const QString composite = folder + QStringLiteral("/rec.mp4");
    // Kept to compare the whole file byte for byte after the cancelled bake.
    const QByteArray before = test::readFile(composite);
    auto standIn = std::make_shared<RenderStandIn>();
    standIn->mode = RenderStandIn::Mode::waitForCancel;
    const Outcome out = bake(folder, trim(true), standIn, [&](UploadManager& manager, const QUuid& id) {
        // Waiting for the render to start makes the cancel land in the middle of it and not before
        // the bake has begun. A failed ASSERT here leaves only this lambda.
        ASSERT_TRUE(test::waitUntil([&] { return standIn->started.load(); }, std::chrono::seconds(30)));
        EXPECT_TRUE(manager.currentBakeCancel());
        manager.cancelTask(id);
    });
    EXPECT_TRUE(out.finished) << "the task left the queue";
    // The recording is unchanged, and no raw or enhanced file has appeared beside it.
    EXPECT_EQ(test::readFile(composite), before);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/rec.raw.mp4")));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/rec.enhanced.m4a")));
}

TEST_F(EditBake, TheBakedSizeIsCheckedAgainstTheDeclaredOneWithAPixelToSpare)
{
    struct Case {
        const char* name;
        const char* events;
        bool reported;
    };
    // The fixture bakes at 320x240. A declared width of 321 is one pixel off and passes; 322.7 is
    // cut to 322, two pixels off, and is reported. With no declared size there is nothing to
    // compare.
    const Case cases[] = {
        {"one pixel wider declared", R"({"version":3,"output_resolution":{"w":321,"h":240}})", false},
        {"two pixels narrower baked", R"({"version":3,"output_resolution":{"w":322.7,"h":240}})", true},
        {"none declared", R"({"version":3})", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = recordingFolder(QStringLiteral("size%1").arg(index++), c.events, false, false);
        const Outcome out = bake(folder, trim(false), std::make_shared<RenderStandIn>());
        // A wrong size is reported but does not fail the bake.
        ASSERT_TRUE(out.finished);
        // This has to be an ASSERT, since the checks below read the first report.
        ASSERT_EQ(out.reports.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(out.reports[0]["message"], "Upload invariant: baked composite dims differ from sidecar output_resolution");
            EXPECT_EQ(out.reports[0]["level"], "error");
            EXPECT_EQ(out.reports[0]["recording"], "rec.mp4");
            EXPECT_EQ(out.reports[0]["baked"], "320x240");
            EXPECT_EQ(out.reports[0]["declared"], "322x240");
        }
    }
}

// Looks only at the request built from a task and its payload, so no queue runs and the paths need
// not exist.
TEST(EditBakeRequest, TheEditsClipsBakeAsTheyAre)
{
    UploadTask task;
    task.recordingURL = QStringLiteral("/r/rec.mp4");
    task.eventsFileURL = QStringLiteral("/r/rec.events.json");
    task.feedFiles = {{QStringLiteral("/r/rec.screen.mp4"), QStringLiteral("screen")}};
    auto clip = [](double a, double b) {
        EditIntent::Clip c;
        c.id = QUuid::createUuid();
        c.sourceStart = a;
        c.sourceEnd = b;
        return c;
    };
    // Shorter than the 9.5 s end used below, which shows that a clip reaching past the raw file
    // keeps its end.
    const double rawDuration = 9.0;
    struct Case {
        const char* name;
        std::vector<EditIntent::Clip> clips;
        bool muted;
        std::vector<std::pair<double, double>> baked;
    };
    // Volume and mute leave the clip's times alone, and several clips keep their order and gaps.
    // An edit without clips gives a single clip from 0 to 0, not one over the whole 9 s.
    const Case cases[] = {
        {"one clip", {clip(2.0, 9.5)}, false, {{2.0, 9.5}}},
        {"one clip, muted track", {clip(2.0, 9.5)}, true, {{2.0, 9.5}}},
        {"one clip at half volume", {[&] { auto c = clip(2.0, 9.5); c.volume = 0.5; return c; }()}, false, {{2.0, 9.5}}},
        {"one muted clip", {[&] { auto c = clip(2.0, 9.5); c.muted = true; return c; }()}, false, {{2.0, 9.5}}},
        {"three clips", {clip(1, 2), clip(3, 4), clip(6, 8)}, false, {{1, 2}, {3, 4}, {6, 8}}},
        {"no clips", {}, false, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadEditPayload payload;
        payload.edit.intent.clips = c.clips;
        payload.edit.intent.mutedTrack = c.muted;
        // The path of an enhanced file is passed although enhancement is off, so the request has
        // to drop it.
        const auto r = UploadManager::bakeExportRequest(task, payload, false, QStringLiteral("/r/rec.enhanced.m4a"));
        EXPECT_EQ(r.compositeURL, task.recordingURL);
        EXPECT_EQ(r.eventsURL, task.eventsFileURL);
        ASSERT_EQ(r.feedFiles.size(), 1u);
        EXPECT_EQ(r.feedFiles[0].source, QStringLiteral("screen"));
        EXPECT_FALSE(r.enhancedAudioURL);
        EXPECT_FALSE(RecordingExportService::layoutTimings(r, std::nullopt)) << "layouts not edited";
        const EditIntent intent = RecordingExportService::effectiveIntent(r, rawDuration);
        EXPECT_EQ(intent.mutedTrack, c.muted);
        std::vector<std::pair<double, double>> baked;
        for (const EditIntent::Clip& b : intent.clips)
            baked.emplace_back(b.sourceStart, b.sourceEnd);
        EXPECT_EQ(baked, c.baked);
    }
    UploadEditPayload enhanced;
    enhanced.edit.enhanceAudio = true;
    // The enhanced file is used when the edit asks for it and the third argument says that it is
    // available.
    auto r = UploadManager::bakeExportRequest(task, enhanced, true, QStringLiteral("/r/rec.enhanced.m4a"));
    EXPECT_TRUE(r.edit.enhanceAudio);
    EXPECT_EQ(r.enhancedAudioURL, QStringLiteral("/r/rec.enhanced.m4a"));
    // Speech that could not be enhanced leaves the recorded sound.
    r = UploadManager::bakeExportRequest(task, enhanced, false, QStringLiteral("/r/rec.enhanced.m4a"));
    // The flag is cleared along with the path, so the request does not ask for enhancement without
    // a file.
    EXPECT_FALSE(r.edit.enhanceAudio);
    EXPECT_FALSE(r.enhancedAudioURL);
}
