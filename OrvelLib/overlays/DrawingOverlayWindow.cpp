/*
 * Turns mouse drags into strokes in the stroke store and shows them on a screen-sized window cut
 * to the strokes' shape. The shared mode flag drives setDrawingActive, which switches
 * click-through, cursor, pointer grab, hint and pointer watch together. Mouse events write to the
 * store; updateShape then works out the visible region and paintEvent fills it. A timer repeats
 * this while strokes fade and stops once none is left. Without a compositing manager updateShape
 * also prepares an opaque picture, which paintEvent shows instead of painting the strokes itself.
 */
#include "overlays/DrawingOverlayWindow.h"

#include "core/AppMessages.h"
#include "core/SettingsManager.h"
#include "overlays/DrawingCursors.h"
#include "overlays/DrawingHintPanel.h"
#include "overlays/DrawingModeManager.h"
#include "overlays/DrawingStrokeManager.h"
#include "platform/screens/ScreenDisplayID.h"
#include "platform/x11/X11WindowStack.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QScreen>

namespace orvel {

namespace {

// A highlighter stroke in a given opaque colour, at the highlighter's own width.
void paintStrokePath(QPainter& p, const VisibleStroke& v, const std::function<QPointF(QPointF)>& map, const QColor& c)
{
    // The stroke must have at least one point, since the path starts at the first.
    const DrawingStroke& s = v.stroke;
    QPainterPath path(map(s.points.front()));
    for (size_t i = 1; i < s.points.size(); ++i)
        path.lineTo(map(s.points[i]));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The width is asked for the highlighter by name, because updateShape has relabelled its copy
    // of the stroke as a pen by now.
    p.setPen(QPen(c, lineWidth(DrawingTool::highlighter, s.thickness), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.restore();
}

} // namespace

DrawingOverlayWindow::DrawingOverlayWindow(QScreen* screen, DrawingStrokeManager* store)
    : QWidget(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                           | Qt::WindowDoesNotAcceptFocus | Qt::Tool)
    , m_store(store ? *store : DrawingStrokeManager::shared())
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowTitle(QStringLiteral("Drawing overlay"));
    if (screen)
        setGeometry(screen->geometry());

    // Whole-number division gives 33 ms, about 30 ticks a second.
    m_refreshTimer.setInterval(1000 / 30);
    connect(&m_refreshTimer, &QTimer::timeout, this, &DrawingOverlayWindow::refreshTick);
    // Also bounds how long the grab lags behind the pointer: about 50 ms after it enters or leaves
    // a control window.
    m_pointerWatch.setInterval(50);
    connect(&m_pointerWatch, &QTimer::timeout, this, &DrawingOverlayWindow::followPointerOverControls);

    DrawingModeManager& mode = DrawingModeManager::shared();
    m_modeConnection = connect(&mode, &DrawingModeManager::isActiveChanged, this,
                               [this] { setDrawingActive(DrawingModeManager::shared().isActive()); });
    m_toolConnection = connect(&SettingsManager::shared(), &SettingsManager::drawingToolChanged, this, [this] {
        if (m_hasCursor)
            applyCursorForTool();
    });
    // The callback holds a guarded pointer, which turns null when the window is destroyed.
    QPointer<DrawingOverlayWindow> self(this);
    m_clearToken = MessageCenter::defaultCenter().observe<DrawingStrokesDidClear>([self](const DrawingStrokesDidClear&) {
        if (!self)
            return;
        DrawingModeManager::shared().setHasStrokes(false);
        self->updateShape();
        self->update();
    });
    // The current mode at once, as every later change.
    setDrawingActive(mode.isActive());
}

DrawingOverlayWindow::~DrawingOverlayWindow()
{
    m_refreshTimer.stop();
    MessageCenter::defaultCenter().remove(m_clearToken);
    if (m_hasGrab)
        X11WindowStack::ungrabPointer();
}

void DrawingOverlayWindow::moveToDisplay(uint32_t displayID)
{
    QScreen* screen = screenForDisplayIDOrPrimary(displayID);
    if (!screen)
        return;
    // The screen is set before the hint is placed, as showHintPanel reads screen().
    setScreen(screen);
    setGeometry(screen->geometry());
    if (m_hintPanel && m_hintPanel->isVisible())
        showHintPanel();
}

void DrawingOverlayWindow::showEvent(QShowEvent*)
{
    // Pass-through and nothing visible until strokes come.
    m_appliedShape.reset();
    X11WindowStack::setInputPassThrough(winId(), !m_drawingActive);
    // With the remembered shape reset above, this sends the region even if it equals the last one,
    // and an empty region too, which hides the window until there are strokes.
    updateShape();
    // Turning the mode on while the window was hidden could not take the pointer, so it is asked
    // for here.
    grabIfDrawing();
}

// Applies one state of the mode in full and may be called again with the same state. After
// tearDown it can still switch off, but no longer on.
void DrawingOverlayWindow::setDrawingActive(bool active)
{
    if (m_tornDown && active)
        return;
    m_drawingActive = active;
    if (active) {
        // The window must accept input before the pointer is grabbed for it.
        X11WindowStack::setInputPassThrough(winId(), false);
        applyCursorForTool();
        grabIfDrawing();
        showHintPanel();
        keepControlWindowsAbove();
        m_pointerWatch.start();
        return;
    }
    m_pointerWatch.stop();
    if (m_hasGrab) {
        X11WindowStack::ungrabPointer();
        m_hasGrab = false;
    }
    // Without the check winId() would create a native window just to make it click-through.
    if (testAttribute(Qt::WA_WState_Created))
        X11WindowStack::setInputPassThrough(winId(), true);
    if (m_hasCursor) {
        m_hasCursor = false;
        unsetCursor();
    }
    // A drag may still be under way; with the mode off mouseReleaseEvent ignores the release that
    // would have ended it.
    m_store.endStroke();
    // Undoes the place below the control windows. The window lets clicks through by now, so those
    // controls stay usable. The refresh timer is left running for strokes that are still fading.
    if (isVisible())
        raise();
    if (m_hintPanel)
        m_hintPanel->hide();
    update();
}

void DrawingOverlayWindow::keepControlWindowsAbove()
{
    // Windows that control drawing (the panel with its drawing row) must stay reachable while the
    // overlay takes the pointer: the overlay goes just below them. The pointer grab reports our
    // own windows' events to them.
    if (!isVisible() || !testAttribute(Qt::WA_WState_Created))
        return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == this || !w->isVisible() || !w->property(aboveDrawingProperty).toBool()
            || !w->testAttribute(Qt::WA_WState_Created))
            continue;
        if (const auto frame = X11WindowStack::frameOf(w->winId()))
            X11WindowStack::stackBelow(winId(), *frame);
    }
}

