// Applying an edit to a recording: the bake it chooses, the unedited recording kept once as
// "<stem>.raw.mp4", the event log's edit state (checked against a golden file under jq -S) and
// every refusal, which must leave the composite and its companions as they were.

#include "cursor/RecordingEventLog.h"
#include "export/RecordingExportService.h"
#include "render/MultiTrackCompositionBuilder.h"

#include "MediaProbe.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace orvel;
using Service = RecordingExportService;

namespace {

const QUuid clipId{QStringLiteral("6b1d5e3a-1c2f-4e5d-8a9b-0c1d2e3f4a5b")};

// The recorder's layout: fragmented H.264 with B-frames and AAC, 6 s; made once.
const QString& recording()
{
    static const QString path = [] {
        const QString dir = test::scratchDir() + QStringLiteral("/apply-fixture");
        QDir().mkpath(dir);
        const QString p = dir + QStringLiteral("/source.mp4");
        EXPECT_TRUE(test::makeFragmentedRecording(p, QStringLiteral("testsrc2"), 320, 240, 6));
        return p;
    }();
    return path;
}

// An event log with keys the export does not know, and one from before version 3.
const char* const eventLog = R"({"version":2,"audio_enhanced":false,"recording_duration":6,
    "layout_timings":[{"type":"screen_only","start":0}],"custom_key":{"kept":[1,"two",{"three":3}]},
    "edit_intent":{"clips":[],"muted_track":false}})";

QByteArray sha256(const QString& path)
{
    return QCryptographicHash::hash(test::readFile(path), QCryptographicHash::Sha256).toHex();
}

QByteArray jqSorted(const QByteArray& json)
{
    const QString file = test::scratchDir() + QStringLiteral("/apply-jq-input.json");
    test::writeFile(file, json);
    int status = -1;
    const QByteArray out = test::runProgram(QStringLiteral("jq"), {"-S", ".", file}, &status);
    EXPECT_EQ(status, 0) << json.toStdString();
    return out;
}

class ApplyEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = test::scratchDir() + QStringLiteral("/apply-") + QString::fromStdString(name);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        composite = dir + QStringLiteral("/Tavimo_Recording_1.mp4");
        raw = dir + QStringLiteral("/Tavimo_Recording_1.raw.mp4");
        events = dir + QStringLiteral("/Tavimo_Recording_1.events.json");
        ASSERT_TRUE(QFile::copy(recording(), composite));
        ASSERT_TRUE(test::writeFile(events, eventLog));
        original = sha256(composite);
    }

    Service::ExportRequest request(std::vector<EditIntent::Clip> clips) const
    {
        Service::ExportRequest r;
        r.compositeURL = composite;
        r.eventsURL = events;
        r.edit.intent.clips = std::move(clips);
        return r;
    }
    static EditorLayoutSegment screenOnly()
    {
        EditorLayoutSegment s;
        s.id = "a0b1c2d3";
        s.type = EditorLayoutType::spotlightScreenFull;
        return s;
    }
    static EditIntent::Clip clip(double start, double end)
    {
        EditIntent::Clip c;
        c.id = clipId;
        c.sourceStart = start;
        c.sourceEnd = end;
        return c;
    }
    static ExportResult<Service::Done> run(Service::ExportRequest r)
    {
        return QCoro::waitFor(Service::exportRecording(std::move(r)));
    }
    nlohmann::json eventsObject() const { return nlohmann::json::parse(test::readFile(events).toStdString()); }
    QStringList files() const { return QDir(dir).entryList(QDir::Files | QDir::Hidden); }

    QString dir, composite, raw, events;
    QByteArray original;
};

TEST_F(ApplyEdit, TheIdentityLeavesTheCompositeAndStillRewritesTheLog)
{
    const double duration = test::ffprobeDuration(composite);
    const auto result = run(request({clip(0.004, duration)}));
    ASSERT_TRUE(result.ok()) << result.error().text().toStdString();
    EXPECT_EQ(sha256(composite), original);
    EXPECT_FALSE(QFileInfo::exists(raw));
    const auto log = eventsObject();
    EXPECT_FALSE(log.contains("edit_intent"));
    EXPECT_FALSE(log.contains("trim_start"));
    EXPECT_EQ(log["zoom_timings"], nlohmann::json::array());
    EXPECT_EQ(log["audio_enhanced"], false);
    EXPECT_NEAR(log["recording_duration"].get<double>(), duration, 0.001);
    EXPECT_EQ(log["custom_key"], nlohmann::json::parse(R"({"kept":[1,"two",{"three":3}]})"));
    EXPECT_EQ(files().size(), 2);
}

TEST_F(ApplyEdit, ATrimBakesFromTheKeptRecordingEveryTime)
{
    ASSERT_TRUE(run(request({clip(1.5, 4.2)})).ok());
    EXPECT_EQ(sha256(raw), original) << "the unedited recording, kept whole";
    EXPECT_NEAR(test::ffprobeDuration(composite), 2.7, 1.0 / 30);

    // The log against its golden file, the duration being the unedited recording's.
    QByteArray golden = test::readFile(test::sourceDir() + QStringLiteral("/tests/export/golden/events-after-trim.json"));
    const double rawDuration = eventsObject()["recording_duration"].get<double>();
    EXPECT_NEAR(rawDuration, test::ffprobeDuration(raw), 0.001);
    golden.replace("\"RAW_DURATION\"", nlohmann::json(rawDuration).dump().c_str());
    EXPECT_EQ(jqSorted(test::readFile(events)), jqSorted(golden));
    EXPECT_TRUE(test::readFile(events).contains("\n  \"")) << "pretty-printed";

    // A second cut is measured on the unedited recording, not on the first cut.
    ASSERT_TRUE(run(request({clip(4.5, 5.5)})).ok());
    EXPECT_NEAR(test::ffprobeDuration(composite), 1.0, 1.0 / 30);
    EXPECT_EQ(sha256(raw), original);
    EXPECT_EQ(eventsObject()["trim_start"], 4.5);

    // Back to the whole recording: the unedited composite again, byte for byte.
    ASSERT_TRUE(run(request({clip(0, 6.2)})).ok());
    EXPECT_EQ(sha256(composite), original);
    EXPECT_EQ(sha256(raw), original);
    EXPECT_FALSE(eventsObject().contains("edit_intent"));
    EXPECT_EQ(files().size(), 3) << files().join(QLatin1Char(' ')).toStdString();
}

