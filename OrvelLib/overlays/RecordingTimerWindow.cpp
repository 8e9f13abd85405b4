/*
 * Keeps a floating panel wrapped around its HUD content and lets the user drag it by that content.
 * The constructor installs an event filter on the hosted view: its resizes go through setFrame,
 * and its left-button drags go through setFrameOrigin, which also records the anchor that later
 * height changes are laid out from.
 */
#include "overlays/RecordingTimerWindow.h"

#include "overlays/RecordingHUDView.h"

#include <QMouseEvent>

namespace orvel {

RecordingTimerWindow::RecordingTimerWindow()
    : FloatingPanel(16)
{
    setWindowTitle(QStringLiteral("Tavimo recording controls"));
    setMouseTracking(true);
    resize(QSize(initialWidth, initialHeight).grownBy(shadowMargins()));
    m_hostingView = new RecordingHUDView(this);
    m_hostingView->installEventFilter(this);
    m_hostingView->move(contentRect().topLeft());
    setFrame(QRect(contentGeometry().topLeft(), m_hostingView->sizeHint()));
}

QRect RecordingTimerWindow::anchoredFrame(const QRect& requested, const QRect& current,
                                          std::optional<QPoint> anchoredOrigin)
{
    // Only a change of height alone is anchored. With the anchor at (100, 50) and a current size
    // of 72 x 280, a request for 72 x 320 at (0, 0) becomes 72 x 320 at (100, 50), while one for
    // 80 x 320 is returned untouched.
    if (!anchoredOrigin || requested.width() != current.width() || requested.height() == current.height())
        return requested;
    return QRect(*anchoredOrigin, requested.size());
}

void RecordingTimerWindow::setFrameOrigin(const QPoint& origin)
{
    moveContent(origin);
    m_anchoredOrigin = origin;
}

void RecordingTimerWindow::setFrame(const QRect& requested)
{
    setContentGeometry(anchoredFrame(requested, contentGeometry(), m_anchoredOrigin));
}

bool RecordingTimerWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_hostingView) {
        switch (event->type()) {
        case QEvent::Resize:
            // The content's ideal size changed: the frame follows it through the top-edge rule.
            setFrame(QRect(m_anchoredOrigin.value_or(contentGeometry().topLeft()), m_hostingView->size()));
            break;
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                m_dragging = true;
                // Pointer relative to the anchor: a press at (130, 90) with the origin at (100,
                // 50) stores (30, 40), so a move to (150, 100) puts the origin at (120, 60).
                m_dragOffset = e->globalPosition().toPoint() - m_anchoredOrigin.value_or(contentGeometry().topLeft());
            }
            break;
        }
        case QEvent::MouseMove:
            if (m_dragging)
                setFrameOrigin(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_dragOffset);
            break;
        case QEvent::MouseButtonRelease:
            m_dragging = false;
            break;
        default:
            break;
        }
    }
    // The cases above only observe; whether the view still receives the event is the base class's
    // decision.
    return FloatingPanel::eventFilter(watched, event);
}

} // namespace orvel
