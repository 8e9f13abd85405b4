#include "overlays/RecordingToastWindow.h"

#include "design/OrvelColors.h"
#include "overlays/RecordingToast.h"
#include "platform/screens/ScreenDisplayID.h"

#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace orvel {

RecordingToastWindow::RecordingToastWindow(QUuid toastID, QString icon, QString message, QColor tintColor,
                                           bool isDismissible, std::function<void()> onDismiss)
    : FloatingPanel(12)
    , m_toastID(toastID)
{
    setWindowTitle(QStringLiteral("Tavimo notice"));
    m_hostingView = new RecordingToast(std::move(icon), std::move(message), std::move(tintColor),
                                       isDismissible ? std::move(onDismiss) : std::function<void()>{}, this);
    resize(m_hostingView->sizeHint());
    m_hostingView->setGeometry(rect());
}

QRect RecordingToastWindow::placement(const QSize& size, const QRect& workArea, const QRect& keepClearOf)
{
    const QRect corner(workArea.right() + 1 - size.width() - screenInset, workArea.top() + screenInset, size.width(),
                       size.height());
    // A little air around the other window, so the toast does not read as part of it.
    const QRect clear = keepClearOf.isValid() ? keepClearOf.adjusted(-8, -8, 8, 8) : QRect();
    if (!clear.isValid() || !clear.intersects(corner))
        return corner;
    const QRect inside = workArea.adjusted(screenInset, screenInset, -screenInset, -screenInset);
    const QRect candidates[] = {
        QRect(QPoint(clear.left() - size.width(), corner.top()), size),
        QRect(QPoint(corner.left(), clear.bottom() + 1), size),
        QRect(QPoint(corner.left(), clear.top() - size.height()), size),
    };
    for (const QRect& candidate : candidates)
        if (inside.contains(candidate) && !candidate.intersects(clear))
            return candidate;
    // No free side (a panel as large as the screen): the corner, the panel's left edge at most.
    return QRect(QPoint(std::max(inside.left(), clear.left() - size.width()), corner.top()), size);
}

void RecordingToastWindow::placeOnDisplay(uint32_t displayID, const QRect& keepClearOf)
{
    const QSize size = m_hostingView->sizeHint();
    QScreen* screen = screenForDisplayIDOrPrimary(displayID);
    if (!screen)
        return;
    setGeometry(placement(size, screen->availableGeometry(), keepClearOf));
    m_hostingView->setGeometry(rect());
}

void RecordingToastWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor fill = OrvelColors::material(OrvelMaterial::ultraThin);
    fill.setAlphaF(1);
    paintSurface(p, fill, OrvelColors::orvelBorder());
}

} // namespace orvel
