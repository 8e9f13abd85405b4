// The editor window's controls doing what they say: a wheel turn over a closed choice, the
// connect prompt's error beside the bar's buttons, and Highlight clicks on a recording made
// without click highlights (the recorder's default).

#include "EditorWindowFixture.h"

#include "edit/CursorEffects.h"
#include "editor/TavimoConnectNudge.h"
#include "export/RecordingExportService.h"

#include <QScrollBar>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

QComboBox* shownChoice(RecordingEditorPanel* panel, const QString& name)
{
    for (QComboBox* c : panel->view()->sidebar()->findChildren<QComboBox*>())
        if (c->isVisible() && c->accessibleName() == name)
            return c;
    return nullptr;
}

QScrollArea* scrollAreaOf(QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p))
            return area;
    return nullptr;
}

// Pixels whose luma differs by more than 40 levels between two pictures of one size.
int changedPixels(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int changed = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            if (std::abs(qGray(p[col]) - qGray(q[col])) > 40)
                ++changed;
    }
    return changed;
}

} // namespace

// The camera shape's closed choice under the pointer while the wheel turns: the shape stays, no
// edit is made, and the sidebar scrolls as it does anywhere else.
TEST(EditorUiControls, AWheelOverTheCameraShapeScrollsTheSidebarAndChangesNothing)
{
    OpenedRecording r(6.0);
    withCamera(r);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    QComboBox* shape = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (shape = shownChoice(r.panel.get(), QStringLiteral("Camera shape"))) != nullptr; }, 10s));
    QScrollArea* sidebar = scrollAreaOf(shape);
    ASSERT_NE(sidebar, nullptr);
    // A window short enough for the sidebar to scroll, the choice in view a little below its top.
    r.panel->resize(r.panel->width(), 560);
    ASSERT_TRUE(waitUntil([&] { return sidebar->verticalScrollBar()->maximum() > 40; }, 5s))
        << "the sidebar does not scroll (" << sidebar->verticalScrollBar()->maximum() << ")";
    ASSERT_NO_FATAL_FAILURE(bringIntoView(shape));
    const QString before = shape->currentText();
    const auto segments = state->layoutSegments();
    const int scrolled = sidebar->verticalScrollBar()->value();
    const bool down = scrolled < sidebar->verticalScrollBar()->maximum();

    moveTo(globalCenter(shape));
    for (int turn = 0; turn < 3; ++turn) {
        xdotool({QStringLiteral("click"), down ? QStringLiteral("5") : QStringLiteral("4")});
        processEvents(150ms);
    }
    processEvents(300ms);
    // A changed shape rebuilds the row: the choice shown now is read afresh.
    QComboBox* now = shownChoice(r.panel.get(), QStringLiteral("Camera shape"));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->currentText(), before) << "the wheel changed the shape";
    EXPECT_EQ(state->layoutSegments(), segments);
    EXPECT_FALSE(state->hasEdits()) << "the wheel made an edit";
    EXPECT_NE(sidebar->verticalScrollBar()->value(), scrolled) << "the sidebar did not scroll";
    EXPECT_FALSE(now->hasFocus()) << "the wheel took the focus";
}

