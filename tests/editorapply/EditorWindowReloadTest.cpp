// What the editor window shows after an Apply or a Restore, against what opening the recording
// afresh shows: the sidebar's sections and switches, the sound band of the clip lane, the title
// and the highlighted layout miniature. Driven with xdotool in the running window; the applied
// files are judged by their own sound.

#include "ContrastMeasure.h"
#include "EditorWindowFixture.h"
#include "MenuLook.h"

#include "cursor/RecordingEventLog.h"
#include "edit/LayoutOptionButton.h"
#include "edit/LayoutPanelView.h"
#include "edit/LayoutTrackView.h"
#include "editor/EditorSidebar.h"
#include "editor/EditorSwitch.h"
#include "editor/EditorTitlebarTitleButton.h"
#include "editor/RecordingEditorView.h"
#include "editor/TimelineGeometry.h"
#include "library/RecordingRowView.h"
#include "library/RecordingsManager.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QWindow>
#include <QScrollArea>
#include <QToolTip>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

constexpr double kLength = 6.0;

QComboBox* shapeMenu(RecordingEditorPanel* panel)
{
    for (QComboBox* c : panel->view()->sidebar()->findChildren<QComboBox*>())
        if (c->isVisible() && c->accessibleName() == QStringLiteral("Camera shape"))
            return c;
    return nullptr;
}

// A choice of the camera-shape menu, by pointer.
void chooseShape(RecordingEditorPanel* panel, const QString& shape)
{
    QComboBox* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = shapeMenu(panel)) != nullptr; }, 5s));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(menu));
    clickAt(globalCenter(menu));
    QMenu* list = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        list = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return list && list->windowHandle() && list->windowHandle()->isExposed();
    }, 5s)) << "the shape menu did not open";
    processEvents(200ms);
    // In the program's menu look: a heading, and a check mark on the shape in use.
    const MenuLook look = readMenu(list);
    EXPECT_TRUE(look.hasSection) << "no heading over the shapes";
    EXPECT_TRUE(look.hasChosen) << "the shape in use is not marked";
    EXPECT_GT(look.tallestMark, 0);
    EXPECT_LT(look.tallestMark, 8) << "a box beside the shape in use";
    QAction* item = nullptr;
    for (QAction* a : list->actions())
        if (a->text() == shape)
            item = a;
    ASSERT_NE(item, nullptr);
    clickAt(list->mapToGlobal(list->actionGeometry(item).center()));
    ASSERT_TRUE(waitUntil([&] {
        QComboBox* now = shapeMenu(panel);
        return now && now->currentText() == shape;
    }, 5s));
}

// The applied file's sound: the root mean square of its middle, 0 without a sound track.
double soundLevel(const QString& video)
{
    if (streamCount(ffprobeStreams(video), "audio") == 0)
        return 0;
    return std::max(0.0, audioRms(video, 1.0, kLength - 2.0));
}

// The queue's bake of an apply written: no task in flight, and the log's applied mute as asked.
void waitForTheBake(OpenedRecording& r, bool muted)
{
    auto loggedMute = [&]() -> std::optional<bool> {
        const auto log = nlohmann::json::parse(readFile(r.events).toStdString(), nullptr, false);
        if (!log.is_object() || !log.contains("edit_intent") || !log["edit_intent"].is_object())
            return std::nullopt;
        return log["edit_intent"].value("muted_track", false);
    };
    ASSERT_TRUE(waitUntil([&] {
        return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video) && loggedMute() == muted;
    }, 120s)) << "the apply was not written";
}

} // namespace

