/*
 * Paints one choice of the picker: a rounded box with a thumbnail or a large icon, then a caption
 * row with a small icon. Everything is drawn in paintEvent from values fixed at construction plus
 * the hover flag; a change of selection or thumbnail therefore takes a new tile. paintIcon serves
 * both icon places, with iconSide giving the size.
 */
#include "menubar/ScreenSourceTile.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTypography.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {
// These repeat the numbers in sizeHint, 116 by 74 + 4 + 16 = 94, and must change together with
// them.
constexpr double boxW = 116, boxH = 74, captionHeight = 16;
}

ScreenSourceTile::ScreenSourceTile(const QString& title, bool selected, const QImage& thumbnail, const QString& symbol,
                                   const QImage& iconImage, QWidget* parent)
    : QAbstractButton(parent), m_selected(selected), m_thumbnail(thumbnail), m_symbol(symbol), m_iconImage(iconImage)
{
    setText(title);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(title);
}

void ScreenSourceTile::enterEvent(QEnterEvent* e)
{
    QAbstractButton::enterEvent(e);
    m_hovered = true;
    update();
}

void ScreenSourceTile::leaveEvent(QEvent* e)
{
    QAbstractButton::leaveEvent(e);
    m_hovered = false;
    update();
}

double ScreenSourceTile::iconSide(bool fallback) const
{
    // An application's icon at 26 (fallback) or 14 (caption); a symbol at 20 or 10.
    if (!m_iconImage.isNull())
        return fallback ? 26 : 14;
    return fallback ? 20 : 10;
}

void ScreenSourceTile::paintIcon(QPainter& p, const QPointF& centre, bool fallback, const QColor& color) const
{
    const double side = iconSide(fallback);
    const QRectF rect(centre.x() - side / 2, centre.y() - side / 2, side, side);
    // An image wins over the symbol; with neither, the window symbol is drawn.
    if (!m_iconImage.isNull())
        p.drawImage(rect, m_iconImage);
    else
        OrvelIcons::paint(p, m_symbol.isEmpty() ? QStringLiteral("macwindow") : m_symbol, rect, color);
}

void ScreenSourceTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, boxW, boxH);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    const bool hasThumb = !m_thumbnail.isNull();
    // A thumbnail gets a dark backing, which shows as bars where its shape differs from the box.
    p.fillPath(shape, hasThumb ? QColor::fromRgbF(0, 0, 0, 0.6f) : OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.06));
    p.save();
    p.setClipPath(shape);
    if (hasThumb) {
        // Fits the whole image without cropping: 1920 × 1080 becomes 116 × 65.25, with bars of
        // 4.375 above and below.
        const QSizeF fitted = QSizeF(m_thumbnail.size()).scaled(box.size(), Qt::KeepAspectRatio);
        p.drawImage(QRectF(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2, fitted.width(), fitted.height()),
                    m_thumbnail);
    } else {
        paintIcon(p, box.center(), true, OrvelColors::textPrimary());
    }
    if (m_hovered)
        p.fillPath(shape, OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.08));
    // Ends the clip to the box, which would otherwise cut away the caption below it.
    p.restore();
    if (m_selected) {
        QPainterPath ring;
        // Inset by half the pen's width so the ring stays inside the box; the radius shrinks with
        // it from 8 to 7.
        ring.addRoundedRect(box.adjusted(1, 1, -1, -1), 7, 7);
        p.setPen(QPen(OrvelColors::interactiveText(), 2));
        p.drawPath(ring);
    }
    // Caption: icon and title 4 apart, one line cut at the end, the row centred in the tile's width.
    const double y = boxH + 4;
    const double side = iconSide(false);
    const QFont font = OrvelTypography::captionSmall();
    const QFontMetricsF fm(font);
    // With a symbol of 10 the title may take 116 - 10 - 4 = 102 before it is cut.
    const QString title = fm.elidedText(text(), Qt::ElideRight, boxW - side - 4);
    const double textWidth = std::ceil(fm.horizontalAdvance(title));
    // A title 60 wide with a symbol gives (116 - 74) / 2 = 21, so the text starts at 35. The lower
    // bound keeps a rounded-up width from pushing the row off the left edge.
    const double left = std::max(0.0, (boxW - (side + 4 + textWidth)) / 2);
    paintIcon(p, QPointF(left + side / 2, y + captionHeight / 2), false, OrvelColors::textSecondary());
    p.setFont(font);
    p.setPen(m_selected ? OrvelColors::textPrimary() : OrvelColors::textSecondary());
    p.drawText(QRectF(left + side + 4, y, textWidth + 1, captionHeight), Qt::AlignVCenter | Qt::AlignLeft, title);
}

} // namespace orvel
