#include "menubar/PanelPopover.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace orvel {

namespace {
constexpr int gap = 6;
constexpr double radius = 12;
}

PanelPopover::PanelPopover(QWidget* anchor, int width) : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint), m_anchor(anchor)
{
    setAttribute(Qt::WA_DeleteOnClose);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setFixedWidth(width);
    setPalette(OrvelAppearance::palette(OrvelAppearance::current()));
}

QPoint PanelPopover::placeBelow(const QRect& a, const QSize& size, const QRect& screen)
{
    int x = a.x() + (a.width() - size.width()) / 2;
    int y = a.bottom() + 1 + gap;
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    if (y + size.height() > screen.bottom() + 1)
        y = std::max(screen.top(), a.top() - gap - size.height()); // no room below: above
    return {x, y};
}

void PanelPopover::present()
{
    adjustSize();
    if (m_anchor) {
        const QRect a(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
        QScreen* screen = m_anchor->screen();
        const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
        move(placeBelow(a, size(), available));
    }
    show();
}

void PanelPopover::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void PanelPopover::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.fillPath(path, OrvelColors::windowBackground());
    p.setPen(QPen(OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.12), 1));
    p.drawPath(path);
}

void PanelPopover::hideEvent(QHideEvent* e)
{
    QFrame::hideEvent(e);
    Q_EMIT closed();
    close();
}

} // namespace orvel
