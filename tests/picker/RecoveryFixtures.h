/*
 * Gives a test its own folders and lock name, fills them with real MP4 files and reads back what a
 * recovery left behind. A test makes the folders first, has ffmpeg write a composite into them,
 * runs the recovery and then reads the event log beside the composite. The folders belong to one
 * call, but the production log is shared by the whole process, so tests compare its line counts
 * before and after a step.
 */
#pragma once

// Folders, ffmpeg-made composites and event-log readers shared by the recovery and signal tests.

#include "library/RecordingsManager.h"
#include "telemetry/ProductionLog.h"

#include "MediaProbe.h"
#include "TestSupport.h"

#include <QDir>
#include <QUuid>

#include <nlohmann/json.hpp>

namespace orvel::test {

struct RecoveryDirs {
    QString support;
    QString recordings;
    // Names the SingleInstance lock. It is made anew for each call, so tests do not compete for
    // one lock.
    QString key;

    static RecoveryDirs make(const QString& name)
    {
        // The random part keeps a repeated name from meeting the markers of an earlier run.
        const QString root = scratchDir() + QLatin1Char('/') + name + QLatin1Char('-')
            + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        RecoveryDirs d{root + QStringLiteral("/support"), root + QStringLiteral("/Tavimo Recordings"),
                       QStringLiteral("orvel-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8)};
        QDir().mkpath(d.support);
        QDir().mkpath(d.recordings);
        return d;
    }
};

// The arguments of an ffmpeg recording of a test pattern into a fragmented MP4 with 1 s fragments,
// like the composite writer's.
inline QStringList fragmentedMp4Args(const QString& path, double seconds, bool audioOnly, bool realtime)
{
    QStringList args{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")};
    // -re applies to the input that follows it, so it is given once for the video and again for
    // the audio.
    if (realtime)
        args << QStringLiteral("-re");
    if (!audioOnly)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("testsrc=size=320x240:rate=30");
    if (realtime)
        args << QStringLiteral("-re");
    args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
         << QStringLiteral("sine=frequency=440:sample_rate=48000");
    // Both sources are endless: without -t, for 0 or less, ffmpeg records until it is stopped.
    if (seconds > 0)
        args << QStringLiteral("-t") << QString::number(seconds);
    // A key frame every 30 frames at 30 fps lets frag_keyframe cut once a second.
    if (!audioOnly)
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("ultrafast")
             << QStringLiteral("-g") << QStringLiteral("30") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    // empty_moov puts the header first, so a file cut short can still be read. The fragment
    // duration is in microseconds.
    args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-movflags")
         << QStringLiteral("empty_moov+default_base_moof+frag_keyframe") << QStringLiteral("-frag_duration")
         << QStringLiteral("1000000");
    if (realtime)
        args << QStringLiteral("-flush_packets") << QStringLiteral("1");  // each fragment reaches the disk at once
    args << QStringLiteral("-f") << QStringLiteral("mp4") << path;
    return args;
}

inline bool makeComposite(const QString& path, double seconds, bool audioOnly)
{
    // Starting at -1 makes a run that reports no status count as failed.
    int status = -1;
    runProgram(QStringLiteral("ffmpeg"), fragmentedMp4Args(path, seconds, audioOnly, false), &status);
    return status == 0;
}

inline nlohmann::json readEvents(const QString& composite)
{
    const QByteArray bytes = readFile(RecordingsManager::companionFileURL(composite, QStringLiteral("events.json")));
    // With exceptions off, unreadable JSON gives a discarded value; check is_object() before using
    // it.
    return nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

// How many "Recovery" lines of the production log contain the text.
inline int recoveryLogCount(const char* text)
{
    ProductionLog::shared().flush();
    const QByteArray log = readFile(ProductionLog::shared().directory() + QStringLiteral("/tavimo-desktop.log"));
    int n = 0;
    for (const QByteArray& line : log.split('\n')) {
        // An empty text is contained in every line and so counts all recovery lines.
        if (line.contains("[Recovery]") && line.contains(text))
            ++n;
    }
    return n;
}

} // namespace orvel::test
