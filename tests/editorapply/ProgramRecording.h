#pragma once

// A recording made by the program itself (`Tavimo --record-for`), as the editor's tests open it.

#include "TavimoProcess.h"

#include <gtest/gtest.h>

namespace orvel::test {

// Recorded with the computer's sound and nothing else beside the screen, so it has a sound track
// (to mute, to trim with the picture); the composite's path, or empty when the run failed.
inline QString recordWithTheProgram(const User& user, const QString& seconds)
{
    user.saveSettings({{"countdownDuration", "off"},
                       {"cameraOverlayEnabled", false},
                       {"includeMicrophone", false},
                       {"includeAudio", true},
                       {"recordingQuality", "720p"}});
    const Outcome run = runTavimo({QStringLiteral("--record-for"), seconds}, user.environment());
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.size() == 1 ? lines.front() : QString();
}

} // namespace orvel::test
