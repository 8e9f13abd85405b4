#pragma once

// Source files made by ffmpeg's lavfi generators for media and render tests. Each file's frames
// carry their own frame number as 8 binary blocks along a row, so a test reads which source frame
// it got from the pixels alone.

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QDebug>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>

namespace orvel::test {

// The lavfi source of numbered frames: block k (8 pixels wide, full height) is light when bit k of
// the frame number is set.
inline QString numberedFramesSource(int width, int height, int rate, double seconds)
{
    return QStringLiteral("color=c=black:s=%1x%2:r=%3:d=%4,format=yuv420p,"
                          "geq=lum='if(bitand(N,pow(2,floor(X*8/W))),235,16)':cb=128:cr=128")
        .arg(width)
        .arg(height)
        .arg(rate)
        .arg(seconds);
}

// Runs ffmpeg with the arguments into path (overwritten); false on failure.
inline bool makeMedia(const QString& path, const QStringList& args)
{
    QStringList all{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    all << args << path;
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), all);
    const bool finished = ffmpeg.waitForFinished(120000);
    if (!finished)
        ffmpeg.kill();
    const bool ok = finished && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
    if (!ok)
        qWarning().noquote() << "ffmpeg" << all.join(QLatin1Char(' ')) << (finished ? "failed" : "timed out")
                             << "(exit" << ffmpeg.exitCode() << ", status" << int(ffmpeg.exitStatus()) << "):"
                             << ffmpeg.readAll();
    return ok && QFile::exists(path);
}

// The sine's length beside a picture of `seconds`: the encoder's first and last sound frames
// (priming and padding, about 0.07 s in all) would otherwise make the file outlast its picture,
// and these recordings are as long as their picture.
inline double sineSecondsBeside(double seconds)
{
    return std::max(0.1, seconds - 0.1);
}

// H.264 numbered frames, key frame every gop frames, optionally with a sine track and fragmented.
inline bool makeNumberedH264(const QString& path, int width, int height, int rate, double seconds, int gop,
                             bool withSine = false, bool fragmented = false, int bFrames = 2)
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     numberedFramesSource(width, height, rate, seconds)};
    if (withSine)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(sineSecondsBeside(seconds));
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-qp") << QStringLiteral("4")
         << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-g") << QString::number(gop)
         << QStringLiteral("-bf") << QString::number(bFrames);
    if (withSine)
        args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-ac") << QStringLiteral("2");
    if (fragmented)
        args << QStringLiteral("-movflags") << QStringLiteral("frag_keyframe+empty_moov+default_base_moof");
    return makeMedia(path, args);
}

// A recording in the recorder's own layout: fragmented with a header without lengths, H.264 of
// the given lavfi picture ("testsrc2", "testsrc") with B-frames and a key frame every gop frames,
// and a 440 Hz sine in AAC at 48 kHz. Extra encoder arguments (a preset) go before the output.
inline bool makeFragmentedRecording(const QString& path, const QString& picture, int width, int height, double seconds,
                                    int gop = 60, const QStringList& extra = {})
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("%1=size=%2x%3:rate=30:duration=%4").arg(picture).arg(width).arg(height).arg(seconds),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(sineSecondsBeside(seconds)),
                     QStringLiteral("-c:v"), QStringLiteral("libx264")};
    args << extra << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-g") << QString::number(gop)
         << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-movflags")
         << QStringLiteral("frag_keyframe+empty_moov+default_base_moof");
    return makeMedia(path, args);
}

