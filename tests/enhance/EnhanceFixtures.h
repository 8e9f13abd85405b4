#pragma once

// Speech and noise fixtures made at test time with espeak-ng and sox, read and written as raw
// 32-bit float mono at 48 kHz, and loudness measured by ffmpeg's EBU R128 meter.

#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace orvel::test {

inline std::vector<float> readRawFloats(const QString& path)
{
    const QByteArray bytes = readFile(path);
    std::vector<float> out(size_t(bytes.size()) / sizeof(float));
    std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
    return out;
}

inline bool writeRawFloats(const QString& path, const std::vector<float>& samples)
{
    return writeFile(path, QByteArray(reinterpret_cast<const char*>(samples.data()),
                                      qsizetype(samples.size() * sizeof(float))));
}

inline const char* kFixtureText =
    "The quick brown fox jumps over the lazy dog. We recorded this short clip to check how the "
    "speech sounds after the noise has been taken away, and whether the level stays steady from "
    "the first word to the last one.";

// espeak-ng speech resampled by sox to 48 kHz mono float, scaled to peak at `peak`. Empty when
// either tool is missing.
inline std::vector<float> makeSpeech(const QString& dir, double peak = 0.5)
{
    const QString wav = dir + QStringLiteral("/speech.wav");
    const QString raw = dir + QStringLiteral("/speech.f32");
    int status = -1;
    runProgram(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, QString::fromUtf8(kFixtureText)}, &status);
    if (status != 0)
        return {};
    runProgram(QStringLiteral("sox"), {wav, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-r"),
                                       QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("1"), raw,
                                       QStringLiteral("norm"), QString::number(20 * std::log10(peak), 'f', 2)},
               &status);
    if (status != 0)
        return {};
    return readRawFloats(raw);
}

// sox white noise of the given length and amplitude, deterministic (fixed seed).
inline std::vector<float> makeWhiteNoise(const QString& dir, size_t samples, double amplitude)
{
    const QString raw = dir + QStringLiteral("/noise.f32");
    int status = -1;
    runProgram(QStringLiteral("sox"), {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-t"),
                                       QStringLiteral("f32"), QStringLiteral("-r"), QStringLiteral("48000"),
                                       QStringLiteral("-c"), QStringLiteral("1"), raw, QStringLiteral("synth"),
                                       QString::number(double(samples) / 48000.0, 'f', 6), QStringLiteral("whitenoise"),
                                       QStringLiteral("vol"), QString::number(amplitude, 'f', 6)},
               &status);
    if (status != 0)
        return {};
    std::vector<float> noise = readRawFloats(raw);
    noise.resize(samples, 0.0f);
    return noise;
}

inline double energy(const std::vector<float>& x)
{
    double e = 0;
    for (float v : x)
        e += double(v) * double(v);
    return e;
}

// SNR of `signal` against `clean`: the projection on the clean signal is the speech, the rest noise.
inline double snrAgainstClean(const std::vector<float>& clean, const std::vector<float>& signal)
{
    const size_t n = std::min(clean.size(), signal.size());
    double dot = 0, cc = 0;
    for (size_t i = 0; i < n; ++i) {
        dot += double(clean[i]) * double(signal[i]);
        cc += double(clean[i]) * double(clean[i]);
    }
    const double a = dot / cc;
    double speech = 0, residual = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s = a * double(clean[i]);
        speech += s * s;
        residual += (double(signal[i]) - s) * (double(signal[i]) - s);
    }
    return 10 * std::log10(speech / residual);
}

// SNR with the projection made per block of `block` samples: a slowly varying gain (a leveler's)
// counts as gain, not as noise.
inline double blockSnrAgainstClean(const std::vector<float>& clean, const std::vector<float>& signal, size_t block)
{
    const size_t n = std::min(clean.size(), signal.size());
    double speech = 0, residual = 0;
    for (size_t start = 0; start < n; start += block) {
        const size_t end = std::min(n, start + block);
        double dot = 0, cc = 0;
        for (size_t i = start; i < end; ++i) {
            dot += double(clean[i]) * double(signal[i]);
            cc += double(clean[i]) * double(clean[i]);
        }
        const double a = cc > 0 ? dot / cc : 0;
        for (size_t i = start; i < end; ++i) {
            const double s = a * double(clean[i]);
            speech += s * s;
            residual += (double(signal[i]) - s) * (double(signal[i]) - s);
        }
    }
    return 10 * std::log10(speech / residual);
}

// ffmpeg's integrated loudness (EBU R128) of a raw float mono 48 kHz file.
inline std::optional<double> ffmpegLoudness(const QString& rawPath)
{
    int status = -1;
    const QByteArray out = runProgram(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-f"), QStringLiteral("f32le"),
         QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-i"),
         rawPath, QStringLiteral("-af"),
         QStringLiteral("ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I:file=-"), QStringLiteral("-f"),
         QStringLiteral("null"), QStringLiteral("-")},
        &status);
    if (status != 0)
        return std::nullopt;
    const QRegularExpression value(QStringLiteral("lavfi\\.r128\\.I=(-?[0-9.]+)"));
    std::optional<double> last;
    for (auto it = value.globalMatch(QString::fromUtf8(out)); it.hasNext();)
        last = it.next().captured(1).toDouble();
    return last;
}

} // namespace orvel::test
