#pragma once

#include "core/MessageCenter.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QScreen;

namespace orvel {

class DrawingHintPanel;
class DrawingStrokeManager;

// A transparent window over the recorded display that shows the strokes of the stroke store.
// Pass-through: an empty input region, clicks reach the windows below. Drawing mode (following
// DrawingModeManager::isActive): a pointer grab turns drags into strokes and shows the drawing
// cursor, and the hint names the key that ends it. Only the strokes are in the window's visible
// region, so it looks the same with or without a compositing manager. Never in recordings: the
// capture leaves the program's windows out and the compositor burns the same strokes in.
class DrawingOverlayWindow : public QWidget {
    Q_OBJECT
public:
    // A top-level window with this property set true stays above the overlay while drawing.
    static constexpr const char* aboveDrawingProperty = "orvelAboveDrawing";
    explicit DrawingOverlayWindow(QScreen* screen, DrawingStrokeManager* store = nullptr);
    ~DrawingOverlayWindow() override;

    // Covers the screen of the display identifier (RandR output), else the primary screen.
    void moveToDisplay(uint32_t displayID);
    // Ends drawing mode, clears the strokes, stops redrawing and hides.
    void tearDown();
    void setDrawingActive(bool active);
    void showHintPanel();
    void startRefreshTimer();

    bool isDrawingActive() const { return m_drawingActive; }
    bool isRefreshing() const { return m_refreshTimer.isActive(); }
    bool hasPointerGrab() const { return m_hasGrab; }
    DrawingHintPanel* hintPanel() const { return m_hintPanel.get(); }
    // The visible region of the window right now (window coordinates).
    QRegion strokeRegion() const { return m_strokeRegion; }
    // One refresh tick (the 30 Hz timer's body).
    void refreshTick();
    // The canvas as drawn now.
    QImage renderCanvas();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void paintStrokes(QPainter& p);
    void applyCursorForTool();
    void updateShape();
    void keepControlWindowsAbove();
    bool pointerOverControlWindow() const;
    void followPointerOverControls();
    void grabIfDrawing();

    DrawingStrokeManager& m_store;
    QTimer m_refreshTimer;
    QTimer m_pointerWatch;
    MessageCenter::Token m_clearToken;
    std::unique_ptr<DrawingHintPanel> m_hintPanel;
    QMetaObject::Connection m_modeConnection;
    QMetaObject::Connection m_toolConnection;
    bool m_drawingActive = false;
    bool m_hasCursor = false;
    bool m_hasGrab = false;
    bool m_tornDown = false;
    QRegion m_strokeRegion;
    std::optional<QRegion> m_appliedShape;
    // Without a compositing manager the X server shows a window's pixels as they are: the strokes
    // are then drawn opaque (their colour at full alpha) inside a shape of their covered pixels.
    bool m_opaqueStrokes = false;
    QImage m_opaqueCanvas;  // the strokes' bounding box, opaque; at m_opaqueOrigin
    QPoint m_opaqueOrigin;
};

} // namespace orvel
