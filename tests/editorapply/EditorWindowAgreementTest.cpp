// What the editor window says against what it shows and writes, read from the window itself: the
// layout the sidebar and the lane name for an untouched recording is the picture the preview shows
// before and after a split, and the picture Apply writes; the recording's length is the file's
// however the editor was opened; the background swatch shows the background the preview draws, at
// once and after a reopening; a value of the edit with no handling of its own travels with the
// edit through undo, reset, the preview and Apply.

#include "EditorWindowFixture.h"

#include "edit/LayoutPanelView.h"
#include "edit/LayoutSegmentOperations.h"
#include "export/RecordingExportService.h"
#include "editor/EditorTransportBar.h"
#include "editor/RecordingEditorView.h"
#include "stage/StageBackgroundPanel.h"
#include "stage/StageBackgroundSwatchFill.h"

#include <QLabel>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

constexpr double kLength = 8.0;
const QString kPip = QStringLiteral("Picture in picture (bottom right)");

// The playhead put at a recording time with a click on the clip lane, then Split.
void splitAt(OpenedRecording& r, double seconds)
{
    const TimelineGeometry g = r.timeline()->geometry();
    clickAt(r.onLane(g.timeX(seconds)));
    ASSERT_TRUE(waitUntil([&] {
        return std::abs(r.state()->playbackPosition() - seconds) < 0.2 && !r.timeline()->isScrubbing();
    }, 10s)) << r.state()->playbackPosition();
    EditorTransportBar* transport = r.panel->view()->transportBar();
    ASSERT_TRUE(waitUntil([&] { return transport->splitButton()->isEnabled(); }, 5s));
    const size_t before = r.state()->clips().size();
    clickAt(globalCenter(transport->splitButton()));
    ASSERT_TRUE(waitUntil([&] { return r.state()->clips().size() == before + 1; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return !r.state()->pendingUndoSnapshot().has_value(); }, 5s));
}

QString transportTotal(RecordingEditorPanel* panel)
{
    auto* label = panel->view()->transportBar()->findChild<QLabel*>(QStringLiteral("totalTime"));
    return label ? label->text() : QString();
}

// The layout section's background swatch as drawn.
QImage swatchLook(RecordingEditorPanel* panel)
{
    QWidget* row = panel->view()->sidebar()->layoutPanel()->backgroundRow();
    auto* swatch = row ? row->findChild<StageBackgroundCircleSwatch*>() : nullptr;
    return swatch && swatch->isVisible() ? swatch->grab().toImage() : QImage();
}

// The cursor effects the preview's composition draws; none while it shows no multi-track
// composition (the recording's own picture).
std::optional<CursorEffects> previewedCursor(OpenedRecording& r)
{
    const auto registrar = r.preview()->previewRegistrar();
    const auto config = registrar ? registrar->snapshot() : std::nullopt;
    return config && config->multiTrack ? config->multiTrack->cursorEffects : std::nullopt;
}

} // namespace

// A recording with its camera bubble as the recorder leaves a display recorded whole: the sidebar
// and the lane name the picture in picture its composite shows (no frame), a split keeps that
// picture in the preview (the screen where it was, not inset on a background), and Apply writes
// what the preview showed.
TEST(EditorWindowAgreement, UntouchedRecordingsLayoutIsWhatThePreviewShowsBeforeAndAfterASplit)
{
    OpenedRecording r(kLength);
    withCamera(r);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorPanel* panel = r.panel.get();
    ASSERT_TRUE(waitUntil([&] { return miniature(panel, QStringLiteral("Camera spotlight")) != nullptr; }, 30s))
        << "no camera layouts offered";
    EXPECT_EQ(highlighted(panel), QStringList{kPip});
    EXPECT_EQ(laneSays(r, 0.5).toStdString(), (kPip + QStringLiteral(" layout")).toStdString());

    const double t = 2.0 + 0.5 / 30;
    const QImage untouched = windowPreviewAt(r, t);
    ASSERT_FALSE(untouched.isNull());
    ASSERT_NO_FATAL_FAILURE(splitAt(r, 5.0));
    const QImage split = windowPreviewAt(r, t);
    ASSERT_EQ(split.size(), untouched.size());
    // The screen's picture above the camera's corner: the same before and after the split.
    const QRect above(0, 0, untouched.width(), untouched.height() * 45 / 100);
    const double kept = psnrOf(untouched.copy(above), split.copy(above));
    std::printf("[ figures ] untouched vs split preview above the camera: %.1f dB\n", kept);
    EXPECT_GE(kept, 35.0) << "the split changed the look of the recording";
    EXPECT_EQ(highlighted(panel), QStringList{kPip});
    EXPECT_EQ(laneSays(r, 0.5).toStdString(), (kPip + QStringLiteral(" layout")).toStdString());

    // Apply writes the picture the preview showed.
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(kLength));
    const double db = windowPsnr(split, exportedAsShown(r.video, t, split.size()));
    std::printf("[ figures ] split preview vs export at %.3f s: %.1f dB\n", t, db);
    EXPECT_GE(db, 35.0);
}

