// Writes PNGs of the recording overlays as they look on the screen, grabbed from outside the
// program (ffmpeg x11grab): the outline around a display and around a partly covered window, and
// the drawing overlay with strokes, its hint and the drawing cursor, the countdown light and dark. Run by
// scripts/screenshots.sh overlays.

#include "core/SettingsManager.h"
#include "design/OrvelAppearance.h"
#include "overlays/CountdownOverlayWindow.h"
#include "overlays/DrawingHintPanel.h"
#include "overlays/DrawingModeManager.h"
#include "overlays/DrawingOverlayWindow.h"
#include "overlays/DrawingStrokeManager.h"
#include "overlays/RecordingBorderController.h"

#include "ScreenshotSupport.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace orvel;
using shots::settle;

namespace {

bool grabScreen(const QString& name)
{
    settle(400);
    const QString path = QDir(shots::folder).filePath(name + QStringLiteral(".png"));
    const int status = QProcess::execute(QStringLiteral("ffmpeg"),
                                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                          QStringLiteral("-f"), QStringLiteral("x11grab"), QStringLiteral("-video_size"),
                                          QStringLiteral("1920x1080"), QStringLiteral("-i"), qEnvironmentVariable("DISPLAY"),
                                          QStringLiteral("-frames:v"), QStringLiteral("1"), path});
    std::printf("%s %s\n", status == 0 ? "wrote" : "FAILED", qPrintable(path));
    return status == 0;
}

// A plain application window with a title and a coloured body, managed by the window manager.
QWidget* appWindow(const QString& title, const QColor& color, const QRect& geometry)
{
    auto* w = new QWidget;
    w->setWindowTitle(title);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, color);
    w->setPalette(pal);
    auto* label = new QLabel(title, w);
    label->setStyleSheet(QStringLiteral("color: white; font-size: 28px;"));
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(label, 0, Qt::AlignCenter);
    w->setGeometry(geometry);
    w->show();
    return w;
}

void drawStroke(std::initializer_list<QPointF> points, DrawingStrokeManager::Style style)
{
    auto& store = DrawingStrokeManager::shared();
    auto it = points.begin();
    store.beginStroke(*it, style);
    for (++it; it != points.end(); ++it)
        store.addPoint(*it);
    store.endStroke();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (!shots::takeFolder(argc, argv))
        return 2;
    bool ok = true;

    std::unique_ptr<QWidget> editor(appWindow(QStringLiteral("Editor"), QColor("#2d5a88"), QRect(160, 140, 900, 560)));
    std::unique_ptr<QWidget> notes(appWindow(QStringLiteral("Notes"), QColor("#7a3b5c"), QRect(820, 420, 700, 460)));
    settle(800);

    // The outline around a display: on top of every window.
    RecordingBorderController& border = RecordingBorderController::shared();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    border.setRecordingOutline(RecordingBorderController::Outline{QRectF(screen), false, {}});
    ok &= grabScreen(QStringLiteral("border-display"));

    // The outline around the editor while the notes window covers part of it: the notes window
    // covers the outline too.
    editor->raise();
    editor->activateWindow();
    settle(400);
    const QRect frame = editor->geometry();
    border.setRecordingOutline(
        RecordingBorderController::Outline{QRectF(frame), true, uint32_t(editor->winId())});
    settle(400);
    notes->raise();
    notes->activateWindow();
    ok &= grabScreen(QStringLiteral("border-window-covered"));
    border.setRecordingOutline(std::nullopt);

    // Drawing: strokes of each tool, the hint and the pencil cursor while drawing mode is on.
    DrawingStrokeManager::shared().setClockForTesting([] { return 1000.0; });
    DrawingOverlayWindow overlay(QGuiApplication::primaryScreen());
    overlay.show();
    settle(400);
    drawStroke({{300, 300}, {380, 280}, {470, 300}, {560, 340}, {650, 330}},
               {DrawingTool::pen, DrawingThickness::thick, DrawingColor::blue});
    drawStroke({{320, 420}, {700, 420}}, {DrawingTool::highlighter, DrawingThickness::medium, DrawingColor::yellow});
    drawStroke({{900, 600}, {960, 540}, {1040, 560}, {1060, 640}, {990, 690}, {920, 660}},
               {DrawingTool::pen, DrawingThickness::medium, DrawingColor::pink});
    drawStroke({{1100, 500}, {1300, 520}}, {DrawingTool::highlighter, DrawingThickness::thick, DrawingColor::green});
    overlay.refreshTick();
    DrawingModeManager::shared().setIsActive(true);
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("760"), QStringLiteral("380")});
    ok &= grabScreen(QStringLiteral("drawing-overlay"));

    // The hint alone, at twice the size, to look at its type, in each scheme.
    if (DrawingHintPanel* hint = overlay.hintPanel()) {
        for (const auto& [scheme, name] : {std::pair{OrvelScheme::light, "drawing-hint-2x"},
                                           std::pair{OrvelScheme::dark, "drawing-hint-2x-dark"}}) {
            OrvelAppearance::shared().setOverride(scheme);
            const QImage image = hint->render();
            ok &= shots::save(image.scaled(image.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation),
                              QString::fromLatin1(name));
        }
        OrvelAppearance::shared().setOverride(std::nullopt);
    }
    overlay.tearDown();

    // The countdown over the screen, in each scheme: ink and paper follow it.
    {
        CountdownOverlayWindow countdown;
        countdown.placeOnDisplay(0);
        countdown.show();
        CountdownState& state = countdown.countdownState();
        // The task is left to run: the state holds the countdown on its first number (no ticks).
        [[maybe_unused]] auto running = state.start(3, false, false);
        settle(600);
        for (const auto& [scheme, name] : {std::pair{OrvelScheme::light, "countdown"}, std::pair{OrvelScheme::dark, "countdown-dark"}}) {
            OrvelAppearance::shared().setOverride(scheme);
            ok &= grabScreen(QString::fromLatin1(name));
        }
        OrvelAppearance::shared().setOverride(std::nullopt);
        state.finish();
    }
    return ok ? 0 : 1;
}