// A movie stored as a phone stores an upright clip: its pictures (blue, with a red mark in the
// stored top left corner) on their side, and a display matrix that turns them `degrees`
// counter-clockwise when shown; a 440 Hz sine beside them. 96 × 64 as stored.
inline bool makeTurnedMovie(const QString& path, int degrees, double seconds = 3)
{
    const QString stored = path + QStringLiteral(".stored.mp4");
    const bool made = makeMedia(stored, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("color=c=blue:s=96x64:r=30:d=%1,drawbox=x=0:y=0:w=32:h=24:"
                                                        "color=red:t=fill")
                                             .arg(seconds),
                                         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1")
                                             .arg(sineSecondsBeside(seconds)),
                                         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                                         QStringLiteral("yuv420p"), QStringLiteral("-g"), QStringLiteral("30"),
                                         QStringLiteral("-c:a"), QStringLiteral("aac")});
    // ffmpeg 5 writes a display matrix for this tag only on a stream copy.
    const bool turned = made
        && makeMedia(path, {QStringLiteral("-i"), stored, QStringLiteral("-c"), QStringLiteral("copy"),
                            QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=%1").arg(degrees)});
    QFile::remove(stored);
    return turned;
}

// makeTurnedMovie's movie shown mirrored left to right, as a front camera's (its red mark in the
// shown top right corner): ffmpeg 5 writes no flip, so the video track header's matrix is
// written over with the mirror.
inline bool makeMirroredMovie(const QString& path, double seconds = 3)
{
    if (!makeTurnedMovie(path, 0, seconds))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    // The video is the first track; its header's version picks the width of its times.
    const qsizetype header = bytes.indexOf("tkhd");
    if (header < 0 || header + 100 > bytes.size())
        return false;
    const qsizetype matrix = header + 8 + (bytes[header + 4] == 1 ? 32 : 20) + 16;
    auto put = [&bytes](qsizetype at, int32_t value) {
        for (int k = 0; k < 4; ++k)
            bytes[at + k] = char(uint32_t(value) >> (24 - 8 * k));
    };
    auto get = [&bytes](qsizetype at) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = v << 8 | uint8_t(bytes[at + k]);
        return v;
    };
    if (get(matrix + 36) != 96u << 16)  // the header's width: not the video's, or not this layout
        return false;
    const int32_t mirror[9] = {-(1 << 16), 0, 0, 0, 1 << 16, 0, 96 << 16, 0, 1 << 30};
    for (int k = 0; k < 9; ++k)
        put(matrix + 4 * k, mirror[k]);
    return file.seek(0) && file.write(bytes) == bytes.size();
}

// The frame number written into a BGRA picture by numberedFramesSource (-1 when a block is
// neither light nor dark, e.g. a blend of two frames).
inline int frameNumberOf(const QImage& image)
{
    int n = 0;
    const int y = image.height() / 2;
    for (int k = 0; k < 8; ++k) {
        const int x = (2 * k + 1) * image.width() / 16;
        const int g = qGreen(image.pixel(x, y));
        if (g > 160)
            n |= 1 << k;
        else if (g > 90)
            return -1;
    }
    return n;
}

// Frame numbers of every decoded frame of a file's first video stream, with their times; each
// frame once, as the file has it (none repeated to fill a gap).
struct DecodedNumber {
    double time;
    int number;
};
inline std::vector<DecodedNumber> decodeFrameNumbers(const QString& path, int width, int height)
{
    const QByteArray raw = runProgram(QStringLiteral("ffmpeg"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                       QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"),
                                       QStringLiteral("passthrough"), QStringLiteral("-f"),
                                       QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
                                       QStringLiteral("-")},
                                      nullptr, 120000);
    const QByteArray times = runProgram(QStringLiteral("ffprobe"),
                                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                         QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                         QStringLiteral("frame=best_effort_timestamp_time"), QStringLiteral("-of"),
                                         QStringLiteral("csv=p=0"), path});
    // One time a frame; side data adds empty lines and trailing fields, which are skipped.
    QList<QByteArray> lines;
    for (const QByteArray& line : times.split('\n')) {
        const QByteArray first = line.split(',').value(0).trimmed();
        if (!first.isEmpty())
            lines << first;
    }
    std::vector<DecodedNumber> out;
    const qsizetype frameBytes = qsizetype(width) * height * 4;
    for (qsizetype i = 0; (i + 1) * frameBytes <= raw.size(); ++i) {
        QImage image(reinterpret_cast<const uchar*>(raw.constData() + i * frameBytes), width, height, width * 4,
                     QImage::Format_ARGB32);
        const double t = i < lines.size() ? lines[i].trimmed().toDouble() : -1;
        out.push_back({t, frameNumberOf(image)});
    }
    return out;
}

} // namespace orvel::test
