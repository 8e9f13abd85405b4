#pragma once

#include "editor/BalancedCursorPush.h"
#include "editor/ZoomPickerStillLoader.h"
#include "editor/ZoomTargetPickerGeometry.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAccessibleInterface;

namespace orvel {

// Where each focus point of one zoom looks, over a still of the recording: everything outside the
// active focus point's zoomed rectangle is dimmed, the pan path joins the focus points, the other
// ones show as numbered dots (grouped when they nearly coincide). Dragging the rectangle moves the
// target, snapping to the thirds and the centre within 6 points (Alt turns snapping off); the arrow
// keys nudge it by 1 % (10 % with Shift). The picker changes no keyframe: every new target goes
// out through onDragActive, a chosen dot through onTapStop. A new scale of the active focus point
// eases the rectangle over 0.12 s, at once when the desktop asks for less motion. Assistive
// technology meets the rectangle as "Zoom area" and each dot as a button "Focus N". Main thread
// only.
class ZoomTargetPickerView : public QWidget, public ZoomTargetPickerGeometry {
    Q_OBJECT
public:
    struct Inputs {
        std::vector<ZoomKeyframe> stops;
        std::optional<std::string> activeStopID;
        QString videoPath;
        double thumbnailTime = 0;
        SizeD canvasSize;
        std::optional<RectD> contentPlacement;
    };

    explicit ZoomTargetPickerView(QWidget* parent = nullptr);
    ~ZoomTargetPickerView() override;

    // How long a new scale takes to reach the rectangle.
    static constexpr double scaleEaseSeconds = 0.12;
    // The clock the easing is measured on, in seconds (tests replace it).
    std::function<double()> clock;

    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_inputs; }
    std::function<void(NormalizedPoint)> onDragActive;
    std::function<void(const std::string&)> onTapStop;

    // Shows a still directly (screenshots and tests).
    void setThumbnail(const QImage& image);
    const QImage& thumbnail() const { return m_thumbnail; }
    ZoomPickerStillLoader& stillLoader() { return m_loader; }

    RectD frameRect() const;
    std::optional<ZoomKeyframe> activeStop() const;
    // The active focus point's rectangle as drawn now (on its way to a new scale while easing).
    std::optional<QRectF> shownHole() const;
    // The dots as drawn: their markers and where each takes clicks.
    std::vector<FocusMarker> markers() const;
    QRectF dotHitRect(const FocusMarker& marker) const;
    // A dot chosen (clicked, or pressed by assistive technology).
    void chooseMarker(const std::string& id);
    // The accessibility elements: the zoom area (slot 0) and the dots (slot 1 + index).
    QAccessibleInterface* accessibleElement(int slot);
    std::optional<std::string> hoveredMarkerID() const { return m_hoveredMarkerID; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::optional<FocusMarker> markerAt(QPointF pos) const;
    void updateHover(QPointF pos);
    void requestStill();

    Inputs m_inputs;
    QImage m_thumbnail;
    ZoomPickerStillLoader m_loader;
    std::optional<NormalizedPoint> m_dragAnchor;
    std::optional<QPointF> m_pressPos;
    std::optional<std::string> m_pressedMarkerID;
    bool m_frameHovered = false;
    std::optional<std::string> m_hoveredMarkerID;
    BalancedCursorPush m_cursor;
    // The rectangle a running ease of the scale started from, and when.
    struct HoleEase {
        QRectF from;
        double start = 0;
    };
    std::optional<HoleEase> m_holeEase;
    QTimer m_easeTick;
    std::vector<unsigned> m_accessibles;
};

} // namespace orvel