// Mute on and a picture-in-picture layout with a round camera, applied: the reopened window still
// offers Mute, on, and switching it off and applying again brings the sound back. Each window
// after an Apply shows what a fresh opening shows; so does the window after Restore, in place.
TEST(EditorWindowReload, AppliedMuteStaysEditableAndRestoreInTheWindowShowsTheRecordingAfresh)
{
    OpenedRecording r(kLength);
    withCamera(r);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorPanel* panel = r.panel.get();
    ASSERT_GT(soundLevel(r.video), 0.03) << "the recording has no tone";

    // ---- Mute, a layout and a shape; applied. ----
    EditorSwitch* mute = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (mute = shownSwitch(panel, QStringLiteral("Mute"))) != nullptr; }, 10s));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(mute));
    clickAt(globalCenter(mute));
    ASSERT_TRUE(waitUntil([&] { return r.state()->mutedTrack(); }, 5s));
    LayoutOptionButton* layout = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (layout = miniature(panel, QStringLiteral("Camera spotlight"))) != nullptr; }, 30s))
        << "no camera layouts offered";
    ASSERT_NO_FATAL_FAILURE(bringIntoView(layout));
    clickAt(globalCenter(layout));
    ASSERT_TRUE(waitUntil([&] { return highlighted(panel) == QStringList{QStringLiteral("Camera spotlight")}; }, 5s));
    const QString pip = QStringLiteral("Picture in picture (bottom right)");
    ASSERT_TRUE(waitUntil([&] { return (layout = miniature(panel, pip)) != nullptr; }, 5s));
    clickAt(globalCenter(layout));
    ASSERT_TRUE(waitUntil([&] { return highlighted(panel) == QStringList{pip}; }, 5s));
    ASSERT_NO_FATAL_FAILURE(chooseShape(panel, QStringLiteral("Circle")));
    ASSERT_TRUE(waitUntil([&] { return !r.state()->pendingUndoSnapshot().has_value(); }, 5s));
    // The recording's sound as the clip lane draws it (the track's mute is not drawn there).
    ASSERT_TRUE(waitUntil([&] { return r.state()->waveform().has_value(); }, 30s)) << "no waveform";
    processEvents(200ms);
    const QImage recordedSound = soundBand(panel);
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(kLength));
    ASSERT_NO_FATAL_FAILURE(waitForTheBake(r, true));
    EXPECT_LT(soundLevel(r.video), 0.001) << "the muted apply kept its sound";

    // ---- Reopened: Mute is offered, on; switched off and applied, the sound is back. ----
    ASSERT_TRUE(r.reopen());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    panel = r.panel.get();
    EXPECT_FALSE(r.state()->hasEdits()) << "an applied recording opens without unsaved changes";
    ASSERT_TRUE(waitUntil([&] { return (mute = shownSwitch(panel, QStringLiteral("Mute"))) != nullptr; }, 10s))
        << "the applied mute can't be undone: no Audio section ("
        << shownSections(panel->view()->sidebar()).join(", ").toStdString() << ")";
    processEvents(1s);  // a late answer of the sound probe would hide it
    ASSERT_TRUE(shownSwitch(panel, QStringLiteral("Mute"))) << "the Audio section went away";
    EXPECT_TRUE(mute->isChecked()) << "the applied mute shows as off";
    EXPECT_TRUE(waitUntil([&] { return psnrOf(soundBand(panel), recordedSound) >= 30; }, 30s))
        << "the clip lane does not show the recording's sound: " << psnrOf(soundBand(panel), recordedSound) << " dB";
    ASSERT_NO_FATAL_FAILURE(expectShowsWhatAFreshOpeningShows(r, "reopened after the muted apply"));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(mute));
    clickAt(globalCenter(mute));
    ASSERT_TRUE(waitUntil([&] { return !r.state()->mutedTrack() && r.state()->hasEdits(); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return !r.state()->pendingUndoSnapshot().has_value(); }, 5s));
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(kLength));
    ASSERT_NO_FATAL_FAILURE(waitForTheBake(r, false));
    const double unmuted = soundLevel(r.video);
    std::printf("[ figures ] sound after the second apply: rms %.4f\n", unmuted);
    EXPECT_GT(unmuted, 0.03) << "switching Mute off and applying did not bring the sound back";

    // ---- Reopened, restored in the same window: what a fresh opening of the recording shows. ----
    ASSERT_TRUE(r.reopen());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    panel = r.panel.get();
    ASSERT_TRUE(waitUntil([&] { return highlighted(panel) == QStringList{pip}; }, 30s))
        << highlighted(panel).join(", ").toStdString();
    ASSERT_TRUE(waitUntil([&] { return shapeMenu(panel) && shapeMenu(panel)->currentText() == QStringLiteral("Circle"); }, 5s));
    // Muted again, unapplied, so that the window has something to forget.
    ASSERT_TRUE(waitUntil([&] { return (mute = shownSwitch(panel, QStringLiteral("Mute"))) != nullptr; }, 10s));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(mute));
    clickAt(globalCenter(mute));
    ASSERT_TRUE(waitUntil([&] { return r.state()->mutedTrack(); }, 5s));
    ASSERT_NO_FATAL_FAILURE(restoreFromTheDeleteMenu(r));
    ASSERT_NO_FATAL_FAILURE(expectShowsWhatAFreshOpeningShows(r, "after Restore in the window"));
    // The recording's own layout: the camera bubble over the whole screen, as its composite shows
    // it, with the shape it was recorded with.
    EXPECT_TRUE(waitUntil([&] { return highlighted(panel) == QStringList{pip}; }, 5s))
        << "the recording's own layout is not back: " << highlighted(panel).join(", ").toStdString();
    EXPECT_TRUE(waitUntil([&] { return shapeMenu(panel) && shapeMenu(panel)->currentText() != QStringLiteral("Circle"); }, 5s))
        << "the applied shape stayed";
    EXPECT_FALSE(r.state()->canUndo());
}

