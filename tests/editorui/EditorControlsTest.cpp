// The editor window's controls doing what they say: a wheel turn over a closed choice, the
// connect prompt's error beside the bar's buttons, and Highlight clicks on a recording made
// without click highlights (the recorder's default).

#include "EditorWindowFixture.h"

#include "auth/TavimoAuthManager.h"
#include "edit/CursorEffects.h"
#include "editor/TavimoConnectNudge.h"
#include "editor/ZoomInspectorView.h"
#include "editor/ZoomTargetPickerView.h"
#include "export/RecordingExportService.h"

#include <QMenu>
#include <QScrollBar>
#include <QWindow>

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

// The bounding box of the picture's camera: the pixels of the solid red camera feed (the screen's
// numbered frames are grey).
QRect redBox(const QImage& picture)
{
    const QImage x = picture.convertToFormat(QImage::Format_RGB32);
    QRect box;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            if (qRed(p[col]) > 150 && qGreen(p[col]) < 90 && qBlue(p[col]) < 90)
                box |= QRect(col, row, 1, 1);
    }
    return box;
}

double aspectOf(const QRect& box)
{
    return box.height() > 0 ? double(box.width()) / box.height() : 0;
}

// A choice of the camera-shape menu, by pointer; waits until the menu shows it.
void chooseShape(RecordingEditorPanel* panel, const QString& shape)
{
    QComboBox* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = shownChoice(panel, QStringLiteral("Camera shape"))) != nullptr; }, 5s));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(menu));
    clickAt(globalCenter(menu));
    QMenu* list = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        list = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return list && list->windowHandle() && list->windowHandle()->isExposed();
    }, 5s)) << "the shape menu did not open";
    processEvents(200ms);
    QAction* item = nullptr;
    for (QAction* a : list->actions())
        if (a->text() == shape)
            item = a;
    ASSERT_NE(item, nullptr);
    clickAt(list->mapToGlobal(list->actionGeometry(item).center()));
    ASSERT_TRUE(waitUntil([&] {
        QComboBox* now = shownChoice(panel, QStringLiteral("Camera shape"));
        return now && now->currentText() == shape;
    }, 5s));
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

// A recording as the recorder writes it with the camera over the screen in a corner, unframed: the
// camera is its recorded 4:3 bubble and the menu names that shape; Square makes it square in the
// preview (drawn from the camera's feed), Rectangle gives the 4:3 bubble back.
TEST(EditorUiControls, TheCameraShapeMenuNamesTheShapeThePreviewShows)
{
    OpenedRecording r(6.0);
    withCamera(r);
    r.eventsJson = R"({"version":3,"output_resolution":{"w":640,"h":360},
        "camera_overlay_pip":{"scale":0.25,"offset_x":0.05,"offset_y":0.05},"camera_overlay_shadow_enabled":false,
        "layout_timings":[{"id":"a1b2c3d4","timing":0,"timing_type":"layout",
            "layout_type":"PICTURE_IN_PICTURE_BOTTOM_RIGHT",
            "slots":[{"source":"screen","scale":1,"offset":{"x":0,"y":0}},
                     {"source":"camera","scale":0.25,"offset":{"x":0.05,"y":0.05}}],
            "transition":null}]})";
    r.beforeOpen = [](const QString& stem) {
        ASSERT_TRUE(QFile::copy(stem + QStringLiteral(".mp4"), stem + QStringLiteral(".screen.mp4")));
        ASSERT_TRUE(makeMedia(stem + QStringLiteral(".camera.mp4"),
                              {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("color=c=red:size=320x240:rate=30:duration=6"), QStringLiteral("-c:v"),
                               QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("30"), QStringLiteral("-pix_fmt"),
                               QStringLiteral("yuv420p"), QStringLiteral("-movflags"),
                               QStringLiteral("frag_keyframe+empty_moov+default_base_moof")}));
    };
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    QComboBox* shape = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (shape = shownChoice(r.panel.get(), QStringLiteral("Camera shape"))) != nullptr; }, 10s));
    // Unedited, the preview plays the composite, whose bubble the recorder drew 4:3.
    EXPECT_EQ(shape->currentText(), QStringLiteral("Rectangle")) << "the menu names a shape the preview does not show";

    ASSERT_NO_FATAL_FAILURE(chooseShape(r.panel.get(), QStringLiteral("Square")));
    QRect square;
    EXPECT_TRUE(waitUntil([&] {
        square = redBox(windowPreviewAt(r, 1.0));
        return square.height() > 20 && std::abs(aspectOf(square) - 1.0) < 0.08;
    }, 60s)) << "Square shows a " << square.width() << "x" << square.height() << " camera";

    ASSERT_NO_FATAL_FAILURE(chooseShape(r.panel.get(), QStringLiteral("Rectangle")));
    QRect back;
    EXPECT_TRUE(waitUntil([&] {
        back = redBox(windowPreviewAt(r, 1.0));
        return back.height() > 20 && std::abs(aspectOf(back) - 4.0 / 3.0) < 0.08;
    }, 60s)) << "Rectangle shows a " << back.width() << "x" << back.height() << " camera";
}

