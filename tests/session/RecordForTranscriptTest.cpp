// The real executable's transcript: `Tavimo --record-for` with a paragraph spoken by espeak-ng
// into the test microphone leaves the words it heard beside the composite, and waits for them.

#include "SessionStage.h"
#include "TavimoProcess.h"

#include "export/TranscriptionEngine.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <csignal>

using namespace orvel;
using namespace orvel::test;

namespace {

const char* const spokenParagraph
    = "To share your screen recording, open the menu and choose start recording. When you are done, press stop "
      "and the video will upload. Copy the link and send it to your team so they can watch it and leave comments "
      "on the parts they like.";

// A microphone that hears only what is played into it: a null sink and a plain source on its
// monitor.
class SpeakingMicrophone {
public:
    SpeakingMicrophone()
    {
        m_sink = load({"module-null-sink", "sink_name=speech_mic_sink", "rate=48000"});
        m_source = load({"module-remap-source", "master=speech_mic_sink.monitor", "source_name=speech_mic",
                         "channels=1"});
        runProgram(QStringLiteral("pactl"), {"set-default-source", "speech_mic"});
        const QString spoken = QDir(scratchDir()).filePath(QStringLiteral("spoken-paragraph.wav"));
        m_wav = QDir(scratchDir()).filePath(QStringLiteral("spoken-paragraph-48k.wav"));
        int status = -1;
        runProgram(QStringLiteral("espeak-ng"), {"-v", "en-us+f2", "-s", "140", "-w", spoken,
                                                 QString::fromLatin1(spokenParagraph)}, &status);
        EXPECT_EQ(status, 0) << "espeak-ng";
        runProgram(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", spoken, "-ac", "2", "-ar", "48000", m_wav},
                   &status);
        EXPECT_EQ(status, 0) << "48 kHz copy";
    }
    ~SpeakingMicrophone()
    {
        if (m_player.state() != QProcess::NotRunning) {
            m_player.kill();
            m_player.waitForFinished();
        }
        runProgram(QStringLiteral("pactl"), {"set-default-source", "test_sink.monitor"});
        for (const QString& index : {m_source, m_sink})
            if (!index.isEmpty())
                runProgram(QStringLiteral("pactl"), {"unload-module", index});
    }

    // Speaks the paragraph once, from now on. The sound server gets seconds of it ahead: with a
    // short buffer a player starved of the CPU runs dry, and the gaps it leaves chop the words.
    void speak()
    {
        m_player.start(QStringLiteral("paplay"),
                       {QStringLiteral("--device=speech_mic_sink"), QStringLiteral("--latency-msec=5000"), m_wav});
        EXPECT_TRUE(m_player.waitForStarted());
    }
    bool speaking() const { return m_player.state() != QProcess::NotRunning; }
    QString wav() const { return m_wav; }

private:
    static QString load(const QStringList& arguments)
    {
        int status = -1;
        const QString index = QString::fromUtf8(runProgram(QStringLiteral("pactl"),
                                                           QStringList{"load-module"} + arguments, &status))
                                  .trimmed();
        EXPECT_EQ(status, 0) << arguments.join(' ').toStdString();
        return index;
    }

    QString m_sink;
    QString m_source;
    QString m_wav;
    QProcess m_player;
};

// A session bus of the test's own, so a second `Tavimo --stop-recording` reaches the recording.
class PrivateBus {
public:
    PrivateBus()
    {
        static int count = 0;
        m_address = QStringLiteral("unix:path=") + QDir(scratchDir()).filePath(QStringLiteral("bus-%1").arg(++count));
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--nopidfile"), QStringLiteral("--address=") + m_address});
        EXPECT_TRUE(m_daemon.waitForStarted()) << "dbus-daemon";
        EXPECT_TRUE(waitUntil([&] {
            int status = -1;
            runProgram(QStringLiteral("dbus-send"), {QStringLiteral("--bus=") + m_address, QStringLiteral("--print-reply"),
                                                     QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                     QStringLiteral("org.freedesktop.DBus.ListNames")}, &status);
            return status == 0;
        }, std::chrono::seconds(30))) << "the bus answers";
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished())
            m_daemon.kill();
    }
    QString address() const { return m_address; }

private:
    QString m_address;
    QProcess m_daemon;
};