// Opened as the session opens it after recording (with the recorder's own figure, a part of a
// frame short of the file's) and as the library opens it later: the same total, the same last
// clip, and the applied event log ends the last clip at the file's length.
TEST(EditorWindowAgreement, RecordingsLengthIsTheFilesHoweverTheEditorOpens)
{
    OpenedRecording r(6.0);
    r.openedLength = 5.992;  // reads 0:05.9
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    std::unique_ptr<RecordingEditorPanel> later = openedAfresh(r);
    ASSERT_NE(later, nullptr);
    const double fileLength = later->state()->duration();
    ASSERT_GT(fileLength, 5.99);
    EXPECT_EQ(r.state()->duration(), fileLength);
    ASSERT_EQ(r.state()->clips().size(), 1u);
    EXPECT_EQ(r.state()->clips().back().sourceEnd, later->state()->clips().back().sourceEnd);
    EXPECT_TRUE(waitUntil([&] { return transportTotal(r.panel.get()) == transportTotal(later.get()); }, 5s))
        << "after recording " << transportTotal(r.panel.get()).toStdString() << ", later "
        << transportTotal(later.get()).toStdString();
    later.reset();

    ASSERT_NO_FATAL_FAILURE(splitAt(r, 3.0));
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(fileLength));
    const auto log = nlohmann::json::parse(readFile(r.events).toStdString(), nullptr, false);
    ASSERT_TRUE(log.is_object() && log.contains("edit_intent")) << "no edit written";
    const auto& clips = log["edit_intent"]["clips"];
    ASSERT_TRUE(clips.is_array() && clips.size() == 2) << log["edit_intent"].dump();
    ASSERT_TRUE(clips.back().contains("source_end") && clips.back()["source_end"].is_number()) << clips.back().dump();
    EXPECT_NEAR(clips.back()["source_end"].get<double>(), fileLength, 1e-6) << clips.back().dump();
}