// Compares the global pointer position with each window's frame, so a title bar counts as part of
// the control.
bool DrawingOverlayWindow::pointerOverControlWindow() const
{
    const QPoint at = QCursor::pos();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && w->property(aboveDrawingProperty).toBool() && w->frameGeometry().contains(at))
            return true;
    return false;
}

void DrawingOverlayWindow::followPointerOverControls()
{
    // The grab that turns drags into strokes would also keep the pointer from the drawing
    // controls: it is let go while the pointer is over them and taken again when it leaves.
    if (!m_drawingActive)
        return;
    if (pointerOverControlWindow()) {
        // A drag that crosses a control keeps the grab until the button is released, so the stroke
        // isn't cut off there.
        if (m_hasGrab && !m_store.isDrawing()) {
            X11WindowStack::ungrabPointer();
            m_hasGrab = false;
        }
    } else {
        grabIfDrawing();
    }
}

// Does nothing when the grab is not wanted or already held, so callers need not check first.
void DrawingOverlayWindow::grabIfDrawing()
{
    if (!m_drawingActive || m_hasGrab || !isVisible())
        return;
    if (pointerOverControlWindow())
        return;
    // A refused grab is asked again at the next pointer watch.
    m_hasGrab = X11WindowStack::grabPointer(winId()) == X11WindowStack::Result::done;
}

// m_hasCursor records that a drawing cursor is set: a tool change replaces the cursor only then,
// and switching the mode off removes it.
void DrawingOverlayWindow::applyCursorForTool()
{
    const bool highlighter = SettingsManager::shared().drawingTool() == DrawingTool::highlighter;
    setCursor(highlighter ? DrawingCursors::paintbrush() : DrawingCursors::pencil());
    m_hasCursor = true;
}

