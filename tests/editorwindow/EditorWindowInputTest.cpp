// The editor window opened on a real recording (numbered frames and a 440 Hz tone, in the
// composite's format), its preview playing through the sound server, driven by xdotool.

#include "MediaFixtures.h"
#include "TestSupport.h"
#include "Xdotool.h"
#include "design/OrvelButton.h"
#include "editor/EditorChipState.h"
#include "editor/EditorCloseDialog.h"
#include "editor/EditorPreview.h"
#include "editor/EditorPreviewBinding.h"
#include "editor/EditorPreviewSurface.h"
#include "editor/EditorTitlebarTitleButton.h"
#include "editor/EditorTransportBar.h"
#include "editor/RecordingEditorPanel.h"
#include "recording/EditorSessionBridge.h"
#include "recording/RecordingManager.h"
#include "recording/UploadQueueStartup.h"
#include "upload/UploadManager.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

QPoint globalCenter(QWidget* w)
{
    return w->mapToGlobal(w->rect().center());
}

void clickAt(QPoint p)
{
    xdotool({QStringLiteral("mousemove"), QString::number(std::max(0, p.x())), QString::number(std::max(0, p.y()))});
    processEvents(50ms);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

void key(const QString& name)
{
    xdotool({QStringLiteral("key"), name});
}

// A key for the editor: its window active and its view focused first.
void keyToEditor(RecordingEditorPanel* panel, const QString& name)
{
    panel->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == panel; }, 5s));
    if (!panel->view()->closeDialog()->isVisible())
        panel->view()->setFocus();
    key(name);
}

// Long enough that playback never reaches the end while the test presses keys on a loaded machine.
constexpr double recordingSeconds = 20.0;

struct OpenedRecording {
    QTemporaryDir dir;
    QString video;
    QString original;
    QString events;
    std::unique_ptr<RecordingEditorPanel> panel;
    int doneCount = 0;
    bool ready = false;

    bool open()
    {
        // The upload queue and the session's hand-off, as the program installs them.
        installUploadQueue();
        video = dir.filePath(QStringLiteral("Tavimo_Recording_2026-12-15_12-00-00_0a1b2c3d.mp4"));
        if (!makeNumberedH264(video, 640, 360, 30, recordingSeconds, 60, true, true))
            return false;
        original = dir.filePath(QStringLiteral("original.mp4"));
        QFile::copy(video, original);
        events = dir.filePath(QStringLiteral("Tavimo_Recording_2026-12-15_12-00-00_0a1b2c3d.events.json"));
        writeFile(events, R"({"version":3})");
        RecordingEditorState::Services s;
        s.uploadTask = [](const QString&) { return std::optional<UploadTask>(); };
        s.remoteHashedId = [](const QString&) { return std::optional<QString>(); };
        s.isAuthenticated = [] { return false; };
        s.autoUploadEnabled = [] { return false; };
        s.lastStageBackground = [] { return std::optional<StageBackground>(); };
        s.markEditApplyStarted = [](const QString&) {};
        s.trackEditBreakdown = [](const QString&, const std::optional<QString>&, const EditApplyBreakdown&) {};
        s.restoreCompositeFromRaw = [](const QString&) {};
        s.loadWaveform = [](const QString&, std::function<void(std::optional<Waveform>)> done) { done(std::nullopt); };
        RecordingEditorView::Services v;
        v.isAuthenticated = [] { return false; };
        RecordingEditorPanel::Opening o;
        o.videoURL = video;
        o.videoDuration = recordingSeconds;
        o.canvasRect = RectD{0, 0, 640, 360};
        o.eventsURL = events;
        RecordingEditorPanel::Callbacks c;
        c.onDone = [this] { ++doneCount; };
        // The session's own apply: signed out, a local bake through the upload queue.
        auto apply = RecordingManager::shared().makeEditorApply(video, events, QSizeF(640, 360));
        c.onApplyEdits = EditorSessionBridge::applyHandler(apply);
        panel = std::make_unique<RecordingEditorPanel>(o, c, s, v);
        panel->attachPreview(true);
        QObject::connect(panel->previewBinding()->preview(), &EditorPreview::editorReady, [this] { ready = true; });
        panel->showCentered();
        return true;
    }
};

} // namespace