bool holdsMovieFragment(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains("moof");
}

struct Recorded {
    Outcome run;
    QString composite;
};

// Records with the microphone on and the given speech locale (none: the setting is left to its
// default, the system's locale from `systemLocale` as LANG); the paragraph is spoken once the
// recording runs (its composite holds a first fragment). With `seconds` the recording lasts that
// long; without, it is stopped through --stop-recording once the paragraph has been spoken, so the
// whole of it is inside however late the first fragment came and however slowly it played.
Recorded recordSpeech(const User& user, SpeakingMicrophone& microphone, const char* locale,
                      std::optional<int> seconds, const char* systemLocale = nullptr)
{
    std::map<std::string, nlohmann::json> settings{{"countdownDuration", "off"},
                                                   {"cameraOverlayEnabled", false},
                                                   {"includeMicrophone", true},
                                                   {"includeAudio", false},
                                                   {"recordingQuality", "720p"},
                                                   {"transcriptionEnabled", true}};
    if (locale)
        settings["teleprompterSpeechLocale"] = locale;
    user.saveSettings(settings);
    QProcessEnvironment environment = user.environment();
    if (systemLocale) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("LANG"), QString::fromLatin1(systemLocale));
    }
    std::optional<PrivateBus> bus;
    if (!seconds) {
        bus.emplace();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
    }
    bool spoken = false;
    bool stopAsked = false;
    QProcess stop;
    stop.setProcessEnvironment(environment);
    Recorded recorded;
    // Without `seconds` the stop ends it; the length only bounds a stop that never comes.
    recorded.run = runTavimo({QStringLiteral("--record-for"), QString::number(seconds.value_or(120))}, environment,
                             [&](QProcess&) {
                                 if (!spoken) {
                                     const auto files = QDir(user.recordings()).entryInfoList({QStringLiteral("*.mp4")});
                                     if (!files.isEmpty() && holdsMovieFragment(files.front().filePath())) {
                                         microphone.speak();
                                         spoken = true;
                                     }
                                 } else if (!seconds && !stopAsked && !microphone.speaking()) {
                                     stop.start(tavimo(), {QStringLiteral("--stop-recording")});
                                     stopAsked = true;
                                 }
                             });
    EXPECT_TRUE(spoken) << "the recording started";
    if (!seconds) {
        EXPECT_TRUE(stopAsked) << "the paragraph was spoken to its end";
        if (stop.state() != QProcess::NotRunning)
            stop.waitForFinished(60000);
        EXPECT_EQ(stop.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(stop.exitCode(), 0) << stop.readAllStandardError().toStdString();
    }
    recorded.composite = recorded.run.out.trimmed();
    return recorded;
}

// Mono samples at 8 kHz (the mean of each six at 48 kHz), each where its timestamps place it.
std::vector<float> speechBand(const std::vector<float>& mono48k)
{
    std::vector<float> out(mono48k.size() / 6);
    for (size_t i = 0; i < out.size(); ++i) {
        float sum = 0;
        for (size_t k = 0; k < 6; ++k)
            sum += mono48k[6 * i + k];
        out[i] = sum / 6;
    }
    return out;
}

// The normalised correlation of `piece` with `track` at `at`, 0 outside the track.
double correlationAt(const std::vector<float>& track, const std::vector<float>& piece, int64_t at)
{
    if (at < 0 || size_t(at) + piece.size() > track.size())
        return 0;
    double dot = 0, a = 0, b = 0;
    for (size_t i = 0; i < piece.size(); ++i) {
        const double x = track[size_t(at) + i], y = piece[i];
        dot += x * y;
        a += x * x;
        b += y * y;
    }
    return a > 0 && b > 0 ? dot / std::sqrt(a * b) : 0;
}

// The place in `track` (within `from`..`to`) where `piece` matches best, and how well.
std::pair<int64_t, double> bestMatch(const std::vector<float>& track, const std::vector<float>& piece, int64_t from,
                                     int64_t to, int64_t step)
{
    std::pair<int64_t, double> best{from, -1};
    for (int64_t at = std::max<int64_t>(0, from); at <= to; at += step)
        if (const double c = correlationAt(track, piece, at); c > best.second)
            best = {at, c};
    return best;
}