// Connect pressed while the browser can't be opened: the error shows under the prompt without
// moving Reset, and goes once the user goes on (here Reset).
TEST(EditorUiControls, AConnectErrorMovesNoButtonAndGoesWithTheNextEdit)
{
    // A desktop whose browser can't be opened: the sign-in fails at once with its error.
    QTemporaryDir bin;
    const QString opener = bin.filePath(QStringLiteral("xdg-open"));
    ASSERT_TRUE(writeFile(opener, "#!/bin/sh\nexit 3\n"));
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);

    OpenedRecording r(6.0);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorBottomBar* bar = r.bottomBar();
    auto* nudge = bar->findChild<TavimoConnectNudge*>();
    ASSERT_NE(nudge, nullptr);
    ASSERT_TRUE(waitUntil([&] { return nudge->isVisible(); }, 5s));

    // An edit, so that Reset is offered.
    EditorSwitch* mute = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (mute = shownSwitch(r.panel.get(), QStringLiteral("Mute"))) != nullptr; }, 10s));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(mute));
    clickAt(globalCenter(mute));
    ASSERT_TRUE(waitUntil([&] { return r.state()->hasEdits() && bar->resetButton()->isVisible(); }, 5s));
    processEvents(300ms);
    const QRect resetBefore(bar->resetButton()->mapToGlobal(QPoint(0, 0)), bar->resetButton()->size());
    const QRect barBefore(bar->mapToGlobal(QPoint(0, 0)), bar->size());

    QAbstractButton* connectButton = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        connectButton = nudge->findChild<QAbstractButton*>(QStringLiteral("connectButton"));
        return connectButton && connectButton->isVisible();
    }, 5s));
    clickAt(globalCenter(connectButton));
    ASSERT_TRUE(waitUntil([&] { return nudge->showsError(); }, 30s)) << "the failed sign-in said nothing";
    auto* line = nudge->findChild<QLabel*>(QStringLiteral("connectError"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(waitUntil([&] { return line->isVisible(); }, 5s));
    EXPECT_FALSE(line->text().isEmpty());
    processEvents(500ms);
    const QRect resetAfter(bar->resetButton()->mapToGlobal(QPoint(0, 0)), bar->resetButton()->size());
    const QRect barAfter(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    EXPECT_EQ(resetAfter, resetBefore) << "the error moved Reset";
    // The bar may grow downwards to hold the whole error; its top stays.
    EXPECT_EQ(barAfter.topLeft(), barBefore.topLeft()) << "the error moved the bar";
    EXPECT_EQ(barAfter.width(), barBefore.width());
    // The line fits the bar: it is drawn whole inside it.
    const QRect lineOnScreen(line->mapToGlobal(QPoint(0, 0)), line->size());
    EXPECT_TRUE(barAfter.contains(lineOnScreen)) << "the error line is cut by the bar's edge";

    // Reset where it was seen: the edit and the error go.
    clickAt(resetBefore.center());
    ASSERT_TRUE(waitUntil([&] { return !r.state()->hasEdits(); }, 5s)) << "the click meant for Reset missed it";
    EXPECT_TRUE(waitUntil([&] { return !nudge->showsError() && !nudge->findChild<QLabel*>(QStringLiteral("connectError")); }, 5s))
        << "the error stayed after Reset";
    qputenv("PATH", path);
}

// A recording made with the recorder's defaults (no click highlights) and a click at 2 s: Highlight
// clicks shows off; turned on, the preview draws the click, Apply writes it into the file and the
// event log, and the reopened window shows it on.
TEST(EditorUiControls, HighlightClicksOnARecordingMadeWithoutThemIsDrawnAppliedAndKept)
{
    constexpr double length = 6.0;
    OpenedRecording r(length);
    QFile fixture(sourceDir() + QStringLiteral("/tests/cursor/fixtures/fresh-recording.events.json"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const nlohmann::json recorded = nlohmann::json::parse(fixture.readAll().toStdString());
    const nlohmann::json& track = recorded.at("cursor_track");
    ASSERT_FALSE(track.at("ripple").at("enabled").get<bool>()) << "the fixture is no recording made without highlights";
    nlohmann::json log{{"version", 3},
                       {"output_resolution", {{"w", 640}, {"h", 360}}},
                       {"layout_timings", nlohmann::json::array({{{"id", "a1b2c3d4"}, {"timing", 0.0}, {"layout_type", "PRIMARY"}}})},
                       {"cursor_polish", {{"applied", true}, {"size", 1.0}}},
                       {"cursor_free_segments", nlohmann::json::array({{{"start", 0.0}, {"end", length}}})},
                       {"cursor_track", track}};
    r.eventsJson = QByteArray::fromStdString(log.dump());
    r.beforeOpen = [](const QString& stem) {
        QFile::copy(stem + QStringLiteral(".mp4"), stem + QStringLiteral(".screen-alpha.mov"));
        // A see-through pointer: what changes in the picture is the highlight alone.
        QImage glyph(48, 48, QImage::Format_ARGB32);
        glyph.fill(Qt::transparent);
        glyph.save(stem + QStringLiteral(".cursor-glyph.png"));
    };
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();

    EditorSwitch* highlight = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (highlight = shownSwitch(r.panel.get(), QStringLiteral("Highlight Clicks"))) != nullptr; }, 10s));
    EXPECT_FALSE(highlight->isChecked()) << "a recording without highlights shows them on";
    const double during = 2.1;  // the ripple of the click at 2 s
    const QImage plain = windowPreviewAt(r, during);
    ASSERT_FALSE(plain.isNull());

    ASSERT_NO_FATAL_FAILURE(bringIntoView(highlight));
    clickAt(globalCenter(highlight));
    ASSERT_TRUE(waitUntil([&] { return state->edit().cursorEffects.highlightClicks && highlight->isChecked(); }, 5s));
    EXPECT_TRUE(state->hasEdits());
    ASSERT_TRUE(waitUntil([&] { return !state->pendingUndoSnapshot().has_value(); }, 5s));
    int shown = 0;
    EXPECT_TRUE(waitUntil([&] { return (shown = changedPixels(plain, windowPreviewAt(r, during))) > 30; }, 60s))
        << "the preview changed " << shown << " pixels at the click";

    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(length));
    ASSERT_TRUE(waitUntil([&] {
        int status = -1;
        runProgram(QStringLiteral("cmp"), {r.video, r.original}, &status);
        return status == 1 && !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video);
    }, 180s)) << "Apply left the recording as it was";
    const auto written = nlohmann::json::parse(readFile(r.events).toStdString(), nullptr, false);
    ASSERT_TRUE(written.is_object());
    ASSERT_TRUE(written.contains("cursor_effects")) << "the highlights were not written";
    const auto effects = RecordingExportService::readCursorEffects(written);
    ASSERT_TRUE(effects.has_value());
    EXPECT_TRUE(effects->highlightClicks);
    const QImage applied = frameOf(r.video, frameIndexAt(r.video, during));
    const QImage original = frameOf(r.original, frameIndexAt(r.original, during));
    EXPECT_GT(changedPixels(original, applied), 30) << "the applied file shows no highlight at the click";
    const double later = 4.0;  // long after the ripple: the same picture
    EXPECT_LT(changedPixels(frameOf(r.original, frameIndexAt(r.original, later)), frameOf(r.video, frameIndexAt(r.video, later))), 30);

    ASSERT_TRUE(r.reopen());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    EditorSwitch* reopened = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (reopened = shownSwitch(r.panel.get(), QStringLiteral("Highlight Clicks"))) != nullptr; }, 10s));
    EXPECT_TRUE(reopened->isChecked()) << "the reopened window shows the highlights off";
    EXPECT_FALSE(r.state()->hasEdits());
}