// A recording whose picture skipped ahead under load: numbered frames at 30 fps with none
// between about 1.03 s and 2.0 s, white noise for sound; made once.
const QString& gappedRecording()
{
    static const QString path = [] {
        const QString dir = test::scratchDir() + QStringLiteral("/apply-fixture");
        QDir().mkpath(dir);
        const QString p = dir + QStringLiteral("/gapped.mp4");
        EXPECT_TRUE(test::makeMedia(
            p, {"-f", "lavfi", "-i", test::numberedFramesSource(160, 120, 30, 6) + QStringLiteral(",select='not(between(n,32,59))'"),
                "-f", "lavfi", "-i", "anoisesrc=d=6:c=white:r=48000:a=0.5:seed=7", "-fps_mode", "passthrough", "-c:v",
                "libx264", "-qp", "4", "-g", "60", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags",
                "frag_keyframe+empty_moov+default_base_moof"}));
        return p;
    }();
    return path;
}

// Where the output's sound sits in the source's: the lag (seconds) of the best match of 0.25 s of
// the output from 0.5 s on, searched within a second around `expected`. Both are placed by their
// timestamps: the fixture's first sound packet stands 45 ms apart from the next (the muxer's
// priming packet), so counting samples would misplace the source's sound by that much.
double audioLag(const QString& output, const QString& source, double expected)
{
    const std::vector<float> out = test::decodeAudioOnTimeline(output);
    const std::vector<float> in = test::decodeAudioOnTimeline(source);
    const size_t from = 24000, length = 12000;
    if (out.size() < from + length)
        return std::nan("");
    double best = -1, bestLag = std::nan("");
    for (long lag = long((expected - 0.5) * 48000); lag <= long((expected + 0.5) * 48000); ++lag) {
        if (lag + long(from) < 0 || size_t(lag) + from + length > in.size())
            continue;
        double dot = 0, energy = 0;
        for (size_t i = 0; i < length; ++i) {
            const float x = in[size_t(lag) + from + i];
            dot += double(out[from + i]) * x;
            energy += double(x) * x;
        }
        const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
        if (score > best) {
            best = score;
            bestLag = double(lag) / 48000;
        }
    }
    return bestLag;
}

// The worst distance (seconds) between when an output frame is shown, moved by `start`, and when
// the source showed the same picture: 0 for a frame shown while the source showed it.
double worstPictureOffset(const QString& output, const QString& source, double start)
{
    const auto shown = test::decodeFrameNumbers(output, 160, 120);
    const auto recorded = test::decodeFrameNumbers(source, 160, 120);
    double worst = 0;
    for (const auto& frame : shown) {
        const auto it = std::find_if(recorded.begin(), recorded.end(),
                                     [&](const test::DecodedNumber& r) { return r.number == frame.number; });
        if (frame.number < 0 || it == recorded.end())
            return 99;
        const double from = it->time;
        const double until = it + 1 != recorded.end() ? (it + 1)->time : 1e9;
        const double at = start + frame.time;
        worst = std::max(worst, at < from - 1e-3 ? from - at : at > until + 1e-3 ? at - until : 0.0);
    }
    return worst;
}

// Cut inside the skipped stretch, by stream copy (a plain trim) and by a re-render (the same
// trim at half volume): the first picture is the one on screen at the cut, from time 0, and
// picture and sound stay together within a frame.
TEST_F(ApplyEdit, PictureAndSoundStartTogetherWhereThePictureSkipped)
{
    ASSERT_TRUE(QFile::remove(composite));
    ASSERT_TRUE(QFile::copy(gappedRecording(), composite));
    const double start = 1.5, end = 4.5;
    for (const double volume : {1.0, 0.5}) {
        SCOPED_TRACE(volume);
        auto r = request({clip(start, end)});
        r.edit.intent.clips[0].volume = volume;
        const auto result = run(r);
        ASSERT_TRUE(result.ok()) << result.error().text().toStdString();
        const auto frames = test::decodeFrameNumbers(composite, 160, 120);
        ASSERT_FALSE(frames.empty());
        EXPECT_NEAR(frames.front().time, 0.0, 0.002) << "a picture from the start";
        EXPECT_EQ(frames.front().number, 31) << "the picture on screen at the cut";
        const double picture = worstPictureOffset(composite, raw, start);
        const double sound = audioLag(composite, raw, start) - start;
        std::printf("[ figures ] volume %.1f: picture off by %.1f ms at worst, sound %.2f ms\n", volume,
                    picture * 1000, sound * 1000);
        EXPECT_LE(picture, 1.0 / 30);
        EXPECT_LE(std::abs(sound), 1.0 / 30);
    }
}

