#pragma once

// The camera feed of the recording under way, read while it is written: how long a test lets a
// recording run is judged by what the feed holds, not by the wall clock (a sanitized program on a
// busy machine writes a few frames a second).

#include "TavimoProcess.h"

#include <QDir>

namespace orvel::test {

// Video frames in the camera feed on the disk so far (its written fragments), 0 before it starts.
inline int cameraFramesSoFar(const User& user)
{
    const QDir dir(user.recordings());
    const QStringList feeds = dir.entryList({QStringLiteral("*.camera.mp4.partial"), QStringLiteral("*.camera.mp4")}, QDir::Files);
    if (feeds.isEmpty())
        return 0;
    return runProgram(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                                  "stream=nb_read_packets", "-of", "csv=p=0", dir.filePath(feeds.front())})
        .trimmed()
        .toInt();
}

// Stops the running recording with the recording switch, as the desktop entry's Stop does.
inline void stopRecording(const QProcessEnvironment& env)
{
    runProcess(tavimo(), {QStringLiteral("--stop-recording")}, env);
}

}  // namespace orvel::test
