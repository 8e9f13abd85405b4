// The real executable recording from its command line: `Tavimo --record-for SECONDS` on the
// private display and audio daemon, with its own home, settings and videos folder.

#include "SessionStage.h"
#include "SineMicrophone.h"
#include "TavimoProcess.h"

#include "capture/RecordingInterruptionMarker.h"
#include "core/BundleInfo.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <utility>

#include <sys/types.h>

#include <gtest/gtest.h>

#include <sched.h>

using namespace orvel;
using namespace orvel::test;

namespace {

TEST(RecordForCommand, RejectsSecondsThatAreNotAPositiveNumber)
{
    const User user;
    for (const char* bad : {"0", "-3", "abc", "nan", "inf", "", "5s", "1e12"}) {
        SCOPED_TRACE(bad);
        const Outcome run = runTavimo({QStringLiteral("--record-for"), QString::fromLatin1(bad)}, user.environment());
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("--record-for needs a positive number of seconds")))
            << run.err.toStdString();
    }
    EXPECT_TRUE(QDir(user.recordings()).isEmpty()) << "nothing was recorded";
}

TEST(RecordForCommand, AStartThatFailsSaysSoAndExitsNonZero)
{
    const User user;
    user.saveSettings({{"countdownDuration", "off"}, {"cameraOverlayEnabled", false}});
    QProcessEnvironment env = user.environment();
    // Without an X display the screen capture cannot be set up.
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("2")}, env);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.status, -1) << "it quits by itself";
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("the recording did not start: "))) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(user.marker()));
}

bool holdsFragment(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains("moof");
}

TEST(RecordForCommand, ATerminationSignalStopsTheRecordingEarlyWithItsFiles)
{
    const User user;
    // Transcription on (the default): its speech model is prepared at launch.
    user.saveSettings({{"countdownDuration", "off"}, {"cameraOverlayEnabled", false}, {"includeMicrophone", false},
                       {"transcriptionEnabled", true}});
    bool signalled = false;
    QString mapped;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("120")}, user.environment(),
                                  [&](QProcess& p) {
                                      // The composite's header is written during the set-up; its
                                      // first fragment only once the recording runs.
                                      const auto files = QDir(user.recordings()).entryInfoList({QStringLiteral("*.mp4")});
                                      if (!signalled && !files.isEmpty() && holdsFragment(files.front().filePath())) {
                                          mapped = QString::fromLatin1(
                                              readFile(QStringLiteral("/proc/%1/maps").arg(p.processId())));
                                          ::kill(pid_t(p.processId()), SIGTERM);
                                          signalled = true;
                                      }
                                  });
    ASSERT_TRUE(signalled);
    // What a screen recording without the camera never calls is not loaded at its launch: the
    // filter graphs and device inputs (with the sixty libraries they bring) and the recogniser.
    ASSERT_TRUE(mapped.contains(QStringLiteral("libavcodec"))) << "the process's mappings were read";
    for (const char* library : {"libavfilter", "libavdevice", "libpocketsphinx", "libsphinxbase"})
        EXPECT_FALSE(mapped.contains(QLatin1String(library))) << library << " mapped while recording";
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QString composite = run.out.trimmed();
    ASSERT_TRUE(QFileInfo(composite).isFile()) << run.out.toStdString();
    const double duration = streamDuration(composite, QStringLiteral("v:0"));
    EXPECT_GT(duration, 0) << "a playable composite";
    EXPECT_LT(duration, 60) << "stopped long before the time asked for";
    EXPECT_EQ(mediaEventTypes(readJson(companion(composite, "events.json"))).back(), "recording_stopped");
    EXPECT_FALSE(QFileInfo::exists(user.marker()));
}

