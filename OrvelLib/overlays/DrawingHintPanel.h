#pragma once

#include <QWidget>

#include <cstdint>

namespace orvel {

// The capsule shown at the top of the drawing screen while drawing mode is on: the tool symbol,
// "Drawing", and the hot key that ends it, written the way X11 binds it ("Ctrl+Shift+6").
// Unfocusable, click-through and shaped to its capsule.
class DrawingHintPanel : public QWidget {
    Q_OBJECT
public:
    DrawingHintPanel();

    // The hot key as the X server sees it: modifiers in the order Ctrl, Super, Alt, Shift.
    static QString hotkeyText(uint16_t keyCode, uint64_t modifiers);

    // Sizes to the content and centres itself 16 px below the top of the screen's available area.
    void placeOn(const QRect& availableGeometry);
    QSize sizeHint() const override;
    QImage render();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void paintCapsule(QPainter& p);
    void applyShape();
};

} // namespace orvel
