// The editor window opened on a real recording (numbered frames and a 440 Hz tone, in the
// composite's format), its preview playing through the sound server, driven by xdotool.

#include "EditorWindowFixture.h"

#include "editor/EditorChipState.h"
#include "editor/EditorSwitch.h"
#include "editor/EditorTitlebarTitleButton.h"
#include "editor/EditorTransportBar.h"
#include "editor/RecordingEditorRules.h"
#include "upload/UploadManager.h"

#include <QLineEdit>
#include <QToolTip>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// A key for the editor: its window active and its view focused first.
void keyToEditor(RecordingEditorPanel* panel, const QString& name)
{
    panel->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == panel; }, 5s));
    if (!panel->view()->closeDialog()->isVisible())
        panel->view()->setFocus();
    key(name);
}

// The tool-tip the pointer brings up over a control, as the user reads it.
QString shownToolTip(QWidget* control)
{
    QToolTip::hideText();
    moveTo(globalCenter(control) + QPoint(1, 0));
    moveTo(globalCenter(control));
    if (!waitUntil([] { return QToolTip::isVisible(); }, 5s))
        return {};
    const QString text = QToolTip::text();
    QToolTip::hideText();
    return text;
}

// Long enough that playback never reaches the end while the test presses keys on a loaded machine.
constexpr double recordingSeconds = 20.0;

} // namespace

TEST(EditorWindowInput, PlaysEditsUndoesAsksBeforeClosingAndRenames)
{
    OpenedRecording r(recordingSeconds);
    ASSERT_TRUE(r.open(true));
    RecordingEditorPanel* panel = r.panel.get();
    RecordingEditorState* state = panel->state();
    ASSERT_TRUE(waitUntil([&] { return !panel->view()->previewSurface()->frame().isNull(); }, 30s))
        << "the preview never showed a frame";
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == panel; }, 5s));
    panel->view()->setFocus();

    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    r.preview()->seekToSourceTime(0.0);
    ASSERT_TRUE(waitUntil([&] { return state->playbackPosition() < 0.1; }, 10s));
    // The play button carries no tip of its own; the space bar is the window's.
    auto* bar = panel->view()->transportBar();
    EXPECT_TRUE(bar->playButton()->toolTip().isEmpty());
    keyToEditor(panel, QStringLiteral("space"));
    ASSERT_TRUE(waitUntil([&] { return state->isPlaying(); }, 10s));
    ASSERT_TRUE(waitUntil([&] { return state->playbackPosition() > 0.3; }, 20s))
        << "state " << state->playbackPosition() << " preview " << panel->previewBinding()->preview()->playbackPosition()
        << " playing " << panel->previewBinding()->preview()->isPlaying();
    keyToEditor(panel, QStringLiteral("space"));
    ASSERT_TRUE(waitUntil([&] { return !state->isPlaying(); }, 10s));

    // A click on the timeline at 2.0 s puts the playhead there (to the pixel), then Split.
    TimelineGeometry g = r.timeline()->geometry();
    const double pixel = 1.0 / g.pointsPerSecond(g.contentWidth());
    clickAt(r.onLane(g.timeX(2.0)));
    ASSERT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - 2.0) <= pixel; }, 10s))
        << state->playbackPosition();
    ASSERT_TRUE(waitUntil([&] { return !r.timeline()->isScrubbing(); }, 5s));
    const double cut = state->playbackPosition();
    // The transport's readout reads that time.
    ASSERT_TRUE(waitUntil([&] { return bar->currentTimeText() == RecordingEditorRules::formatPlaybackTime(cut); }, 5s))
        << bar->currentTimeText().toStdString();
    ASSERT_TRUE(bar->splitButton()->isEnabled());
    clickAt(globalCenter(bar->splitButton()));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 2; }, 5s));
    EXPECT_NEAR(state->clips()[0].sourceEnd, cut, 1e-6);
    // The split becomes its own undo step before the delete.
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));

    // A click on the first clip selects it; Delete removes it.
    g = r.timeline()->geometry();
    clickAt(r.onLane((g.clipStartX(0) + g.clipEndX(0)) / 2));
    ASSERT_TRUE(waitUntil([&] { return state->selectedClipID() == std::optional<QUuid>(state->clips().front().id); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return bar->deleteClipButton()->isVisible(); }, 5s));
    // Its tip says what it does, and the Delete key typed into the window deletes the clip.
    const QString deleteTip = shownToolTip(bar->deleteClipButton());
    EXPECT_EQ(deleteTip, QStringLiteral("Delete the selected clip"));
    keyToEditor(panel, QStringLiteral("Delete"));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 1; }, 5s));
    EXPECT_NEAR(state->clips()[0].sourceStart, cut, 1e-6);

    // With the first seconds cut, a click at 10 s of the recording puts the playhead at 10 s less
    // the cut in the edit: the readout reads the edit's time, not the recording's.
    g = r.timeline()->geometry();
    clickAt(r.onLane(g.timeX(10.0)));
    // Bounds only a hang: the seek lands when the preview gets to it, slowly under a sanitizer.
    ASSERT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - 10.0) <= pixel + 1e-3; }, 2min))
        << state->playbackPosition();
    ASSERT_TRUE(waitUntil([&] { return !r.timeline()->isScrubbing(); }, 5s));
    ASSERT_TRUE(waitUntil([&] {
        return bar->currentTimeText() == RecordingEditorRules::formatPlaybackTime(state->playbackPosition() - cut);
    }, 5s)) << bar->currentTimeText().toStdString() << " at " << state->playbackPosition();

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
    ASSERT_TRUE(waitUntil([&] { return std::abs(ffprobeDuration(r.video) - (recordingSeconds - cut)) <= 1.0 / 30 + 0.03; }, 120s))
        << ffprobeDuration(r.video);
    int cmpStatus = -1;
    runProgram(QStringLiteral("cmp"), {raw, r.original}, &cmpStatus);
    EXPECT_EQ(cmpStatus, 0) << "raw.mp4 differs from the original recording";
    int jqStatus = -1;
    const QString intent = QString::fromUtf8(
        runProgram(QStringLiteral("jq"), {QStringLiteral("-c"), QStringLiteral(".edit_intent.clips | length"), r.events}, &jqStatus));
    EXPECT_EQ(jqStatus, 0);
    EXPECT_EQ(intent.trimmed(), QStringLiteral("1"));
}

