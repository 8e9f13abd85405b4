/*
 * Runs ffprobe on a media file and turns its answer into JSON, frame lists or counts for tests,
 * and walks the top-level boxes of an MP4 held in memory. The stream and frame readers go through
 * `ffprobeJson`, which reports failure as a value that is not a JSON object, so its callers test
 * `is_object()` before they look inside.
 */
#pragma once

// ffprobe on real output: streams, frames and top-level boxes of a media file.

#include "TestSupport.h"

#include <QFile>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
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
    // Exceptions are turned off, so malformed output gives a discarded value instead of a throw.
    // Like the null value returned for a failed run, it is not an object.
    return nlohmann::json::parse(out.toStdString(), nullptr, false);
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
    // A null result means that the probe failed or that no stream has this type.
    return nlohmann::json();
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
            // ffprobe writes `pts_time` as a string but `key_frame` as a number. A frame without a
            // time counts as 0.
            pf.pts = std::stod(f.value("pts_time", std::string("0")));
            pf.key = f.value("key_frame", 0) == 1;
            frames.push_back(pf);
        }
    return frames;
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
    // A box header takes 8 bytes: a big-endian 32-bit size, then four characters of type. Fewer
    // bytes left at the end are ignored.
    while (pos + 8 <= n) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData() + pos);
        uint64_t size = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
        const std::string type(reinterpret_cast<const char*>(p + 4), 4);
        // Size 1 means that the real size follows the type as 64 bits, and size 0 that the box
        // runs to the end of the file.
        if (size == 1 && pos + 16 <= n) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | p[i];
        } else if (size == 0) {
            size = n - pos;
        }
        // A size below the header's own 8 bytes cannot be right, and a size of 0 would keep `pos`
        // in place for ever. A 64-bit header cut short also stops here, as its size is still 1.
        if (size < 8)
            break;
        // A box whose size reaches past the data is still listed, with the size it declares, and
        // ends the walk.
        boxes.push_back({type, pos, size});
        pos += size;
    }
    return boxes;
}

// Whole seconds of decodable video in a file: ffmpeg decodes it to null output; returns the
// frame count decoded (or -1 when ffmpeg could not open it at all).
inline int decodableVideoFrames(const QString& path)
{
    int status = -1;
    const QByteArray out = runProgram(QStringLiteral("ffprobe"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                       QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                       QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"),
                                       QStringLiteral("-of"), QStringLiteral("csv=p=0"), path},
                                      &status);
    if (status != 0)
        return -1;
    // Output that is not a number, such as an empty answer for a file without video, becomes 0.
    return out.trimmed().toInt();
}

}  // namespace orvel::test