// After an Apply the title still reads the time the recording started (as My Recordings dates it),
// not the time of the Apply.
TEST(EditorWindowReload, TitleAfterApplyReadsTheRecordingsStart)
{
    OpenedRecording r(4.0);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    EditorSwitch* mute = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (mute = shownSwitch(r.panel.get(), QStringLiteral("Mute"))) != nullptr; }, 10s));
    clickAt(globalCenter(mute));
    ASSERT_TRUE(waitUntil([&] { return r.state()->mutedTrack(); }, 5s));
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(4.0));
    ASSERT_NO_FATAL_FAILURE(waitForTheBake(r, true));
    ASSERT_TRUE(r.reopen());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());

    // My Recordings' row for the file.
    const std::optional<Recording> listed = RecordingsManager::makeRecording(r.video);
    ASSERT_TRUE(listed);
    ASSERT_FALSE(RecordingRowView::readCustomName(r.video));
    // Unnamed, the window reads the time the recording started as hours, minutes and the day's
    // half ("h:mm a"), in the user's locale.
    const QString listName = QStringLiteral("Recording at ")
        + QLocale::system().toString(listed->createdAt.toLocalTime().time(), QStringLiteral("h:mm AP"));

    // The window's title as the window manager has it, and as the rename field offers it.
    const QString windowName = QString::fromUtf8(
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), QString::number(r.panel->winId())})).trimmed();
    EXPECT_EQ(windowName.toStdString(), listName.toStdString());
    EditorTitlebarTitleButton* title = r.panel->titleButton();
    ASSERT_NE(title, nullptr);
    ASSERT_EQ(title->accessibleName(), QStringLiteral("Rename recording"));
    clickAt(globalCenter(title));
    QLineEdit* field = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* e = qobject_cast<QLineEdit*>(w); e && e->isVisible() && e->accessibleName() == QStringLiteral("Name"))
                field = e;
        return field != nullptr;
    }, 5s)) << "the rename field did not open";
    EXPECT_EQ(field->text().toStdString(), listName.toStdString());
    key(QStringLiteral("Escape"));
}

