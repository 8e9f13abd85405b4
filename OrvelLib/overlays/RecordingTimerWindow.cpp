#include "overlays/RecordingTimerWindow.h"

#include "overlays/RecordingHUDView.h"

#include <QMouseEvent>

namespace orvel {

RecordingTimerWindow::RecordingTimerWindow()
    : FloatingPanel(16)
{
    setWindowTitle(QStringLiteral("Tavimo recording controls"));
    setMouseTracking(true);
    resize(initialWidth, initialHeight);
    m_hostingView = new RecordingHUDView(this);
    m_hostingView->installEventFilter(this);
    m_hostingView->move(0, 0);
    setFrame(QRect(geometry().topLeft(), m_hostingView->sizeHint()));
}

QRect RecordingTimerWindow::anchoredFrame(const QRect& requested, const QRect& current,
                                          std::optional<int> anchoredTopEdge)
{
    if (!anchoredTopEdge || requested.width() != current.width() || requested.height() == current.height())
        return requested;
    return QRect(current.x(), *anchoredTopEdge, requested.width(), requested.height());
}

void RecordingTimerWindow::setFrameOrigin(const QPoint& origin)
{
    move(origin);
    m_anchoredTopEdge = geometry().top();
}

void RecordingTimerWindow::setFrame(const QRect& requested)
{
    setGeometry(anchoredFrame(requested, geometry(), m_anchoredTopEdge));
}

bool RecordingTimerWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_hostingView) {
        switch (event->type()) {
        case QEvent::Resize:
            // The content's ideal size changed: the frame follows it through the top-edge rule.
            setFrame(QRect(geometry().topLeft(), m_hostingView->size()));
            break;
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                m_dragging = true;
                m_dragOffset = e->globalPosition().toPoint() - pos();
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
    return FloatingPanel::eventFilter(watched, event);
}

} // namespace orvel
