/*
 * Draws a flat button whose own painting is just a hover and press highlight, and the capsule row
 * that holds one or two such buttons. Press, pointer and enabled changes all end in
 * refreshHighlight, which sets a target on m_highlight; paintEvent draws whatever value it has
 * reached. The row paints the shared background, and its buttons paint over it, cut to the same
 * rounded ends.
 */
#include "menubar/PillSegmentButton.h"

#include "design/InteractiveHighlight.h"
#include "design/OrvelColors.h"
#include "design/OrvelMotion.h"
#include "design/OrvelTokens.h"

#include <QChildEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace orvel {

PillSegmentButton::PillSegmentButton(QWidget* parent)
    : QAbstractButton(parent), m_highlight(new WidgetMotion(this, OrvelHighlight::transition()))
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(5);
    setFixedHeight(36);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::pressed, this, &PillSegmentButton::refreshHighlight);
    connect(this, &QAbstractButton::released, this, &PillSegmentButton::refreshHighlight);
}

double PillSegmentButton::highlightOpacity() const
{
    return m_highlight->value();
}

double PillSegmentButton::highlightTarget() const
{
    return m_highlight->target();
}

// The target is worked out from the current state instead of the event that led here, so the order
// of press, hover and enabled changes does not matter.
void PillSegmentButton::refreshHighlight()
{
    m_highlight->setTarget(InteractiveHighlight::opacity(isDown(), m_hovered));
}

void PillSegmentButton::addContent(QWidget* widget, int stretch)
{
    // The button gets the mouse events over its labels and icons; otherwise a child could take the
    // click.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_layout->addWidget(widget, stretch);
}

QSize PillSegmentButton::sizeHint() const
{
    return QSize(m_layout->sizeHint().width(), 36);
}

void PillSegmentButton::enterEvent(QEnterEvent* e)
{
    QAbstractButton::enterEvent(e);
    m_hovered = isEnabled();
    refreshHighlight();
}

void PillSegmentButton::leaveEvent(QEvent* e)
{
    QAbstractButton::leaveEvent(e);
    m_hovered = false;
    refreshHighlight();
}

void PillSegmentButton::changeEvent(QEvent* e)
{
    QAbstractButton::changeEvent(e);
    if (e->type() == QEvent::EnabledChange) {
        // Enabling a button under a resting pointer brings no enter event, so the pointer is
        // checked here. Disabling clears the hover.
        m_hovered = isEnabled() && underMouse();
        refreshHighlight();
    }
}

void PillSegmentButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRect(QRectF(rect()));
    // Inside a capsule row the highlight takes the row's rounded ends.
    if (auto* row = dynamic_cast<SourceRowCapsule*>(parentWidget())) {
        QPainterPath capsule;
        // The row's capsule is shifted into the button's coordinates. For a button at x = 150 in a
        // 200 px row it spans -150 to 50, so only the button's right end is rounded. A button
        // outside a row keeps the plain rectangle.
        capsule.addRoundedRect(QRectF(row->rect()).translated(-pos()), row->height() / 2.0, row->height() / 2.0);
        shape = shape.intersected(capsule);
    }
    InteractiveHighlight::paint(p, shape, std::nullopt, m_highlight->value(), OrvelAppearance::current());
}

// left must not be null, while right may be, and left then fills the row alone. With stretch 1
// against 0, left takes the spare width.
SourceRowCapsule::SourceRowCapsule(PillSegmentButton* left, PillSegmentButton* right, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    left->setParent(this);
    row->addWidget(left, 1);
    if (right) {
        right->setParent(this);
        row->addWidget(right, 0);
    }
    setFixedHeight(36);
}

QSize SourceRowCapsule::sizeHint() const
{
    return QSize(layout()->sizeHint().width(), 36);
}

// The width comes from the buttons' own minimums, so an outer layout does not squeeze the row
// below them.
QSize SourceRowCapsule::minimumSizeHint() const
{
    return QSize(layout()->minimumSize().width(), 36);
}

void SourceRowCapsule::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // The radius must match the one in PillSegmentButton::paintEvent, or highlights would not
    // follow the background's ends.
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.fillPath(capsule, OrvelColors::surfaceInactive());
}

} // namespace orvel
