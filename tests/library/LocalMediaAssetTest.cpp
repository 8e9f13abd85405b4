/*
 * Checks the two things LocalMediaAsset reads from a movie: its length, and its first frame scaled
 * into a box. The suite setup has ffmpeg write a plain and a rotated movie into a shared scratch
 * folder, and the tests read these or build broken variants and a playlist beside them. Input that
 * cannot be read has to show as a null image or an empty duration, and so does a read that was
 * cancelled.
 */
#include "platform/media/LocalMediaAsset.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QUuid>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

// Movies made once for the suite by the ffmpeg command line.
class LocalMediaAssetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = test::scratchDir() + QStringLiteral("/media-asset");
        QDir().mkpath(dir);
        // The recorder's own layout: fragmented, no length in the header.
        make(QStringLiteral("testsrc.mp4"),
             {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=30:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
              "-movflags", "frag_keyframe+empty_moov+default_base_moof"});
        // Left half white, right half black, stored landscape and shown turned a quarter clockwise.
        make(QStringLiteral("rotated.mp4"),
             {"-f", "lavfi", "-i", "color=white:size=320x180:rate=10:duration=1", "-vf",
              "drawbox=x=160:y=0:w=160:h=180:color=black:t=fill", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
        // Patched after encoding: the movie has to exist first, and its stored pixels stay
        // landscape.
        turnQuarterClockwise(path(QStringLiteral("rotated.mp4")));
    }

    // Writes a quarter-turn-clockwise display matrix into the file's (version 0) track header,
    // as a phone held upright records it.
    static void turnQuarterClockwise(const QString& file)
    {
        QByteArray bytes = test::readFile(file);
        const qsizetype tkhd = bytes.indexOf("tkhd");
        ASSERT_GT(tkhd, 4);
        ASSERT_EQ(bytes[tkhd + 4], 0);  // version
        // The search finds the box's type field, so the box itself starts 4 bytes earlier. In
        // version 0 the matrix lies 48 bytes from that start; version 1 has wider time fields that
        // would move it, hence the version check above.
        const qsizetype matrix = tkhd - 4 + 48;
        // Three rows of three, in 16.16 fixed point except for the 2.30 third column: 0x00010000
        // is 1, 0xFFFF0000 is -1 and 0x40000000 is 1.
        const quint32 values[9] = {0, 0x00010000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000};
        for (int i = 0; i < 9; ++i) {
            // MP4 fields are big-endian, so the highest byte goes first: b = 0 shifts by 24, b = 3
            // by 0.
            for (int b = 0; b < 4; ++b)
                bytes[matrix + i * 4 + b] = char((values[i] >> (24 - 8 * b)) & 0xFF);
        }
        ASSERT_TRUE(test::writeFile(file, bytes));
    }

    // Runs ffmpeg with the common flags first and the output path last; -y overwrites a leftover
    // file instead of asking. The ASSERT leaves just this helper, so the setup goes on after a
    // failed encode.
    static void make(const QString& name, std::initializer_list<const char*> args)
    {
        QStringList list{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
        for (const char* a : args)
            list << QString::fromLatin1(a);
        list << dir + QLatin1Char('/') + name;
        int status = -1;
        test::runProgram(QStringLiteral("ffmpeg"), list, &status);
        ASSERT_EQ(status, 0) << name.toStdString();
    }

    static QString path(const QString& name) { return dir + QLatin1Char('/') + name; }
    // Set once before the first test and shared by the suite, so a test that writes here needs a
    // file name of its own.
    static inline QString dir;
};

TEST_F(LocalMediaAssetTest, ReadsTheLengthOfAFragmentedRecording)
{
    const auto d = LocalMediaAsset::duration(path(QStringLiteral("testsrc.mp4")));
    ASSERT_TRUE(d);
    EXPECT_NEAR(*d, 2.0, 0.05);
}

TEST_F(LocalMediaAssetTest, FirstFrameFitsTheTileBox)
{
    const QImage image = LocalMediaAsset::firstFrame(path(QStringLiteral("testsrc.mp4")), QSize(144, 96));
    // The smaller ratio decides: 144 / 1920 = 0.075 against 96 / 1080 = 0.089, and 1080 * 0.075 =
    // 81.
    EXPECT_EQ(image.size(), QSize(144, 81));
}

TEST_F(LocalMediaAssetTest, DisplayMatrixTurnsTheFrameUpright)
{
    const QImage image = LocalMediaAsset::firstFrame(path(QStringLiteral("rotated.mp4")), QSize(144, 96));
    // Turned, the frame is 180x320 and its height is the limit: 96 / 320 = 0.3, and 180 * 0.3 =
    // 54. With the matrix ignored it would be 144x81.
    ASSERT_EQ(image.size(), QSize(54, 96));
    // Turned clockwise, the white left half is now on top.
    EXPECT_GT(qGray(image.pixel(27, 12)), 200);
    EXPECT_LT(qGray(image.pixel(27, 84)), 60);
}

TEST_F(LocalMediaAssetTest, BrokenFilesGiveNothing)
{
    const QByteArray good = test::readFile(path(QStringLiteral("testsrc.mp4")));
    ASSERT_GT(good.size(), 4000);
    QByteArray garbage(64 * 1024, '\0');
    // Computed rather than random, so each run reads the same bytes.
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919 + 13) % 251);
    const struct {
        const char* name;
        QByteArray bytes;
        bool hasLength;  // a cut-off file still states the length of the fragments it announces
    } cases[] = {
        {"empty.mp4", QByteArray(), false},
        {"truncated.mp4", good.left(1500), true},
        {"garbage.mp4", garbage, false},
    };
    for (const auto& c : cases) {
        const QString p = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(test::writeFile(p, c.bytes));
        EXPECT_TRUE(LocalMediaAsset::firstFrame(p, QSize(144, 96)).isNull()) << c.name;
        if (!c.hasLength) {
            EXPECT_FALSE(LocalMediaAsset::duration(p).has_value()) << c.name;
        }
    }
    EXPECT_TRUE(LocalMediaAsset::firstFrame(path(QStringLiteral("missing.mp4")), QSize(144, 96)).isNull());
}

TEST_F(LocalMediaAssetTest, APlaylistNamedLikeAMovieReachesNothingElse)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    // The first entry leads to the listener and the second to a real movie, so following the list
    // could show as a connection or as a frame.
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(listener.serverPort()) + "/segment.ts";
    const QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\n" + url
        + "\n#EXTINF:2.0,\n" + QFile::encodeName(path(QStringLiteral("testsrc.mp4"))) + "\n#EXT-X-ENDLIST\n";
    const QString p = path(QStringLiteral("Tavimo_Recording_playlist.mp4"));
    ASSERT_TRUE(test::writeFile(p, playlist));

    EXPECT_TRUE(LocalMediaAsset::firstFrame(p, QSize(144, 96)).isNull());
    EXPECT_FALSE(LocalMediaAsset::duration(p).has_value());
    // The reads are synchronous: a connection they made would be waiting here now.
    test::processEvents();
    EXPECT_FALSE(listener.hasPendingConnections());
}

TEST_F(LocalMediaAssetTest, ACancelledReadGivesNothing)
{
    // Set before the calls, so both reads start out cancelled on a file that is otherwise
    // readable.
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(LocalMediaAsset::firstFrame(path(QStringLiteral("testsrc.mp4")), QSize(144, 96), &cancel).isNull());
    EXPECT_FALSE(LocalMediaAsset::duration(path(QStringLiteral("testsrc.mp4")), &cancel).has_value());
}

} // namespace