// Clips split between two frames and drawn again (the track muted): every frame of the recording
// once, in order. Cuts taken on to the frame's end showed the frame at each split twice.
TEST_F(ApplyEdit, SplitsBetweenFramesBakeEveryFrameOnce)
{
    const QString numbered = dir + QStringLiteral("/numbered.mp4");
    ASSERT_TRUE(test::makeMedia(
        numbered, {"-f", "lavfi", "-i", test::numberedFramesSource(160, 120, 30, 4), "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=4:sample_rate=48000", "-c:v", "libx264", "-qp", "4", "-g", "60",
                   "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags",
                   "frag_keyframe+empty_moov+default_base_moof"}));
    ASSERT_TRUE(QFile::remove(composite));
    ASSERT_TRUE(QFile::copy(numbered, composite));
    const double duration = test::ffprobeDuration(composite);
    auto r = request({clip(0, 1.51), clip(1.51, 2.52), clip(2.52, duration)});
    r.edit.intent.clips[1].id = QUuid::createUuid();
    r.edit.intent.clips[2].id = QUuid::createUuid();
    r.edit.intent.mutedTrack = true;
    const auto result = run(r);
    ASSERT_TRUE(result.ok()) << result.error().text().toStdString();
    const auto frames = test::decodeFrameNumbers(composite, 160, 120);
    // Every frame follows the one before it, none twice at a split (the first and the last may
    // hold while the sound's priming plays before and after the picture).
    ASSERT_GE(frames.size(), 120u);
    ASSERT_LE(frames.size(), 122u);
    for (size_t i = 1; i < frames.size(); ++i) {
        const int step = frames[i].number - frames[i - 1].number;
        const bool held = step == 0 && (frames[i].number == 0 || frames[i].number == 119);
        EXPECT_TRUE(step == 1 || held) << "frame " << frames[i].number << " after " << frames[i - 1].number
                                       << " at " << frames[i].time << " s";
    }
    EXPECT_EQ(frames.back().number, 119);
}

TEST_F(ApplyEdit, TwoExportsOfOneRecordingRunOneAfterTheOther)
{
    // Started together: the second waits, so it reads raw as the first kept it and never takes
    // the first's baked composite for the unedited recording.
    std::optional<ExportResult<Service::Done>> first, second;
    auto a = Service::exportRecording(request({clip(1.0, 3.0)})).then([&](auto r) { first = std::move(r); });
    auto b = Service::exportRecording(request({clip(2.0, 5.0)})).then([&](auto r) { second = std::move(r); });
    ASSERT_TRUE(test::waitUntil([&] { return first && second; }, std::chrono::seconds(30)));
    EXPECT_TRUE(first->ok());
    EXPECT_TRUE(second->ok());
    EXPECT_EQ(sha256(raw), original);
    EXPECT_NEAR(test::ffprobeDuration(composite), 3.0, 1.0 / 30);
}

