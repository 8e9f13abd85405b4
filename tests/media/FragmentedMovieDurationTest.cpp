#include "FragmentedRecording.h"
#include "MediaProbe.h"
#include "TestSupport.h"

#include "platform/media/FragmentedMovieDuration.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace orvel;
using namespace orvel::test;

namespace {

QString scratch(const QString& name) { return QDir(scratchDir()).filePath(name); }

// The duration a reader that cannot seek learns from the movie header (of the file, or of one
// stream: "v:0", "a:0"): it reads on only as far as its first look at the fragments, as players
// that trust the header do.
double headerDuration(const QString& path, const QString& stream = {})
{
    int status = -1;
    const QString entries = stream.isEmpty() ? QStringLiteral("format=duration")
                                             : QStringLiteral("stream=duration -select_streams ") + stream;
    const QByteArray out = runProgram(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("ffprobe -v error -show_entries %1 -of csv=p=0 - < \"$0\"").arg(entries), path},
        &status);
    bool ok = false;
    const double d = out.trimmed().toDouble(&ok);
    return status == 0 && ok ? d : -1;
}

// The end of the last frame of a stream that ffprobe decodes from the whole file.
double lastFrameEnd(const QString& path, const QString& stream, double frameDuration)
{
    const auto frames = ffprobeFrames(path, stream);
    return frames.empty() ? -1 : frames.back().pts + frameDuration;
}

}  // namespace

TEST(FragmentedMovieDuration, AFinishedFileTellsItsLengthInItsHeaderAndKeepsEveryFragment)
{
    const QString out = scratch(QStringLiteral("stamped.mp4"));
    writeFragmented(out, 4.0, FragmentedMovieDuration::reservedRoom);
    const qint64 size = QFileInfo(out).size();
    const int frames = decodableVideoFrames(out);
    EXPECT_EQ(frames, 120);
    // Unstamped, the header says nothing: a header-only reader guesses from what it read first.
    EXPECT_LT(headerDuration(out), 3.0);

    QString error;
    ASSERT_EQ(FragmentedMovieDuration::stamp(out, &error), FragmentedMovieDuration::Result::Stamped) << error.toStdString();
    const double whole = ffprobeDuration(out);
    EXPECT_NEAR(whole, 4.0, 0.1);
    EXPECT_NEAR(headerDuration(out), whole, 1.0 / 30);
    // Still fragmented, the same size, every frame read.
    EXPECT_EQ(QFileInfo(out).size(), size);
    EXPECT_EQ(decodableVideoFrames(out), frames);
    const auto boxes = topLevelBoxes(readFile(out));
    ASSERT_GE(boxes.size(), 4u);
    EXPECT_EQ(boxes[1].type, "moov");
    EXPECT_EQ(boxes[2].type, "free");
    EXPECT_EQ(boxes[3].type, "moof");

    // Stamping again changes nothing.
    const QByteArray once = readFile(out);
    EXPECT_EQ(FragmentedMovieDuration::stamp(out), FragmentedMovieDuration::Result::Stamped);
    EXPECT_EQ(readFile(out), once);
}

TEST(FragmentedMovieDuration, AFileCutShortGetsTheLengthOfTheSamplesItHolds)
{
    const QString full = scratch(QStringLiteral("whole.mp4"));
    writeFragmented(full, 4.0, FragmentedMovieDuration::reservedRoom);
    const QByteArray bytes = readFile(full);
    const auto boxes = topLevelBoxes(bytes);
    // Cut in the middle of the last fragment's samples, as a crash during its write leaves it.
    uint64_t lastMdat = 0, lastMdatSize = 0;
    for (const auto& b : boxes)
        if (b.type == "mdat") {
            lastMdat = b.offset;
            lastMdatSize = b.size;
        }
    ASSERT_GT(lastMdat, 0u);
    const QString cut = scratch(QStringLiteral("cut.mp4"));
    writeFile(cut, bytes.left(qsizetype(lastMdat + lastMdatSize / 2)));

    QString error;
    ASSERT_EQ(FragmentedMovieDuration::stamp(cut, &error), FragmentedMovieDuration::Result::Stamped) << error.toStdString();
    // Each track as far as its own whole samples reach; the file as far as the longer one.
    const double video = lastFrameEnd(cut, QStringLiteral("v:0"), 1.0 / 30);
    const double audio = lastFrameEnd(cut, QStringLiteral("a:0"), 1024.0 / 48000);
    EXPECT_GT(video, 3.0);
    EXPECT_LT(video, 3.95);
    EXPECT_NEAR(headerDuration(cut, QStringLiteral("v:0")), video, 0.002);
    EXPECT_NEAR(headerDuration(cut, QStringLiteral("a:0")), audio, 0.002);
    EXPECT_NEAR(headerDuration(cut), std::max(video, audio), 0.002);

    // Nothing but the header: nothing to stamp, the file untouched.
    const QString headerOnly = scratch(QStringLiteral("header-only.mp4"));
    writeFile(headerOnly, bytes.left(qsizetype(boxes[3].offset)));
    EXPECT_EQ(FragmentedMovieDuration::stamp(headerOnly), FragmentedMovieDuration::Result::NoMedia);
    EXPECT_EQ(readFile(headerOnly), bytes.left(qsizetype(boxes[3].offset)));
}

TEST(FragmentedMovieDuration, FilesWithoutRoomOrFragmentsAreLeftAlone)
{
    const QString noRoom = scratch(QStringLiteral("no-room.mp4"));
    writeFragmented(noRoom, 1.0, 0);
    const QByteArray before = readFile(noRoom);
    EXPECT_EQ(FragmentedMovieDuration::stamp(noRoom), FragmentedMovieDuration::Result::NoRoom);
    EXPECT_EQ(readFile(noRoom), before);

    const QString plain = scratch(QStringLiteral("plain.mp4"));
    int status = -1;
    runProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
                                          noRoom, QStringLiteral("-c"), QStringLiteral("copy"), plain},
               &status);
    ASSERT_EQ(status, 0);
    const QByteArray plainBytes = readFile(plain);
    EXPECT_EQ(FragmentedMovieDuration::stamp(plain), FragmentedMovieDuration::Result::NotFragmented);
    EXPECT_EQ(readFile(plain), plainBytes);

    QString error;
    EXPECT_EQ(FragmentedMovieDuration::stamp(scratch(QStringLiteral("missing.mp4")), &error),
              FragmentedMovieDuration::Result::Failed);
    EXPECT_FALSE(error.isEmpty());
}
