/*
 * Runs the audio file reader over short files that ffmpeg generates, and judges the decoded floats
 * by count, level and pitch. Because each source is a sine of known length, rate and amplitude,
 * the expected numbers can be worked out by hand. fixture() makes a file on first use and later
 * tests share it; readAll() drains a reader from its current position, which is what lets the seek
 * and move tests measure where a reader stands. The ffmpeg program must be available to run.
 */
#include "platform/media/AudioFileReader.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace orvel;

namespace {

// An existing file is returned as it is, without looking at the arguments, so each name must stand
// for one set of arguments. After changing them, use a new name or clear the scratch folder.
QString fixture(const QString& name, const QStringList& ffmpegArgs)
{
    const QString dir = test::scratchDir() + QStringLiteral("/audio-reader");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    if (QFile::exists(path))
        return path;
    // Starts as a failure, so a run that never sets the status also fails the check.
    int status = -1;
    QStringList args{"-v", "error", "-y"};
    args << ffmpegArgs << path;
    test::runProgram(QStringLiteral("ffmpeg"), args, &status);
    EXPECT_EQ(status, 0) << name.toStdString();
    return path;
}

// 2 s of 1 kHz at 48 kHz mono, ffmpeg's sine level (1/8).
QString monoWav()
{
    return fixture(QStringLiteral("mono48k.wav"),
                   {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=2", "-c:a", "pcm_s16le"});
}

// read() counts frames, not floats: 1000 stereo frames fill 2000 floats, hence the factor of
// channels() in the buffer and the insert. Zero ends the loop; a negative count is reported as a
// test failure and ends it too.
std::vector<float> readAll(AudioFileReader& reader, qint64 chunk = 1000)
{
    std::vector<float> all;
    std::vector<float> buffer(size_t(chunk * reader.channels()));
    while (true) {
        const qint64 got = reader.read(buffer.data(), chunk);
        EXPECT_GE(got, 0);
        if (got <= 0)
            break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + got * reader.channels());
    }
    return all;
}

double rms(const std::vector<float>& samples, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, samples.size());
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    // An empty or reversed range gives 0, which avoids dividing by zero and the wrap-around of to
    // - from in unsigned arithmetic.
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

// Upward zero crossings per second of a mono signal: its frequency.
double frequency(const std::vector<float>& mono, int rate)
{
    int crossings = 0;
    for (size_t i = 1; i < mono.size(); ++i)
        crossings += mono[i - 1] < 0 && mono[i] >= 0;
    return crossings / (double(mono.size()) / rate);
}

} // namespace

TEST(AudioFileReader, ReadsEverySampleAtTheSourceLevel)
{
    AudioFileReader::Error error{};
    auto reader = AudioFileReader::open(monoWav(), 48000, 1, &error);
    ASSERT_TRUE(reader);
    EXPECT_NEAR(reader->duration(), 2.0, 1e-3);
    // Odd chunk sizes cross the decoder's packet edges.
    const auto samples = readAll(*reader, 777);
    EXPECT_EQ(samples.size(), 96000u);
    // The RMS of a sine is its peak over the square root of two, here 0.125 / 1.414 = 0.088.
    EXPECT_NEAR(rms(samples), 0.125 / std::sqrt(2.0), 0.002);
    EXPECT_NEAR(frequency(samples, 48000), 1000, 2);
    float out[16];
    EXPECT_EQ(reader->read(out, 16), 0); // stays at the end
}

TEST(AudioFileReader, ResamplesAndDownmixesStereoAac)
{
    // 3 s of 440 Hz at 44.1 kHz stereo in AAC, the shape of a microphone feed.
    const QString path = fixture(QStringLiteral("stereo441.m4a"),
                                 {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-af",
                                  "pan=stereo|c0=c0|c1=c0", "-c:a", "aac", "-b:a", "128k"});
    auto reader = AudioFileReader::open(path, 16000, 1);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->sampleRate(), 16000);
    EXPECT_EQ(reader->channels(), 1);
    const auto samples = readAll(*reader);
    // The encoder's priming and the last frame's padding are cut: exactly the 3 s that were coded.
    EXPECT_NEAR(double(samples.size()), 48000.0, 1.0);
    // Leaves out 1600 samples, 0.1 s at 16 kHz, at either end, where lossy coding blurs the tone's
    // abrupt start and stop. Both channels hold the same sine, so a downmix that summed them
    // without scaling would show twice this level.
    EXPECT_NEAR(rms(samples, 1600, samples.size() - 1600), 0.125 / std::sqrt(2.0), 0.004);
    EXPECT_NEAR(frequency(samples, 16000), 440, 3);