TEST_F(ApplyEdit, RefusalsTouchNothing)
{
    struct Case {
        const char* name;
        std::function<void(Service::ExportRequest&)> edit;
        QString text;
        bool badLog = false;
    };
    const QString nonFinite = QStringLiteral("Export failed: The edit holds a number that is not finite");
    const Case cases[] = {
        {"empty clip", [](auto& r) { r.edit.intent.clips = {clip(2, 2)}; }, QStringLiteral("Invalid time range")},
        {"reversed second clip", [](auto& r) { r.edit.intent.clips.push_back(clip(4, 3)); },
         QStringLiteral("Invalid time range")},
        {"clip wholly past the end", [](auto& r) {
             r.edit.intent.clips = {clip(7, 9)};
         },
         QStringLiteral("Invalid time range")},
        {"enhanced audio missing", [](auto& r) {
             r.edit.enhanceAudio = true;
             r.enhancedAudioURL = r.compositeURL + QStringLiteral(".enhanced.m4a");
         },
         QStringLiteral("Export failed: Enhanced audio sidecar missing")},
        {"zoom with a time that is no number", [](auto& r) {
             ZoomKeyframe k;
             k.id = "abcd1234";
             k.startTime = 1;
             k.endTime = std::nan("");
             r.edit.zoomKeyframes = {k};
         },
         nonFinite},
        {"malformed event log", [](auto&) {}, QStringLiteral("Export failed: The event log is not valid JSON"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.badLog) {
            ASSERT_TRUE(test::writeFile(events, "{\"version\": 3,"));
        }
        const QByteArray logBefore = test::readFile(events);
        auto r = request({clip(1.0, 3.0)});
        c.edit(r);
        const auto result = run(r);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), c.text) << result.error().text().toStdString();
        EXPECT_EQ(sha256(composite), original);
        EXPECT_FALSE(QFileInfo::exists(raw));
        EXPECT_EQ(test::readFile(events), logBefore);
        EXPECT_EQ(files().size(), 2) << files().join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(ApplyEdit, AnEditStateThatCannotBeWrittenIsTheExportsError)
{
    // The log's place is taken by a folder while the bake runs: its staged new state cannot be
    // renamed over it once the composite has been replaced.
    auto r = request({clip(1.5, 4.2)});
    bool blocked = false;
    r.onProgress = [&](float) {
        if (blocked)
            return;
        blocked = true;
        ASSERT_TRUE(QFile::remove(events));
        ASSERT_TRUE(QDir().mkpath(events + QStringLiteral("/held")));
    };
    const auto result = run(r);
    ASSERT_TRUE(blocked);
    ASSERT_FALSE(result.ok()) << "a baked composite beside a stale edit state was reported as applied";
    EXPECT_TRUE(result.error().text().startsWith(
        QStringLiteral("Export failed: The edit was baked, but its state could not be written to the event log")))
        << result.error().text().toStdString();
    // The bake itself stands, and the staged state is not left beside it.
    EXPECT_NEAR(test::ffprobeDuration(composite), 2.7, 1.0 / 30 + 0.001);
    EXPECT_EQ(sha256(raw), original);
    EXPECT_EQ(files().size(), 2) << files().join(QLatin1Char(' ')).toStdString();
}

TEST_F(ApplyEdit, ClipsAndAZoomAreRenderedAgainFromTheKeptRecording)
{
    // Two clips, the second quieter, and a zoom: no stream copy can say that.
    auto r = request({clip(1.0, 2.5), clip(3.5, 5.0)});
    r.edit.intent.clips[1].volume = 0.5;
    ZoomKeyframe zoom;
    zoom.id = "a1b2c3d4";
    zoom.startTime = 1.2;
    zoom.endTime = 2.2;
    zoom.inDuration = 0.3;
    zoom.outDuration = 0.3;
    zoom.scale = 2;
    zoom.target = {0.5, 0.5};
    r.edit.zoomKeyframes = {zoom};
    std::vector<float> progress;
    r.onProgress = [&](float p) { progress.push_back(p); };
    const auto result = run(r);
    ASSERT_TRUE(result.ok()) << result.error().text().toStdString();

    EXPECT_EQ(sha256(raw), original);
    const auto probe = test::ffprobeStreams(composite);
    test::expectRecordingStreams(probe);
    EXPECT_NEAR(test::ffprobeDuration(composite), 3.0, 1.0 / 30 + 0.001);
    const auto keys = test::keyFrameTimes(test::ffprobeFrames(composite, QStringLiteral("v:0")));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NEAR(keys[0], 0.0, 0.001);
    EXPECT_NEAR(keys[1], 2.0, 0.001);
    // The second clip's tone at half the gain (cubed) of the first's.
    const double loud = test::audioRms(composite, 0.2, 1.0);
    const double quiet = test::audioRms(composite, 1.7, 1.0);
    EXPECT_NEAR(quiet / loud, 0.125, 0.03);
    EXPECT_EQ(test::topLevelBoxes(test::readFile(composite)).at(1).type, "moov") << "header first";
    EXPECT_EQ(eventsObject()["zoom_timings"].size(), 1u);
    EXPECT_EQ(files().size(), 3) << files().join(QLatin1Char(' ')).toStdString();

    // The corner inside the zoom (output 0.7 s = source 1.7 s) shows another part of the picture;
    // after it (output 2.2 s = source 4.2 s) the corner is the recording's own.
    auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    EXPECT_GT(distance(test::meanColourAt(composite, 0.7), test::meanColourAt(raw, 1.7)), 60);
    EXPECT_LT(distance(test::meanColourAt(composite, 2.2), test::meanColourAt(raw, 4.2)), 24);
}

TEST_F(ApplyEdit, ATrimWithEnhancedSpeechCopiesThePictureAndTakesTheEnhancedAudio)
{
    // The enhanced speech ends at 3 s of the recording, half way through the clip.
    const QString enhanced = dir + QStringLiteral("/Tavimo_Recording_1.enhanced.m4a");
    int status = -1;
    test::runProgram(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                "sine=frequency=880:sample_rate=48000:duration=3", "-c:a", "aac", enhanced},
                     &status);
    ASSERT_EQ(status, 0);
    auto r = request({clip(1.5, 4.5)});
    r.edit.enhanceAudio = true;
    r.enhancedAudioURL = enhanced;
    const auto result = run(r);
    ASSERT_TRUE(result.ok()) << result.error().text().toStdString();

    const auto probe = test::ffprobeStreams(composite);
    EXPECT_NEAR(test::ffprobeDuration(composite), 3.0, 1.0 / 30 + 0.001);
    const auto audio = test::streamOfType(probe, "audio");
    EXPECT_NEAR(std::stod(audio.value("duration", "0")), 1.5, 0.05) << "the audio stops where the enhanced file ends";
    // Copied, not encoded again: the first picture is the recording's at 1.5 s, pixel for pixel.
    auto pictureAt = [](const QString& path, double seconds) {
        const QByteArray out = test::runProgram(QStringLiteral("ffmpeg"),
                                                {"-v", "error", "-ss", QString::number(seconds, 'f', 3), "-i", path,
                                                 "-an", "-frames:v", "1", "-f", "framemd5", "-"});
        return out.trimmed().split('\n').back().split(',').back().trimmed();
    };
    EXPECT_EQ(pictureAt(composite, 0), pictureAt(raw, 1.5));
    const std::vector<float> mono = test::decodeAudio(composite, 1);
    EXPECT_GT(test::toneAmplitude(mono, 880, 0.2, 1.2), 10 * test::toneAmplitude(mono, 440, 0.2, 1.2));
    EXPECT_EQ(eventsObject()["audio_enhanced"], true);
    EXPECT_EQ(sha256(raw), original);
}

// Enhanced speech that the copy cannot carry into an MPEG-4 file (PCM) still ends up in the
// composite: the failed copy gives way to the re-render, which encodes the sound.
TEST_F(ApplyEdit, AFailedCopyWithEnhancedSpeechFallsBackToTheReRender)
{
    const QString enhanced = dir + QStringLiteral("/Tavimo_Recording_1.enhanced.m4a");
    int status = -1;
    test::runProgram(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                "sine=frequency=880:sample_rate=48000:duration=6", "-c:a", "pcm_s16le",
                                                "-f", "mov", enhanced},
                     &status);
    ASSERT_EQ(status, 0);
    auto r = request({clip(1.5, 4.5)});
    r.edit.enhanceAudio = true;
    r.enhancedAudioURL = enhanced;
    const auto result = run(r);
    ASSERT_TRUE(result.ok()) << result.error().text().toStdString();

    const auto probe = test::ffprobeStreams(composite);
    EXPECT_NEAR(test::ffprobeDuration(composite), 3.0, 1.0 / 30 + 0.001);
    EXPECT_EQ(test::streamOfType(probe, "audio").value("codec_name", ""), "aac") << "encoded again, not copied";
    const std::vector<float> mono = test::decodeAudio(composite, 1);
    EXPECT_GT(test::toneAmplitude(mono, 880, 0.5, 2.5), 10 * test::toneAmplitude(mono, 440, 0.5, 2.5));
    EXPECT_EQ(eventsObject()["audio_enhanced"], true);
    EXPECT_EQ(sha256(raw), original);
    for (const QString& f : files())
        EXPECT_FALSE(Service::isUnfinishedApplyFileName(f)) << f.toStdString();
}