// Every half second of the spoken paragraph is in the microphone's track, whole and at one offset: a
// block the recording lost or a gap it left moves what follows or breaks the match. The
// recogniser's words are rough by nature; this is what the user hears.
void expectHoldsTheSpeechWhole(const QString& track, const QString& spoken)
{
    constexpr int64_t rate = 8000;
    const std::vector<float> recorded = speechBand(decodeAudioOnTimeline(track));
    const std::vector<float> source = speechBand(decodeAudio(spoken, 1));
    ASSERT_GT(recorded.size(), size_t(rate));
    std::optional<int64_t> offset;
    int pieces = 0;
    constexpr int64_t span = rate / 2;
    for (int64_t start = 0; start + span <= int64_t(source.size()); start += span) {
        const std::vector<float> piece(source.begin() + start, source.begin() + start + span);
        double energy = 0;
        for (float x : piece)
            energy += double(x) * x;
        if (std::sqrt(energy / double(span)) < 0.01)
            continue;  // a pause between sentences matches anywhere
        ++pieces;
        SCOPED_TRACE(testing::Message() << "the paragraph at " << double(start) / rate << " s");
        if (!offset) {
            // Found by the loudness of each 10 ms over the whole track, then to the sample.
            const auto envelope = [](const std::vector<float>& v, size_t from, size_t count) {
                std::vector<float> e(count / 80);
                for (size_t i = 0; i < e.size(); ++i)
                    for (size_t k = 0; k < 80; ++k)
                        e[i] += std::abs(v[from + 80 * i + k]);
                return e;
            };
            const auto coarse = bestMatch(envelope(recorded, 0, recorded.size()), envelope(piece, 0, piece.size()), 0,
                                          int64_t(recorded.size() / 80) - span / 80, 1);
            const auto fine = bestMatch(recorded, piece, coarse.first * 80 - 160, coarse.first * 80 + 160, 1);
            ASSERT_GT(fine.second, 0.8) << "the paragraph's first words are not in the recording";
            offset = fine.first - start;
            continue;
        }
        const auto match = bestMatch(recorded, piece, start + *offset - rate / 10, start + *offset + rate / 10, 1);
        EXPECT_GT(match.second, 0.8) << "the recording does not hold this half second of the speech whole";
        EXPECT_LE(std::abs(match.first - start - *offset), rate / 100)
            << "this half second of the speech is " << double(match.first - start - *offset) / rate
            << " s off the place the first words give it";
    }
    EXPECT_GE(pieces, 20) << "the paragraph is spoken for more than ten seconds";
}