// A process frozen across its deadline (SIGSTOP, as a main loop busy elsewhere would be late)
// still ends its recording at the length asked, by the recording's own timestamps: what the
// writers receive after it is left out.
TEST(RecordForCommand, ARecordingWhoseStopComesLateEndsAtTheLengthAsked)
{
    const User user;
    user.saveSettings({{"countdownDuration", "off"}, {"cameraOverlayEnabled", false}, {"includeMicrophone", false},
                       {"recordingQuality", "720p"}});
    bool frozen = false;
    QElapsedTimer sinceFirstFragment;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("3")}, user.environment(),
                                  [&](QProcess& p) {
                                      if (frozen)
                                          return;
                                      if (!sinceFirstFragment.isValid()) {
                                          const auto files =
                                              QDir(user.recordings()).entryInfoList({QStringLiteral("*.mp4")});
                                          if (!files.isEmpty() && holdsFragment(files.front().filePath()))
                                              sinceFirstFragment.start();
                                          return;
                                      }
                                      // The first fragment lands within a second of the start: frozen
                                      // from 1.2-2.2 s to 3.7-4.7 s, over the stop's request and the end.
                                      if (sinceFirstFragment.elapsed() < 1200)
                                          return;
                                      ::kill(pid_t(p.processId()), SIGSTOP);
                                      QThread::msleep(2500);
                                      ::kill(pid_t(p.processId()), SIGCONT);
                                      frozen = true;
                                  });
    ASSERT_TRUE(frozen) << run.status << " " << run.err.toStdString();
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QString composite = run.out.trimmed();
    ASSERT_TRUE(QFileInfo(composite).isFile()) << run.out.toStdString();
    const nlohmann::json events = readJson(companion(composite, "events.json"));
    EXPECT_NEAR(events.value("recording_duration", 0.0), 3.0, 0.01);
    for (const auto& [file, stream] : {std::pair{"mp4", "v:0"}, std::pair{"mp4", "a:0"}, std::pair{"screen.mp4", "v:0"}}) {
        SCOPED_TRACE(std::string(file) + " " + stream);
        const double d = streamDuration(companion(composite, file), QString::fromLatin1(stream));
        std::fprintf(stderr, "%-10s %s %.3f s\n", file, stream, d);
        EXPECT_NEAR(d, 3.0, 0.15);
    }
}