// A lone clip reaching past the recording is written as the editor gave it and baked to the
// recording's end, by the copied cut and by the re-render alike.
TEST_F(ApplyEdit, ALoneClipPastTheEndBakesToTheEndOfTheRecording)
{
    ZoomKeyframe zoom;
    zoom.id = "a1b2c3d4";
    zoom.startTime = 2;
    zoom.endTime = 3;
    zoom.scale = 2;
    zoom.target = {0.5, 0.5};
    struct Case {
        const char* bake;
        bool zoomed;
    };
    for (const Case& c : {Case{"the copied cut", false}, Case{"the re-render", true}}) {
        SCOPED_TRACE(c.bake);
        ASSERT_TRUE(QFile::remove(composite));
        ASSERT_TRUE(QFile::copy(recording(), composite));
        QFile::remove(raw);
        ASSERT_TRUE(test::writeFile(events, eventLog));
        auto r = request({clip(1.5, 6.5)});
        if (c.zoomed)
            r.edit.zoomKeyframes = {zoom};
        const auto result = run(r);
        ASSERT_TRUE(result.ok()) << result.error().text().toStdString();
        EXPECT_NEAR(test::ffprobeDuration(composite), 4.5, 0.1) << "the recording to its end, and no further";
        EXPECT_EQ(eventsObject()["trim_end"], 6.5) << "the clip as the editor gave it";
    }
}

TEST_F(ApplyEdit, AMutedTrackRendersWithoutSound)
{
    auto r = request({clip(0.5, 2.0), clip(4.0, 5.0)});
    r.edit.intent.mutedTrack = true;
    ASSERT_TRUE(run(r).ok());
    const auto probe = test::ffprobeStreams(composite);
    EXPECT_EQ(test::streamCount(probe, "audio"), 0);
    EXPECT_NEAR(test::ffprobeDuration(composite), 2.5, 1.0 / 30 + 0.001);
}

// A recording stored on its side (a phone's clip) keeps the way it shows through either bake:
// the copied cut carries the display matrix over, the re-render draws the pictures turned.
TEST_F(ApplyEdit, ATurnedRecordingShowsTheSameAfterEitherBake)
{
    ASSERT_TRUE(QFile::remove(composite));
    ASSERT_TRUE(test::makeTurnedMovie(composite, 90));
    ASSERT_EQ(test::displayRotation(composite), 90);
    const std::string corner = test::markedCorner(test::shownFrameAt(composite, 1.0));
    ASSERT_EQ(corner, "bottom left");

    struct Case {
        const char* bake;
        std::vector<EditIntent::Clip> clips;
        int rotation;  // of the baked file
        QSize stored;  // the baked file's pictures as stored
    };
    const Case cases[] = {{"the copied cut", {clip(0.5, 2.5)}, 90, QSize(96, 64)},
                          {"the re-render", {clip(0.5, 1.5), clip(2.0, 2.8)}, 0, QSize(64, 96)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bake);
        const auto result = run(request(c.clips));
        ASSERT_TRUE(result.ok()) << result.error().text().toStdString();
        const nlohmann::json video = test::streamOfType(test::ffprobeStreams(composite), "video");
        EXPECT_EQ(QSize(video.value("width", 0), video.value("height", 0)), c.stored);
        EXPECT_EQ(test::displayRotation(composite), c.rotation);
        const QImage shown = test::shownFrameAt(composite, 0.5);
        EXPECT_EQ(shown.size(), QSize(64, 96));
        EXPECT_EQ(test::markedCorner(shown), corner);
    }
}

TEST_F(ApplyEdit, WithTheScreenFeedLayoutAndBackgroundEditsRenderFromIt)
{
    ASSERT_TRUE(QFile::copy(recording(), dir + QStringLiteral("/Tavimo_Recording_1.screen.mp4")));
    auto r = request({clip(0.5, 2.0), clip(3.0, 4.0)});
    r.edit.layoutSegments = {screenOnly()};
    r.edit.layoutsEdited = true;
    r.edit.backgroundEdited = true;
    r.edit.stageBackground = StageBackground::linearGradient(QStringLiteral("#2949E5"), QStringLiteral("#E8EC1E"), 90);
    const auto result = run(r);
    ASSERT_TRUE(result.ok()) << result.error().text().toStdString();
    test::expectRecordingStreams(test::ffprobeStreams(composite));
    EXPECT_NEAR(test::ffprobeDuration(composite), 2.5, 1.0 / 30 + 0.001);
    EXPECT_EQ(sha256(raw), original);
    EXPECT_TRUE(eventsObject().contains("stage_background"));
}

