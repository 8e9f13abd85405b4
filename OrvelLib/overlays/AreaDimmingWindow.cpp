/*
 * Covers one screen with a half-clear black layer. With a compositing manager the live desktop
 * shows through; without one, a picture of the screen taken at construction is painted underneath.
 */
#include "overlays/AreaDimmingWindow.h"

#include "platform/x11/CompositingManager.h"

#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace orvel {

AreaDimmingWindow::AreaDimmingWindow(QScreen* screen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint
                           | Qt::NoDropShadowWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Tavimo area selection"));
    if (CompositingManager::isRunning())
        setAttribute(Qt::WA_TranslucentBackground);
    else
        m_backdrop = screen->grabWindow(0).toImage();
    setGeometry(screen->geometry());
}

void AreaDimmingWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!m_backdrop.isNull())
        p.drawImage(QRectF(rect()), m_backdrop);
    // Alpha 102 of 255 is 40 % black.
    p.fillRect(rect(), QColor(0, 0, 0, 102));
}

} // namespace orvel