// A background preset chosen, then Back: the layout section's swatch shows it at once, as a later
// rebuild of the section draws it; applied and reopened, the swatch shows it too.
TEST(EditorWindowAgreement, ChosenBackgroundShowsInTheSwatchAtOnceAndAfterReopening)
{
    OpenedRecording r(kLength);
    withCamera(r);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorPanel* panel = r.panel.get();
    RecordingEditorState* state = r.state();
    EditorSidebar* sidebar = panel->view()->sidebar();
    LayoutPanelView* layouts = sidebar->layoutPanel();
    QWidget* row = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (row = layouts->backgroundRow()) && row->isVisible(); }, 30s));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(row));
    const QImage before = swatchLook(panel);
    ASSERT_FALSE(before.isNull());

    clickAt(globalCenter(row));
    StageBackgroundPanel* background = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (StageBackgroundPanel* p : sidebar->findChildren<StageBackgroundPanel*>())
            if (p->isVisible())
                background = p;
        return background != nullptr;
    }, 5s));
    // A preset other than the background of now, clicked where it shows.
    QStringList presets;
    for (const auto& p : StageBackgroundPanel::linearPresets())
        presets << StageBackgroundPanel::presetName(p.id);
    for (const auto& [id, bg] : StageBackgroundPanel::meshPresets())
        presets << StageBackgroundPanel::presetName(id);
    const StageBackground original = state->stageBackground();
    for (QAbstractButton* b : background->findChildren<QAbstractButton*>()) {
        if (!b->isVisible() || b->visibleRegion().isEmpty() || !presets.contains(b->accessibleName()))
            continue;
        clickAt(globalCenter(b));
        if (waitUntil([&] { return !(state->stageBackground() == original); }, 2s))
            break;
    }
    ASSERT_FALSE(state->stageBackground() == original) << "no preset changed the background";
    const StageBackground chosen = state->stageBackground();
    QAbstractButton* back = nullptr;
    for (QAbstractButton* b : background->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->accessibleName() == QStringLiteral("Back"))
            back = b;
    ASSERT_NE(back, nullptr);
    clickAt(globalCenter(back));
    ASSERT_TRUE(waitUntil([&] { return (row = layouts->backgroundRow()) && row->isVisible(); }, 5s));
    processEvents(300ms);
    const QImage shown = swatchLook(panel);
    EXPECT_LT(psnrOf(before, shown), 30.0) << "the swatch still shows the background before the choice";

    // A layout's choice rebuilds the section: the swatch it draws then is the one shown before.
    LayoutOptionButton* spotlight = miniature(panel, QStringLiteral("Camera spotlight"));
    ASSERT_NE(spotlight, nullptr);
    ASSERT_NO_FATAL_FAILURE(bringIntoView(spotlight));
    clickAt(globalCenter(spotlight));
    ASSERT_TRUE(waitUntil([&] { return highlighted(panel) == QStringList{QStringLiteral("Camera spotlight")}; }, 5s));
    processEvents(300ms);
    const QImage rebuilt = swatchLook(panel);
    EXPECT_GE(psnrOf(shown, rebuilt), 40.0) << "the swatch after Back was not the chosen background";
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));

    // Applied and reopened: the swatch shows the applied background.
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(kLength));
    ASSERT_TRUE(waitUntil([&] { return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video); }, 60s));
    ASSERT_TRUE(r.reopen());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    ASSERT_TRUE(waitUntil([&] { return r.state()->stageBackground() == chosen; }, 10s)) << "the background was not applied";
    ASSERT_TRUE(waitUntil([&] {
        QWidget* again = r.panel->view()->sidebar()->layoutPanel()->backgroundRow();
        return again && again->isVisible();
    }, 30s));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(r.panel->view()->sidebar()->layoutPanel()->backgroundRow()));
    EXPECT_TRUE(waitUntil([&] { return psnrOf(swatchLook(r.panel.get()), rebuilt) >= 40.0; }, 5s))
        << "the reopened swatch shows another background: " << psnrOf(swatchLook(r.panel.get()), rebuilt) << " dB";
}

