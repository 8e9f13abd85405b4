#pragma once

#include <QEasingCurve>
#include <QImage>
#include <QMargins>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace orvel {

// The window of a floating notice (toast, banner, HUD): a frameless tool window above the others,
// on every desktop, that never takes the keyboard focus or activates the program. Its alpha is the
// window opacity, animated by fadeTo.
//
// Under a compositing manager the window has an alpha channel: it is larger than its content by
// the reach of the floating shadow it paints around it, the content's rounded corners are smooth
// and its fill keeps its own opacity; only the content takes clicks. Without one no pixel can be
// see-through, so the window is the content itself, cut to its rounded outline by a shape mask
// and painted opaque. Placement is in content coordinates (setContentGeometry, contentGeometry),
// so the content sits in the same place either way.
class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    // The width of the hairline drawn inside the surface's edge.
    static constexpr double borderWidth = 0.5;

    explicit FloatingPanel(double cornerRadius, QWidget* parent = nullptr);

    double cornerRadius() const { return m_cornerRadius; }

    double alpha() const { return m_alpha; }
    void setAlpha(double alpha);
    // Animates the alpha from its current value to `to`. `done` runs when this fade completes; a
    // later fade (or setAlpha) replaces it and its `done` never runs.
    void fadeTo(double to, int durationMs, const QEasingCurve& curve, std::function<void()> done = {});
    // The platform's timing curves for a fade: ease-out starts at full speed and settles (the cubic
    // Bézier 0, 0, 0.58, 1), ease-in starts slowly and ends at full speed (0.42, 0, 1, 1).
    static QEasingCurve easeOut();
    static QEasingCurve easeIn();
    QVariantAnimation& fadeAnimation() { return m_fade; }

    // Shown without activation, raised; ordering out hides it.
    void orderFront();
    void orderOut();

    // Where the content is on screen (global coordinates), without the shadow's room around it.
    QRect contentGeometry() const { return geometry().marginsRemoved(m_shadowMargins); }
    void setContentGeometry(const QRect& content) { setGeometry(content.marginsAdded(m_shadowMargins)); }
    void moveContent(const QPoint& topLeft) { move(topLeft - QPoint(m_shadowMargins.left(), m_shadowMargins.top())); }
    // The content in window coordinates.
    QRect contentRect() const { return rect().marginsRemoved(m_shadowMargins); }
    QMargins shadowMargins() const { return m_shadowMargins; }

    // Whether the window has an alpha channel and paints its shadow; chosen when it is made and at
    // each show that finds it hidden. Switching keeps the content (and child widgets) in place.
    bool paintsShadow() const { return m_translucent; }
    void useCompositing(bool compositing);

    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The rounded surface with a hairline (borderWidth) inside its edge, over its shadow when the
    // window has an alpha channel. Without one the fill is drawn at full opacity.
    void paintSurface(QPainter& painter, const QColor& fill, const QColor& border);
    // The shadow alone (nothing without an alpha channel), for a window whose content paints its
    // own surface.
    void paintShadow(QPainter& painter);

private:
    void applyShape();

    double m_cornerRadius;
    double m_alpha = 1;
    QVariantAnimation m_fade;
    std::function<void()> m_fadeDone;
    bool m_translucent = false;
    QMargins m_shadowMargins; // the shadow's room around the content; none without alpha
    QImage m_shadow;          // the painted shadow at the window's size, made again when it changes
};

} // namespace orvel
