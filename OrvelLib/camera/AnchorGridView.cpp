#include "camera/AnchorGridView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace orvel {

AnchorGridView::AnchorGridView(QWidget* parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Position"));
}

void AnchorGridView::setSelectedAnchor(OverlayAnchor anchor)
{
    m_anchor = anchor;
    setAccessibleDescription(anchor == OverlayAnchor::bottomLeft ? QStringLiteral("Bottom Left")
                                                                 : QStringLiteral("Bottom Right"));
    update();
}

QRect AnchorGridView::cellRect(OverlayAnchor anchor) const
{
    return QRect(anchor == OverlayAnchor::bottomLeft ? 0 : 48 + 4, 0, 48, 24);
}

void AnchorGridView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.4);
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor gray(142, 142, 147);
    for (OverlayAnchor anchor : {OverlayAnchor::bottomLeft, OverlayAnchor::bottomRight}) {
        const bool selected = anchor == m_anchor;
        const QRectF cell = QRectF(cellRect(anchor));
        QPainterPath shape;
        shape.addRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        QColor fill = selected ? accent : gray;
        fill.setAlphaF(selected ? 0.3f : 0.1f);
        p.fillPath(shape, fill);
        QColor border = selected ? accent : gray;
        if (!selected)
            border.setAlphaF(0.3f);
        p.setPen(QPen(border, 1));
        p.drawPath(shape);
        QColor dot = selected ? accent : gray;
        if (!selected)
            dot.setAlphaF(0.5f);
        p.setPen(Qt::NoPen);
        p.setBrush(dot);
        const double cx = cell.left() + (anchor == OverlayAnchor::bottomLeft ? 6 : 42);
        p.drawEllipse(QPointF(cx, cell.top() + 18), 4, 4);
    }
}

void AnchorGridView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    for (OverlayAnchor anchor : {OverlayAnchor::bottomLeft, OverlayAnchor::bottomRight})
        if (cellRect(anchor).contains(event->position().toPoint()))
            Q_EMIT anchorClicked(anchor);
}

} // namespace orvel
