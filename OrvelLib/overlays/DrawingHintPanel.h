#pragma once

#include <QMargins>
#include <QWidget>

#include <cstdint>

namespace orvel {

// The capsule shown at the top of the drawing screen while drawing mode is on: the tool symbol,
// "Drawing", and the hot key that ends it, written the way X11 binds it ("Ctrl+Shift+6").
// Unfocusable and click-through. Under a compositing manager it is larger than the capsule by the
// reach of the floating shadow it paints around it, and the capsule keeps its see-through fill;
// without one it is cut to the capsule and painted opaque.
class DrawingHintPanel : public QWidget {
    Q_OBJECT
public:
    DrawingHintPanel();

    // Sizes to the content and centres the capsule 16 px below the top of the screen's available
    // area.
    void placeOn(const QRect& availableGeometry);
    // The window's size: the capsule's, and the shadow's room around it if it has one.
    QSize sizeHint() const override;
    // The capsule on screen (global coordinates).
    QRect contentGeometry() const { return geometry().marginsRemoved(m_shadowMargins); }
    // What the window shows, at its size.
    QImage render();

    // Whether the capsule's shadow and see-through fill are painted; chosen when the panel is made
    // and at each show that finds it hidden. Switching keeps the capsule in place.
    bool paintsShadow() const { return m_translucent; }
    void useCompositing(bool compositing);
    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void paintCapsule(QPainter& p);
    void applyShape();

    bool m_translucent = false;
    QMargins m_shadowMargins;
};

} // namespace orvel
