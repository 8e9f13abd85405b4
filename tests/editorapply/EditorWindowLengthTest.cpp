// The edit's length against the file's, on a recording the program made itself: its sound goes on
// past its last frame by a part of a frame (the sound's last block ends after the picture's last
// frame), and the edit holds the whole file, that sound included, from the window's first look to
// what Apply writes and the window shows again.

#include "EditorWindowFixture.h"
#include "ProgramRecording.h"

#include "editor/EditorSwitch.h"
#include "editor/RecordingEditorRules.h"

#include <QDir>
#include <QLabel>

#include <nlohmann/json.hpp>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

QString transportTotal(OpenedRecording& r)
{
    auto* label = r.panel->view()->transportBar()->findChild<QLabel*>(QStringLiteral("totalTime"));
    return label ? label->text() : QString();
}

} // namespace

// Opened, the window's clip ends where the file does (not at its last frame) and the transport
// totals the file; the first second trimmed off with the pointer and applied, the log's clip still
// ends at the file's end and the written recording keeps the sound to its end; reopened, the
// window's clip ends there again.
TEST(EditorWindowLength, TheEditKeepsTheSoundThatOutlastsThePicture)
{
    const User user;
    const QString recorded = recordWithTheProgram(user, QStringLiteral("4"));
    ASSERT_TRUE(QFileInfo(recorded).isFile()) << "no recording";
    const double picture = mediaEnd(recorded, QStringLiteral("v:0"));
    const double sound = mediaEnd(recorded, QStringLiteral("a:0"));
    const double file = ffprobeDuration(recorded);
    std::printf("[ figures ] picture %.3f s, sound %.3f s, file %.3f s\n", picture, sound, file);
    ASSERT_GT(file - picture, 0.005) << "the recording's sound does not outlast its picture";

    OpenedRecording r(file);
    r.makeRecording = [&](const QString& path) { return QFile::copy(recorded, path); };
    r.eventsJson = readFile(recorded.chopped(4) + QStringLiteral(".events.json"));
    // Every companion file beside it, as the recorder left them (the feeds a re-render draws from).
    r.beforeOpen = [&](const QString& stem) {
        const QFileInfo made(recorded);
        const QString madeStem = made.completeBaseName();
        for (const QFileInfo& f : QDir(made.path()).entryInfoList({madeStem + QStringLiteral(".*")}, QDir::Files)) {
            const QString suffix = f.fileName().mid(madeStem.size());
            if (suffix != QStringLiteral(".mp4") && suffix != QStringLiteral(".events.json"))
                ASSERT_TRUE(QFile::copy(f.filePath(), stem + suffix)) << suffix.toStdString();
        }
    };
    // The session's stop hands over the recorder's own figure; the window reads the file's.
    r.openedLength = picture;
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    ASSERT_EQ(state->clips().size(), 1u);
    EXPECT_NEAR(state->clips().back().sourceEnd, file, 1e-3) << "the edit ends at the picture's end";
    EXPECT_EQ(transportTotal(r).toStdString(), RecordingEditorRules::formatPlaybackTime(file).toStdString());

    ASSERT_NO_FATAL_FAILURE(trimLeading(r, 1.0));
    ASSERT_EQ(state->clips().size(), 1u);
    const double kept = state->clips().front().sourceStart;
    ASSERT_GT(kept, 0.5);
    EXPECT_NEAR(state->clips().back().sourceEnd, file, 1e-3) << "a trim of the start moved the end";
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(file - kept));
    std::vector<EditIntent::Clip> applied;
    ASSERT_TRUE(waitUntil([&] {
        applied = appliedClips(r.events);
        return !applied.empty() && !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video);
    }, 120s)) << "the apply was not written";
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_NEAR(applied.back().sourceEnd, file, 1e-3) << "the applied clip ends at the picture's end";
    // The written recording lasts as long past its start as the recording did, and its sound
    // still outlasts its picture: none of the sound after the last frame was dropped.
    const double written = ffprobeDuration(r.video);
    const double writtenPicture = mediaEnd(r.video, QStringLiteral("v:0"));
    std::printf("[ figures ] applied from %.3f s: picture %.3f s, sound %.3f s, file %.3f s\n",
                applied.front().sourceStart, writtenPicture, mediaEnd(r.video, QStringLiteral("a:0")), written);
    EXPECT_GE(written, file - applied.front().sourceStart - 0.002);
    EXPECT_GT(written - writtenPicture, 0.005) << "the sound after the last frame was dropped";

    ASSERT_TRUE(waitUntil([&] { return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video); }, 60s));
    ASSERT_TRUE(r.reopen());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    state = r.state();
    ASSERT_EQ(state->clips().size(), 1u);
    EXPECT_NEAR(state->clips().back().sourceEnd, file, 1e-3);
    EXPECT_EQ(transportTotal(r).toStdString(),
              RecordingEditorRules::formatPlaybackTime(file - state->clips().front().sourceStart).toStdString());

    // Highlight clicks on: the picture is drawn again from the screen's feed, which ends at the
    // last frame; the sound still goes on to the recording's end.
    EditorSwitch* highlight = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (highlight = shownSwitch(r.panel.get(), QStringLiteral("Highlight Clicks"))) != nullptr; }, 10s));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(highlight));
    clickAt(globalCenter(highlight));
    ASSERT_TRUE(waitUntil([&] { return state->edit().cursorEffects.highlightClicks; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
    const QByteArray copied = readFile(r.video);
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(file - kept));
    ASSERT_TRUE(waitUntil([&] {
        return readFile(r.video) != copied && !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video);
    }, 180s)) << "the recording was not drawn again";
    const auto redrawn = streamOfType(ffprobeStreams(r.video), "audio");
    ASSERT_TRUE(redrawn.is_object()) << "the redrawn recording has no sound";
    const double redrawnSound = std::strtod(redrawn.value("duration", std::string("0")).c_str(), nullptr);
    std::printf("[ figures ] drawn again: picture %.3f s, sound %.3f s\n", mediaEnd(r.video, QStringLiteral("v:0")),
                redrawnSound);
    EXPECT_GE(redrawnSound, file - appliedClips(r.events).front().sourceStart - 0.003)
        << "the sound after the last frame was dropped";
}