    // And at 48 kHz stereo, both sides carry the tone at its level.
    auto stereo = AudioFileReader::open(path, 48000, 2);
    ASSERT_TRUE(stereo);
    const auto both = readAll(*stereo);
    // Interleaved stereo holds two floats per frame, so half the size is the frame count: 3 *
    // 48000 = 144000.
    EXPECT_NEAR(double(both.size()) / 2, 144000.0, 1.0);
    std::vector<float> left, right;
    for (size_t i = 0; i + 1 < both.size(); i += 2) {
        left.push_back(both[i]);
        right.push_back(both[i + 1]);
    }
    EXPECT_NEAR(rms(left, 4800, left.size() - 4800), 0.125 / std::sqrt(2.0), 0.004);
    EXPECT_NEAR(rms(right, 4800, right.size() - 4800), 0.125 / std::sqrt(2.0), 0.004);
    EXPECT_NEAR(frequency(left, 48000), 440, 3);
}

TEST(AudioFileReader, SeeksToTheExactSample)
{
    auto whole = AudioFileReader::open(monoWav(), 48000, 1);
    ASSERT_TRUE(whole);
    const auto all = readAll(*whole);
    ASSERT_EQ(all.size(), 96000u);

    auto reader = AudioFileReader::open(monoWav(), 48000, 1);
    ASSERT_TRUE(reader);
    // Reading a little first means the seek starts from a reader already in mid-stream rather than
    // a fresh one.
    std::vector<float> some(500);
    ASSERT_EQ(reader->read(some.data(), 500), 500);
    ASSERT_TRUE(reader->seek(1.25));
    const auto tail = readAll(*reader);
    // 1.25 s is sample 60000, leaving 36000. The tone repeats every 48 samples, so a seek wrong by
    // a whole period could pass the comparison below; this count catches it.
    ASSERT_EQ(tail.size(), 96000u - 60000u);
    for (size_t i = 0; i < 64; ++i)
        EXPECT_FLOAT_EQ(tail[i], all[60000 + i]) << i;
    // Back to the start after the end, and past the end is simply the end.
    ASSERT_TRUE(reader->seek(0));
    EXPECT_EQ(readAll(*reader).size(), 96000u);
    // Seeking past the end succeeds, and the next read reports the end.
    ASSERT_TRUE(reader->seek(5));
    EXPECT_EQ(readAll(*reader).size(), 0u);
}

TEST(AudioFileReader, MovedReaderKeepsItsPlace)
{
    auto first = AudioFileReader::open(monoWav(), 48000, 1);
    ASSERT_TRUE(first);
    std::vector<float> some(1000);
    ASSERT_EQ(first->read(some.data(), 1000), 1000);
    AudioFileReader moved = std::move(*first);
    // 96000 - 1000 already read: the move carries the position along and doesn't restart the file.
    EXPECT_EQ(readAll(moved).size(), 95000u);
}

TEST(AudioFileReader, RefusesWhatItCannotRead)
{
    struct Case {
        const char* what;
        QString path;
        AudioFileReader::Error expected;
    };
    const QString dir = test::scratchDir() + QStringLiteral("/audio-reader");
    QDir().mkpath(dir);
    const QString garbage = dir + QStringLiteral("/garbage.wav");
    // Has a .wav name but no valid header, so the reader can't go by the extension.
    test::writeFile(garbage, QByteArray(4096, 'x'));
    const QString silentVideo = fixture(QStringLiteral("video-only.mp4"),
                                        {"-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-c:v",
                                         "libx264", "-pix_fmt", "yuv420p"});
    // The address and the device get the same error as a missing file, so callers can't tell these
    // cases apart by the code. Only a file that opens but has no sound gives noAudioStream.
    const Case cases[] = {
        {"missing", dir + QStringLiteral("/missing.wav"), AudioFileReader::Error::unopenable},
        {"folder", dir, AudioFileReader::Error::unopenable},
        {"not media", garbage, AudioFileReader::Error::unopenable},
        {"network address", QStringLiteral("http://127.0.0.1:9/a.wav"), AudioFileReader::Error::unopenable},
        {"device", QStringLiteral("/dev/zero"), AudioFileReader::Error::unopenable},
        {"no audio", silentVideo, AudioFileReader::Error::noAudioStream},
    };
    for (const Case& c : cases) {
        // Preset to a value that no row expects, so an open() that fails without setting the error
        // is noticed.
        AudioFileReader::Error error = AudioFileReader::Error::decodeFailed;
        EXPECT_FALSE(AudioFileReader::open(c.path, 16000, 1, &error)) << c.what;
        EXPECT_EQ(error, c.expected) << c.what;
    }
    EXPECT_FALSE(AudioFileReader::open(monoWav(), 0, 1));
    EXPECT_FALSE(AudioFileReader::open(monoWav(), 16000, 0));
}
