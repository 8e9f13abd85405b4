#pragma once

// A steady tone played into a PulseAudio sink of the test daemon for as long as the player lives.
//
// The test daemon's sinks are null sinks. A null sink renders up to two seconds ahead and, unlike
// a sound card, does not render again when a new reader asks for low latency, so a recorder that
// joins hears nothing of what was rendered before it came. The tone is therefore played at low
// latency, and heardOn() waits until it comes through: from then on the sink renders in small
// steps and a recorder that joins hears the tone at once, as it would from a sound card.

#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace orvel::test {

class TonePlayer {
public:
    // A sine of `hz` at amplitude 1/8, in stereo at 48 kHz; on the sound server the environment
    // names (the test daemon's by default).
    TonePlayer(const QString& sink, double hz,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        const QString wav = QDir(scratchDir()).filePath(QStringLiteral("tone-%1.wav").arg(hz));
        int status = -1;
        runProgram(QStringLiteral("ffmpeg"),
                   {"-v", "error", "-y", "-f", "lavfi", "-i", QStringLiteral("sine=frequency=%1:duration=120").arg(hz),
                    "-ac", "2", "-ar", "48000", wav},
                   &status);
        EXPECT_EQ(status, 0) << "tone file";
        m_player.setProcessEnvironment(environment);
        m_player.start(QStringLiteral("paplay"),
                       {QStringLiteral("--device=") + sink, QStringLiteral("--latency-msec=20"), wav});
        EXPECT_TRUE(m_player.waitForStarted());
    }
    ~TonePlayer()
    {
        m_player.kill();
        m_player.waitForFinished();
    }
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    // Whether sound comes through `source` (a sink's monitor, or a source made from one) within
    // ten seconds.
    static bool heardOn(const QString& source,
                        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess recorder;
        recorder.setProcessEnvironment(environment);
        recorder.start(QStringLiteral("parec"), {QStringLiteral("--device=") + source, QStringLiteral("--raw"),
                                                 QStringLiteral("--format=float32le"), QStringLiteral("--channels=1"),
                                                 QStringLiteral("--rate=48000"), QStringLiteral("--latency-msec=10")});
        if (!recorder.waitForStarted())
            return false;
        QByteArray pending;
        bool heard = false;
        QElapsedTimer clock;
        clock.start();
        while (!heard && clock.elapsed() < 10000) {
            recorder.waitForReadyRead(100);
            pending += recorder.readAllStandardOutput();
            const qsizetype whole = pending.size() / qsizetype(sizeof(float)) * qsizetype(sizeof(float));
            for (qsizetype i = 0; i < whole && !heard; i += qsizetype(sizeof(float))) {
                float x;
                std::memcpy(&x, pending.constData() + i, sizeof x);
                heard = std::fabs(x) > 0.05f;
            }
            pending.remove(0, whole);
        }
        recorder.kill();
        recorder.waitForFinished();
        return heard;
    }

private:
    QProcess m_player;
};

// How many of the captured interleaved-stereo blocks carry sound: an RMS above `threshold`.
template <typename Blocks>
int countLoudBlocks(const Blocks& blocks, double threshold = 0.05)
{
    int loud = 0;
    for (const auto& b : blocks) {
        double sum = 0;
        for (int64_t i = 0; i < b.frameCount() * 2; ++i)
            sum += double(b.floats()[i]) * b.floats()[i];
        if (b.frameCount() > 0 && std::sqrt(sum / double(b.frameCount() * 2)) > threshold)
            ++loud;
    }
    return loud;
}

}  // namespace orvel::test
