// The editor window's timeline and bottom bar on a real recording, driven by xdotool: trims,
// reorders, mutes and a GIF range made with the pointer, checked in the files they produce.

#include "EditorWindowFixture.h"

#include "design/OrvelColors.h"
#include "design/OrvelTypography.h"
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
#include <QScreen>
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

namespace {

// A flat grey picture without sound: what the lanes draw stands out from every filmstrip tile.
bool makeFlatGreyRecording(const QString& path, double seconds)
{
    return makeMedia(path, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("color=c=0x606060:s=640x360:r=30:d=%1").arg(seconds), QStringLiteral("-c:v"),
                            QStringLiteral("libx264"), QStringLiteral("-qp"), QStringLiteral("4"), QStringLiteral("-pix_fmt"),
                            QStringLiteral("yuv420p"), QStringLiteral("-g"), QStringLiteral("60"), QStringLiteral("-movflags"),
                            QStringLiteral("frag_keyframe+empty_moov+default_base_moof")});
}

// The bounding box of the pixels inside area that pass.
QRect boxOf(const QImage& img, const QRect& area, const std::function<bool(QColor)>& passes)
{
    QRect box;
    for (int y = std::max(0, area.top()); y <= std::min(img.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(img.width() - 1, area.right()); ++x)
            if (passes(img.pixelColor(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

bool closeTo(QColor c, QColor ref, int tolerance)
{
    return std::abs(c.red() - ref.red()) + std::abs(c.green() - ref.green()) + std::abs(c.blue() - ref.blue()) <= tolerance;
}

std::string show(const QRect& r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Each edge within a pixel (the antialiased edges of fractional sizes).
bool sameRect(const QRect& a, const QRect& b)
{
    return std::abs(a.left() - b.left()) <= 1 && std::abs(a.top() - b.top()) <= 1 && std::abs(a.right() - b.right()) <= 1
        && std::abs(a.bottom() - b.bottom()) <= 1;
}

} // namespace

// The clip lane in the window, measured in its pixels: 48 points with the zoom lane 4 points under
// it; the selected first clip's trim handle a 12 x 34 pill with its 2 x 16 grip; a muted clip's
// MUTE badge under its number, 3 points apart, 4 points in from the clip's start and the lane's
// top; the playhead's knob with its two white grip capsules and nothing beside it; and while a
// clip is carried, the insertion marker's dots 10 points above and 2 points below the lane and
// the ghost's shadow beyond the lane.
TEST(EditorWindowTimeline, TheClipLaneIsDrawnToItsMeasures)
{
    OpenedRecording r(8.0);
    r.withSound = false;
    r.makeRecording = [](const QString& path) { return makeFlatGreyRecording(path, 8.0); };
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    RecordingTimelineView* timeline = r.timeline();
    QWidget* lane = timeline->clipLane();
    QWidget* content = lane->parentWidget();
    ASSERT_TRUE(waitUntil([&] { return timeline->thumbnails().isLoaded(); }, 30s));

    // The lanes: the clip lane alone under the playhead's headroom, then with a zoom lane.
    EXPECT_EQ(lane->geometry(), QRect(0, 18, content->width(), 48));
    EXPECT_EQ(content->height(), 18 + 48);
    state->addZoomAtPlayhead();
    ASSERT_TRUE(waitUntil([&] { return timeline->showsZoomLane(); }, 5s));
    processEvents(100ms);
    EXPECT_EQ(timeline->lanesHeight(), 82);
    EXPECT_EQ(content->height(), 18 + 82);
    EXPECT_EQ(timeline->zoomLane()->geometry(), QRect(14, 18 + 48 + 4, content->width() - 28, 30));

    // Two clips, the second muted, the first selected; the playhead at 1.5 s.
    state->split(3.0);
    ASSERT_TRUE(waitUntil([&] { return state->clips().size() == 2; }, 5s));
    state->toggleClipMute(state->clips()[1].id);
    state->setSelectedClipID(state->clips()[0].id);
    r.preview()->seekToSourceTime(1.5);
    ASSERT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - 1.5) < 1e-3; }, 10s));
    processEvents(200ms);
    TimelineGeometry g = timeline->geometry();

    const QImage img = lane->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int startX = int(std::lround(g.timeX(0)));
    const QRect pill = boxOf(img, QRect(startX - 8, 0, 16, 48), [](QColor c) { return std::min({c.red(), c.green(), c.blue()}) >= 250; });
    // Inside the pill, clear of its antialiased corners.
    const QRect grip = boxOf(img, pill.adjusted(2, 4, -2, -4), [](QColor c) { return closeTo(c, QColor(178, 178, 178), 15); });
    const double cs = g.clipStartX(1);
    // Clear of the tile's rounded corners.
    const QRect badges(int(cs) + 3, 0, 50, 48);
    const auto dark = [](QColor c) { return std::max({c.red(), c.green(), c.blue()}) < 60; };
    std::vector<QRect> runs;  // the dark badge grounds, top to bottom
    for (int y = 0; y < 48; ++y) {
        const QRect row = boxOf(img, QRect(badges.left(), y, badges.width(), 1), dark);
        if (row.isEmpty())
            continue;
        if (runs.empty() || y > runs.back().bottom() + 1)
            runs.push_back(row);
        else
            runs.back() |= row;
    }
    ASSERT_GE(runs.size(), 2u) << "the muted clip shows " << runs.size() << " badges";
    const QRect number = runs[0], mute = runs[1];
    const QRect red = boxOf(img, badges, [](QColor c) { return c.red() > 150 && c.red() > 1.4 * c.green(); });
    const QFont font = OrvelTypography::weighted(OrvelTypography::editor().captionSmall, QFont::DemiBold);
    QFont spaced = font;
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    const QFontMetricsF m(font), ms(spaced);
    const QRectF numberWant(cs + 4, 4, m.horizontalAdvance(QStringLiteral("2")) + 10, m.height() + 2);
    const QRectF muteWant(cs + 4, numberWant.bottom() + 3, ms.horizontalAdvance(QStringLiteral("MUTE")) + 10, ms.height() + 2);
    const struct {
        const char* what;
        QRect drawn, wanted;
    } rows[] = {
        {"trim handle's pill", pill, QRect(startX - 6, 7, 12, 34)},
        {"its grip", grip, QRect(startX - 1, 16, 2, 16)},
        {"number badge", number, numberWant.toAlignedRect()},
        {"MUTE badge", mute, muteWant.toAlignedRect()},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(sameRect(row.drawn, row.wanted)) << row.what << " drawn at " << show(row.drawn) << ", wanted " << show(row.wanted);
    EXPECT_TRUE(muteWant.toAlignedRect().contains(red)) << "MUTE's letters at " << show(red);

    // The knob: blue, its grip two light capsules side by side about the line; no time beside it.
    const QImage top = content->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int px = int(std::lround(g.playheadX(state->playbackClipID(), state->playbackPosition())));
    std::vector<int> light;
    for (int x = px - 6; x <= px + 6; ++x)
        if (std::min({top.pixelColor(x, 9).red(), top.pixelColor(x, 9).green()}) > 150)
            light.push_back(x);
    ASSERT_FALSE(light.empty()) << "no grip on the knob";
    std::vector<std::pair<int, int>> capsules;
    for (int x : light) {
        if (capsules.empty() || x > capsules.back().second + 1)
            capsules.push_back({x, x});
        else
            capsules.back().second = x;
    }
    ASSERT_EQ(capsules.size(), 2u) << "grip columns " << light.size();
    EXPECT_NEAR((capsules[0].first + capsules[0].second) / 2.0, px - 2, 1.5);
    EXPECT_NEAR((capsules[1].first + capsules[1].second) / 2.0, px + 2, 1.5);
    EXPECT_LE(capsules[0].second - capsules[0].first, 2);
    EXPECT_GE(capsules[1].first - capsules[0].second, 2) << "the capsules run together";
    const QColor headroom = top.pixelColor(px + 150, 8);
    EXPECT_TRUE(boxOf(top, QRect(px + 12, 0, 70, 17), [&](QColor c) { return !closeTo(c, headroom, 12); }).isEmpty())
        << "something is drawn beside the knob";

    // The first clip carried past the second's middle.
    const double fromX = (g.clipStartX(0) + g.clipEndX(0)) / 2;
    const double toX = g.clipStartX(1) + 0.8 * (g.clipEndX(1) - g.clipStartX(1));
    const int below = 18 + 48 + 6;
    const QColor before = top.pixelColor(int(toX), below);
    moveTo(r.onLane(fromX));
    button(true);
    processEvents(400ms);
    for (int step = 1; step <= 8; ++step)
        moveTo(r.onLane(fromX + (toX - fromX) * step / 8));
    processEvents(200ms);
    ASSERT_EQ(timeline->reorderTargetIndex(), std::optional<int>(2));
    // What the display shows, not a fresh rendering: parts beyond the clip lane must be repainted.
    const QPoint origin = content->mapToGlobal(QPoint(0, 0));
    const QImage carried = content->screen()
                               ->grabWindow(0, origin.x(), origin.y(), content->width(), content->height())
                               .toImage()
                               .convertToFormat(QImage::Format_RGB32);
    button(false);
    const int mx = int(std::lround(g.reorderMarkerX(2, g.contentWidth())));
    const QColor blue = OrvelColors::tavimoBlue();
    const auto isBlue = [&](QColor c) { return closeTo(c, blue, 60); };
    const QRect above = boxOf(carried, QRect(mx - 8, 0, 16, 18), isBlue);
    const QRect under = boxOf(carried, QRect(mx - 8, 18 + 48, 16, 30), isBlue);
    const QRect topDot = boxOf(carried, QRect(mx - 8, 12, 16, 1), isBlue);
    const QRect bottomDot = boxOf(carried, QRect(mx - 8, 18 + 48 + 6, 16, 1), isBlue);
    EXPECT_NEAR(above.top(), 18 - 10, 1) << "marker above the lane " << show(above);
    EXPECT_NEAR(under.bottom(), 18 + 48 + 10 - 1, 1) << "marker under the lane " << show(under);
    EXPECT_NEAR(topDot.width(), 8, 1) << show(topDot);
    EXPECT_NEAR(bottomDot.width(), 8, 1) << show(bottomDot);
    const QColor shaded = carried.pixelColor(int(toX), below);
    EXPECT_LE(qGray(shaded.rgb()), qGray(before.rgb()) - 6) << "no shadow under the carried clip";
}
