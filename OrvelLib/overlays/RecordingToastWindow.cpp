/*
 * Wraps a RecordingToast in a floating panel and places it in the top-right corner of a display.
 * The panel paints the card's surface and the child paints the row on top. The window is larger
 * than the card by the shadow margins, so the child is always fitted to contentRect, not to the
 * whole window.
 */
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
    resize(m_hostingView->sizeHint().grownBy(shadowMargins()));
    m_hostingView->setGeometry(contentRect());
}

QRect RecordingToastWindow::placement(const QSize& size, const QRect& workArea)
{
    // QRect::right() is the last pixel inside, hence the + 1. A 300 x 46 card in a 1920 x 1080
    // area at (0, 0) goes to x = 1919 + 1 - 300 - 16 = 1604, y = 16.
    return QRect(workArea.right() + 1 - size.width() - screenInset, workArea.top() + screenInset, size.width(),
                 size.height());
}

void RecordingToastWindow::placeOnDisplay(uint32_t displayID)
{
    const QSize size = m_hostingView->sizeHint();
    QScreen* screen = screenForDisplayIDOrPrimary(displayID);
    if (!screen)
        return;
    setContentGeometry(placement(size, screen->availableGeometry()));
    m_hostingView->setGeometry(contentRect());
}

void RecordingToastWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintSurface(p, OrvelColors::material(OrvelMaterial::ultraThin), OrvelColors::orvelBorder());
}

} // namespace orvel