TEST(RecordForCommand, RecordsFiveSecondsWithCameraMicrophoneAndSystemAudio)
{
    const SessionStage stage;
    const User user;
    // 720p: every source and all five feeds then fit on a two-core machine that runs other tests
    // beside this one.
    user.saveSettings({{"countdownDuration", "off"},
                       {"cameraOverlayEnabled", true},
                       {"includeMicrophone", true},
                       {"includeAudio", true},
                       {"recordingQuality", "720p"}});

    bool markerWhileRecording = false;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("5")}, user.environment(),
                                  [&](QProcess&) { markerWhileRecording = markerWhileRecording || QFileInfo::exists(user.marker()); });
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << "one line: the composite's path";
    const QString composite = lines.front();
    EXPECT_EQ(QFileInfo(composite).absolutePath(), user.recordings()) << "the recordings folder in the videos folder";
    EXPECT_TRUE(QFileInfo(composite).fileName().startsWith(QStringLiteral("Tavimo_Recording_")));

    // The composite: H.264 with AAC.
    const auto probe = ffprobeStreams(composite);
    ASSERT_TRUE(probe.is_object()) << "ffprobe reads " << composite.toStdString();
    expectRecordingStreams(probe);
    const double compositeVideo = streamDuration(composite, QStringLiteral("v:0"));
    const double compositeAudio = streamDuration(composite, QStringLiteral("a:0"));

    // The event log.
    const nlohmann::json events = readJson(companion(composite, "events.json"));
    ASSERT_TRUE(events.is_object());
    const std::vector<std::string> types = mediaEventTypes(events);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "recording_started");
    EXPECT_EQ(types.back(), "recording_stopped");
    ASSERT_TRUE(events.contains("layout_timings"));
    EXPECT_FALSE(events["layout_timings"].empty());
    // Five seconds of recording time, however late a busy machine's timers bring the stop.
    const double recorded = events.value("recording_duration", 0.0);
    EXPECT_NEAR(recorded, 5.0, 0.01);
    EXPECT_NEAR(compositeVideo, recorded, 0.15);

    // The feeds: each there, and as long as the composite. Video within a few frames, judged by
    // the files' own frame times; audio within its encoder priming and the last partial block.
    const std::vector<ProbedFrame> compositeFrames = ffprobeFrames(composite, QStringLiteral("v:0"));
    ASSERT_FALSE(compositeFrames.empty());
    const double compositeStart = compositeFrames.front().pts;
    const double compositeEnd = compositeStart + compositeVideo;
    const nlohmann::json& quality = events["recording_quality"];
    std::fprintf(stderr, "composite          %zu frames in the file, %lld written, %lld ticks dropped\n",
                 compositeFrames.size(), (long long)quality.value("frames_written", int64_t(-1)),
                 (long long)quality.value("dropped_ticks", int64_t(-1)));
    struct Feed {
        const char* suffix;
        const char* stream;
        double tolerance;
        const char* reportName;  // under "feed_frames" and "feed_dropped_frames"
    };
    const nlohmann::json written = quality.value("feed_frames", nlohmann::json::object());
    const nlohmann::json dropped = quality.value("feed_dropped_frames", nlohmann::json::object());
    for (const Feed& feed : {Feed{"screen.mp4", "v:0", 0.1, "screen"}, Feed{"screen-alpha.mov", "v:0", 0.1, "alpha"},
                             Feed{"camera.mp4", "v:0", 0.1, "camera"}, Feed{"mic.m4a", "a:0", 0.25, nullptr},
                             Feed{"system.m4a", "a:0", 0.25, nullptr}}) {
        SCOPED_TRACE(feed.suffix);
        const QString path = companion(composite, feed.suffix);
        ASSERT_TRUE(QFileInfo(path).size() > 0);
        const double d = streamDuration(path, QString::fromLatin1(feed.stream));
        std::fprintf(stderr, "%-18s %.3f s (composite video %.3f s, %zu frames; audio %.3f s)\n", feed.suffix, d,
                     compositeVideo, compositeFrames.size(), compositeAudio);
        if (feed.stream[0] != 'v') {
            EXPECT_NEAR(d, compositeVideo, feed.tolerance);
            continue;
        }
        // A feed that is behind drops frames by design (the composite is served first) and says
        // how many; the composite drops the ticks its own encoder is too busy for, which a feed
        // may still have (the screen-alpha feed takes its picture when the tick is queued, before
        // the composite knows whether its encoder has room). So the counts differ under load, and
        // what holds is: one frame at most per tick, at the tick's time on the composite's frame
        // grid, within the composite's span, and no frame lost unreported.
        const std::vector<ProbedFrame> frames = ffprobeFrames(path, QStringLiteral("v:0"));
        const int64_t appended = written.value(feed.reportName, int64_t(-1));
        const int64_t lost = dropped.value(feed.reportName, int64_t(-1));
        std::fprintf(stderr, "%-18s %zu frames in the file, %lld appended, %lld dropped\n", feed.suffix, frames.size(),
                     (long long)appended, (long long)lost);
        EXPECT_GE(lost, 0) << "the feed reports its dropped frames";
        EXPECT_GE(appended, 0) << "the feed reports the frames it appended";
        EXPECT_GE(double(frames.size()) + double(lost), double(compositeFrames.size()) * 0.95);
        double previous = -1;
        int offGrid = 0, repeated = 0, outside = 0;
        for (const ProbedFrame& f : frames) {
            const double ticks = (f.pts - compositeStart) * 30.0;
            offGrid += std::abs(ticks - std::round(ticks)) > 0.1;  // tick times are kept to 1/600 s
            repeated += f.pts <= previous;
            outside += f.pts < compositeStart - 0.5 / 30.0 || f.pts > compositeEnd - 0.5 / 30.0;
            previous = std::max(previous, f.pts);
        }
        EXPECT_EQ(offGrid, 0) << "frames at the composite's tick times";
        EXPECT_EQ(repeated, 0) << "one frame a tick, in order";
        EXPECT_EQ(outside, 0) << "within the composite's span";
        // Frames dropped at the end shorten the feed by as much; it never runs longer.
        EXPECT_LE(d, compositeVideo + feed.tolerance);
        EXPECT_GE(d, compositeVideo - feed.tolerance - double(std::max<int64_t>(lost, 0)) / 30.0);
    }
    const auto alpha = streamOfType(ffprobeStreams(companion(composite, "screen-alpha.mov")), "video");
    EXPECT_EQ(alpha.value("codec_name", ""), "qtrle");
    EXPECT_EQ(alpha.value("pix_fmt", ""), "argb") << "with alpha";

    // Both sources play from before the start to after the stop, so they are heard from the first
    // half second (after the composite's 150 ms fade-in); each feed carries its own source and the
    // composite mixes both.
    for (const char* file : {"mp4", "mic.m4a", "system.m4a"}) {
        SCOPED_TRACE(file);
        EXPECT_GT(audioRms(companion(composite, file), 0.3, 0.5), 0.01) << "sound at the start";
    }
    // A tenth of a second at a time, so that a source that drops out for a while is seen. (Over a
    // whole second the tones' phase jumps where the test's players ran dry on a loaded machine,
    // a few milliseconds each, would cancel out much of a tone that is there.) A few tenths may
    // fall on such moments; a second that lacks a tone for most of it lacks it.
    struct Tones {
        const char* file;
        bool mic;
        bool system;
    };
    for (const Tones& t : {Tones{"mic.m4a", true, false}, Tones{"system.m4a", false, true}, Tones{"mp4", true, true}}) {
        SCOPED_TRACE(t.file);
        const std::vector<float> mono = decodeAudio(companion(composite, t.file), 1);
        for (double from = 2; from < 5; ++from) {
            int micTenths = 0, systemTenths = 0;
            for (int k = 0; k < 10; ++k) {
                const double a = from + k / 10.0;
                micTenths += toneAmplitude(mono, micToneHz, a, a + 0.1) > 0.03;
                systemTenths += toneAmplitude(mono, systemToneHz, a, a + 0.1) > 0.03;
            }
            std::fprintf(stderr, "%-10s %.0f-%.0f s: %g Hz in %d tenths, %g Hz in %d tenths\n", t.file, from, from + 1,
                         micToneHz, micTenths, systemToneHz, systemTenths);
            EXPECT_EQ(micTenths >= 6, t.mic) << "microphone tone at " << from << " s";
            EXPECT_EQ(systemTenths >= 6, t.system) << "system tone at " << from << " s";
            if (!t.mic) {
                EXPECT_EQ(micTenths, 0);
            }
            if (!t.system) {
                EXPECT_EQ(systemTenths, 0);
            }
        }
    }

    const QString micFeed = companion(composite, "mic-feed.m4a");
    ASSERT_TRUE(QFileInfo::exists(micFeed));
    EXPECT_TRUE(sameInode(micFeed, companion(composite, "mic.m4a"))) << "a hard link, not a copy";

    // A display recording draws its own cursor, so it keeps the cursor image beside it.
    EXPECT_TRUE(events.contains("cursor_track"));
    const QImage glyph(companion(composite, "cursor-glyph.png"));
    EXPECT_FALSE(glyph.isNull()) << "cursor glyph PNG";

    EXPECT_TRUE(markerWhileRecording) << "the interruption marker is there while recording";
    EXPECT_FALSE(QFileInfo::exists(user.marker())) << "and gone after an orderly stop";
}

// A microphone that hands over its first seconds at once as the recording connects to it: they
// were lost up to the first block that came after the composite's first frame (1.6-1.9 s), so a
// user who speaks at the start lost the first words. The tone from the composite's first tenth of
// a second to its end, and the same in the microphone's own file.
TEST(RecordForCommand, TheMicrophoneIsHeardFromTheFirstTenthOfASecond)
{
    const SineMicrophone microphone;
    const User user;
    user.saveSettings({{"countdownDuration", "off"},
                       {"cameraOverlayEnabled", false},
                       {"includeMicrophone", true},
                       {"includeAudio", false},
                       {"recordingQuality", "720p"}});
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("3")}, user.environment());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QString composite = run.out.trimmed();
    ASSERT_TRUE(QFileInfo(composite).isFile()) << run.out.toStdString();
    for (const QString& file : {composite, companion(composite, "mic.m4a")}) {
        SCOPED_TRACE(file.toStdString());
        // The last tenth may hold the end's fade.
        EXPECT_EQ(SineMicrophone::tenthsWithoutTone(file, 0, 2.8), std::vector<double>{})
            << "tenths of a second (by their start) without the microphone's tone";
    }
}

}  // namespace
