#pragma once

#include <QPainterPath>
#include <QWidget>

#include <functional>

class QPainter;

namespace orvel {

enum class ZoomBarEdge { leading, trailing };

// The grab strip at one edge of a zoom bar. The lane does the pointer work (it hit-tests the
// strip itself); the handle takes keyboard focus while its zoom is selected, nudges its edge by
// whole frames with the arrow keys (1/30 s, ten frames with Shift) and speaks to assistive
// technologies as an adjustable "Zoom start edge" / "Zoom end edge" with its time as value.
class ZoomEdgeHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr double frame = 1.0 / 30.0;

    ZoomEdgeHandle(ZoomBarEdge edge, QWidget* parent = nullptr);

    ZoomBarEdge edge() const { return m_edge; }
    void setTime(double time);
    double time() const { return m_time; }
    // Focusable and visible to assistive technologies only while selected.
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    std::function<void(double delta)> onNudge;

    QString accessibleLabel() const;
    QString accessibleValue() const;
    static QString accessibleHint();

    // The focus ring's shape for a strip: a 2-point line around its inside edge, corners of 3.
    static QPainterPath focusRing(const QRectF& bounds);
    // The ring's glow, in the zoom accent, for a focused strip at bounds (in the painter's
    // coordinates): it spreads past the strip, so the lane under the strip paints it.
    static void paintFocusGlow(QPainter& painter, const QRectF& bounds);
    static constexpr int glowReach = 6;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void updateRing();

    ZoomBarEdge m_edge;
    double m_time = 0;
    bool m_selected = false;
};

} // namespace orvel
