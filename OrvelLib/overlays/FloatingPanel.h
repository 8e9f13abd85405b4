#pragma once

#include <QEasingCurve>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace orvel {

// The window of a floating notice (toast, banner, HUD): a frameless tool window above the others,
// on every desktop, that never takes the keyboard focus or activates the program. Its rounded
// outline is cut with a shape mask and its surface is painted opaque, so it looks the same with
// or without a compositing manager. Its alpha is the window opacity, animated by fadeTo.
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

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The rounded surface with a hairline (borderWidth) inside its edge.
    void paintSurface(QPainter& painter, const QColor& fill, const QColor& border);

private:
    double m_cornerRadius;
    double m_alpha = 1;
    QVariantAnimation m_fade;
    std::function<void()> m_fadeDone;
};

} // namespace orvel