// The compositor's configuration names the render: which builder, how many clips, the track's
// mute and the output length with three decimals.
TEST_F(ApplyEdit, TheReRenderNamesItsBuildTheClipsTheMuteAndTheLength)
{
    const QString screen = dir + QStringLiteral("/Tavimo_Recording_1.screen.mp4");
    const auto events = nlohmann::json::parse(eventLog);
    struct Case {
        const char* name;
        bool feed;
        std::vector<EditIntent::Clip> clips;
        bool muted;
        const char* label;
    };
    const Case cases[] = {
        {"one muted clip of 5 s from the feed", true, {clip(0.5, 5.5)}, true, "export-multi(clips=1,muted=true,out=5.000)"},
        {"two clips of the recording's own picture", false, {clip(0.5, 2.0), clip(3.0, 4.25)}, false,
         "export-single(clips=2,muted=false,out=2.750)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(screen);
        if (c.feed) {
            ASSERT_TRUE(QFile::copy(recording(), screen));
        }
        auto r = request(c.clips);
        r.edit.intent.mutedTrack = c.muted;
        const auto label = Service::compositeRenderLabel(r, composite, composite, events, {});
        ASSERT_TRUE(label.ok()) << label.error().text().toStdString();
        EXPECT_EQ(label.value(), c.label);
    }
}

TEST_F(ApplyEdit, EditsThatNeedTheFeedsFailWithoutThemAndKeepTheComposite)
{
    // No screen or camera feed beside the recording: only its own picture can be cut and zoomed.
    const QString layouts = QStringLiteral("Export failed: Layout edits require the multi-track re-render sources, which are missing");
    struct Case {
        const char* name;
        std::function<void(Service::ExportRequest&)> edit;
        QString text;
    };
    const Case cases[] = {
        {"layouts", [](auto& r) {
             r.edit.layoutSegments = {screenOnly()};
             r.edit.layoutsEdited = true;
         },
         layouts},
        // An edited list with no section left still asks for the picture to be composed again.
        {"every layout removed", [](auto& r) {
             r.edit.layoutSegments.clear();
             r.edit.layoutsEdited = true;
         },
         layouts},
        {"background", [](auto& r) { r.edit.backgroundEdited = true; },
         QStringLiteral("Export failed: Background edits require the multi-track re-render sources, which are missing")},
        {"cursor hidden", [](auto& r) {
             r.edit.cursorEffects.enabled = false;
             r.edit.cursorEdited = true;
         },
         QStringLiteral("Export failed: Cursor edits require the multi-track re-render sources, which are missing")},
        // The defaults differ from a recording made without click highlights: still an edit.
        {"cursor edited to the defaults", [](auto& r) {
             r.edit.cursorEffects = CursorEffects{};
             r.edit.cursorEdited = true;
         },
         QStringLiteral("Export failed: Cursor edits require the multi-track re-render sources, which are missing")},
        {"all three: layouts first", [](auto& r) {
             r.edit.layoutSegments = {screenOnly()};
             r.edit.layoutsEdited = true;
             r.edit.backgroundEdited = true;
             r.edit.cursorEffects.enabled = false;
             r.edit.cursorEdited = true;
         },
         layouts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray logBefore = test::readFile(events);
        auto r = request({clip(1.0, 3.0)});
        c.edit(r);
        const auto result = run(r);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), c.text) << result.error().text().toStdString();
        EXPECT_EQ(sha256(composite), original);
        EXPECT_EQ(test::readFile(events), logBefore);
        // Nothing is left to say the recording was edited: no kept copy either.
        EXPECT_FALSE(QFileInfo::exists(raw));
        EXPECT_EQ(files().size(), 2) << files().join(QLatin1Char(' ')).toStdString();
    }
}

