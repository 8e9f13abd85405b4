// A killed recording as the next launch of the program finds it. One real recording of every feed
// is killed once each of its files holds a few fragments; each case then lays out the folder a
// kill at another moment would have left, by cutting each file at a chosen point (before its first
// packet, after its first fragment, or after its last whole one), and launches the program to
// repair it. The moments are exact whatever the machine's load: no case waits for a clock.

#include "MediaProbe.h"
#include "SessionStage.h"
#include "TavimoProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sched.h>
#include <sys/types.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// Only a hang is judged by it: a launch on a loaded machine can take twenty seconds.
constexpr std::chrono::seconds hangLimit{600};

// The feeds a recording writes beside its composite, and the stream that tells how far each got.
struct FeedFile {
    const char* suffix;
    const char* stream;
};
const std::vector<FeedFile> feedFiles{{"screen.mp4", "v:0"},
                                      {"screen-alpha.mov", "v:0"},
                                      {"camera.mp4", "v:0"},
                                      {"mic.m4a", "a:0"},
                                      {"system.m4a", "a:0"}};

const std::map<std::string, nlohmann::json> everyFeed{{"countdownDuration", "off"},
                                                      {"cameraOverlayEnabled", true},
                                                      {"includeMicrophone", true},
                                                      {"includeAudio", true},
                                                      {"recordingQuality", "720p"}};

// The scene's background (SessionStage), what the screen shows at its top left corner.
const QColor background(0x20, 0x30, 0x40);

QString productionLog(const User& user)
{
    return QFileInfo(user.marker()).absolutePath() + QStringLiteral("/tavimo-desktop.log");
}

// The end of a file's media, its picture's or its sound's, whichever is later.
double fileEnd(const QString& path)
{
    return std::max(mediaEnd(path, QStringLiteral("v:0")), mediaEnd(path, QStringLiteral("a:0")));
}

// What ffmpeg says while decoding the whole file; empty when every frame decodes.
QByteArray undecodable(const QString& path)
{
    int status = -1;
    const QByteArray out = runProgram(QStringLiteral("sh"),
                                      {QStringLiteral("-c"), QStringLiteral("ffmpeg -v error -i \"$0\" -f null - 2>&1"), path},
                                      &status, 120000);
    return status == 0 ? out : out + "exit status " + QByteArray::number(status);
}

int moofCount(const QString& path) { return int(readFile(path).count("moof")); }

// The composite a recording is writing into the user's recordings folder; empty before it exists.
QString compositeBeingWritten(const User& user)
{
    const QStringList names = QDir(user.recordings())
                                  .entryList({QStringLiteral("Tavimo_Recording_*.mp4")}, QDir::Files)
                                  .filter(QRegularExpression(QStringLiteral("^[^.]*\\.mp4$")));
    return names.isEmpty() ? QString() : user.recordings() + QLatin1Char('/') + names.front();
}

// The recording every case is cut from, made once: the composite and each feed's fragmented file
// as the kill left them.
struct KilledRecording {
    QString compositeName;
    std::map<std::string, QByteArray> files;  // "" for the composite, else a feed's suffix
    // The layouts the interruption marker held at the kill.
    std::optional<nlohmann::json> markedLayout;
    QString failure;

    static const KilledRecording& shared()
    {
        static const KilledRecording recording = make(everyFeed, feedFiles);
        return recording;
    }

    // The camera alone, the screen switched off: the composite shows it framed on the stage
    // background; the screen's feed is black, and there is no alpha feed and no computer sound.
    static const KilledRecording& cameraOnly()
    {
        static const KilledRecording recording = [] {
            std::map<std::string, nlohmann::json> settings = everyFeed;
            settings["screenEnabled"] = false;
            return make(settings, {{"screen.mp4", "v:0"}, {"camera.mp4", "v:0"}, {"mic.m4a", "a:0"}});
        }();
        return recording;
    }

private:
    static KilledRecording make(const std::map<std::string, nlohmann::json>& settings, const std::vector<FeedFile>& feeds)
    {
        KilledRecording made;
        const User user;
        user.saveSettings(settings);
        const SessionStage stage;
        QString composite;
        // Ten fragments in every file: nine whole ones at least, over four seconds of media.
        const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("120")}, user.environment(),
                                      [&](QProcess& p) {
                                          if (!composite.isEmpty())
                                              return;
                                          const QString path = compositeBeingWritten(user);
                                          if (path.isEmpty())
                                              return;
                                          if (moofCount(path) < 10)
                                              return;
                                          for (const FeedFile& feed : feeds)
                                              if (moofCount(companion(path, feed.suffix) + QStringLiteral(".partial")) < 10)
                                                  return;
                                          ::kill(pid_t(p.processId()), SIGKILL);
                                          composite = path;
                                          if (const auto marker = RecordingInterruptionMarker::decode(readFile(user.marker())))
                                              made.markedLayout = marker->layout;
                                      },
                                      hangLimit);
        if (composite.isEmpty()) {
            made.failure = QStringLiteral("the recording never had ten fragments in every file: ") + run.err.right(3000);
            return made;
        }
        made.compositeName = QFileInfo(composite).fileName();
        made.files[""] = readFile(composite);
        for (const FeedFile& feed : feeds)
            made.files[feed.suffix] = readFile(companion(composite, feed.suffix) + QStringLiteral(".partial"));
        return made;
    }
};

// Where a kill cut a file: after its header and its first `fragments` fragments (none: before
// its first packet), or after every fragment it left whole (-1).
struct Cut {
    int fragments;
    static const Cut header, firstFragment, wholeFragments;
    friend bool operator==(Cut, Cut) = default;
};
const Cut Cut::header{0}, Cut::firstFragment{1}, Cut::wholeFragments{-1};

// A fragmented file up to a point: its header alone (before its first packet), its header and
// first fragments, or its header and every fragment the kill left whole.
QByteArray cut(const QByteArray& file, Cut at)
{
    int fragments = 0;
    qsizetype wholeUpTo = -1;
    for (const Box& box : topLevelBoxes(file)) {
        if (box.type == "moof") {
            if (fragments == at.fragments)
                return file.left(qsizetype(box.offset));
            ++fragments;
        }
        if (fragments > 0 && box.type == "mdat" && box.offset + box.size <= uint64_t(file.size())) {
            wholeUpTo = qsizetype(box.offset + box.size);
            if (fragments == at.fragments)
                return file.left(wholeUpTo);
        }
    }
    if (at == Cut::wholeFragments && wholeUpTo > 0)
        return file.left(wholeUpTo);
    ADD_FAILURE() << "no fragment to cut at";
    return file;
}

