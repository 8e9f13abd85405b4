/*
 * Paints a flat button and its hover, press and disabled looks by hand, leaving click handling to
 * QAbstractButton. Enter and leave events record the pointer and ask for a repaint; painting then
 * lays down ground, highlight and content in that order. The fill colour and the content come from
 * functions called during painting, so they can follow a changed appearance without being set
 * again.
 */
#include "teleprompter/TeleprompterButtons.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTokens.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace orvel {

TeleprompterBarButton::TeleprompterBarButton(QSize size, std::optional<std::function<QColor()>> fill, Painter content,
                                             QWidget* parent)
    : QAbstractButton(parent), m_size(size), m_fill(std::move(fill)), m_content(std::move(content))
{
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, for instance in a text field.
    setFocusPolicy(Qt::NoFocus);
}

bool TeleprompterBarButton::event(QEvent* event)
{
    // Painted, so the tooltip holds the button's only words: a screen reader reads them as its
    // name, following the tooltip as it changes (Play, Pause), unless it was given a name.
    if (event->type() == QEvent::ToolTipChange && (accessibleName().isEmpty() || m_namedByToolTip)) {
        // The flag lets later tooltips replace a name that came from a tooltip, while a name given
        // beforehand is left alone.
        m_namedByToolTip = true;
        setAccessibleName(toolTip());
    }
    return QAbstractButton::event(event);
}

void TeleprompterBarButton::setContent(Painter content)
{
    m_content = std::move(content);
    update();
}

void TeleprompterBarButton::setPreferredSize(QSize size)
{
    // An unchanged size returns early, which spares the parent layout a new pass.
    if (size == m_size)
        return;
    m_size = size;
    setFixedSize(size);
    updateGeometry();
}

void TeleprompterBarButton::paintSymbol(QPainter& painter, const QRectF& rect, const QString& symbol, double side,
                                        const QColor& color)
{
    OrvelIcons::paint(painter, symbol, QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side),
                      color);
}

void TeleprompterBarButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(m_disabledOpacity);
    const QRectF r = QRectF(rect());
    const bool active = isEnabled() && (m_hovered || isDown());
    if (m_fill) {
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(capsule, (*m_fill)());
        if (active)
            p.fillPath(capsule, OrvelColors::withOpacity(OrvelColors::textPrimary(),
                                                         isDown() ? OrvelHighlight::pressed : OrvelHighlight::hover));
    } else if (m_rowHover && isEnabled() && m_hovered) {
        p.fillRect(r, OrvelColors::withOpacity(OrvelColors::textPrimary(), *m_rowHover));
    }
    // A button can be built without content, and calling an empty std::function would throw.
    if (m_content)
        m_content(p, r);
}

void TeleprompterBarButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TeleprompterBarButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace orvel
