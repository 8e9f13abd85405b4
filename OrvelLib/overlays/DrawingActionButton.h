#pragma once

#include <QAbstractButton>
#include <QFont>

#include <functional>

namespace orvel {

class HoverMotion;

// A 32 x 32 round icon button of the drawing controls (the clear button): the symbol, white or
// black by appearance, on a circle that eases in while hovered.
class DrawingActionButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int side = 32;

    DrawingActionButton(QString help, QString icon, double iconSize, QFont::Weight iconWeight,
                        std::function<void()> action, QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    bool isHovered() const;
    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    double m_iconSize;
    HoverMotion* m_hover;
};

} // namespace orvel