// "Reset to center" under the zoom's target picker: its title is drawn, in the add pills' label
// colour, and a click puts a focus point dragged off the centre back in the middle.
TEST(EditorUiControls, ResetToCenterShowsItsTitleAndPutsTheFocusPointBack)
{
    OpenedRecording r(6.0);
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    QAbstractButton* add = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (add = addZoomButton(r)) != nullptr; }, 10s));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(add));
    clickAt(globalCenter(add));
    ASSERT_TRUE(waitUntil([&] { return state->keyframes().size() == 1; }, 5s));
    const std::string id = state->keyframes().front().id;
    ZoomInspectorView* inspector = r.lanes()->inspector();
    ASSERT_TRUE(waitUntil([&] { return inspector->isVisible(); }, 10s)) << "the added zoom opened no inspector";
    OrvelButton* reset = nullptr;
    for (OrvelButton* b : inspector->findChildren<OrvelButton*>())
        if (b->isVisible() && b->text() == QStringLiteral("Reset to center"))
            reset = b;
    ASSERT_NE(reset, nullptr);
    ASSERT_TRUE(waitUntil([&] { return reset->isEnabled(); }, 5s));
    processEvents(300ms);

    // The title on the screen: pixels of its colour where the button is.
    const QRect at(reset->mapToGlobal(QPoint(0, 0)), reset->size());
    const QImage shown = screenPixels().copy(at).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shown.isNull());
    const QColor ink = PillColors::addPillLabel();
    int inked = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            if (std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 90)
                ++inked;
        }
    EXPECT_GT(inked, 25) << "Reset to center is drawn blank (" << inked << " pixels of its title, "
                         << at.width() << "x" << at.height() << ")";
    EXPECT_GT(at.width(), at.height() * 3) << "the button is not as wide as its title";

    // The focus point dragged off the centre in the picker, then Reset clicked.
    ZoomTargetPickerView* picker = inspector->picker();
    ASSERT_TRUE(waitUntil([&] { return picker->isVisible() && picker->frameRect().width > 100; }, 5s));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(picker));
    const RectD frame = picker->frameRect();
    const QPoint handle = picker->mapToGlobal(QPoint(int(frame.x + frame.width / 2), int(frame.y + frame.height / 2)));
    const int away = int(frame.width * 0.1);
    moveTo(handle);
    button(true);
    for (int step = 1; step <= 4; ++step)
        moveTo(handle + QPoint(away * step / 4, away * step / 8));
    button(false);
    auto target = [&] {
        for (const ZoomKeyframe& k : state->keyframes())
            if (k.id == id)
                return k.target;
        return NormalizedPoint{-1, -1};
    };
    ASSERT_TRUE(waitUntil([&] { return target().x > 0.55; }, 5s)) << "the drag did not move the focus point";
    ASSERT_NO_FATAL_FAILURE(bringIntoView(reset));
    clickAt(globalCenter(reset));
    EXPECT_TRUE(waitUntil([&] { return target().x == 0.5 && target().y == 0.5; }, 5s))
        << "Reset left the focus point at " << target().x << ", " << target().y;
}

// Connect pressed while the browser can't be opened: the error shows whole under the prompt, the
// bar growing into the timeline's room while the window keeps its size, and it stays while the
// user goes on (here Reset): only the next sign-in clears it.
TEST(EditorUiControls, AConnectErrorShowsWholeInTheBarAndStaysUntilTheNextSignIn)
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
    const QRect barBefore(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    const QSize windowBefore = r.panel->size();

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
    EXPECT_EQ(r.panel->size(), windowBefore) << "the error resized the window";
    // The bar grows upwards into the timeline's room to hold the whole error; its bottom stays.
    EXPECT_EQ(barAfter.bottom(), barBefore.bottom()) << "the error moved the bar's bottom";
    EXPECT_EQ(barAfter.width(), barBefore.width());
    // The line fits the bar: it is drawn whole inside it.
    const QRect lineOnScreen(line->mapToGlobal(QPoint(0, 0)), line->size());
    EXPECT_TRUE(barAfter.contains(lineOnScreen)) << "the error line is cut by the bar's edge";

    // Reset where it is now: the edit goes, the error stays.
    clickAt(resetAfter.center());
    ASSERT_TRUE(waitUntil([&] { return !r.state()->hasEdits(); }, 5s)) << "the click meant for Reset missed it";
    processEvents(300ms);
    EXPECT_TRUE(nudge->showsError()) << "the error went with Reset";
    qputenv("PATH", path);
    TavimoAuthManager::shared().setAuthError(std::nullopt);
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