// Bytes of a file's second fragment made nonsense, its boxes left whole: media that reads as
// packets but does not decode.
QByteArray damagedInItsSecondFragment(QByteArray file)
{
    int mdats = 0;
    for (const Box& box : topLevelBoxes(file)) {
        if (box.type != "mdat" || ++mdats < 2)
            continue;
        const qsizetype from = qsizetype(box.offset + 16);
        const qsizetype to = qsizetype(std::min<uint64_t>(box.offset + box.size, uint64_t(file.size())));
        for (qsizetype i = from; i < to; i += 3)
            file[i] = char(file[i] ^ 0x5a);
        return file;
    }
    ADD_FAILURE() << "no second fragment to damage";
    return file;
}

// One damage case: how each file was cut by the kill (a feed left out holds its header only),
// and what the repair makes of it.
struct DamageCase {
    const char* name;
    Cut composite;
    std::map<std::string, Cut> feeds;
    enum class Outcome { removed, kept, rebuilt } outcome;
    // The feeds the rebuilt composite is made of, as the production log names them; empty when
    // the case leaves the choice to what each feed holds.
    QString rebuiltFrom = {};
    // A feed whose second fragment is damaged.
    const char* damaged = nullptr;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

// The folder of the case laid out in a user's recordings folder, the interruption marker naming
// its composite; the composite's path.
QString layOut(const User& user, const KilledRecording& source, const DamageCase& c,
               const std::optional<nlohmann::json>& markedLayout = std::nullopt)
{
    QDir().mkpath(user.recordings());
    const QString composite = user.recordings() + QLatin1Char('/') + source.compositeName;
    writeFile(composite, cut(source.files.at(""), c.composite));
    for (const FeedFile& feed : feedFiles) {
        if (!source.files.count(feed.suffix))
            continue;  // a feed the recording did not write
        const auto chosen = c.feeds.find(feed.suffix);
        QByteArray bytes = cut(source.files.at(feed.suffix), chosen == c.feeds.end() ? Cut::header : chosen->second);
        if (c.damaged && std::string(c.damaged) == feed.suffix)
            bytes = damagedInItsSecondFragment(bytes);
        writeFile(companion(composite, feed.suffix) + QStringLiteral(".partial"), bytes);
    }
    const QString support = QFileInfo(user.marker()).absolutePath();
    QDir().mkpath(support);
    EXPECT_TRUE(RecordingInterruptionMarker::write(composite, support, markedLayout));
    return composite;
}

// Every file in the recordings folder, hidden ones too.
QStringList everyFileIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

double rms(const std::vector<float>& samples)
{
    double sum = 0;
    for (const float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

class KilledRecordingRepair : public ::testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override
    {
        if (!KilledRecording::shared().failure.isEmpty())
            FAIL() << KilledRecording::shared().failure.toStdString();
    }
};

TEST_P(KilledRecordingRepair, NothingThatHeldMediaIsLost)
{
    const DamageCase& c = GetParam();
    const KilledRecording& source = KilledRecording::shared();
    const User user;
    const QString composite = layOut(user, source, c);

    // What each file held when the process died.
    std::map<std::string, double> held;
    double longest = -1;
    for (const FeedFile& feed : feedFiles) {
        held[feed.suffix] = mediaEnd(companion(composite, feed.suffix) + QStringLiteral(".partial"), QLatin1String(feed.stream));
        longest = std::max(longest, held[feed.suffix]);
    }
    const double compositeHeld = fileEnd(composite);
    // What the composite held, stream by stream: its picture, and each source its sound mixes.
    const QTemporaryDir before;
    const QString heldComposite = before.filePath(QStringLiteral("composite.mp4"));
    writeFile(heldComposite, readFile(composite));
    const double heldPicture = mediaEnd(composite, QStringLiteral("v:0"));
    const double heldSound = mediaEnd(composite, QStringLiteral("a:0"));
    const auto tones = [&](const QString& path) {
        const std::vector<float> mono = decodeAudioOnTimeline(path);
        return std::pair{toneAmplitude(mono, micToneHz, heldSound / 2, heldSound),
                         toneAmplitude(mono, systemToneHz, heldSound / 2, heldSound)};
    };
    const auto heldTones = heldSound > 0 ? tones(composite) : std::pair{-1.0, -1.0};

    const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
    ASSERT_EQ(next.status, 0) << next.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(user.marker()));
    const QStringList left = everyFileIn(user.recordings());
    const QString log = QString::fromUtf8(readFile(productionLog(user)));
    SCOPED_TRACE("left: " + left.join(QLatin1Char(' ')).toStdString());
    SCOPED_TRACE("log: " + log.right(2500).toStdString());
    // Nothing half made, nothing fragmented, whatever the outcome.
    EXPECT_TRUE(left.filter(QStringLiteral(".partial")).isEmpty());
    EXPECT_TRUE(left.filter(QStringLiteral("rebuilding")).isEmpty());

    if (c.outcome == DamageCase::Outcome::removed) {
        ASSERT_LT(std::max(longest, compositeHeld), 0) << "the case was to hold no packet";
        EXPECT_TRUE(left.isEmpty()) << "nothing was recorded: nothing for the library to list";
        return;
    }
    ASSERT_TRUE(QFileInfo::exists(composite)) << "the recording was removed";
    // Every feed that held media is kept whole; one that held none is gone.
    for (const FeedFile& feed : feedFiles) {
        SCOPED_TRACE(feed.suffix);
        const QString path = companion(composite, feed.suffix);
        if (held[feed.suffix] < 0) {
            EXPECT_FALSE(QFileInfo::exists(path));
            continue;
        }
        ASSERT_TRUE(QFileInfo::exists(path)) << "a feed that held media was removed";
        EXPECT_NEAR(mediaEnd(path, QLatin1String(feed.stream)), held[feed.suffix], 0.1);
        if (!c.damaged || std::string(c.damaged) != feed.suffix) {
            EXPECT_EQ(undecodable(path), QByteArray());
        }
    }
    EXPECT_EQ(undecodable(composite), QByteArray());
    const nlohmann::json events = readJson(companion(composite, "events.json"));
    EXPECT_TRUE(events.is_object() && events.value("recording_interrupted", false)) << "the event log says it was cut short";

    // Whatever became of it, a composite that held more than a second's sliver holds all it held
    // in every stream: its picture as far and the same picture (the screen's), and each sound
    // source it mixed as far. (A sliver gives way to feeds that hold seconds, though they may
    // lack some of it.)
    const bool sliver = compositeHeld <= 1.0;
    if (!sliver && heldPicture > 0) {
        EXPECT_GE(mediaEnd(composite, QStringLiteral("v:0")), heldPicture - 0.1) << "the composite's picture was cut";
        const double t = std::max(0.0, heldPicture - 0.3);
        const QColor was = meanColourAt(heldComposite, t);
        const QColor is = meanColourAt(composite, t);
        ASSERT_TRUE(was.isValid() && is.isValid());
        EXPECT_NEAR(is.red(), was.red(), 12) << "another picture in its place at " << t << " s";
        EXPECT_NEAR(is.green(), was.green(), 12) << "another picture in its place at " << t << " s";
        EXPECT_NEAR(is.blue(), was.blue(), 12) << "another picture in its place at " << t << " s";
    }
    if (!sliver && heldSound > 0) {
        EXPECT_GE(mediaEnd(composite, QStringLiteral("a:0")), heldSound - 0.1) << "the composite's sound was cut";
        const auto [voice, computer] = tones(composite);
        EXPECT_GE(voice, 0.5 * heldTones.first) << "the voice it held is gone";
        EXPECT_GE(computer, 0.5 * heldTones.second) << "the computer's sound it held is gone";
    }

    const double repaired = fileEnd(composite);
    if (c.outcome == DamageCase::Outcome::kept) {
        // What it held, and no more: no feed held more by over a second, or the feeds lack some of
        // what it holds, or what they would make does not play to its end.
        EXPECT_FALSE(log.contains(QStringLiteral("— rebuilt from")));
        EXPECT_NEAR(repaired, compositeHeld, 0.1);
        if (c.damaged) {
            EXPECT_TRUE(log.contains(QStringLiteral("could not be rebuilt from its feeds: the rebuilt file")))
                << "the check that the rebuilt file plays to its end said why";
        } else if (longest > compositeHeld + 1.0) {
            EXPECT_TRUE(log.contains(QStringLiteral("but its feeds hold less than it"))) << "the log says why it was kept";
        } else {
            EXPECT_GE(repaired, longest - 1.0);
        }
        return;
    }
    // Rebuilt: it plays as long as the longest of the feeds it may be made from.
    const QRegularExpression line(QStringLiteral("— rebuilt from ([^\\n]*)"));
    const QRegularExpressionMatch match = line.match(log);
    ASSERT_TRUE(match.hasMatch()) << "the log says what it was rebuilt from";
    const QStringList from = match.captured(1).trimmed().split(QStringLiteral(", "));
    // The screen's picture from whichever of its feeds holds more; the camera's in place of the
    // screen's only when that holds more by over a second, and the composite held no more than a
    // sliver: no more than a second short of the longest feed, and as long as the screen's.
    if (!c.rebuiltFrom.isEmpty()) {
        EXPECT_EQ(from.join(QStringLiteral(", ")), c.rebuiltFrom);
    }
    EXPECT_GE(repaired, longest - (c.rebuiltFrom.isEmpty() ? 1.0 : 0.1)) << "the composite lost more than the longest feed";
    EXPECT_GE(repaired, std::max(held["screen.mp4"], held["screen-alpha.mov"]) - 0.1);

    // Its picture is the screen's where a screen feed gave it, its sound every sound feed's.
    const QStringList sounds = from.filter(QStringLiteral(".m4a"));
    for (const QString& feed : from) {
        SCOPED_TRACE(feed.toStdString());
        if (feed.startsWith(QLatin1String("screen"))) {
            // The first frame: a busy machine's feed may hold no more than that in a fragment.
            const QColor seen = meanColourAt(composite, 0);
            ASSERT_TRUE(seen.isValid());
            EXPECT_NEAR(seen.red(), background.red(), 12);
            EXPECT_NEAR(seen.green(), background.green(), 12);
            EXPECT_NEAR(seen.blue(), background.blue(), 12);
        } else if (feed.endsWith(QLatin1String(".m4a")) && sounds.size() == 1) {
            const std::vector<float> said = decodeAudio(composite, 1);
            const std::vector<float> fed = decodeAudio(companion(composite, feed.toUtf8().constData()), 1);
            EXPECT_NEAR(double(said.size()), double(fed.size()), 1024);
            EXPECT_NEAR(rms(said), rms(fed), 0.01 * rms(fed) + 1e-6);
        } else if (feed.endsWith(QLatin1String(".m4a"))) {
            // Mixed: each source's tone where its feed has it, as long as the longest of them.
            const std::vector<float> said = decodeAudioOnTimeline(composite);
            const std::vector<float> fed = decodeAudioOnTimeline(companion(composite, feed.toUtf8().constData()));
            const double hz = feed == QLatin1String("mic.m4a") ? micToneHz : systemToneHz;
            const double end = double(fed.size()) / 48000;
            EXPECT_GE(toneAmplitude(said, hz, end / 2, end), 0.5 * toneAmplitude(fed, hz, end / 2, end));
            EXPECT_GE(double(said.size()), double(fed.size()) - 1024);
        }
    }
}

// The damage cases, from a kill before any file's first packet to one after every file's first
// fragment: a kill before and after each feed's first packet, with the composite's own header
// only, and then a composite a fragment in beside feeds seconds in.
const std::vector<DamageCase> damageCases{
    {"nothing_held_a_packet", Cut::header, {}, DamageCase::Outcome::removed},
    {"only_the_screen_feed_held_packets", Cut::header, {{"screen.mp4", Cut::firstFragment}}, DamageCase::Outcome::rebuilt,
     QStringLiteral("screen.mp4")},
    {"only_the_alpha_feed_held_packets", Cut::header, {{"screen-alpha.mov", Cut::firstFragment}},
     DamageCase::Outcome::rebuilt, QStringLiteral("screen-alpha.mov")},
    {"only_the_camera_feed_held_packets", Cut::header, {{"camera.mp4", Cut::firstFragment}}, DamageCase::Outcome::rebuilt,
     QStringLiteral("camera.mp4")},
    {"only_the_microphone_held_packets", Cut::header, {{"mic.m4a", Cut::firstFragment}}, DamageCase::Outcome::rebuilt,
     QStringLiteral("mic.m4a")},
    {"only_the_computers_sound_held_packets", Cut::header, {{"system.m4a", Cut::firstFragment}},
     DamageCase::Outcome::rebuilt, QStringLiteral("system.m4a")},
    {"the_alpha_feed_seconds_in_the_composite_a_fragment_in", Cut::firstFragment, {{"screen-alpha.mov", Cut::wholeFragments}},
     DamageCase::Outcome::rebuilt, QStringLiteral("screen-alpha.mov")},
    {"every_feed_seconds_in_the_composite_a_fragment_in", Cut::firstFragment,
     {{"screen.mp4", Cut::wholeFragments},
      {"screen-alpha.mov", Cut::wholeFragments},
      {"camera.mp4", Cut::wholeFragments},
      {"mic.m4a", Cut::wholeFragments},
      {"system.m4a", Cut::wholeFragments}},
     DamageCase::Outcome::rebuilt},
    // Killed in the first second: the composite holds its first fragment, the sound feeds their
    // second, under a second more. Made again from them all the same: a sliver gives way to feeds
    // that hold more of it.
    {"the_composite_a_sliver_the_sound_feeds_under_a_second_further", Cut::firstFragment,
     {{"screen.mp4", Cut::firstFragment},
      {"screen-alpha.mov", Cut::firstFragment},
      {"camera.mp4", Cut::firstFragment},
      {"mic.m4a", Cut{2}},
      {"system.m4a", Cut{2}}},
     DamageCase::Outcome::rebuilt, QStringLiteral("screen.mp4, mic.m4a, system.m4a")},
    {"the_composite_seconds_in_every_feed_a_fragment_in", Cut::wholeFragments,
     {{"screen.mp4", Cut::firstFragment},
      {"screen-alpha.mov", Cut::firstFragment},
      {"camera.mp4", Cut::firstFragment},
      {"mic.m4a", Cut::firstFragment},
      {"system.m4a", Cut::firstFragment}},
     DamageCase::Outcome::kept},
    // The composite holds seconds, and every feed further: made again from the screen's picture
    // and both sounds, mixed as it mixed them.
    {"every_feed_further_than_the_composite_seconds_in", Cut{3},
     {{"screen.mp4", Cut::wholeFragments},
      {"screen-alpha.mov", Cut::wholeFragments},
      {"camera.mp4", Cut::wholeFragments},
      {"mic.m4a", Cut::wholeFragments},
      {"system.m4a", Cut::wholeFragments}},
     DamageCase::Outcome::rebuilt},
    // A feed holds over a second more than the composite, but the feeds lack some of what the
    // composite holds: it stays as it is. Its screen picture, longer than either screen feed
    // (the camera and the sound go further)...
    {"the_composite_longer_than_every_picture_feed", Cut{3},
     {{"screen.mp4", Cut::firstFragment},
      {"screen-alpha.mov", Cut::firstFragment},
      {"camera.mp4", Cut::wholeFragments},
      {"mic.m4a", Cut::wholeFragments},
      {"system.m4a", Cut::wholeFragments}},
     DamageCase::Outcome::kept},
    // ...its sound, in no sound feed...
    {"sound_only_in_the_composite", Cut{3},
     {{"screen.mp4", Cut::wholeFragments}, {"screen-alpha.mov", Cut::wholeFragments}, {"camera.mp4", Cut::wholeFragments}},
     DamageCase::Outcome::kept},
    // ...or its voice, which the microphone's feed holds less of than the computer's sound.
    {"the_voice_only_in_the_composite", Cut{3},
     {{"screen.mp4", Cut::wholeFragments},
      {"screen-alpha.mov", Cut::wholeFragments},
      {"camera.mp4", Cut::wholeFragments},
      {"mic.m4a", Cut::firstFragment},
      {"system.m4a", Cut::wholeFragments}},
     DamageCase::Outcome::kept},
    // The feeds hold more, but what would be made from them does not play to its end: the
    // composite stays as it was.
    {"a_longer_screen_feed_that_does_not_decode", Cut::firstFragment, {{"screen.mp4", Cut::wholeFragments}},
     DamageCase::Outcome::kept, {}, "screen.mp4"},
};

INSTANTIATE_TEST_SUITE_P(Kills, KilledRecordingRepair, ::testing::ValuesIn(damageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// A frame of a video at a time, scaled to 640 x 360.
QImage frameAt(const QString& media, double seconds)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("frame.png"));
    int status = -1;
    runProgram(QStringLiteral("ffmpeg"),
               {"-v", "error", "-y", "-ss", QString::number(seconds, 'f', 3), "-i", media, "-frames:v", "1", "-vf",
                "scale=640:360", png},
               &status);
    return status == 0 ? QImage(png).convertToFormat(QImage::Format_RGB32) : QImage();
}

// How far two pictures differ inside a rectangle: the mean of each pixel's largest channel
// difference.
double meanDifference(const QImage& a, const QImage& b, const QRect& inside)
{
    double sum = 0;
    long n = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            ++n;
        }
    return n ? sum / double(n) : 0;
}

