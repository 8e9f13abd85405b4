#pragma once

// ffprobe and ffmpeg on real output: streams, frames, top-level boxes, durations and decoded
// samples of a media file.

#include "TestSupport.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace orvel::test {

inline nlohmann::json ffprobeJson(const QString& path, const QStringList& extra)
{
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"), QStringLiteral("json")};
    args << extra << path;
    int status = -1;
    const QByteArray out = runProgram(QStringLiteral("ffprobe"), args, &status);
    if (status != 0)
        return nlohmann::json();
    return nlohmann::json::parse(out.toStdString(), nullptr, false);
}

// Where one stream's media ends (seconds; "v:0", "a:0"): the end of its last packet whose bytes
// are all in the file, as a fragmented file cut short by a kill holds it and as a finished one
// does; -1 without one. The stream is read alone: a packet of another track cut short does not
// end it.
inline double mediaEnd(const QString& path, const QString& select)
{
    const auto j = ffprobeJson(path, {QStringLiteral("-select_streams"), select, QStringLiteral("-show_entries"),
                                      QStringLiteral("packet=pts_time,duration_time,pos,size")});
    const qint64 bytes = QFileInfo(path).size();
    double end = -1;
    if (!j.is_object() || !j.contains("packets"))
        return end;
    for (const auto& p : j["packets"]) {
        const auto number = [&](const char* key) { return std::strtod(p.value(key, std::string("0")).c_str(), nullptr); };
        if (number("pos") + number("size") <= double(bytes))
            end = std::max(end, number("pts_time") + number("duration_time"));
    }
    return end;
}

inline nlohmann::json ffprobeStreams(const QString& path)
{
    return ffprobeJson(path, {QStringLiteral("-show_streams"), QStringLiteral("-show_format")});
}

inline nlohmann::json streamOfType(const nlohmann::json& probe, const std::string& type)
{
    if (probe.is_object() && probe.contains("streams"))
        for (const auto& s : probe["streams"])
            if (s.value("codec_type", "") == type)
                return s;
    return nlohmann::json();
}

// The rotation ffprobe reads from a file's first video stream's display matrix (degrees,
// counter-clockwise); 0 without one.
inline int displayRotation(const QString& path)
{
    const nlohmann::json video = streamOfType(ffprobeStreams(path), "video");
    if (video.contains("side_data_list"))
        for (const nlohmann::json& side : video["side_data_list"])
            if (side.value("side_data_type", "") == "Display Matrix")
                return side.value("rotation", 0);
    return 0;
}

inline int streamCount(const nlohmann::json& probe, const std::string& type)
{
    int n = 0;
    if (probe.is_object() && probe.contains("streams"))
        for (const auto& s : probe["streams"])
            n += s.value("codec_type", "") == type ? 1 : 0;
    return n;
}

// Packets of one stream (select "v:0" or "a:0"): pts_time and key flag, decoding each frame.
struct ProbedFrame {
    double pts = 0;
    bool key = false;
};
inline std::vector<ProbedFrame> ffprobeFrames(const QString& path, const QString& select)
{
    const auto j = ffprobeJson(path, {QStringLiteral("-select_streams"), select, QStringLiteral("-show_entries"),
                                      QStringLiteral("frame=pts_time,key_frame")});
    std::vector<ProbedFrame> frames;
    if (j.is_object() && j.contains("frames"))
        for (const auto& f : j["frames"]) {
            ProbedFrame pf;
            pf.pts = std::stod(f.value("pts_time", std::string("0")));
            pf.key = f.value("key_frame", 0) == 1;
            frames.push_back(pf);
        }
    return frames;
}

// Presentation times of the key frames among them.
inline std::vector<double> keyFrameTimes(const std::vector<ProbedFrame>& frames)
{
    std::vector<double> keys;
    for (const auto& f : frames)
        if (f.key)
            keys.push_back(f.pts);
    return keys;
}