void DrawingOverlayWindow::showHintPanel()
{
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    // Made on first need and kept for later shows.
    if (!m_hintPanel)
        m_hintPanel = std::make_unique<DrawingHintPanel>();
    // Placed before it is shown, so it doesn't appear elsewhere first and jump.
    m_hintPanel->placeOn(s->availableGeometry());
    m_hintPanel->show();
    m_hintPanel->raise();
}

void DrawingOverlayWindow::startRefreshTimer()
{
    // Starting a running timer would begin its interval again, and quick presses could keep
    // putting off the tick.
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

// Fading changes strokes without any mouse event, so the shape and the picture are renewed on each
// tick. The tick that finds no strokes still updates both before stopping the timer, or the last
// stroke would stay on screen. The isDrawing check keeps the timer going for a press that shows
// nothing yet.
void DrawingOverlayWindow::refreshTick()
{
    const size_t count = m_store.visibleStrokes().size();
    updateShape();
    update();
    DrawingModeManager::shared().setHasStrokes(count > 0);
    if (count == 0 && !m_store.isDrawing())
        m_refreshTimer.stop();
}

void DrawingOverlayWindow::tearDown()
{
    // Set first, so a late mode change can't switch drawing on again.
    m_tornDown = true;
    m_refreshTimer.stop();
    MessageCenter::defaultCenter().remove(m_clearToken);
    m_clearToken = 0;
    DrawingModeManager::shared().setIsActive(false);
    // The line above reaches setDrawingActive through the signal only if the flag was on; this
    // call covers a mode that was already off.
    setDrawingActive(false);
    disconnect(m_modeConnection);
    disconnect(m_toolConnection);
    m_hintPanel.reset();
    m_store.clear();
    // The clear observer is gone by now, so the flag is reset directly.
    DrawingModeManager::shared().setHasStrokes(false);
    hide();
}

void DrawingOverlayWindow::mousePressEvent(QMouseEvent* e)
{
    if (!m_drawingActive || e->button() != Qt::LeftButton)
        return;
    // Strokes are stored in global coordinates; each use for this window subtracts the window's
    // origin.
    m_store.beginStroke(e->globalPosition());
    startRefreshTimer();
}

void DrawingOverlayWindow::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_drawingActive || !(e->buttons() & Qt::LeftButton))
        return;
    m_store.addPoint(e->globalPosition());
    // Done at once rather than at the next tick: new pixels outside the current shape would not
    // show.
    updateShape();
    update();
}

void DrawingOverlayWindow::mouseReleaseEvent(QMouseEvent* e)
{
    if (!m_drawingActive || e->button() != Qt::LeftButton)
        return;
    m_store.endStroke();
    updateShape();
    update();
    DrawingModeManager::shared().setHasStrokes(!m_store.visibleStrokes().empty());
    startRefreshTimer();
}