// The highlighted miniature is the layout the lane names, on open and after each choice, and it
// looks like that layout: the framed layout the recorder left, highlighted in the quick row's third
// place, is not taken for the picture in picture that the same place highlights later.
TEST(EditorWindowReload, HighlightedMiniatureIsTheLayoutOfTheLane)
{
    OpenedRecording r(kLength);
    withCamera(r);
    // A display placed on the stage (letterboxed): the recorder's framed layout is what it shows.
    r.eventsJson.replace(R"({"version":3,)", R"({"version":3,"content_placement":{"x":25.6,"y":14.4,"w":588.8,"h":331.2},)");
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorPanel* panel = r.panel.get();
    ASSERT_TRUE(waitUntil([&] { return miniature(panel, QStringLiteral("Camera spotlight")) != nullptr; }, 30s))
        << "no camera layouts offered";

    std::map<QString, QImage> looks;  // the highlighted miniature as drawn, by layout
    auto expectHighlightIsTheLane = [&](const char* when) {
        const QString lane = laneSays(r, 0.5);
        ASSERT_TRUE(lane.endsWith(QStringLiteral(" layout"))) << when << ": the lane says " << lane.toStdString();
        const QString layout = lane.chopped(7);
        ASSERT_EQ(highlighted(panel), QStringList{layout}) << when;
        // The shape menu shows the shape the layout is drawn with (the recording has its bubble).
        const EditorLayoutSegment& segment = r.state()->layoutSegments().front();
        if (LayoutPanelView::hasCameraShapeRow(segment.type)) {
            QComboBox* shape = shapeMenu(panel);
            ASSERT_NE(shape, nullptr) << when;
            EXPECT_EQ(shape->currentIndex(), int(LayoutPanelView::shownCameraShape(segment, true))) << when;
        }
        LayoutOptionButton* shown = miniature(panel, layout);
        ASSERT_NE(shown, nullptr);
        processEvents(200ms);
        looks[layout] = shown->grab().toImage();
    };
    ASSERT_NO_FATAL_FAILURE(expectHighlightIsTheLane("on open"));
    const QString framed = QStringLiteral("Framed picture in picture (bottom right)");
    const QString pip = QStringLiteral("Picture in picture (bottom right)");
    ASSERT_EQ(highlighted(panel), QStringList{framed});
    for (const QString& choice : {QStringLiteral("Camera spotlight"), pip, QStringLiteral("Screen spotlight")}) {
        LayoutOptionButton* b = miniature(panel, choice);
        ASSERT_NE(b, nullptr) << choice.toStdString();
        ASSERT_NO_FATAL_FAILURE(bringIntoView(b));
        clickAt(globalCenter(b));
        ASSERT_TRUE(waitUntil([&] { return highlighted(panel) == QStringList{choice}; }, 5s))
            << choice.toStdString() << ": " << highlighted(panel).join(", ").toStdString();
        ASSERT_NO_FATAL_FAILURE(expectHighlightIsTheLane(choice.toUtf8().constData()));
    }

    // Framed and picture in picture, each highlighted in the same place of the row: the framed
    // miniature's screen is inset by an eighth of its height, so the band around it shows the tile
    // where picture in picture shows the screen.
    const QImage a = looks[framed].convertToFormat(QImage::Format_RGB32);
    const QImage b = looks[pip].convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += std::max({std::abs(qRed(a.pixel(x, y)) - qRed(b.pixel(x, y))),
                                   std::abs(qGreen(a.pixel(x, y)) - qGreen(b.pixel(x, y))),
                                   std::abs(qBlue(a.pixel(x, y)) - qBlue(b.pixel(x, y)))}) >= 12;
    const double share = double(differing) / (a.width() * a.height());
    std::printf("[ figures ] framed against picture in picture: %.0f%% of the miniature differs\n", share * 100);
    EXPECT_GE(share, 0.15) << "the framed miniature looks like picture in picture";
}

