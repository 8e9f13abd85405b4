#include "camera/AnchorGridView.h"

#include "design/DisabledFade.h"
#include "design/ReadableInk.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>

namespace orvel {

namespace {

// One corner as a button of its own, so a screen reader reads "Bottom Left" or "Bottom Right"
// and hears which one is selected (a checked button whose check only the owner changes).
class AnchorCell : public QAbstractButton {
public:
    AnchorCell(OverlayAnchor anchor, QWidget* parent)
        : QAbstractButton(parent)
        , m_anchor(anchor)
    {
        setCheckable(true);
        setFixedSize(48, 24);
        const QString name = anchor == OverlayAnchor::bottomLeft ? QStringLiteral("Bottom Left") : QStringLiteral("Bottom Right");
        setAccessibleName(name);
        DisabledFade::install(this);
    }

protected:
    void nextCheckState() override {} // the bound value decides the marking

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(DisabledFade::opacity(this));
        // The selection's edge and dot stand out at 3:1 from the cell's own tint, and so from the
        // window too (the highlight blue alone does not on dark).
        const QColor highlight = palette().color(QPalette::Highlight);
        const QColor accent = ReadableInk::on(ReadableInk::over(highlight, palette().color(QPalette::Window), 0.3), highlight, 3.5);
        const QColor gray(142, 142, 147);
        const bool selected = isChecked();
        const QRectF cell = QRectF(rect());
        QPainterPath shape;
        shape.addRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        QColor fill = selected ? accent : gray;
        fill.setAlphaF(selected ? 0.3f : 0.1f);
        p.fillPath(shape, fill);
        QColor border = selected ? accent : gray;
        if (!selected)
            border.setAlphaF(0.3f);
        // One point wide, inside the cell's edge, selected or not.
        p.setPen(QPen(border, 1));
        p.drawPath(shape);
        QColor dot = selected ? accent : gray;
        if (!selected)
            dot.setAlphaF(0.5f);
        p.setPen(Qt::NoPen);
        p.setBrush(dot);
        const double cx = m_anchor == OverlayAnchor::bottomLeft ? 6 : 42;
        p.drawEllipse(QPointF(cx, 18), 4, 4);
    }

private:
    OverlayAnchor m_anchor;
};

} // namespace

AnchorGridView::AnchorGridView(QWidget* parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("Position"));
    for (OverlayAnchor anchor : {OverlayAnchor::bottomLeft, OverlayAnchor::bottomRight}) {
        auto* cell = new AnchorCell(anchor, this);
        cell->move(cellRect(anchor).topLeft());
        connect(cell, &QAbstractButton::clicked, this, [this, anchor] { Q_EMIT anchorClicked(anchor); });
        m_cells.push_back(cell);
    }
    setSelectedAnchor(m_anchor);
}

void AnchorGridView::setSelectedAnchor(OverlayAnchor anchor)
{
    m_anchor = anchor;
    m_cells[0]->setChecked(anchor == OverlayAnchor::bottomLeft);
    m_cells[1]->setChecked(anchor == OverlayAnchor::bottomRight);
    update();
}

QRect AnchorGridView::cellRect(OverlayAnchor anchor) const
{
    return QRect(anchor == OverlayAnchor::bottomLeft ? 0 : 48 + 4, 0, 48, 24);
}

} // namespace orvel