TEST(EventsEditState, RewritesOnlyTheEditKeys)
{
    const QByteArray log = R"({"zeta":1,"version":2,"cursor_effects":{"enabled":false,"size":2,"smooth_movement":true,"highlight_clicks":true},"edit_intent":{"clips":[]},"trim_start":1,"trim_end":2})";
    auto plain = [](double start, double end, double volume = 1.0, bool muted = false) {
        EditIntent::Clip c;
        c.id = clipId;
        c.sourceStart = start;
        c.sourceEnd = end;
        c.volume = volume;
        c.muted = muted;
        return c;
    };
    struct Case {
        const char* name;
        std::vector<EditIntent::Clip> clips;
        bool mutedTrack;
        const char* editIntent;  // nullptr: removed
        std::optional<std::pair<double, double>> trims;
    };
    const Case cases[] = {
        {"identity", {plain(0, 10)}, false, nullptr, {}},
        {"one plain clip", {plain(2.0, 9.5)}, false,
         R"({"clips":[{"id":"6B1D5E3A-1C2F-4E5D-8A9B-0C1D2E3F4A5B","source_end":9.5,"source_start":2.0}],"muted_track":false})",
         std::pair{2.0, 9.5}},
        {"quieter clip", {plain(2.0, 9.5, 0.5)}, false,
         R"({"clips":[{"id":"6B1D5E3A-1C2F-4E5D-8A9B-0C1D2E3F4A5B","source_end":9.5,"source_start":2.0,"volume":0.5}],"muted_track":false})",
         {}},
        {"two plain clips", {plain(0, 3), plain(5, 10)}, false, "", {}},
        {"muted track", {plain(2, 9)}, true, "", {}},
        {"muted clip", {plain(2, 9, 1.0, true)}, false,
         R"({"clips":[{"id":"6B1D5E3A-1C2F-4E5D-8A9B-0C1D2E3F4A5B","muted":true,"source_end":9.0,"source_start":2.0}],"muted_track":false})",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppliedEdit edit;
        edit.intent = {c.clips, c.mutedTrack};
        edit.cursorEdited = true;  // edited back to the plain cursor
        edit.cursorEffects = CursorEffects{};
        const auto out = Service::updateEventsEditState(log, edit, 10.0, std::nullopt);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out.value(), RecordingEventLog::serialize(nlohmann::json::parse(out.value().toStdString())))
            << "sorted keys, indented";
        const auto o = nlohmann::json::parse(out.value().toStdString());
        EXPECT_EQ(o["zeta"], 1);
        EXPECT_EQ(o["version"], 2);
        EXPECT_EQ(o["recording_duration"], 10.0);
        EXPECT_EQ(o["audio_enhanced"], false);
        EXPECT_EQ(o["zoom_timings"], nlohmann::json::array());
        // Edited to the defaults, they are stored: without the key the recording's own cursor
        // (the one the log held before) would be read back.
        EXPECT_EQ(o["cursor_effects"], nlohmann::json::object());
        if (!c.editIntent)
            EXPECT_FALSE(o.contains("edit_intent"));
        else if (*c.editIntent)
            EXPECT_EQ(o["edit_intent"], nlohmann::json::parse(c.editIntent));
        else
            EXPECT_EQ(o["edit_intent"]["clips"].size(), c.clips.size());
        EXPECT_EQ(o.contains("trim_start"), c.trims.has_value());
        if (c.trims) {
            EXPECT_EQ(o["trim_start"], c.trims->first);
            EXPECT_EQ(o["trim_end"], c.trims->second);
        }
    }

    // A log without a version gets 3; cursor effects and a background are written; a top level
    // that is no object passes; bytes that are no JSON and numbers that are not finite fail.
    const CursorEffects big{true, 2.0, true, false};
    AppliedEdit full;
    full.intent.clips = {plain(0, 1)};
    full.enhanceAudio = true;
    full.stageBackground = StageBackground::solid(QStringLiteral("#112233"));
    full.backgroundEdited = true;
    full.cursorEffects = big;
    full.cursorEdited = true;
    const auto versioned = Service::updateEventsEditState("{}", full, 1.0, nlohmann::json::array());
    ASSERT_TRUE(versioned.ok());
    const auto v = nlohmann::json::parse(versioned.value().toStdString());
    EXPECT_EQ(v["version"], 3);
    EXPECT_EQ(v["audio_enhanced"], true);
    EXPECT_EQ(v["layout_timings"], nlohmann::json::array());
    EXPECT_EQ(Service::readCursorEffects(v), big);
    EXPECT_TRUE(v.contains("stage_background"));
    // Left unedited, the background and cursor are not written.
    AppliedEdit unedited = full;
    unedited.backgroundEdited = false;
    unedited.cursorEdited = false;
    const auto kept = nlohmann::json::parse(Service::updateEventsEditState("{}", unedited, 1.0, std::nullopt).value().toStdString());
    EXPECT_FALSE(kept.contains("stage_background"));
    EXPECT_FALSE(kept.contains("cursor_effects"));
    EXPECT_FALSE(kept.contains("layout_timings"));
    AppliedEdit one;
    one.intent.clips = {plain(0, 1)};
    EXPECT_EQ(Service::updateEventsEditState("[1,2]", AppliedEdit{}, 1.0, {}).value(), QByteArray("[1,2]"));
    EXPECT_FALSE(Service::updateEventsEditState("{", AppliedEdit{}, 1.0, {}).ok());
    EXPECT_FALSE(Service::updateEventsEditState("{}", one, std::nan(""), {}).ok());
    EXPECT_FALSE(Service::updateEventsEditState("{}", one, 1.0, nlohmann::json::array({{{"start", INFINITY}}})).ok());
    EXPECT_EQ(Service::readCursorEffects(nlohmann::json::parse(
                  R"({"cursor_effects":{"enabled":true,"size":"2","smooth_movement":true,"highlight_clicks":true}})")),
              std::nullopt);
}

TEST(CompanionFiles, LookupsPreferTheRightFile)
{
    const QString dir = test::scratchDir() + QStringLiteral("/apply-companions");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QString stem = dir + QStringLiteral("/rec");
    auto touch = [&](const char* suffix) { test::writeFile(stem + QLatin1String(suffix), "x"); };
    const QString composite = stem + QStringLiteral(".mp4");
    EXPECT_EQ(Service::editSourceURL(composite), composite);
    // An unedited copy that does not open as media (cut inside its header) is nothing to edit from.
    touch(".raw.mp4");
    EXPECT_EQ(Service::editSourceURL(composite), composite);
    QFile::remove(stem + QStringLiteral(".raw.mp4"));
    ASSERT_TRUE(test::makeNumberedH264(stem + QStringLiteral(".raw.mp4"), 64, 36, 10, 1.0, 10));
    EXPECT_EQ(Service::editSourceURL(composite), stem + QStringLiteral(".raw.mp4"));
    EXPECT_EQ(MultiTrackCompositionBuilder::screenFeedPath(composite, false, false), std::nullopt);
    touch(".screen.mp4");
    EXPECT_EQ(MultiTrackCompositionBuilder::screenFeedPath(stem + QStringLiteral(".raw.mp4"), false, false), stem + QStringLiteral(".screen.mp4"));
    touch(".screen-source.mp4");
    EXPECT_EQ(MultiTrackCompositionBuilder::screenFeedPath(composite, false, false), stem + QStringLiteral(".screen-source.mp4"));
    EXPECT_EQ(MultiTrackCompositionBuilder::screenFeedPath(composite, true, false), std::nullopt) << "a window needs the alpha feed";
    EXPECT_EQ(MultiTrackCompositionBuilder::screenFeedPath(composite, false, true), std::nullopt);
    EXPECT_EQ(Service::thumbnailSourceURL(composite), stem + QStringLiteral(".screen-source.mp4"));
    touch(".screen-alpha.mov");
    EXPECT_EQ(MultiTrackCompositionBuilder::screenFeedPath(composite, true, true), stem + QStringLiteral(".screen-alpha.mov"));
    EXPECT_EQ(Service::thumbnailSourceURL(composite), stem + QStringLiteral(".screen-alpha.mov"));
    EXPECT_EQ(MultiTrackCompositionBuilder::cameraFeedPath(composite), std::nullopt);
    touch(".camera-source.mp4");
    EXPECT_EQ(MultiTrackCompositionBuilder::cameraFeedPath(composite), stem + QStringLiteral(".camera-source.mp4"));
    touch(".camera.mp4");
    EXPECT_EQ(MultiTrackCompositionBuilder::cameraFeedPath(composite), stem + QStringLiteral(".camera.mp4"));
}

