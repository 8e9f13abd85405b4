#include "overlays/AreaSelectionWindow.h"

#include "overlays/AreaSelectionView.h"
#include "platform/x11/CompositingManager.h"

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QScreen>

namespace orvel {

AreaSelectionWindow::AreaSelectionWindow(QScreen* screen, uint32_t displayID,
                                         std::function<void(std::optional<AreaSelection>)> onComplete)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint
                           | Qt::NoDropShadowWindowHint)
{
    setWindowTitle(QStringLiteral("Tavimo area selection"));
    m_view = new AreaSelectionView(displayID, std::move(onComplete), this);
    if (CompositingManager::isRunning())
        setAttribute(Qt::WA_TranslucentBackground);
    else
        m_view->setBackdrop(screen->grabWindow(0).toImage());
    setGeometry(screen->geometry());
    m_view->setGeometry(rect());
    setFocusProxy(m_view);
}

AreaSelectionWindow::~AreaSelectionWindow()
{
    orderOut();
}

void AreaSelectionWindow::orderFront()
{
    m_wantsKeyboard = true;
    show();
    raise();
    takeKeyboard(0);
}

void AreaSelectionWindow::takeKeyboard(int attempt)
{
    // Past the window manager the window gets no focus of its own: the keyboard is held for the
    // pick and given back when it ends. The X server grants it only once the window is mapped.
    if (!m_wantsKeyboard || m_holdsKeyboard)
        return;
    QWindow* handle = windowHandle();
    if (handle && handle->isExposed()) {
        activateWindow();
        m_view->setFocus(Qt::OtherFocusReason);
        // Qt hands the keys to the grabbing widget: the view, which answers them.
        m_view->grabKeyboard();
        if (handle->setKeyboardGrabEnabled(true)) {
            m_holdsKeyboard = true;
            return;
        }
        m_view->releaseKeyboard();
    }
    if (attempt < 100) {
        QPointer<AreaSelectionWindow> self(this);
        QTimer::singleShot(20, this, [self, attempt] {
            if (self)
                self->takeKeyboard(attempt + 1);
        });
    }
}

void AreaSelectionWindow::orderOut()
{
    m_wantsKeyboard = false;
    if (m_holdsKeyboard) {
        if (QWindow* handle = windowHandle())
            handle->setKeyboardGrabEnabled(false);
        m_holdsKeyboard = false;
    }
    if (QWidget::keyboardGrabber() == m_view)
        m_view->releaseKeyboard();
    hide();
}

} // namespace orvel