TEST(EditorWindowInput, PlaysEditsUndoesAsksBeforeClosingAndRenames)
{
    OpenedRecording r;
    ASSERT_TRUE(r.open());
    RecordingEditorPanel* panel = r.panel.get();
    RecordingEditorState* state = panel->state();
    ASSERT_TRUE(waitUntil([&] { return !panel->view()->previewSurface()->frame().isNull(); }, 30s))
        << "the preview never showed a frame";
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == panel; }, 5s));
    panel->view()->setFocus();

    // The preview starts playing when it opens, and its first build may swap items under it: let
    // it settle paused at the start before the keys.
    EditorPreview* preview = panel->previewBinding()->preview();
    ASSERT_TRUE(waitUntil([&] { return r.ready; }, 30s));
    for (int attempt = 0; attempt < 5 && (state->isPlaying() || attempt == 0); ++attempt) {
        if (state->isPlaying())
            preview->togglePlayback();
        processEvents(500ms);
    }
    ASSERT_FALSE(state->isPlaying());
    panel->previewBinding()->preview()->seekToSourceTime(0.0);
    ASSERT_TRUE(waitUntil([&] { return state->playbackPosition() < 0.1; }, 10s));
    keyToEditor(panel, QStringLiteral("space"));
    ASSERT_TRUE(waitUntil([&] { return state->isPlaying(); }, 10s));
    ASSERT_TRUE(waitUntil([&] { return state->playbackPosition() > 0.3; }, 20s))
        << "state " << state->playbackPosition() << " preview " << panel->previewBinding()->preview()->playbackPosition()
        << " playing " << panel->previewBinding()->preview()->isPlaying();
    keyToEditor(panel, QStringLiteral("space"));
    ASSERT_TRUE(waitUntil([&] { return !state->isPlaying(); }, 10s));

    // The playhead at 2.0 s (the timeline's click seeks the preview the same way), then Split.
    panel->previewBinding()->preview()->seekToSourceTime(2.0);
    ASSERT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - 2.0) < 1e-6; }, 10s));
    auto* bar = panel->view()->transportBar();
    ASSERT_TRUE(bar->splitButton()->isEnabled());
    clickAt(globalCenter(bar->splitButton()));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 2; }, 5s));
    EXPECT_NEAR(state->clips()[0].sourceEnd, 2.0, 1e-6);
    // The split becomes its own undo step before the delete.
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));

    // Delete the first clip.
    state->setSelectedClipID(state->clips().front().id);
    ASSERT_TRUE(waitUntil([&] { return bar->deleteClipButton()->isVisible(); }, 5s));
    clickAt(globalCenter(bar->deleteClipButton()));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 1; }, 5s));
    EXPECT_NEAR(state->clips()[0].sourceStart, 2.0, 1e-6);

    // Undo restores it in one step; Redo deletes it again.
    clickAt(globalCenter(bar->undoButton()));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 2; }, 5s));
    EXPECT_NEAR(state->clips()[0].sourceStart, 0.0, 1e-6);
    ASSERT_TRUE(waitUntil([&] { return bar->redoButton()->isEnabled(); }, 5s));
    clickAt(globalCenter(bar->redoButton()));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 1; }, 5s));

    // Escape with edits asks; Escape on the question keeps the edits and the window.
    panel->activateWindow();
    panel->view()->setFocus();
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(waitUntil([&] { return panel->view()->closeDialog()->isVisible(); }, 5s));
    EXPECT_TRUE(panel->chipState()->closeConfirmationRequested());
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(waitUntil([&] { return !panel->view()->closeDialog()->isVisible(); }, 5s));
    EXPECT_EQ(state->clips().size(), 1u);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(r.doneCount, 0);

    // Rename through the title's popup: Return commits, name.json holds the name.
    clickAt(globalCenter(panel->titleButton()));
    ASSERT_TRUE(waitUntil([&] { return panel->titleButton()->isPresentingRename(); }, 5s));
    key(QStringLiteral("ctrl+a"));
    xdotool({QStringLiteral("type"), QStringLiteral("Team demo")});
    ASSERT_TRUE(waitUntil([&] { return panel->titleButton()->nameField()->text() == QStringLiteral("Team demo"); }, 5s));
    key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return panel->titleState()->title() == QStringLiteral("Team demo"); }, 5s));
    QFile name(RecordingEditorPanel::nameFileURL(r.video));
    ASSERT_TRUE(name.open(QIODevice::ReadOnly));
    EXPECT_EQ(name.readAll(), QByteArray(R"({"name":"Team demo"})"));

    // Apply, signed out, from the close question: the host bakes the kept span into the file and
    // the editor closes once the host took the edit.
    panel->activateWindow();
    panel->view()->setFocus();
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(waitUntil([&] { return panel->view()->closeDialog()->isVisible(); }, 5s));
    clickAt(globalCenter(panel->view()->closeDialog()->applyButton()));
    ASSERT_TRUE(waitUntil([&] { return r.doneCount == 1; }, 30s));
    EXPECT_FALSE(panel->isVisible());
    const QString raw = r.dir.filePath(QStringLiteral("Tavimo_Recording_2026-12-15_12-00-00_0a1b2c3d.raw.mp4"));
    auto taskText = [&] {
        const auto task = UploadManager::shared().uploadTask(r.video);
        return task ? QStringLiteral("task state %1 %2").arg(int(task->state.kind)).arg(task->state.message).toStdString()
                    : std::string("no task");
    };
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(raw); }, 60s)) << "no raw companion after the bake; " << taskText();
    // The bake replaces the composite whole: wait for its length to become the kept span.
    auto duration = [&] {
        int status = -1;
        const QString out = QString::fromUtf8(runProgram(QStringLiteral("ffprobe"),
                                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), r.video},
                                       &status));
        return status == 0 ? out.trimmed().toDouble() : -1.0;
    };
    ASSERT_TRUE(waitUntil([&] { return std::abs(duration() - (recordingSeconds - 2.0)) <= 1.0 / 30 + 0.03; }, 120s))
        << duration();
    int cmpStatus = -1;
    runProgram(QStringLiteral("cmp"), {raw, r.original}, &cmpStatus);
    EXPECT_EQ(cmpStatus, 0) << "raw.mp4 differs from the original recording";
    int jqStatus = -1;
    const QString intent = QString::fromUtf8(
        runProgram(QStringLiteral("jq"), {QStringLiteral("-c"), QStringLiteral(".edit_intent.clips | length"), r.events}, &jqStatus));
    EXPECT_EQ(jqStatus, 0);
    EXPECT_EQ(intent.trimmed(), QStringLiteral("1"));
}