// The recording's stream facts: H.264 High 4:2:0 tagged BT.709 at 30 frames a second, and stereo
// AAC LC at 48 kHz.
inline void expectRecordingStreams(const nlohmann::json& probe)
{
    const auto v = streamOfType(probe, "video");
    const auto a = streamOfType(probe, "audio");
    EXPECT_EQ(v.value("codec_name", ""), "h264");
    EXPECT_EQ(v.value("profile", ""), "High");
    EXPECT_EQ(v.value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(v.value("color_space", ""), "bt709");
    EXPECT_EQ(v.value("color_primaries", ""), "bt709");
    EXPECT_EQ(v.value("color_transfer", ""), "bt709");
    EXPECT_EQ(v.value("r_frame_rate", ""), "30/1");
    EXPECT_EQ(a.value("codec_name", ""), "aac");
    EXPECT_EQ(a.value("profile", ""), "LC");
    EXPECT_EQ(a.value("sample_rate", ""), "48000");
    EXPECT_EQ(a.value("channels", 0), 2);
}

// Top-level ISO BMFF boxes: type and offset.
struct Box {
    std::string type;
    uint64_t offset = 0;
    uint64_t size = 0;
};
inline std::vector<Box> topLevelBoxes(const QByteArray& bytes)
{
    std::vector<Box> boxes;
    uint64_t pos = 0;
    const auto n = uint64_t(bytes.size());
    while (pos + 8 <= n) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData() + pos);
        uint64_t size = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
        const std::string type(reinterpret_cast<const char*>(p + 4), 4);
        if (size == 1 && pos + 16 <= n) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | p[i];
        } else if (size == 0) {
            size = n - pos;
        }
        if (size < 8)
            break;
        boxes.push_back({type, pos, size});
        pos += size;
    }
    return boxes;
}

// Frames of a file's first video stream that ffprobe decodes, or -1 when it cannot open the file.
// Read from JSON: the CSV form gains extra fields (a trailing comma) when side data such as a
// display matrix is present.
inline int decodableVideoFrames(const QString& path)
{
    const auto j = ffprobeJson(path, {QStringLiteral("-count_frames"), QStringLiteral("-select_streams"),
                                      QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                      QStringLiteral("stream=nb_read_frames")});
    if (!j.is_object())
        return -1;
    if (!j.contains("streams") || j["streams"].empty())
        return 0;
    return std::atoi(j["streams"][0].value("nb_read_frames", std::string("0")).c_str());
}

// ffprobe's duration of a file, or -1.
inline double ffprobeDuration(const QString& path)
{
    int status = -1;
    const QByteArray out = runProgram(QStringLiteral("ffprobe"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                       QStringLiteral("format=duration"), QStringLiteral("-of"),
                                       QStringLiteral("default=nw=1:nk=1"), path},
                                      &status);
    bool ok = false;
    const double d = out.trimmed().toDouble(&ok);
    return status == 0 && ok ? d : -1;
}

// Root mean square of the audio between `from` and `from + duration` seconds, mixed to mono;
// -1 when ffmpeg could not decode any.
inline double audioRms(const QString& path, double from, double duration)
{
    int status = -1;
    const QByteArray raw = runProgram(QStringLiteral("ffmpeg"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"),
                                       QString::number(from), QStringLiteral("-t"), QString::number(duration),
                                       QStringLiteral("-i"), path, QStringLiteral("-vn"), QStringLiteral("-ac"),
                                       QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("f32le"),
                                       QStringLiteral("-")},
                                      &status);
    if (status != 0 || raw.size() < 4)
        return -1;
    const auto* f = reinterpret_cast<const float*>(raw.constData());
    const qsizetype n = raw.size() / 4;
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i)
        sum += double(f[i]) * f[i];
    return std::sqrt(sum / double(n));
}

