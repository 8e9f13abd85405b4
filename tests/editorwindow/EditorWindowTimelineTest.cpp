// The editor window's timeline and bottom bar on a real recording, driven by xdotool: trims,
// reorders, mutes and a GIF range made with the pointer, checked in the files they produce.

#include "EditorWindowFixture.h"

#include "editor/ClipAudioPopover.h"
#include "editor/EditorTransportBar.h"
#include "editor/RecordingEditorRules.h"
#include "editor/RecordingEditorView.h"

#include "editor/GifExportChrome.h"
#include "library/StorageManager.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

TEST(EditorWindowTimeline, LeadingHandleTrimUndoesAndAppliesSignedOutAsTheWindowShows)
{
    OpenedRecording r(12.0);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    RecordingTimelineView* timeline = r.timeline();
    const TimelineGeometry g = timeline->geometry();
    const double pps = g.pointsPerSecond(g.contentWidth());

    // The leading handle three seconds to the right, resting half way for longer than the edits
    // of one undo step may lie apart: the drag still undoes in one go.
    moveTo(r.onLane(g.timeX(0)));
    button(true);
    for (int step = 1; step <= 6; ++step) {
        moveTo(r.onLane(g.timeX(0) + step * 0.5 * pps));
        if (step == 3)
            processEvents(1s);
    }
    button(false);
    ASSERT_EQ(state->clips().size(), 1u);
    const double start = state->clips().front().sourceStart;
    EXPECT_NEAR(start, 3.0, 1.5 / pps);
    const double kept = state->clips().front().sourceEnd - start;
    EXPECT_EQ(state->trimmedLabel(), QStringLiteral("Trimmed ") + RecordingEditorRules::formatMinutesSeconds(kept));

    // Undo brings the whole recording back in one press; Redo the trim.
    EditorTransportBar* transport = r.panel->view()->transportBar();
    ASSERT_TRUE(waitUntil([&] { return transport->undoButton()->isEnabled(); }, 2min));
    clickAt(globalCenter(transport->undoButton()));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 1 && state->clips().front().sourceStart == 0.0; }, 2min))
        << state->clips().front().sourceStart;
    EXPECT_NEAR(state->clips().front().sourceEnd, 12.0, 1e-6);
    ASSERT_TRUE(waitUntil([&] { return transport->redoButton()->isEnabled(); }, 2min));
    clickAt(globalCenter(transport->redoButton()));
    ASSERT_TRUE(waitUntil([&] { return std::abs(state->clips().front().sourceStart - start) < 1e-9; }, 2min));

    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(kept));
    // The baked file opens on the original's frame at the trim.
    const QImage first = frameOf(r.video, 0);
    const int atTrim = frameIndexAt(r.original, start);
    EXPECT_GE(psnrOf(first, frameOf(r.original, atTrim)), 35.0)
        << "first frame " << frameNumberOf(first) << ", trim at " << start << " s, frame " << atTrim;
}

TEST(EditorWindowTimeline, ClipCarriedPastTheNextAndMutedFromItsPopoverBakesInThatOrderAndSilence)
{
    OpenedRecording r(8.0);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    RecordingTimelineView* timeline = r.timeline();

    // A at 0…3 s, B at 3…8 s.
    r.preview()->seekToSourceTime(3.0);
    ASSERT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - 3.0) < 1e-6; }, 10s));
    clickAt(globalCenter(r.panel->view()->transportBar()->splitButton()));
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 2; }, 5s));
    const QUuid a = state->clips()[0].id, b = state->clips()[1].id;
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));

    // Press on A, hold, then carry it past B's midpoint.
    TimelineGeometry g = timeline->geometry();
    const double fromX = (g.clipStartX(0) + g.clipEndX(0)) / 2;
    const double toX = g.clipStartX(1) + 0.8 * (g.clipEndX(1) - g.clipStartX(1));
    moveTo(r.onLane(fromX));
    button(true);
    processEvents(400ms);
    for (int step = 1; step <= 8; ++step)
        moveTo(r.onLane(fromX + (toX - fromX) * step / 8));
    EXPECT_EQ(timeline->reorderingClipID(), std::optional<QUuid>(a));
    button(false);
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 2 && state->clips()[0].id == b; }, 5s));
    EXPECT_EQ(state->clips()[1].id, a);
    EXPECT_FALSE(timeline->reorderingClipID().has_value());

    // B, now first: hover it, open its menu from the ellipsis button, mute it in the popover.
    g = timeline->geometry();
    const double inR = TimelineGeometry::handleWidth / 2;
    moveTo(r.onLane((g.clipStartX(0) + g.clipEndX(0)) / 2));
    const QPoint menu = timeline->clipLane()->mapToGlobal(QPoint(int(std::lround(g.clipEndX(0) - inR - 15)), 15));
    moveTo(menu);
    clickAt(menu);
    ASSERT_TRUE(waitUntil([&] { return timeline->clipPopover() && timeline->clipPopover()->isVisible(); }, 5s));
    EXPECT_EQ(timeline->openMenuClipID(), std::optional<QUuid>(b));
    clickAt(globalCenter(timeline->clipPopover()->speakerButton()));
    ASSERT_TRUE(waitUntil([&] { return state->clips()[0].muted; }, 5s));
    EXPECT_FALSE(state->clips()[1].muted);
    timeline->clipPopover()->close();

    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(8.0));
    // B's frames (source 3 s on) open the file, A's (source 0 s on) follow after 5 s.
    const int bFirst = frameIndexAt(r.original, 3.0), bLast = frameIndexAt(r.original, 8.0 - 1.0 / 30);
    const int bFrames = bLast - bFirst + 1;
    const int aAfter = frameIndexAt(r.video, 5.0);
    EXPECT_GE(psnrOf(frameOf(r.video, 0), frameOf(r.original, bFirst)), 35.0);
    EXPECT_GE(psnrOf(frameOf(r.video, bFrames - 1), frameOf(r.original, bLast)), 35.0);
    EXPECT_GE(psnrOf(frameOf(r.video, aAfter), frameOf(r.original, 0)), 35.0) << "A at output frame " << aAfter;
    // B's span is silent, A's keeps its tone.
    const double mutedSpan = audioRms(r.video, 0.2, 4.6);
    const double toneSpan = audioRms(r.video, 5.2, 2.6);
    EXPECT_GE(mutedSpan, 0.0);
    EXPECT_LT(mutedSpan, 0.001);
    EXPECT_GT(toneSpan, 0.03);
}