// A recording with automatic zooms, applied with Auto zoom off (and Mute on): reopened, the zooms
// are still held back behind the switch, as before the Apply, and switching it on and applying
// writes them. The apply wrote none at the top of the log, where the opening used to look alone,
// so the switch was greyed out as if nothing had been clicked or typed.
TEST(EditorWindowReload, AutomaticZoomsStayHeldBackAfterAnApplyWithAutoZoomOff)
{
    OpenedRecording r(kLength);
    nlohmann::json zooms = nlohmann::json::array();
    for (int i = 0; i < 3; ++i) {
        ZoomKeyframe k;
        k.id = "auto-" + std::to_string(i);
        k.target = {0.3 + 0.2 * i, 0.5};
        k.scale = 2;
        k.startTime = 0.5 + 1.8 * i;
        k.endTime = k.startTime + 1.2;
        k.inDuration = k.outDuration = 0.3;
        k.source = i == 1 ? ZoomSource::autoKeystroke : ZoomSource::autoClick;
        zooms.push_back(RecordingEventLog::zoomTimingObject(k));
    }
    r.eventsJson = QByteArray::fromStdString(nlohmann::json{{"version", 3}, {"zoom_timings", zooms}}.dump());
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorPanel* panel = r.panel.get();
    const auto autoSwitch = [&]() -> EditorSwitch* {
        auto* s = panel->view()->sidebar()->findChild<EditorSwitch*>(QStringLiteral("autoZoomSwitch"));
        return s && s->isVisible() ? s : nullptr;
    };
    const auto autoRowEnabled = [&] {
        auto* row = panel->view()->sidebar()->findChild<QWidget*>(QStringLiteral("autoZoomRow"));
        return row && row->isVisible() && row->isEnabled();
    };
    ASSERT_TRUE(waitUntil([&] { return autoSwitch() != nullptr && autoRowEnabled(); }, 10s)) << "no Auto zoom switch to use";
    if (autoSwitch()->isChecked()) {
        ASSERT_NO_FATAL_FAILURE(bringIntoView(autoSwitch()));
        clickAt(globalCenter(autoSwitch()));
        ASSERT_TRUE(waitUntil([&] { return !r.state()->hasAutoKeyframes(); }, 5s));
    }
    EditorSwitch* mute = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (mute = shownSwitch(panel, QStringLiteral("Mute"))) != nullptr; }, 10s));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(mute));
    clickAt(globalCenter(mute));
    ASSERT_TRUE(waitUntil([&] { return r.state()->mutedTrack(); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return !r.state()->pendingUndoSnapshot().has_value(); }, 5s));
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(kLength));
    ASSERT_NO_FATAL_FAILURE(waitForTheBake(r, true));
    const auto loggedZooms = [&] {
        const auto log = nlohmann::json::parse(readFile(r.events).toStdString(), nullptr, false);
        return log.is_object() && log.contains("zoom_timings") && log["zoom_timings"].is_array() ? log["zoom_timings"].size()
                                                                                                   : size_t(0);
    };
    ASSERT_EQ(loggedZooms(), 0u) << "the apply with Auto zoom off wrote zooms";

    ASSERT_TRUE(r.reopen());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    panel = r.panel.get();
    EXPECT_FALSE(r.state()->hasEdits()) << "an applied recording opens without unsaved changes";
    ASSERT_TRUE(waitUntil([&] { return autoSwitch() != nullptr; }, 10s));
    processEvents(500ms);
    ASSERT_TRUE(autoRowEnabled()) << "the Auto zoom row is greyed out after the apply";
    EXPECT_FALSE(autoSwitch()->isChecked()) << "the held-back zooms show as applied";
    ASSERT_NO_FATAL_FAILURE(bringIntoView(autoSwitch()));
    clickAt(globalCenter(autoSwitch()));
    ASSERT_TRUE(waitUntil([&] { return r.state()->keyframes().size() == 3 && autoSwitch()->isChecked(); }, 5s))
        << "the switch brought back " << r.state()->keyframes().size() << " of the recording's 3 zooms";
    EXPECT_TRUE(r.state()->hasEdits());
    ASSERT_TRUE(waitUntil([&] { return !r.state()->pendingUndoSnapshot().has_value(); }, 5s));
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(kLength));
    ASSERT_TRUE(waitUntil([&] {
        return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video) && loggedZooms() == 3;
    }, 120s)) << "the second apply wrote " << loggedZooms() << " zooms";
}