// "Add layout" double-clicked at the playhead (one section, the playhead left where it was), then a
// layout chosen in the sidebar, at two boundaries: the section
// the choice changes is the new one the lane selected, the highlighted miniature is the choice, and the preview at the playhead shows it (the
// camera alone, then the screen again, read from the window's pixels).
TEST(EditorWindowAgreement, LayoutChosenRightAfterAddLayoutIsTheNewSectionsInTheSidebarAndThePreview)
{
    OpenedRecording r(kLength);
    withCamera(r);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorPanel* panel = r.panel.get();
    RecordingEditorState* state = r.state();
    ASSERT_TRUE(waitUntil([&] { return miniature(panel, QStringLiteral("Camera spotlight")) != nullptr; }, 30s))
        << "no camera layouts offered";
    EditorTransportBar* transport = panel->view()->transportBar();

    // Whether the window's preview shows the recording's screen at the playhead: the number of the
    // frame there, read off the pixels.
    auto showsScreen = [&] {
        const int expected = frameIndexAt(r.original, state->playbackPosition()) % 256;
        const int shown = shownFrameNumber(r);
        return std::abs(shown - expected) <= 1;
    };
    struct Step {
        double at;
        QString choice;
        bool screen;
    };
    for (const Step& step : {Step{4.0, QStringLiteral("Camera spotlight"), false}, Step{6.02, kPip, true}}) {
        SCOPED_TRACE(step.choice.toStdString());
        // The playhead put there, the section under it selected on the layout lane, Add layout.
        const TimelineGeometry g = r.timeline()->geometry();
        clickAt(r.onLane(g.timeX(step.at)));
        ASSERT_TRUE(waitUntil([&] { return std::abs(state->playbackPosition() - step.at) < 0.05 && !r.timeline()->isScrubbing(); }, 10s))
            << state->playbackPosition();
        auto* lane = panel->findChild<LayoutTrackView*>();
        ASSERT_TRUE(lane && lane->isVisible());
        if (!state->selectedLayoutSegmentID())  // a tap on the selected section deselects it
            clickAt(lane->mapToGlobal(QPoint(int(std::lround(g.timeX(step.at))), lane->height() / 2)));
        ASSERT_TRUE(waitUntil([&] { return state->selectedLayoutSegmentID().has_value(); }, 5s)) << "no section selected";
        QAbstractButton* add = transport->addLayoutButton();
        ASSERT_TRUE(waitUntil([&] { return add->isVisible() && add->isEnabled(); }, 5s)) << "Add layout not offered";
        const std::vector<EditorLayoutSegment> before = state->layoutSegments();
        const double playhead = state->playbackPosition();
        const QString reads = transport->currentTimeText();
        // A double click: one section, at the playhead, which stays where it was; Add layout is
        // disabled until the playhead moves off the new section's start.
        moveTo(globalCenter(add));
        xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                 QStringLiteral("120"), QStringLiteral("1")});
        ASSERT_TRUE(waitUntil([&] { return state->layoutSegments().size() >= before.size() + 1; }, 5s));
        processEvents(500ms);
        ASSERT_EQ(state->layoutSegments().size(), before.size() + 1) << "a double click added two sections";
        std::string added;
        for (const EditorLayoutSegment& s : state->layoutSegments())
            if (std::none_of(before.begin(), before.end(), [&](const EditorLayoutSegment& b) { return b.id == s.id; }))
                added = s.id;
        ASSERT_EQ(state->selectedLayoutSegmentID(), std::optional<std::string>(added));
        EXPECT_NEAR(state->playbackPosition(), playhead, 0.01) << "Add layout moved the playhead";
        EXPECT_EQ(transport->currentTimeText().toStdString(), reads.toStdString());
        EXPECT_TRUE(add->isVisible() && !add->isEnabled()) << "Add layout offered again on the new section's start";
        ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));

        // The layout chosen from its miniature.
        LayoutOptionButton* choice = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (choice = miniature(panel, step.choice)) != nullptr; }, 5s));
        ASSERT_NO_FATAL_FAILURE(bringIntoView(choice));
        const std::vector<EditorLayoutSegment> unchosen = state->layoutSegments();
        clickAt(globalCenter(choice));
        ASSERT_TRUE(waitUntil([&] { return state->layoutSegments() != unchosen; }, 5s)) << "the choice changed nothing";
        QStringList changed;
        for (size_t i = 0; i < unchosen.size(); ++i)
            if (!(state->layoutSegments()[i] == unchosen[i]))
                changed << QString::fromStdString(state->layoutSegments()[i].id);
        EXPECT_EQ(changed, QStringList{QString::fromStdString(added)}) << "the choice changed another section";
        EXPECT_TRUE(waitUntil([&] { return highlighted(panel) == QStringList{step.choice}; }, 5s))
            << highlighted(panel).join(", ").toStdString() << "; selected " << state->selectedLayoutSegmentID().value_or("none")
            << ", added " << added << ", playhead " << state->playbackPosition() << ", starts "
            << [&] { std::string out; for (const auto& s : state->layoutSegments()) out += s.id + "@" + std::to_string(s.startTime) + " "; return out; }();
        // The playhead is in the section the choice changed, and the preview shows that layout there.
        const auto& segments = state->layoutSegments();
        const auto at = std::find_if(segments.begin(), segments.end(), [&](const EditorLayoutSegment& s) { return s.id == added; });
        ASSERT_NE(at, segments.end());
        EXPECT_TRUE(waitUntil([&] {
            return activeLayoutSegmentIndex(state->playbackPosition(), segments) == size_t(at - segments.begin());
        }, 5s)) << "the playhead at " << state->playbackPosition() << " is not in the changed section";
        EXPECT_TRUE(waitUntil([&] { return showsScreen() == step.screen; }, 20s))
            << "the preview at " << state->playbackPosition() << " shows " << (step.screen ? "no screen" : "the screen")
            << " (frame " << shownFrameNumber(r) << ")";
        // The choice took the playhead off the section's start: Add layout is offered again.
        EXPECT_TRUE(waitUntil([&] { return add->isEnabled(); }, 5s)) << "the playhead at " << state->playbackPosition();
        ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
    }
}