QColor meanColour(const QImage& picture, const QRect& inside)
{
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = picture.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++n;
        }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

// Where a layout's camera slot puts the bubble on a 640 x 360 frame, its edges (rounded corners,
// shadow) left out.
std::optional<QRect> bubbleInside(const nlohmann::json& layout)
{
    for (const nlohmann::json& timing : layout.value("layout_timings", nlohmann::json::array()))
        for (const nlohmann::json& slot : timing.value("slots", nlohmann::json::array())) {
            if (slot.value("source", std::string()) != "camera")
                continue;
            const double h = 360 * slot.value("scale", 0.0);
            const double w = h * 4 / 3;
            const double x = 640 * slot["offset"].value("x", 0.0);
            const double top = 360 - 360 * slot["offset"].value("y", 0.0) - h;
            return QRect(int(x + w * 0.2), int(top + h * 0.2), int(w * 0.6), int(h * 0.6));
        }
    return std::nullopt;
}

// A recording with the camera whose composite is made again from its feeds (the feeds hold
// seconds more than it) shows the camera bubble where the composite showed it: drawn again from
// the camera feed, at the place the recording's layouts give, whether those come from the marker
// (a kill: no event log) or from the event log (a stop that could not finish the composite).
TEST(KilledRecordingRepairBubble, TheRebuiltCompositeShowsTheBubbleWhereTheRecordingHadIt)
{
    const KilledRecording& source = KilledRecording::shared();
    if (!source.failure.isEmpty())
        FAIL() << source.failure.toStdString();
    ASSERT_TRUE(source.markedLayout) << "the marker kept no layouts while the recording ran";
    const std::optional<QRect> inside = bubbleInside(*source.markedLayout);
    ASSERT_TRUE(inside) << source.markedLayout->dump();
    const DamageCase further{"every_feed_further_than_the_composite_seconds_in", Cut{3},
                             {{"screen.mp4", Cut::wholeFragments},
                              {"screen-alpha.mov", Cut::wholeFragments},
                              {"camera.mp4", Cut::wholeFragments},
                              {"mic.m4a", Cut::wholeFragments},
                              {"system.m4a", Cut::wholeFragments}},
                             DamageCase::Outcome::rebuilt};
    for (const bool fromEventLog : {false, true}) {
        SCOPED_TRACE(fromEventLog ? "the layouts in the event log" : "the layouts in the marker");
        const User user;
        const QString composite = layOut(user, source, further, fromEventLog ? std::nullopt : source.markedLayout);
        if (fromEventLog)
            writeFile(companion(composite, "events.json"), QByteArray::fromStdString(source.markedLayout->dump()));
        const QTemporaryDir before;
        const QString held = before.filePath(QStringLiteral("composite.mp4"));
        writeFile(held, readFile(composite));
        const double t = std::max(0.0, mediaEnd(held, QStringLiteral("v:0")) - 0.5);

        const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
        ASSERT_EQ(next.status, 0) << next.err.toStdString();
        const QString log = QString::fromUtf8(readFile(productionLog(user)));
        // From whichever screen feed holds the longer picture: on a loaded machine the plain
        // screen's slower encoder may have fallen further behind at the kill than the alpha feed's.
        ASSERT_TRUE(log.contains(QRegularExpression(QStringLiteral("— rebuilt from screen(\\.mp4|-alpha\\.mov), camera\\.mp4"))))
            << log.right(2500).toStdString();
        EXPECT_EQ(undecodable(composite), QByteArray());

        const QImage was = frameAt(held, t);
        const QImage is = frameAt(composite, t);
        const QImage bare = frameAt(companion(composite, "screen.mp4"), t);
        ASSERT_FALSE(was.isNull() || is.isNull() || bare.isNull());
        // The fixture: the bubble stands out from the screen beneath it (by about 200).
        ASSERT_GT(meanDifference(bare, was, *inside), 100);
        // The camera's moving test picture may be a frame apart in the two: its bars and the
        // mean of the bubble agree, a line crossing it may not.
        EXPECT_LT(meanDifference(is, was, *inside), 60) << "the bubble is not where the composite showed it";
        const QColor rebuiltColour = meanColour(is, *inside), heldColour = meanColour(was, *inside);
        EXPECT_NEAR(rebuiltColour.red(), heldColour.red(), 20);
        EXPECT_NEAR(rebuiltColour.green(), heldColour.green(), 20);
        EXPECT_NEAR(rebuiltColour.blue(), heldColour.blue(), 20);
    }
}

