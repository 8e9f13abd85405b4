/*
 * Runs the ffmpeg tools on a media file and turns their output into values that tests can compare.
 * The JSON from probe is meant to be passed on to stream and streamCount, which accept a failed
 * probe and then report no match. The two decoders don't need a probe: they run ffmpeg on the path
 * directly and take raw samples or pixels from its standard output.
 */
#pragma once

// ffprobe and ffmpeg on the feed files: stream facts, and decoded audio as float samples.

#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace orvel::test {

inline nlohmann::json probe(const QString& path)
{
    // Starts at a failing value, so a status that is left unwritten also counts as failure.
    int status = -1;
    const QByteArray out = runProgram(QStringLiteral("ffprobe"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                                       QStringLiteral("json"), QStringLiteral("-show_streams"),
                                       QStringLiteral("-show_format"), path},
                                      &status);
    if (status != 0)
        return nlohmann::json();
    // With exceptions turned off, malformed output gives a discarded value. That is not an object,
    // so the lookups below treat it like the null returned on failure.
    return nlohmann::json::parse(out.toStdString(), nullptr, false);
}

inline nlohmann::json stream(const nlohmann::json& p, const std::string& type)
{
    if (p.is_object() && p.contains("streams"))
        for (const auto& s : p["streams"])
            if (s.value("codec_type", "") == type)
                return s;
    // Null stands for no match, so callers can test the result before reading fields from it.
    return nlohmann::json();
}

inline int streamCount(const nlohmann::json& p, const std::string& type)
{
    int n = 0;
    if (p.is_object() && p.contains("streams"))
        for (const auto& s : p["streams"])
            n += s.value("codec_type", "") == type ? 1 : 0;
    return n;
}

// The first audio stream decoded to interleaved 32-bit floats at 48 kHz.
inline std::vector<float> decodeAudio(const QString& path, int channels)
{
    const QByteArray out = runProgram(QStringLiteral("ffmpeg"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                       QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-ac"),
                                       QString::number(channels), QStringLiteral("-ar"), QStringLiteral("48000"),
                                       QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-")});
    // The count covers the samples of all channels: one second of stereo is 384,000 bytes, or
    // 96,000 floats. The division drops a trailing partial sample, and the copy then stays within
    // the output.
    std::vector<float> v(size_t(out.size()) / sizeof(float));
    std::memcpy(v.data(), out.constData(), v.size() * sizeof(float));
    return v;
}

// The first frame of a decoded video as raw BGRA bytes (width × height × 4).
inline QByteArray decodeFirstFrameBGRA(const QString& path, int frameIndex = 0)
{
    // The index counts from 0. The comma is escaped because a bare one would separate two filters
    // in ffmpeg's filter syntax.
    return runProgram(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                       QStringLiteral("-vf"), QStringLiteral("select=eq(n\\,%1)").arg(frameIndex),
                       QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                       QStringLiteral("-pix_fmt"), QStringLiteral("bgra"), QStringLiteral("-")});
}

} // namespace orvel::test