// The one composition the preview shows and Apply renders: each part of the edit reaches it only
// as Apply writes it, and a part left unedited is the recording's own.
TEST(CompositionRequest, CarriesEachPartOfTheEditAsApplyWritesIt)
{
    auto segment = [](const char* id, double start, EditorLayoutType type) {
        EditorLayoutSegment s;
        s.id = id;
        s.startTime = start;
        s.type = type;
        return s;
    };
    Service::CompositionSources sources;
    sources.compositePath = QStringLiteral("/r/rec.mp4");
    sources.facts.recordedLayoutSegments = {segment("recorded", 0, EditorLayoutType::pipBottomRight)};
    sources.outputResolution = SizeD{1280, 720};
    sources.audioSourcePath = QStringLiteral("/r/rec.raw.mp4");
    sources.cursor.kind = Service::CursorReplayResolution::Kind::blocked;

    AppliedEdit base;
    base.intent = {{EditIntent::Clip{QUuid::createUuid(), 1, 3}, EditIntent::Clip{QUuid::createUuid(), 5, 8, true}}, false};
    base.zoomKeyframes = {ZoomKeyframe{"z", {0.5, 0.5}, 2.0, 1.0, 2.0, 0.2, 0.2, ZoomMotionPreset::smooth, ZoomSource::manual}};
    // The editor shows sections out of order and the recording's background; the flags say what
    // differs from the recording.
    base.layoutSegments = {segment("later", 4, EditorLayoutType::spotlightScreenFull),
                           segment("first", 0, EditorLayoutType::gridCameraRight)};
    base.stageBackground = StageBackground::solid(QStringLiteral("#203040"));
    base.cursorEffects = CursorEffects{true, 2.5, true, true};

    const struct {
        const char* name;
        std::function<void(AppliedEdit&)> change;
        std::optional<std::vector<std::string>> layouts;  // none: the recording's
        bool cursor;
    } cases[] = {
        {"nothing but clips and zooms edited", [](AppliedEdit&) {}, std::nullopt, false},
        {"layouts edited", [](AppliedEdit& e) { e.layoutsEdited = true; }, std::vector<std::string>{"first", "later"}, false},
        {"every layout removed", [](AppliedEdit& e) { e.layoutsEdited = true; e.layoutSegments.clear(); }, std::vector<std::string>{}, false},
        {"cursor edited", [](AppliedEdit& e) { e.cursorEdited = true; }, std::nullopt, true},
        {"cursor edited back to plain",
         [](AppliedEdit& e) {
             e.cursorEdited = true;
             e.cursorEffects = CursorEffects{};
         },
         std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppliedEdit edit = base;
        c.change(edit);
        const MultiTrackCompositionBuilder::Request r = Service::compositionRequest(edit, sources);
        EXPECT_EQ(r.compositePath, sources.compositePath);
        EXPECT_EQ(r.intent, edit.intent);
        EXPECT_EQ(r.audioSourcePath, sources.audioSourcePath);
        EXPECT_FALSE(r.parallelAudioSourcePath);
        EXPECT_EQ(r.outputResolution, sources.outputResolution);
        EXPECT_EQ(r.stageBackground, edit.stageBackground);
        EXPECT_EQ(r.cursorMode, MultiTrackCompositionBuilder::CursorMode::blocked);
        ASSERT_EQ(r.layoutSegments.has_value(), c.layouts.has_value());
        if (c.layouts) {
            std::vector<std::string> ids;
            for (const EditorLayoutSegment& s : *r.layoutSegments)
                ids.push_back(s.id);
            EXPECT_EQ(ids, *c.layouts) << "sorted, as the event log holds them";
        }
        EXPECT_EQ(r.cursorEffects, c.cursor ? std::optional<CursorEffects>(edit.cursorEffects) : std::nullopt);
    }
}

TEST(EffectiveIntent, TheEditsClipsComeBackAsTheyAreElseTheTrimHeldToTheRecording)
{
    Service::ExportRequest r;
    EditIntent::Clip cut;
    cut.id = clipId;
    cut.sourceStart = 2;
    cut.sourceEnd = 99;
    r.edit.intent.clips = {cut};
    auto intent = Service::effectiveIntent(r, 10);
    ASSERT_EQ(intent.clips.size(), 1u);
    EXPECT_EQ(intent.clips[0].id, clipId);
    EXPECT_EQ(intent.clips[0].sourceStart, 2);
    EXPECT_EQ(intent.clips[0].sourceEnd, 99) << "a lone clip is not held to the recording";

    // No clip at all: one unmuted clip at volume 1 over the trim range within the recording.
    r.edit.intent.clips.clear();
    struct {
        double trimStart, trimEnd, start, end;
    } cases[] = {
        {-2, 15, 0, 10},
        {std::nan(""), 4, 0, 4},
        {3, 6, 3, 6},
        {12, 20, 10, 10},
        {5, 2, 5, 5},
    };
    for (const auto& c : cases) {
        r.trimStart = c.trimStart;
        r.trimEnd = c.trimEnd;
        intent = Service::effectiveIntent(r, 10);
        ASSERT_EQ(intent.clips.size(), 1u);
        EXPECT_EQ(intent.clips[0].sourceStart, c.start) << c.trimStart;
        EXPECT_EQ(intent.clips[0].sourceEnd, c.end) << c.trimStart;
        EXPECT_FALSE(intent.clips[0].muted);
        EXPECT_EQ(intent.clips[0].volume, 1.0);
        EXPECT_FALSE(intent.clips[0].id.isNull());
        EXPECT_FALSE(intent.mutedTrack);
    }
}
} // namespace