// Checks a recording's transcript: the US English model's words, in order, inside the clip, with
// words of the paragraph among them.
void expectHeardParagraph(const Recorded& recorded, const QString& spoken)
{
    ASSERT_EQ(recorded.run.status, 0) << recorded.run.err.toStdString();
    EXPECT_FALSE(recorded.run.err.contains(QStringLiteral("did not end in time"))) << recorded.run.err.toStdString();
    ASSERT_TRUE(QFileInfo(recorded.composite).isFile()) << recorded.run.out.toStdString();
    {
        SCOPED_TRACE("the microphone's track");
        expectHoldsTheSpeechWhole(companion(recorded.composite, "mic.m4a"), spoken);
    }

    // Read by jq, as any tool reads it.
    const QString transcriptPath = companion(recorded.composite, "transcript.json");
    ASSERT_TRUE(QFileInfo(transcriptPath).isFile()) << "the process waited for its transcript";
    int status = -1;
    const QByteArray summary = runProgram(
        QStringLiteral("jq"), {"-c", "{schema_version, provider, locale, audio_source, count: (.words | length)}",
                               transcriptPath}, &status);
    ASSERT_EQ(status, 0) << "jq reads " << transcriptPath.toStdString();
    const auto head = nlohmann::json::parse(summary.constBegin(), summary.constEnd(), nullptr, false);
    EXPECT_EQ(head.value("schema_version", 0), 1);
    EXPECT_EQ(head.value("provider", ""), "pocketsphinx-5prealpha");
    EXPECT_EQ(head.value("locale", ""), "en_US");
    EXPECT_EQ(head.value("audio_source", ""), "mic");

    const nlohmann::json transcript = readJson(transcriptPath);
    ASSERT_TRUE(transcript.contains("words") && transcript["words"].is_array());
    const nlohmann::json& words = transcript["words"];
    // Recognition of synthetic speech is rough; most of the paragraph's 46 words come through.
    EXPECT_GE(words.size(), 20u);
    const double clipMs = streamDuration(companion(recorded.composite, "mic.m4a"), QStringLiteral("a:0")) * 1000;
    ASSERT_GT(clipMs, 0);
    double previousStart = -1;
    QStringList heard;
    for (const nlohmann::json& word : words) {
        ASSERT_TRUE(word.is_array() && word.size() == 4) << word.dump();
        const std::string text = word[0].get<std::string>();
        SCOPED_TRACE(text);
        heard << QString::fromStdString(text);
        const double start = word[1].get<double>();
        const double end = word[2].get<double>();
        // Lower-case words; the dictionary holds hyphenated ones ("late-night") and spelt letters
        // ("s.") and clipped ones ("'em") too.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z']([a-z'.-]*[a-z'.])?$")).match(QString::fromStdString(text)).hasMatch());
        EXPECT_GT(start, previousStart) << "times increase";
        EXPECT_GE(end, start);
        EXPECT_GE(start, 0);
        EXPECT_LE(end, clipMs + 1) << "inside the clip";
        EXPECT_GE(word[3].get<double>(), 0.0);
        EXPECT_LE(word[3].get<double>(), 1.0);
        previousStart = start;
    }
    std::fprintf(stderr, "heard: %s\n", qPrintable(heard.join(QLatin1Char(' '))));

    // The words are the recogniser's reading of this recording's microphone track, whole: the same
    // words at the same times as the engine gives for the track read here. Which words a reading
    // gives is the recogniser's: of the same speech it hears 4 to 10 of the marker words below
    // from one recording to the next (6 to 10 with the speech merely shifted by a fraction of its
    // 10 ms frames), so how many it hears says little of the recording; that the track holds the
    // speech whole is checked above.
    const auto reading = TranscriptionEngine::transcribeBlocking(companion(recorded.composite, "mic.m4a"),
                                                                 QStringLiteral("en-US"));
    const auto* read = std::get_if<TranscriptionEngine::Transcript>(&reading);
    ASSERT_TRUE(read) << "the engine reads the microphone's track";
    ASSERT_EQ(read->words.size(), words.size()) << "the transcript holds every word of the track's reading";
    for (size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "word " << i);
        EXPECT_EQ(words[i][0].get<std::string>(), read->words[i].text);
        EXPECT_EQ(words[i][1].get<int64_t>(), read->words[i].startMs);
        EXPECT_EQ(words[i][2].get<int64_t>(), read->words[i].endMs);
    }
    // Speech at all, not a reading of noise: words of the paragraph no other sound gives.
    int found = 0;
    const char* const expected[] = {"share", "screen", "open", "menu", "link", "send", "team", "watch", "comments", "parts"};
    for (const char* word : expected)
        found += std::any_of(heard.begin(), heard.end(),
                             [&](const QString& h) { return h.startsWith(QString::fromLatin1(word)); })
            ? 1
            : 0;
    EXPECT_GE(found, 3);
}

TEST(RecordForTranscript, LeavesTheWordsTheMicrophoneHeardAndWaitsForThem)
{
    SpeakingMicrophone microphone;
    const User user;
    expectHeardParagraph(recordSpeech(user, microphone, "en-US", std::nullopt), microphone.wav());
}

// Speakers of any English, and systems that name no language, get the US English model's words.
TEST(RecordForTranscript, EnglishAndUnnamedSystemLocalesGetTranscripts)
{
    SpeakingMicrophone microphone;
    for (const char* systemLocale : {"C.UTF-8", "en_GB.UTF-8"}) {
        SCOPED_TRACE(systemLocale);
        const User user;
        expectHeardParagraph(recordSpeech(user, microphone, nullptr, std::nullopt, systemLocale), microphone.wav());
    }
}