// A value of the edit that nothing handles on its own (the cursor's smooth movement), changed by
// writing the edit whole, as any new part of the edit would be: the unsaved-changes mark, undo,
// redo and reset carry it, the preview's composition draws it each time, Apply writes it into the
// event log and the reopened editor counts it as the recording's own.
TEST(EditorWindowAgreement, AValueOfTheEditTravelsThroughUndoResetThePreviewAndApply)
{
    OpenedRecording r(kLength);
    withCamera(r);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    ASSERT_FALSE(state->hasEdits());
    const Edit opened = state->edit();
    Edit edited = opened;
    edited.cursorEffects.smoothMovement = !opened.cursorEffects.smoothMovement;
    const auto previewsEdited = [&] { return previewedCursor(r) == edited.cursorEffects; };

    state->setEdit(edited);
    EXPECT_TRUE(state->hasEdits());
    EXPECT_TRUE(state->chipHasEdits());
    ASSERT_TRUE(waitUntil(previewsEdited, 30s)) << "the preview does not draw the edited cursor";
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));

    state->undo();
    EXPECT_EQ(state->edit(), opened);
    EXPECT_FALSE(state->hasEdits());
    EXPECT_TRUE(waitUntil([&] { return !previewsEdited(); }, 30s)) << "undone, the preview still draws the edit";
    state->redo();
    EXPECT_EQ(state->edit(), edited);
    EXPECT_TRUE(state->hasEdits());
    EXPECT_TRUE(waitUntil(previewsEdited, 30s)) << "redone, the preview does not draw the edit";
    state->resetEdits();
    EXPECT_EQ(state->edit(), opened);
    EXPECT_FALSE(state->hasEdits());
    EXPECT_TRUE(waitUntil([&] { return !previewsEdited(); }, 30s)) << "reset, the preview still draws the edit";
    state->undo();  // a reset leaves nothing to undo
    EXPECT_EQ(state->edit(), opened);
    state->setEdit(edited);
    EXPECT_EQ(state->edit(), edited);
    ASSERT_TRUE(waitUntil(previewsEdited, 30s));
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
    EXPECT_EQ(state->appliedEdit().cursorOverride(), std::optional<CursorEffects>(edited.cursorEffects));

    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(kLength));
    ASSERT_TRUE(waitUntil([&] { return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video); }, 60s));
    const auto log = nlohmann::json::parse(readFile(r.events).toStdString(), nullptr, false);
    ASSERT_TRUE(log.is_object());
    EXPECT_EQ(RecordingExportService::readCursorEffects(log), std::optional<CursorEffects>(edited.cursorEffects));
    ASSERT_TRUE(r.reopen());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    EXPECT_EQ(r.state()->edit().cursorEffects, edited.cursorEffects);
    EXPECT_EQ(r.state()->baseline().cursorEffects, edited.cursorEffects);
    EXPECT_FALSE(r.state()->hasEdits());
}