TEST(EditorWindowTimeline, FourSecondGifRangeCopiedToTheClipboardLoopsForFourSeconds)
{
    OpenedRecording r(8.0);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingTimelineView* timeline = r.timeline();
    RecordingEditorBottomBar* bar = r.bottomBar();
    RecordingEditorView* view = r.panel->view();

    // GIF picks the whole 8 s recording; the end handle dragged to 4 s.
    ASSERT_TRUE(waitUntil([&] { return bar->gifButton()->isVisible() && bar->gifButton()->isEnabled(); }, 5s));
    clickAt(globalCenter(bar->gifButton()));
    ASSERT_TRUE(waitUntil([&] { return r.state()->gifSelection().has_value(); }, 5s));
    EXPECT_NEAR(r.state()->gifSelection()->second, 8.0, 1e-6);
    const TimelineGeometry g = timeline->geometry();
    const double pps = g.pointsPerSecond(g.contentWidth());
    moveTo(r.onLane(g.timeX(8.0)));
    button(true);
    for (int step = 1; step <= 8; ++step)
        moveTo(r.onLane(g.timeX(8.0) - step * 0.5 * pps));
    button(false);
    ASSERT_TRUE(r.state()->gifSelection().has_value());
    const double length = r.state()->gifSelection()->second - r.state()->gifSelection()->first;
    EXPECT_NEAR(r.state()->gifSelection()->first, 0.0, 1e-6);
    EXPECT_NEAR(length, 4.0, 1.5 / pps);

    ASSERT_TRUE(waitUntil([&] { return bar->copyGifButton()->isVisible() && bar->copyGifButton()->isEnabled(); }, 5s));
    clickAt(globalCenter(bar->copyGifButton()));
    ASSERT_TRUE(waitUntil([&] { return view->gifExportSuccess() == std::optional<QString>(QStringLiteral("GIF copied to clipboard")); },
                          120s));

    // The clipboard's GIF, as another program pastes it.
    QTemporaryDir out;
    const QString gif = out.filePath(QStringLiteral("pasted.gif"));
    int status = -1;
    const QByteArray bytes = pasted(QStringLiteral("image/gif"), &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(bytes.startsWith("GIF8")) << bytes.left(64).toStdString();
    ASSERT_TRUE(writeFile(gif, bytes));
    const QString info = QString::fromUtf8(runProgram(QStringLiteral("gifsicle"), {QStringLiteral("--info"), gif}, &status));
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(info.contains(QStringLiteral("loop forever"))) << info.left(400).toStdString();
    double total = 0;
    QRegularExpression delay(QStringLiteral("delay (\\d+(?:\\.\\d+)?)s"));
    for (auto it = delay.globalMatch(info); it.hasNext();)
        total += it.next().captured(1).toDouble();
    EXPECT_NEAR(total, length, 0.1) << info.left(400).toStdString();
}

// "Export GIF" opens its save dialog in the recordings folder (as Export Diagnostics does), never
// in the program's working directory; the dialog proposes the recording's name there.
TEST(EditorWindowTimeline, TheGifSaveDialogOpensInTheRecordingsFolder)
{
    const QString recordings = StorageManager::shared().recordingsDirectory();
    ASSERT_FALSE(recordings.isEmpty());
    QDir().mkpath(recordings);
    ASSERT_NE(QDir(recordings).canonicalPath(), QDir::current().canonicalPath());
    OpenedRecording r(6.0);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorBottomBar* bar = r.bottomBar();
    ASSERT_TRUE(waitUntil([&] { return bar->gifButton()->isVisible() && bar->gifButton()->isEnabled(); }, 5s));
    clickAt(globalCenter(bar->gifButton()));
    ASSERT_TRUE(waitUntil([&] { return bar->exportGifButton()->isVisible() && bar->exportGifButton()->isEnabled(); }, 5s));

    QString folder, name;
    bool seen = false;
    // The dialog runs modally: read it from inside its own loop, then cancel it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog || !dialog->isVisible() || seen)
                continue;
            seen = true;
            folder = dialog->directory().canonicalPath();
            if (auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name = field->text();
            dialog->reject();
        }
    });
    poll.start(100);
    clickAt(globalCenter(bar->exportGifButton()));
    ASSERT_TRUE(waitUntil([&] { return seen; }, 10s)) << "no save dialog";
    EXPECT_EQ(folder, QDir(recordings).canonicalPath());
    EXPECT_TRUE(name.endsWith(QStringLiteral(".gif"))) << name.toStdString();
    // Cancelled: the portion stays chosen and nothing was written.
    EXPECT_TRUE(waitUntil([&] { return r.state()->gifSelection().has_value(); }, 2s));
    EXPECT_TRUE(QDir(recordings).entryList({QStringLiteral("*.gif")}, QDir::Files).isEmpty());
}