// The tray program quit while it records (SIGTERM, the path of Quit): the stop keeps the composite
// and its microphone recording, and starts no transcript, nor leaves one for a later launch to make.
TEST(RecordForTranscript, AQuitDuringTheRecordingKeepsItWithoutATranscript)
{
    SpeakingMicrophone microphone;
    const User user;
    user.saveSettings({{"countdownDuration", "off"},
                       {"cameraOverlayEnabled", false},
                       {"includeMicrophone", true},
                       {"includeAudio", false},
                       {"recordingQuality", "720p"},
                       {"showTrimAfterRecording", false},
                       {"transcriptionEnabled", true},
                       {"teleprompterSpeechLocale", "en-US"}});
    const PrivateBus bus;
    QProcessEnvironment environment = user.environment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    const auto composite = [&] {
        static const QRegularExpression recording(QStringLiteral("^Tavimo_Recording_[^.]+\\.mp4$"));
        for (const QFileInfo& f : QDir(user.recordings()).entryInfoList({QStringLiteral("*.mp4")}, QDir::Files))
            if (recording.match(f.fileName()).hasMatch())
                return f.filePath();
        return QString();
    };

    QProcess tray;
    tray.setProcessEnvironment(environment);
    tray.setProcessChannelMode(QProcess::ForwardedChannels);
    tray.start(tavimo(), {});
    ASSERT_TRUE(tray.waitForStarted());
    // Its own answer on the bus: a command started before it is there would take its place.
    ASSERT_TRUE(waitUntil([&] {
        int status = -1;
        const QByteArray answer = runProgram(
            QStringLiteral("dbus-send"), {QStringLiteral("--bus=") + bus.address(), QStringLiteral("--print-reply"),
                                          QStringLiteral("--dest=com.tavimo.orvel"), QStringLiteral("/com/tavimo/orvel"),
                                          QStringLiteral("com.tavimo.orvel.Recording.GetRecordingStatus")},
            &status);
        return status == 0 && answer.contains("idle");
    }, std::chrono::seconds(60))) << "the tray program did not answer";
    const Outcome started = runTavimo({QStringLiteral("--start-recording")}, environment);
    ASSERT_EQ(started.status, 0) << started.err.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !composite().isEmpty() && holdsMovieFragment(composite()); }, std::chrono::seconds(60)))
        << "the recording did not start";
    microphone.speak();
    ASSERT_TRUE(waitUntil([&] { return !microphone.speaking(); }, std::chrono::seconds(120)));
    ::kill(pid_t(tray.processId()), SIGTERM);
    const bool ended = tray.waitForFinished(150000);
    if (!ended) {
        tray.kill();
        tray.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the tray program did not quit";

    const QString recorded = composite();
    ASSERT_TRUE(QFileInfo(recorded).isFile());
    EXPECT_GT(QFileInfo(companion(recorded, "mic.m4a")).size(), 0) << "the microphone recording was kept";
    EXPECT_FALSE(QFileInfo::exists(companion(recorded, "transcript-pending.json")))
        << "a transcript was left for the next launch";
    EXPECT_FALSE(QFileInfo::exists(companion(recorded, "transcript.json")));
}

TEST(RecordForTranscript, ALocaleTheRecogniserLacksLeavesNoTranscriptAndStillSettles)
{
    SpeakingMicrophone microphone;
    const User user;
    const Recorded recorded = recordSpeech(user, microphone, "fr-FR", 3);
    ASSERT_EQ(recorded.run.status, 0) << recorded.run.err.toStdString();
    EXPECT_FALSE(recorded.run.err.contains(QStringLiteral("did not end in time"))) << recorded.run.err.toStdString();
    ASSERT_TRUE(QFileInfo(recorded.composite).isFile()) << recorded.run.out.toStdString();
    EXPECT_GT(QFileInfo(companion(recorded.composite, "mic.m4a")).size(), 0) << "the microphone was recorded";
    EXPECT_FALSE(QFileInfo::exists(companion(recorded.composite, "transcript.json")));
    // The production log says why, once.
    const QString log = QString::fromUtf8(
        readFile(QFileInfo(user.marker()).absolutePath() + QStringLiteral("/tavimo-desktop.log")));
    EXPECT_EQ(log.count(QStringLiteral("No speech model for the language of \"fr-FR\"")), 1) << log.toStdString();
}

}  // namespace
