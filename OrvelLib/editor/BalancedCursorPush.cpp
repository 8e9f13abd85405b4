/*
 * Keeps at most one application-wide override cursor per object. set() compares the wanted cursor
 * with the remembered shape and pixmap key, and touches Qt's stack only on a change.
 */
#include "editor/BalancedCursorPush.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

namespace orvel {

BalancedCursorPush::~BalancedCursorPush()
{
    clear();
}

void BalancedCursorPush::set(const std::optional<QCursor>& cursor)
{
    const std::optional<Qt::CursorShape> shape = cursor ? std::optional(cursor->shape()) : std::nullopt;
    // Bitmap cursors all share one shape, so the pixmap's cache key tells them apart.
    const std::optional<qint64> key = (cursor && cursor->shape() == Qt::BitmapCursor)
        ? std::optional(cursor->pixmap().cacheKey())
        : std::nullopt;
    if (shape == m_shape && key == m_bitmapKey)
        return;
    // Popping first keeps the stack from growing when cursors are swapped.
    if (m_shape)
        QGuiApplication::restoreOverrideCursor();
    m_shape = shape;
    m_bitmapKey = key;
    if (cursor)
        QGuiApplication::setOverrideCursor(*cursor);
}

QCursor BalancedCursorPush::zoomInCursor()
{
    static const QCursor cursor = [] {
        QPixmap pixmap(24, 24);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The wide white pass lies under the black one, leaving a rim of about 1.1 px each side.
        for (const auto& [color, width] : {std::pair{QColor(Qt::white), 4.0}, std::pair{QColor(Qt::black), 1.8}}) {
            p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
            p.drawLine(QPointF(15, 15), QPointF(21, 21));
            p.drawLine(QPointF(7, 10), QPointF(13, 10));
            p.drawLine(QPointF(10, 7), QPointF(10, 13));
        }
        // The hot spot is the lens centre.
        return QCursor(pixmap, 10, 10);
    }();
    return cursor;
}

} // namespace orvel
