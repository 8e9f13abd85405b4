/*
 * Draws a card whose body sits inset in the widget, leaving a band around it for the shadow. Enter
 * and leave events go through setHovered(), which animates m_hoverAmount between 0 and 1; each
 * step repaints, and paintEvent() uses the amount as the tint's opacity.
 */
#include "design/LiquidOrvelCard.h"

#include "design/OrvelShadows.h"
#include "design/OrvelTokens.h"

#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace orvel {

LiquidOrvelCard::LiquidOrvelCard(OrvelMaterial material, bool enableHover, double padding, QWidget* parent)
    : QWidget(parent), m_material(material), m_enableHover(enableHover)
{
    m_layout = new QVBoxLayout(this);
    // The content must clear the shadow band as well as the padding: a padding of 16 gives margins
    // of 16 + 18 = 34.
    const int p = int(padding) + shadowRoom;
    m_layout->setContentsMargins(p, p, p, p);
    m_layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_animation = new QVariantAnimation(this);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_hoverAmount = v.toDouble();
        update();
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void LiquidOrvelCard::setHovered(bool hovered)
{
    if (!m_enableHover || hovered == m_hovered)
        return;
    m_hovered = hovered;
    const OrvelAnimation& a = OrvelAnimations::hover();
    m_animation->stop();
    m_animation->setDuration(a.durationMs);
    m_animation->setEasingCurve(a.curve);
    // Starting from the amount now shown keeps a reversal smooth: leaving at 0.4 fades from 0.4,
    // not from 1.
    m_animation->setStartValue(m_hoverAmount);
    m_animation->setEndValue(hovered ? 1.0 : 0.0);
    m_animation->start();
}

void LiquidOrvelCard::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void LiquidOrvelCard::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

void LiquidOrvelCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
    QPainterPath shape;
    shape.addRoundedRect(r, OrvelCornerRadius::lg, OrvelCornerRadius::lg);
    OrvelShadows::paint(p, shape, OrvelShadows::orvelFloat());
    p.fillPath(shape, OrvelColors::material(m_material));
    if (m_hoverAmount > 0)
        p.fillPath(shape, OrvelColors::withOpacity(OrvelColors::cardHover(), m_hoverAmount));
    // Border inside the edge.
    QPainterPath inner;
    // A 1-wide pen straddles its path, so insetting by 0.5 keeps the whole line within the body.
    inner.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), OrvelCornerRadius::lg - 0.5, OrvelCornerRadius::lg - 0.5);
    p.setPen(QPen(OrvelColors::orvelBorder(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(inner);
}

} // namespace orvel