// A recording of the camera alone (the screen off) shows it framed on the stage background, on
// the canvas of the composite; one made again from its feeds shows it the same way and at the same
// size, not the bare camera picture.
TEST(KilledRecordingRepairCamera, ACameraOnlyCompositeIsRebuiltFramedAsTheRecordingDrewIt)
{
    const KilledRecording& source = KilledRecording::cameraOnly();
    if (!source.failure.isEmpty())
        FAIL() << source.failure.toStdString();
    ASSERT_TRUE(source.markedLayout) << "the marker kept no layouts while the recording ran";
    // The composite seconds in, every feed further: made again from them, and it must hold all the
    // composite held.
    const DamageCase further{"the_camera_feed_further_than_the_composite", Cut{3},
                             {{"screen.mp4", Cut::wholeFragments}, {"camera.mp4", Cut::wholeFragments},
                              {"mic.m4a", Cut::wholeFragments}},
                             DamageCase::Outcome::rebuilt};
    const User user;
    const QString composite = layOut(user, source, further, source.markedLayout);
    const QTemporaryDir before;
    const QString held = before.filePath(QStringLiteral("composite.mp4"));
    writeFile(held, readFile(composite));
    const double t = std::max(0.0, mediaEnd(held, QStringLiteral("v:0")) - 0.5);

    const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
    ASSERT_EQ(next.status, 0) << next.err.toStdString();
    const QString log = QString::fromUtf8(readFile(productionLog(user)));
    ASSERT_TRUE(log.contains(QStringLiteral("— rebuilt from camera.mp4"))) << log.right(2500).toStdString();
    EXPECT_EQ(undecodable(composite), QByteArray());

    const nlohmann::json was = streamOfType(ffprobeStreams(held), "video");
    const nlohmann::json is = streamOfType(ffprobeStreams(composite), "video");
    EXPECT_EQ(is.value("width", 0), was.value("width", -1)) << "not at the composite's size";
    EXPECT_EQ(is.value("height", 0), was.value("height", -1)) << "not at the composite's size";

    const QImage wasFrame = frameAt(held, t);
    const QImage isFrame = frameAt(composite, t);
    const QImage bare = frameAt(companion(composite, "camera.mp4"), t);
    ASSERT_FALSE(wasFrame.isNull() || isFrame.isNull() || bare.isNull());
    // The fixture: the composite's sides show the background, not the camera's picture.
    const QRect left(0, 0, 90, 360), right(550, 0, 90, 360);
    ASSERT_GT(meanDifference(bare, wasFrame, left) + meanDifference(bare, wasFrame, right), 60);
    EXPECT_LT(meanDifference(isFrame, wasFrame, left), 8) << "the background is not the recording's";
    EXPECT_LT(meanDifference(isFrame, wasFrame, right), 8) << "the background is not the recording's";
    // The camera's moving test picture may be a frame apart in the two.
    EXPECT_LT(meanDifference(isFrame, wasFrame, QRect(140, 40, 360, 280)), 60) << "the camera is not where the composite framed it";
}

