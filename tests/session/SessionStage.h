#pragma once

// What a whole recording records in these tests, on the private display and audio daemon: a
// window of another program that keeps moving over another covering the screen (the recorder
// leaves out the windows of its own process, which the test is), a 440 Hz tone played into the default sink (system audio), a 660 Hz
// tone coming in through the default source (the microphone), and a synthetic camera. Plus the
// checks on the files that a recording leaves.

#include "MediaProbe.h"
#include "OtherProgramWindows.h"
#include "TestSupport.h"
#include "TonePlayer.h"
#include "X11TestWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <sys/stat.h>

namespace orvel::test {

constexpr double systemToneHz = 440;
constexpr double micToneHz = 660;
// The camera: a moving test pattern at its own pace, as a webcam delivers.
inline const QString syntheticCameraGraph = QStringLiteral("testsrc2=size=640x480:rate=30,realtime");

class SessionStage {
public:
    SessionStage()
        : m_background(m_windows.open(QRect(0, 0, 1920, 1080), 0x203040))
        , m_mover(m_windows.open(QRect(100, 100, 160, 120), 0xFFCC00))
        , m_micSinkModule{loadModule({"module-null-sink", "sink_name=stage_mic_sink", "rate=48000"})}
        , m_micModule{loadModule({"module-remap-source", "master=stage_mic_sink.monitor", "source_name=stage_mic",
                                  "channels=1"})}
        , m_systemTone(QStringLiteral("test_sink"), systemToneHz)
        , m_micTone(QStringLiteral("stage_mic_sink"), micToneHz)
    {
        QObject::connect(&m_moveTimer, &QTimer::timeout, [this] {
            ++m_step;
            m_windows.moveTo(m_mover, 40 + (m_step * 9) % 1400, 60 + (m_step * 4) % 700);
        });
        EXPECT_NE(m_background, 0u) << "the other program's windows";
        EXPECT_NE(m_mover, 0u);
        m_moveTimer.start(33);
        runProgram(QStringLiteral("pactl"), {"set-default-source", "stage_mic"});
        EXPECT_TRUE(TonePlayer::heardOn(QStringLiteral("test_sink.monitor"))) << "system tone";
        EXPECT_TRUE(TonePlayer::heardOn(QStringLiteral("stage_mic"))) << "microphone tone";
    }
    ~SessionStage()
    {
        m_moveTimer.stop();
        runProgram(QStringLiteral("pactl"), {"set-default-source", "test_sink.monitor"});
    }

private:
    // Unloads a PulseAudio module when it goes (after the player that plays into it).
    struct Module {
        QString index;
        ~Module()
        {
            if (!index.isEmpty())
                runProgram(QStringLiteral("pactl"), {"unload-module", index});
        }
    };
    static QString loadModule(const QStringList& arguments)
    {
        int status = -1;
        const QString index =
            QString::fromUtf8(runProgram(QStringLiteral("pactl"), QStringList{"load-module"} + arguments, &status)).trimmed();
        EXPECT_EQ(status, 0) << arguments.join(' ').toStdString();
        return index;
    }

    OtherProgramWindows m_windows;
    uint32_t m_background;
    uint32_t m_mover;
    QTimer m_moveTimer;
    int m_step = 0;
    // The microphone: a tone played into a sink of its own, recorded through a plain (non-monitor)
    // source on that sink's monitor, so it delivers small blocks as they are captured, like a
    // sound card's input. (A sine source has a fixed latency of two seconds: it delivers two
    // seconds at a time, which no microphone does.)
    Module m_micSinkModule;
    Module m_micModule;
    TonePlayer m_systemTone;
    TonePlayer m_micTone;
};

// --- the files of a finished recording ---

inline QString companion(const QString& composite, const char* suffix)
{
    QString base = composite;
    base.chop(QFileInfo(composite).suffix().size() + 1);
    return base + QLatin1Char('.') + QLatin1String(suffix);
}

inline nlohmann::json readJson(const QString& path)
{
    const QByteArray bytes = readFile(path);
    return nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

// Duration of one stream ("v:0", "a:0"): its own duration field, else the file's.
inline double streamDuration(const QString& path, const QString& select)
{
    const auto j = ffprobeJson(path, {QStringLiteral("-select_streams"), select, QStringLiteral("-show_entries"),
                                      QStringLiteral("stream=duration:format=duration")});
    if (!j.is_object())
        return -1;
    auto number = [](const nlohmann::json& o) {
        return o.is_object() && o.contains("duration") && o["duration"].is_string()
                   ? std::strtod(o["duration"].get<std::string>().c_str(), nullptr)
                   : -1.0;
    };
    if (j.contains("streams") && !j["streams"].empty()) {
        const double d = number(j["streams"][0]);
        if (d > 0)
            return d;
    }
    return j.contains("format") ? number(j["format"]) : -1;
}

// Frames of the first video stream, decoded one by one.
inline int videoFrameCount(const QString& path)
{
    const auto j = ffprobeJson(path, {QStringLiteral("-count_frames"), QStringLiteral("-select_streams"),
                                      QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                      QStringLiteral("stream=nb_read_frames")});
    if (!j.is_object() || !j.contains("streams") || j["streams"].empty())
        return -1;
    return std::atoi(j["streams"][0].value("nb_read_frames", std::string("-1")).c_str());
}

inline bool sameInode(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    return ::stat(a.toLocal8Bit().constData(), &sa) == 0 && ::stat(b.toLocal8Bit().constData(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

inline std::vector<std::string> mediaEventTypes(const nlohmann::json& events)
{
    std::vector<std::string> types;
    if (events.contains("media_events"))
        for (const auto& e : events["media_events"])
            types.push_back(e.value("type", ""));
    return types;
}

}  // namespace orvel::test
