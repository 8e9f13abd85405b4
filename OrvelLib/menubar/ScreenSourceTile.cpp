#include "menubar/ScreenSourceTile.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTypography.h"

#include <QPainter>
#include <QPainterPath>

namespace orvel {

namespace {
constexpr double boxW = 116, boxH = 74;
}

ScreenSourceTile::ScreenSourceTile(const QString& title, bool selected, const QImage& thumbnail, const QString& symbol,
                                   const QImage& iconImage, QWidget* parent)
    : QAbstractButton(parent), m_selected(selected), m_thumbnail(thumbnail), m_symbol(symbol), m_iconImage(iconImage)
{
    setText(title);
    setToolTip(title.toHtmlEscaped());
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

void ScreenSourceTile::paintIcon(QPainter& p, const QRectF& rect, const QColor& color) const
{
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
    p.fillPath(shape, hasThumb ? QColor::fromRgbF(0, 0, 0, 0.6f) : OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.06));
    p.save();
    p.setClipPath(shape);
    if (hasThumb) {
        const QSizeF fitted = QSizeF(m_thumbnail.size()).scaled(box.size(), Qt::KeepAspectRatio);
        p.drawImage(QRectF(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2, fitted.width(), fitted.height()),
                    m_thumbnail);
    } else {
        paintIcon(p, QRectF(box.center().x() - 11, box.center().y() - 11, 22, 22), OrvelColors::textPrimary());
    }
    if (m_hovered)
        p.fillPath(shape, OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.08));
    p.restore();
    if (m_selected) {
        QPainterPath ring;
        ring.addRoundedRect(box.adjusted(1, 1, -1, -1), 7, 7);
        p.setPen(QPen(OrvelColors::interactiveText(), 2));
        p.drawPath(ring);
    }
    // Caption: icon and title, one line, cut at the end.
    const double y = boxH + 4;
    paintIcon(p, QRectF(2, y + 3, 10, 10), OrvelColors::textSecondary());
    const QFont font = OrvelTypography::captionSmall();
    p.setFont(font);
    p.setPen(m_selected ? OrvelColors::textPrimary() : OrvelColors::textSecondary());
    const QRectF textRect(16, y, boxW - 16, 16);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(font).elidedText(text(), Qt::ElideRight, int(textRect.width())));
}

} // namespace orvel