// The same recording cut as a user's shell cuts it: the camera alone at the full 1920 x 1080,
// started under `ulimit -f 8192` (8 MiB a file). The composite, the largest file, meets the limit
// first, its writes are refused and the recording stops, while the feeds went on; the next launch
// makes the composite again from them, framed as the recording drew it, and every file that held
// media is still there.
TEST(KilledRecordingRepairCamera, ACameraOnlyRecordingCutByTheFileSizeLimitIsRebuiltFramedAtItsSize)
{
    const User user;
    std::map<std::string, nlohmann::json> settings = everyFeed;
    settings["screenEnabled"] = false;
    settings.erase("recordingQuality");  // the composite at the screen's 1920 x 1080
    user.saveSettings(settings);
    const SessionStage stage;
    const Outcome run = runProcess(QStringLiteral("bash"),
                                   {QStringLiteral("-c"), QStringLiteral("ulimit -f 8192 && exec \"$0\" \"$@\""), tavimo(),
                                    QStringLiteral("--record-for"), QStringLiteral("120")},
                                   user.environment(), {}, hangLimit);
    ASSERT_EQ(run.status, 1) << "the limit did not stop the recording: " << run.err.toStdString();
    ASSERT_TRUE(run.err.contains(QStringLiteral("the file size limit (ulimit -f) was reached"))) << run.err.toStdString();
    const QString composite = compositeBeingWritten(user);
    ASSERT_FALSE(composite.isEmpty()) << everyFileIn(user.recordings()).join(QLatin1Char(' ')).toStdString();

    // What each media file held before the launch, by the name it has once finished.
    std::map<QString, double> held;
    for (const QString& name : everyFileIn(user.recordings())) {
        const QString finished = name.endsWith(QLatin1String(".partial")) ? name.chopped(8) : name;
        if (!finished.endsWith(QLatin1String(".mp4")) && !finished.endsWith(QLatin1String(".mov"))
            && !finished.endsWith(QLatin1String(".m4a")))
            continue;
        const double end = fileEnd(user.recordings() + QLatin1Char('/') + name);
        if (end > 0)
            held[finished] = end;
    }
    ASSERT_TRUE(held.count(QFileInfo(composite).fileName())) << "the composite held nothing";
    const QTemporaryDir before;
    const QString heldComposite = before.filePath(QStringLiteral("composite.mp4"));
    writeFile(heldComposite, readFile(composite));
    const nlohmann::json wasStream = streamOfType(ffprobeStreams(heldComposite), "video");
    ASSERT_EQ(wasStream.value("width", 0), 1920);
    ASSERT_EQ(wasStream.value("height", 0), 1080);

    const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
    ASSERT_EQ(next.status, 0) << next.err.toStdString();
    const QString log = QString::fromUtf8(readFile(productionLog(user)));
    SCOPED_TRACE("log: " + log.right(2500).toStdString());
    ASSERT_TRUE(log.contains(QStringLiteral("— rebuilt from camera.mp4"))) << "the feeds did not hold more than the composite";
    EXPECT_EQ(undecodable(composite), QByteArray());
    for (const auto& [name, end] : held) {
        SCOPED_TRACE(name.toStdString());
        const QString path = user.recordings() + QLatin1Char('/') + name;
        ASSERT_TRUE(QFileInfo::exists(path)) << "a file that held media was removed";
        EXPECT_GE(fileEnd(path), end - 0.1) << "it holds less than it held";
    }

    const nlohmann::json isStream = streamOfType(ffprobeStreams(composite), "video");
    EXPECT_EQ(isStream.value("width", 0), 1920) << "not at the composite's size";
    EXPECT_EQ(isStream.value("height", 0), 1080) << "not at the composite's size";
    const double t = std::max(0.0, mediaEnd(heldComposite, QStringLiteral("v:0")) - 0.5);
    const QImage wasFrame = frameAt(heldComposite, t);
    const QImage isFrame = frameAt(composite, t);
    const QImage bare = frameAt(companion(composite, "camera.mp4"), t);
    ASSERT_FALSE(wasFrame.isNull() || isFrame.isNull() || bare.isNull());
    const QRect left(0, 0, 90, 360), right(550, 0, 90, 360);
    ASSERT_GT(meanDifference(bare, wasFrame, left) + meanDifference(bare, wasFrame, right), 60)
        << "the recording's sides show the camera: nothing tells the framing from the bare feed";
    // Two encodings of the same background at full size, one of them made on a busy machine: a
    // few levels apart; the bare camera's sides are tens apart.
    EXPECT_LT(meanDifference(isFrame, wasFrame, left), 16) << "the background is not the recording's";
    EXPECT_LT(meanDifference(isFrame, wasFrame, right), 16) << "the background is not the recording's";
    EXPECT_LT(meanDifference(isFrame, wasFrame, QRect(140, 40, 360, 280)), 60) << "the camera is not where the composite framed it";
}