// A recording made without clicks or keys has no automatic zooms: the Auto zoom switch is greyed,
// and the pointer over it, or over its row's text, says why.
TEST(EditorWindowInput, DisabledAutoZoomSaysWhyUnderThePointer)
{
    OpenedRecording r(4.0);
    r.withSound = false;
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    EditorSidebar* sidebar = r.panel->view()->sidebar();
    auto* autoSwitch = sidebar->findChild<EditorSwitch*>(QStringLiteral("autoZoomSwitch"));
    ASSERT_NE(autoSwitch, nullptr);
    ASSERT_NO_FATAL_FAILURE(bringIntoView(autoSwitch));
    ASSERT_FALSE(autoSwitch->isEnabled());
    QLabel* text = nullptr;
    for (QLabel* l : autoSwitch->parentWidget()->findChildren<QLabel*>())
        if (l->isVisible() && l->text() == QStringLiteral("Auto zoom"))
            text = l;
    ASSERT_NE(text, nullptr);
    for (QWidget* under : {static_cast<QWidget*>(autoSwitch), static_cast<QWidget*>(text)}) {
        const QString shown = shownToolTip(under);
        EXPECT_EQ(shown, QStringLiteral("No zooms were generated for this recording — auto zooms come from your clicks "
                                        "and typing while recording the screen"))
            << "over " << under->metaObject()->className() << ": \"" << shown.toStdString() << "\"";
    }
}