// The first audio stream decoded to interleaved 32-bit floats at 48 kHz.
inline std::vector<float> decodeAudio(const QString& path, int channels)
{
    const QByteArray out = runProgram(QStringLiteral("ffmpeg"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                       QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-ac"),
                                       QString::number(channels), QStringLiteral("-ar"), QStringLiteral("48000"),
                                       QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-")});
    std::vector<float> v(size_t(out.size()) / sizeof(float));
    std::memcpy(v.data(), out.constData(), v.size() * sizeof(float));
    return v;
}

// The first audio stream decoded to mono 32-bit floats at 48 kHz, each sample where its
// timestamps place it (sample i at i / 48000 s of the file's timeline): a gap between packets is
// filled with silence and the first packet's time leads with silence, as a player places them.
// Counting decoded samples instead would shift everything after a gap.
inline std::vector<float> decodeAudioOnTimeline(const QString& path)
{
    const QByteArray out = runProgram(QStringLiteral("ffmpeg"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                       QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-ac"),
                                       QStringLiteral("1"), QStringLiteral("-af"),
                                       QStringLiteral("aresample=48000:async=1:min_hard_comp=0.001:first_pts=0"),
                                       QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-")});
    std::vector<float> v(size_t(out.size()) / sizeof(float));
    std::memcpy(v.data(), out.constData(), v.size() * sizeof(float));
    return v;
}

// One frame (the first by default) of a decoded video as raw BGRA bytes (width × height × 4).
inline QByteArray decodeFirstFrameBGRA(const QString& path, int frameIndex = 0)
{
    // A decode that gave nothing once beside a loaded test run, of a file ffprobe had just read
    // whole: the file does not change between tries, so a second try hides no fault of the file.
    QByteArray frame;
    for (int attempt = 0; attempt < 2 && frame.isEmpty(); ++attempt)
        frame = runProgram(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                       QStringLiteral("-vf"), QStringLiteral("select=eq(n\\,%1)").arg(frameIndex),
                       QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                       QStringLiteral("-pix_fmt"), QStringLiteral("bgra"), QStringLiteral("-")});
    return frame;
}

// Amplitude of one frequency in mono samples at 48 kHz between `from` and `to` seconds (a single
// DFT bin): picks one tone out of a mix.
inline double toneAmplitude(const std::vector<float>& mono, double hz, double from, double to)
{
    const size_t begin = size_t(from * 48000), end = std::min(mono.size(), size_t(to * 48000));
    if (end <= begin)
        return -1;
    double re = 0, im = 0;
    for (size_t i = begin; i < end; ++i) {
        const double phase = 2 * std::numbers::pi * hz * double(i) / 48000;
        re += mono[i] * std::cos(phase);
        im += mono[i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / double(end - begin);
}

// A video's frame at a time as a player shows it (ffmpeg turns a picture its display matrix
// turns); null when no frame can be decoded there.
inline QImage shownFrameAt(const QString& media, double seconds)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("frame.png"));
    int status = -1;
    runProgram(QStringLiteral("ffmpeg"),
               {"-v", "error", "-y", "-ss", QString::number(seconds, 'f', 3), "-i", media, "-frames:v", "1", png},
               &status);
    return status == 0 ? QImage(png) : QImage();
}

// The mean colour of a square of a picture with its top left corner at (x0, y0).
inline QColor meanColourOf(const QImage& frame, int x0, int y0, int side = 20)
{
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = y0; y < y0 + side; ++y)
        for (int x = x0; x < x0 + side; ++x) {
            const QRgb c = frame.pixel(x, y);
            r += qRed(c);
            g += qGreen(c);
            b += qBlue(c);
            ++n;
        }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

// The mean colour of a 20-pixel square of a video's frame at a time: at its top left corner (4
// pixels in) or at its centre. Invalid when no frame can be decoded there.
inline QColor meanColourAt(const QString& media, double seconds, bool centre = false)
{
    const QImage frame = shownFrameAt(media, seconds);
    if (frame.isNull())
        return {};
    return meanColourOf(frame, centre ? frame.width() / 2 - 10 : 4, centre ? frame.height() / 2 - 10 : 4);
}

// Which corner of a picture made by makeTurnedMovie holds its red mark, as the picture is shown:
// "top left", "top right", "bottom left", "bottom right", or "none" when no corner is red.
inline std::string markedCorner(const QImage& frame)
{
    const int side = std::max(1, std::min(frame.width(), frame.height()) / 8);
    const struct {
        const char* name;
        int x, y;
    } corners[] = {{"top left", 2, 2},
                   {"top right", frame.width() - side - 2, 2},
                   {"bottom left", 2, frame.height() - side - 2},
                   {"bottom right", frame.width() - side - 2, frame.height() - side - 2}};
    std::string found = "none";
    for (const auto& c : corners) {
        const QColor colour = meanColourOf(frame, c.x, c.y, side);
        if (colour.red() > 160 && colour.blue() < 90)
            found = found == "none" ? c.name : "several";
    }
    return found;
}

}  // namespace orvel::test