// What a kill loses of a file is what its writer has not cut into a fragment yet, besides what its
// encoder holds: every file, the composite and each picture feed as each sound feed, is cut into
// fragments every half second of its media (its first at a quarter of a second), so a kill at any
// moment costs at most a second of it on a loaded machine. Each fragment starts at the file's first
// packet at or past its mark: a busy machine that drops frames moves the cut to the next one. A
// picture file's sound cuts it instead where the picture is a fragment behind the sound.
TEST(KilledRecordingFragments, EveryFileIsCutEveryHalfSecondOfItsMedia)
{
    const KilledRecording& source = KilledRecording::shared();
    if (!source.failure.isEmpty())
        FAIL() << source.failure.toStdString();
    const QTemporaryDir dir;
    std::vector<FeedFile> files{{"", "v:0"}};
    files.insert(files.end(), feedFiles.begin(), feedFiles.end());
    for (const FeedFile& file : files) {
        SCOPED_TRACE(*file.suffix ? file.suffix : "the composite");
        const QString path = dir.filePath(QStringLiteral("file-%1").arg(QLatin1String(*file.suffix ? file.suffix : "composite.mp4")));
        writeFile(path, source.files.at(file.suffix));
        // Each packet's time, and the time of the first packet of each fragment.
        std::vector<uint64_t> moofs;
        for (const Box& box : topLevelBoxes(source.files.at(file.suffix)))
            if (box.type == "moof")
                moofs.push_back(box.offset);
        // Each packet's time of a stream, and the time of its first packet in each fragment.
        const auto probe = [&](const char* stream, std::vector<double>& packets, std::vector<double>& starts) {
            starts.assign(moofs.size(), INFINITY);
            const nlohmann::json probed = ffprobeJson(path, {QStringLiteral("-select_streams"), QLatin1String(stream),
                                                             QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time,pos")});
            for (const nlohmann::json& packet : probed.value("packets", nlohmann::json::array())) {
                const uint64_t pos = std::stoull(packet.value("pos", std::string("0")));
                const double pts = std::stod(packet.value("pts_time", std::string("0")));
                packets.push_back(pts);
                for (size_t i = 0; i < moofs.size(); ++i)
                    if (pos > moofs[i] && (i + 1 == moofs.size() || pos < moofs[i + 1]))
                        starts[i] = std::min(starts[i], pts);
            }
        };
        std::vector<double> packets, starts, sound, soundStarts;
        probe(file.stream, packets, starts);
        // A picture file's own sound cuts a fragment where the picture is half a second (a
        // fragment) behind it: its first packet there is that far past the mark.
        if (std::string_view(file.stream) == "v:0")
            probe("a:0", sound, soundStarts);
        ASSERT_GE(moofs.size(), 10u);
        const auto firstFrom = [&](double t) {
            double first = INFINITY;
            for (const double pts : packets)
                if (pts >= t - 1e-6)
                    first = std::min(first, pts);
            return first;
        };
        double mark = 0.25;
        for (size_t i = 1; i + 1 < starts.size(); ++i) {
            const double expected = firstFrom(mark);
            // (A sound's times are shown a priming packet, 21 ms, earlier than it cuts by.)
            if (!(std::abs(starts[i] - expected) <= 0.025) && !soundStarts.empty() && !(starts[i] > mark + 0.025)
                && soundStarts[i] >= mark + 0.5 - 0.03 && soundStarts[i] < mark + 0.5 + 0.05) {
                mark += 0.5;  // cut by the sound, the picture still before the mark
                continue;
            }
            EXPECT_NEAR(starts[i], expected, 0.025) << "fragment " << i << " (mark " << mark << " s)";
            while (mark <= starts[i] + 0.03)
                mark += 0.5;
        }
    }
}

// Sources that have sent nothing yet when the picture is seconds in (a microphone waking, a sound
// server that renders seconds ahead while nothing plays: its first block came up to two seconds
// after the start): their feeds, the screen's feed's sound and the composite's mix hold the time
// up to a second before the kill all the same, as silence, so the next launch rebuilds a composite
// that is not shorter in its sound. Forced here:
// the microphone's source and the sink whose sound is recorded are suspended, so neither sends
// anything for as long as the recording runs.
TEST(KilledRecordingSound, FeedsWhoseSourcesSentNothingYetReachTheDiskWithThePicture)
{
    const User user;
    std::map<std::string, nlohmann::json> soundFeeds = everyFeed;
    soundFeeds["cameraOverlayEnabled"] = false;
    user.saveSettings(soundFeeds);
    const SessionStage stage;
    struct Suspended {
        Suspended()
        {
            runProgram(QStringLiteral("pactl"), {"suspend-source", "stage_mic", "1"});
            runProgram(QStringLiteral("pactl"), {"suspend-sink", "test_sink", "1"});
        }
        ~Suspended()
        {
            runProgram(QStringLiteral("pactl"), {"suspend-source", "stage_mic", "0"});
            runProgram(QStringLiteral("pactl"), {"suspend-sink", "test_sink", "0"});
        }
    } quiet;
    QString composite;
    double picture = -1;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("120")}, user.environment(),
                                  [&](QProcess& p) {
                                      if (!composite.isEmpty())
                                          return;
                                      const QString path = compositeBeingWritten(user);
                                      if (path.isEmpty())
                                          return;
                                      // Its picture two seconds in, by its own packets: a third fragment.
                                      if (moofCount(path) < 3 || (picture = mediaEnd(path, QStringLiteral("v:0"))) < 2.0)
                                          return;
                                      ::kill(pid_t(p.processId()), SIGKILL);
                                      composite = path;
                                  },
                                  hangLimit);
    ASSERT_FALSE(composite.isEmpty()) << "the composite never held two seconds: " << run.err.right(3000).toStdString();
    // The screen's feed carries the computer's sound beside its picture; the composite mixes both
    // sources ("" for it).
    for (const char* feed : {"mic.m4a", "system.m4a", "screen.mp4", ""}) {
        SCOPED_TRACE(*feed ? feed : "composite");
        const QString path = *feed ? companion(composite, feed) + QStringLiteral(".partial") : composite;
        EXPECT_GE(mediaEnd(path, QStringLiteral("a:0")), picture - 1.0) << "the picture held " << picture << " s";
    }
}

