#pragma once

#include "design/OrvelColors.h"

#include <QWidget>

class QVBoxLayout;
class QVariantAnimation;

namespace orvel {

// A translucent card: material fill in a 16-radius rounded rectangle with a hairline border and
// the floating shadow; with hover on, a faint brand tint fades in under the pointer.
class LiquidOrvelCard : public QWidget {
    Q_OBJECT
public:
    LiquidOrvelCard(OrvelMaterial material, bool enableHover, double padding, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return m_layout; }
    bool isHovered() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);
    static constexpr int shadowRoom = 18;
    OrvelMaterial m_material;
    bool m_enableHover;
    bool m_hovered = false;
    double m_hoverAmount = 0;
    QVBoxLayout* m_layout;
    QVariantAnimation* m_animation;
};

} // namespace orvel
