/*
 * Paints a recording's tile and reports its hover state. The setters store an image or a flag and
 * request a repaint; paintEvent then picks one of four contents: a picture wins over the damaged
 * sign, that over the film symbol, and the play symbol comes last. One eased hover value drives
 * both the enlargement and the ring.
 */
#include "library/VideoThumbnailView.h"

#include "design/OrvelMotion.h"
#include "library/RecordingsListStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace orvel {

VideoThumbnailView::VideoThumbnailView(QWidget* parent)
    : QAbstractButton(parent), m_hover(new HoverMotion(this))
{
    // Room around the tile for its hover enlargement.
    setFixedSize(76, 52);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void VideoThumbnailView::setThumbnail(const QImage& image)
{
    m_thumbnail = image;
    update();
}

void VideoThumbnailView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = QRectF(rect()).center();
    // With the origin in the middle, scaling grows the tile evenly on each side. At full hover 72
    // x 48 becomes 75.6 x 50.4, which still fits the fixed 76 x 52.
    p.translate(centre);
    // Ring and enlargement change together, eased with the design system's hover.
    const double hover = m_hover->value();
    const double scale = 1.0 + 0.05 * hover;
    p.scale(scale, scale);
    const QRectF tile(-36, -24, 72, 48);
    QPainterPath clip;
    clip.addRoundedRect(tile, 8, 8);
    p.setClipPath(clip);
    QColor fill = RecordingsListStyle::accent();
    fill.setAlphaF(0.12);
    p.fillRect(tile, fill);
    if (!m_thumbnail.isNull()) {
        // Aspect fill: the overflowing edges are cut by the clip.
        const QSizeF size = QSizeF(m_thumbnail.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
        // A 144 x 81 frame scales to about 85.3 x 48, so some 6.7 px is cut off at the left and at
        // the right.
        const QRectF target(-size.width() / 2, -size.height() / 2, size.width(), size.height());
        p.drawImage(target, m_thumbnail);
    } else if (m_damaged) {
        p.fillRect(tile, RecordingsListStyle::surfaceInactive());
        RecordingsListStyle::symbol(QStringLiteral("exclamationmark.triangle.fill"), RecordingsListStyle::error(), 16)
            .paint(&p, QRect(-8, -8, 16, 16));
    } else if (m_remote) {
        p.fillRect(tile, RecordingsListStyle::surfaceInactive());
        RecordingsListStyle::symbol(QStringLiteral("film"), RecordingsListStyle::textTertiary(), 16)
            .paint(&p, QRect(-8, -8, 16, 16));
    } else {
        RecordingsListStyle::symbol(QStringLiteral("play.fill"), RecordingsListStyle::interactiveText(), 14)
            .paint(&p, QRect(-7, -7, 14, 14));
    }
    if (hover > 0) {
        QColor ring = RecordingsListStyle::accent();
        ring.setAlphaF(0.5 * hover);
        // Inset by 1 with a 2 px pen, the ring's outer edge meets the tile's, so the clip is
        // lifted to keep it from trimming the ring.
        p.setClipping(false);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(tile.adjusted(1, 1, -1, -1), 7, 7);
    }
}

bool VideoThumbnailView::isThumbnailHovered() const
{
    return m_hover->isHovered();
}

double VideoThumbnailView::hoverScale() const
{
    // paintEvent holds the same formula, so the two have to change together; ringOpacity is tied
    // to the ring's alpha likewise.
    return 1.0 + 0.05 * m_hover->value();
}

double VideoThumbnailView::ringOpacity() const
{
    return 0.5 * m_hover->value();
}

} // namespace orvel