// The threads of the picture feeds' writers (their queues, encoders and the encoders' own threads)
// by the names they give themselves.
std::vector<pid_t> pictureFeedThreads(qint64 pid)
{
    std::vector<pid_t> found;
    QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        const QString task = tasks.next();
        const QString name = QString::fromLatin1(readFile(task + QStringLiteral("/comm"))).trimmed();
        if (name == QLatin1String("enc-screen") || name == QLatin1String("enc-alpha") || name == QLatin1String("enc-camera")
            || name.endsWith(QLatin1String("feedwriter")))
            found.push_back(pid_t(QFileInfo(task).fileName().toInt()));
    }
    return found;
}

// Busy processes pinned to one core, at the program's own priority, for as long as it lives.
struct PinnedHogs {
    PinnedHogs(int core, int count)
    {
        for (int i = 0; i < count; ++i) {
            auto hog = std::make_unique<QProcess>();
            hog->start(QStringLiteral("taskset"), {QStringLiteral("-c"), QString::number(core), QStringLiteral("sh"),
                                                   QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            hog->waitForStarted();
            hogs.push_back(std::move(hog));
        }
    }
    ~PinnedHogs()
    {
        for (auto& hog : hogs) {
            hog->kill();
            hog->waitForFinished();
        }
    }
    std::vector<std::unique_ptr<QProcess>> hogs;
};

// The steady clock's reading at the recording's time zero, as the program logged it at the
// composite's session start; none without the line.
std::optional<double> recordingTimeZero(const QString& err)
{
    static const QRegularExpression line(QStringLiteral("Composite session started at host time ([0-9.]+) s"));
    const QRegularExpressionMatch found = line.match(err);
    if (!found.hasMatch())
        return std::nullopt;
    return found.captured(1).toDouble();
}

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A picture feed whose encoder is starved (the machine busy, the feeds giving way to the
// composite) codes what is current and drops the frames it cannot take in time instead of
// queueing them, and its own sound is not held by its picture: what a kill then finds on the disk
// of each file, picture and sound, reaches close to the moment of the kill. Forced here: once
// every file is under way, the picture feeds' threads (their writing queues and encoders) are
// pinned to one core that twelve busy processes share with them (the feeds get a few hundredths
// of it, a frame every quarter to half a second), and the recording is killed four seconds of
// sound later. Each file is judged by its own packets against the moment of the kill on the
// recording's clock (the signal's moment against the composite's time zero, which the program
// logs). Before, a starved feed kept the first frame it was handed and refused the newer ones (it
// coded a frame as old as its starving), and the camera's encoder gave each frame it coded the
// bits of every frame it missed, which made it slower still.
TEST(KilledRecordingStarvedFeeds, APictureFeedWhoseEncoderIsStarvedReachesTheDiskWithTheSound)
{
    const User user;
    user.saveSettings(everyFeed);
    const SessionStage stage;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int core = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed))
            core = c;
    const std::vector<FeedFile> pictureFeeds{{"screen.mp4", "v:0"}, {"screen-alpha.mov", "v:0"}, {"camera.mp4", "v:0"}};
    std::optional<PinnedHogs> hogs;
    QString composite;
    double starvedFrom = -1;  // the microphone's end when the starving began
    double killedHost = 0;    // the steady clock when the signal went
    const Outcome run = runTavimo(
        {QStringLiteral("--record-for"), QStringLiteral("120")}, user.environment(),
        [&](QProcess& p) {
            if (!composite.isEmpty())
                return;
            const QString path = compositeBeingWritten(user);
            if (path.isEmpty())
                return;
            const QString mic = companion(path, "mic.m4a") + QStringLiteral(".partial");
            if (!hogs) {
                // Every picture feed has its first fragment out (its threads have given way).
                for (const FeedFile& feed : pictureFeeds)
                    if (moofCount(companion(path, feed.suffix) + QStringLiteral(".partial")) < 2)
                        return;
                if ((starvedFrom = mediaEnd(mic, QStringLiteral("a:0"))) <= 0)
                    return;
                hogs.emplace(core, 12);
            }
            // Threads are pinned again at each look, in case one started since.
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(core, &one);
            for (const pid_t thread : pictureFeedThreads(p.processId()))
                sched_setaffinity(thread, sizeof one, &one);
            if (mediaEnd(mic, QStringLiteral("a:0")) < starvedFrom + 4.0)
                return;
            killedHost = steadySeconds();
            ::kill(pid_t(p.processId()), SIGKILL);
            composite = path;
        },
        hangLimit);
    hogs.reset();
    ASSERT_FALSE(composite.isEmpty()) << "the recording never got under way: " << run.err.right(3000).toStdString();
    const std::optional<double> zero = recordingTimeZero(run.err);
    ASSERT_TRUE(zero) << "no time zero in: " << run.err.right(3000).toStdString();
    const double killedAt = killedHost - *zero;
    const double sound = mediaEnd(companion(composite, "mic.m4a") + QStringLiteral(".partial"), QStringLiteral("a:0"));
    ASSERT_GT(sound, starvedFrom + 3.9);
    // What each stream of each file may lose at the kill: the composite and the sound never give
    // way, and lose at most the fragment not yet cut (0.5 s) besides what the cursor's delay line
    // (0.3 s) and the encoder hold. The starved feeds code a frame every quarter to half a second
    // here (the camera's a frame's fitting more), and the screen's picture comes after the delay
// line as well; the alpha feed gives way
    // first (it has under a hundredth of the core here) and may lose that much more. Before, the
    // camera's picture lost 1.75-1.8 s here, the alpha feed's 1.3-1.8 s.
    struct Stream {
        const char* file;
        const char* stream;
        double atMost;
    };
    const std::vector<Stream> streams{{"", "v:0", 1.0},
                                      {"", "a:0", 1.0},
                                      {"mic.m4a", "a:0", 1.0},
                                      {"system.m4a", "a:0", 1.0},
                                      {"screen.mp4", "v:0", 1.25},
                                      {"screen.mp4", "a:0", 1.0},
                                      {"screen-alpha.mov", "v:0", 1.6},
                                      {"camera.mp4", "v:0", 1.2},
                                      {"camera.mp4", "a:0", 1.0}};
    std::string lost;
    for (const Stream& s : streams) {
        const QString path = *s.file ? companion(composite, s.file) + QStringLiteral(".partial") : composite;
        const double end = mediaEnd(path, QLatin1String(s.stream));
        lost += std::string(*s.file ? s.file : "composite") + " " + s.stream + " " + std::to_string(killedAt - end) + "  ";
        EXPECT_GE(end, killedAt - s.atMost) << (*s.file ? s.file : "the composite") << " " << s.stream
                                            << ": the kill came at " << killedAt << " s";
    }
    std::cout << "lost at the kill at " << killedAt << " s: " << lost << std::endl;
}

} // namespace