// A name typed in the GIF save dialog without its folder, as a user types one, is written in the
// folder the dialog shows, never in the program's working directory; one in a folder that is not
// there is refused with a message, and nothing is written anywhere.
TEST(EditorWindowTimeline, AGifNameTypedInTheSaveDialogIsWrittenInTheDialogsFolderOrRefused)
{
    const QString recordings = StorageManager::shared().recordingsDirectory();
    ASSERT_FALSE(recordings.isEmpty());
    QDir().mkpath(recordings);
    ASSERT_NE(QDir(recordings).canonicalPath(), QDir::current().canonicalPath());
    for (const QString& name : QDir(recordings).entryList({QStringLiteral("*.gif")}, QDir::Files))
        QFile::remove(QDir(recordings).filePath(name));
    OpenedRecording r(6.0);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorBottomBar* bar = r.bottomBar();

    const struct {
        const char* typed;
        const char* written;  // in the dialog's folder; none: refused
    } cases[] = {
        {"typed-clip", "typed-clip.gif"},
        {"no-such-folder/typed-clip.gif", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const QString typed = QString::fromLatin1(c.typed);
        ASSERT_TRUE(waitUntil([&] { return bar->gifButton()->isVisible() && bar->gifButton()->isEnabled(); }, 10s));
        clickAt(globalCenter(bar->gifButton()));
        ASSERT_TRUE(waitUntil([&] { return bar->exportGifButton()->isVisible() && bar->exportGifButton()->isEnabled(); }, 5s));
        // The dialog runs modally: driven from inside its own loop, with the keyboard.
        int step = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (!dialog || !dialog->isVisible() || !dialog->windowHandle() || !dialog->windowHandle()->isExposed())
                    continue;
                auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (!field)
                    continue;
                if (step == 0) {
                    dialog->activateWindow();
                    field->setFocus(Qt::OtherFocusReason);
                    step = 1;
                } else if (step == 1 && field->hasFocus()) {
                    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
                    xdotool({QStringLiteral("type"), typed});
                    step = 2;
                } else if (step == 2 && field->text() == typed) {
                    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
                    step = 3;
                }
            }
        });
        poll.start(200);
        clickAt(globalCenter(bar->exportGifButton()));
        ASSERT_TRUE(waitUntil([&] { return step == 3; }, 20s)) << "the save dialog was not driven (step " << step << ")";
        poll.stop();
        if (c.written) {
            const QString written = QDir(recordings).filePath(QString::fromLatin1(c.written));
            EXPECT_TRUE(waitUntil([&] { return QFileInfo(written).isFile() && QFileInfo(written).size() > 0; }, 120s))
                << "no GIF in the dialog's folder; the editor says: " << r.panel->view()->gifChrome()->text().toStdString();
            QFile::remove(written);
        } else {
            EXPECT_TRUE(waitUntil([&] {
                return r.panel->view()->gifChrome()->text().startsWith(QStringLiteral("GIF export failed: "));
            }, 120s)) << "refused without a word: " << r.panel->view()->gifChrome()->text().toStdString();
            EXPECT_TRUE(QDir(recordings).entryList({QStringLiteral("*.gif*"), QStringLiteral(".*.gif.part")},
                                                   QDir::Files | QDir::Hidden).isEmpty());
        }
        EXPECT_TRUE(QDir::current().entryList({QStringLiteral("*typed-clip*")}, QDir::Files).isEmpty())
            << "written in the program's working directory";
        ASSERT_TRUE(waitUntil([&] { return !r.state()->gifSelection().has_value() && bar->gifButton()->isEnabled(); }, 120s));
        processEvents(500ms);
    }
}
