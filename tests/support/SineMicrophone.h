#pragma once

// A microphone that never stops: the test daemon's sine source, made the default source for as
// long as this lives. Unlike a source made from a null sink's monitor it hands over its first
// seconds at once when a recorder connects, as a sound server may do with any source, so what a
// recorder keeps of its start shows.

#include "MediaProbe.h"
#include "TestSupport.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace orvel::test {

class SineMicrophone {
public:
    static constexpr double hz = 660;
    // The source's own amplitude is 1/2; far above what leaks from the encoders around a tone.
    static constexpr double heard = 0.1;

    explicit SineMicrophone(const QString& name = QStringLiteral("sine_mic"))
        : m_name(name)
    {
        int status = -1;
        m_module = QString::fromUtf8(runProgram(QStringLiteral("pactl"),
                                                {QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                                 QStringLiteral("source_name=") + name, QStringLiteral("rate=48000"),
                                                 QStringLiteral("frequency=%1").arg(hz)},
                                                &status))
                       .trimmed();
        EXPECT_EQ(status, 0) << "module-sine-source";
        runProgram(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), name});
    }
    ~SineMicrophone()
    {
        runProgram(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("test_sink.monitor")});
        if (!m_module.isEmpty())
            runProgram(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m_module});
    }
    SineMicrophone(const SineMicrophone&) = delete;
    SineMicrophone& operator=(const SineMicrophone&) = delete;

    const QString& name() const { return m_name; }
    // Silence from the source (digital zeros) while set.
    void setMuted(bool muted) const
    {
        runProgram(QStringLiteral("pactl"),
                   {QStringLiteral("set-source-mute"), m_name, muted ? QStringLiteral("1") : QStringLiteral("0")});
    }

    // The tenths of a second of a file's first audio stream, by its own time line, from `from` up
    // to `to` (or its end) in which the tone is not heard.
    static std::vector<double> tenthsWithoutTone(const QString& path, double from = 0, double to = -1)
    {
        const std::vector<float> mono = decodeAudioOnTimeline(path);
        const double end = to < 0 ? double(mono.size()) / 48000 : to;
        std::vector<double> missing;
        for (int k = int(from * 10 + 0.5); (k + 1) / 10.0 <= end + 1e-9; ++k)
            if (toneAmplitude(mono, hz, k / 10.0, (k + 1) / 10.0) < heard)
                missing.push_back(k / 10.0);
        return missing;
    }

private:
    QString m_name;
    QString m_module;
};

} // namespace orvel::test