void DrawingOverlayWindow::updateShape()
{
    // The region the strokes cover, a little wider than their pens: nothing else of the window
    // is shown, so the screen around the strokes stays visible without a compositing manager.
    QRegion region;
    const QPointF origin = geometry().topLeft();
    for (const VisibleStroke& v : m_store.visibleStrokes()) {
        const DrawingStroke& s = v.stroke;
        // A single point has no line to outline.
        if (s.points.size() < 2)
            continue;
        QPainterPath path(s.points.front() - origin);
        for (size_t i = 1; i < s.points.size(); ++i)
            path.lineTo(s.points[i] - origin);
        QPainterPathStroker stroker;
        // Two more than the pen's width is one pixel on each side, enough for the antialiased
        // edge.
        stroker.setWidth(s.lineWidth() + 2);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        for (const QPolygonF& poly : stroker.createStroke(path).toFillPolygons())
            region += QRegion(poly.toPolygon(), Qt::WindingFill);
    }
    // Asked on every call, so the way of drawing follows a compositing manager that starts or
    // stops.
    m_opaqueStrokes = testAttribute(Qt::WA_WState_Created) && !X11WindowStack::hasCompositingManager();
    m_opaqueCanvas = QImage();
    if (m_opaqueStrokes && !region.isEmpty()) {
        // Translucent pixels would show darkened: every pixel at least half covered is shown at
        // full alpha in the stroke's own colour, and only those pixels are in the shape.
        const QRect box = region.boundingRect().intersected(rect());
        // The canvas covers just the strokes' bounding box within the window, not the whole
        // screen.
        QImage canvas(box.size(), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            // The painter ends with this block, before the pixels are read and rewritten below.
            QPainter p(&canvas);
            p.translate(-box.topLeft());
            const auto map = [origin](QPointF point) { return point - origin; };
            for (VisibleStroke v : m_store.visibleStrokes()) {
                // A fading stroke goes at mid-fade; a highlighter shows as its colour lightened
                // towards white, the look it has over a light page.
                if (v.opacity < 0.5)
                    continue;
                // The loop works on copies, so the store keeps its own opacity and tool. A stroke
                // shows in full for the first half of its fade and then disappears at once.
                v.opacity = 1;
                if (v.stroke.tool == DrawingTool::highlighter) {
                    v.stroke.tool = DrawingTool::pen;
                    QColor c = color(v.stroke.color);
                    const double a = strokeAlpha(DrawingTool::highlighter);
                    // Blends each channel over white: with an alpha of 0.4, a channel of 0 becomes
                    // 0.6 and a channel of 1 stays 1.
                    c.setRgbF(c.redF() * a + (1 - a), c.greenF() * a + (1 - a), c.blueF() * a + (1 - a));
                    paintStrokePath(p, v, map, c);
                    continue;
                }
                paintVisibleStroke(p, v, map, 1.0);
            }
        }
        std::vector<QRect> runs;
        for (int y = 0; y < canvas.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(canvas.scanLine(y));
            int runStart = -1;
            // Goes one step past the last pixel to close a run that touches the right edge; the
            // width test comes first, so that step reads no pixel. With alphas 0, 200, 255, 100
            // and box.x() = 10, a run opens at 1 and closes at 3, giving a rectangle at x = 11, 2
            // wide.
            for (int x = 0; x <= canvas.width(); ++x) {
                const bool in = x < canvas.width() && qAlpha(row[x]) >= 128;
                if (in) {
                    // The stored channels are scaled by alpha: pure red at alpha 128 is held as
                    // 128. Raising alpha alone would leave a dark edge, so the full colour is
                    // restored first.
                    const QRgb c = qUnpremultiply(row[x]);
                    row[x] = qRgba(qRed(c), qGreen(c), qBlue(c), 255);
                    if (runStart < 0)
                        runStart = x;
                } else if (runStart >= 0) {
                    runs.emplace_back(box.x() + runStart, box.y() + y, x - runStart, 1);
                    runStart = -1;
                }
            }
        }
        // Rows top to bottom, runs left to right: already the banded form a region is made of.
        region = QRegion();
        if (!runs.empty())
            region.setRects(runs.data(), int(runs.size()));
        m_opaqueCanvas = canvas;
        m_opaqueOrigin = box.topLeft();
    }
    m_strokeRegion = region;
    // An unchanged region, as between most ticks of a still stroke, needs no request to the X
    // server.
    if (m_appliedShape && *m_appliedShape == region)
        return;
    if (!testAttribute(Qt::WA_WState_Created))
        return;
    // Remembered only when it is really sent; without a native window the shape is left to
    // showEvent.
    m_appliedShape = region;
    X11WindowStack::setBoundingRegion(winId(), std::vector<QRect>(region.begin(), region.end()));
}

void DrawingOverlayWindow::paintStrokes(QPainter& p)
{
    const QPointF origin = geometry().topLeft();
    const auto map = [origin](QPointF point) { return point - origin; };
    for (const VisibleStroke& v : m_store.visibleStrokes())
        paintVisibleStroke(p, v, map, 1.0);
}

void DrawingOverlayWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The picture comes from the same updateShape pass as the window's shape, so the two match. A
    // null canvas means no strokes, and the clearing above is enough.
    if (m_opaqueStrokes) {
        if (!m_opaqueCanvas.isNull())
            p.drawImage(m_opaqueOrigin, m_opaqueCanvas);
        return;
    }
    paintStrokes(p);
}

// Paints the strokes with their own opacity, as under a compositing manager, even while the window
// itself shows the opaque picture.
QImage DrawingOverlayWindow::renderCanvas()
{
    QImage out(size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    paintStrokes(p);
    return out;
}

} // namespace orvel
