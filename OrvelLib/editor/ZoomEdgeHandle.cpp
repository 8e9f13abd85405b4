/*
 * Turns arrow keys and assistive actions into signed time steps for one edge of a zoom bar, and
 * draws the focus ring while that edge has focus. The owner feeds it the time and the selected
 * flag; it passes steps back through onNudge and does not change its own time when it does so. The
 * accessible interface keeps no state and reads the handle when asked. Drawing is split: the ring
 * is painted here, its glow by the lane, so a focus change has to repaint both.
 */
#include "editor/ZoomEdgeHandle.h"

#include "design/OrvelColors.h"
#include "design/OrvelShadows.h"
#include "editor/ZoomTexts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

namespace orvel {

namespace {

class ZoomEdgeHandleAccessible : public QAccessibleWidget {
public:
    explicit ZoomEdgeHandleAccessible(ZoomEdgeHandle* handle)
        : QAccessibleWidget(handle, QAccessible::Slider)
    {
    }

    // The cast holds because the constructor accepts nothing but a ZoomEdgeHandle.
    ZoomEdgeHandle* handle() const { return static_cast<ZoomEdgeHandle*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return handle()->accessibleLabel();
        case QAccessible::Value:
            return handle()->accessibleValue();
        case QAccessible::Description:
            return ZoomEdgeHandle::accessibleHint();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // An unselected handle is reported invisible even if its widget is shown, matching its lack of
    // keyboard focus.
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (!handle()->isSelected())
            s.invisible = true;
        return s;
    }

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }

    QStringList actionNames() const override
    {
        return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
    }

    // Steps by one frame, 1/30 s, with no ten-frame variant; other action names do nothing. The
    // closure is copied first, as in keyPressEvent.
    void doAction(const QString& name) override
    {
        const auto nudge = handle()->onNudge;
        if (!nudge)
            return;
        if (name == QAccessibleActionInterface::increaseAction())
            nudge(ZoomEdgeHandle::frame);
        else if (name == QAccessibleActionInterface::decreaseAction())
            nudge(-ZoomEdgeHandle::frame);
    }
};

// Qt passes the meta-object's class name, namespace included, so renaming the class or its
// namespace means changing this string too. Returning null lets Qt go on to its other factories.
QAccessibleInterface* edgeHandleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("orvel::ZoomEdgeHandle") && object && object->isWidgetType())
        return new ZoomEdgeHandleAccessible(static_cast<ZoomEdgeHandle*>(object));
    return nullptr;
}

} // namespace

ZoomEdgeHandle::ZoomEdgeHandle(ZoomBarEdge edge, QWidget* parent)
    : QWidget(parent)
    , m_edge(edge)
{
    // A function-local static registers the factory once per process, however many handles are
    // made.
    static const bool installed = [] {
        QAccessible::installFactory(edgeHandleFactory);
        return true;
    }();
    (void)installed;
    // The lane hit-tests and drags; the handle only keeps focus and keys.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Matches m_selected's initial false; setSelected(false) on a new handle returns early and
    // would not set it.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(accessibleLabel());
}

// No repaint is needed, since the ring doesn't depend on the time. The new time is stored before
// the event is built, because the event's text is formatted from it.
void ZoomEdgeHandle::setTime(double time)
{
    if (time == m_time)
        return;
    m_time = time;
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, accessibleValue());
        QAccessible::updateAccessibility(&event);
    }
}

void ZoomEdgeHandle::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    setFocusPolicy(selected ? Qt::StrongFocus : Qt::NoFocus);
    // A NoFocus policy doesn't take focus from a widget that already has it. Without this, the
    // arrows would go on nudging the edge of a deselected zoom.
    if (!selected && hasFocus())
        clearFocus();
    update();
}

QString ZoomEdgeHandle::accessibleLabel() const
{
    return m_edge == ZoomBarEdge::leading ? QStringLiteral("Zoom start edge") : QStringLiteral("Zoom end edge");
}

QString ZoomEdgeHandle::accessibleValue() const
{
    return formatTimeTenths(m_time);
}

QString ZoomEdgeHandle::accessibleHint()
{
    return QStringLiteral("Left and right arrows move this edge by one frame. Hold Shift for ten frames.");
}

QPainterPath ZoomEdgeHandle::focusRing(const QRectF& bounds)
{
    // Stroked inside the strip: the 2-point line's outer edge is the strip's edge.
    QPainterPath ring;
    ring.addRoundedRect(bounds.adjusted(1, 1, -1, -1), 3, 3);
    // The stroke becomes a fillable outline, so the ring and its glow are drawn from the same
    // shape.
    QPainterPathStroker stroker;
    stroker.setWidth(2);
    return stroker.createStroke(ring);
}

// A glow that spreads further needs a larger glowReach, the margin updateRing asks the lane to
// repaint.
void ZoomEdgeHandle::paintFocusGlow(QPainter& p, const QRectF& bounds)
{
    OrvelShadows::paint(p, focusRing(bounds), ShadowStyle{OrvelColors::withOpacity(OrvelColors::zoomAccent(), 0.9), 3, 0, 0});
}

void ZoomEdgeHandle::paintEvent(QPaintEvent*)
{
    // The ring's glow reaches past the strip: the lane paints it beneath (paintFocusGlow).
    if (!hasFocus())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(focusRing(rect()), Qt::white);
}

void ZoomEdgeHandle::keyPressEvent(QKeyEvent* event)
{
    // The base class ignores keys it doesn't handle, which lets them travel on to the parent.
    if (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right) {
        QWidget::keyPressEvent(event);
        return;
    }
    const double step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    // Shift with Left gives 10 * 1/30 * -1, about -0.333 s.
    const double delta = step * frame * (event->key() == Qt::Key_Left ? -1 : 1);
    // A copy: the nudge may make the lane hand this handle a new closure while it runs.
    if (const auto nudge = onNudge)
        nudge(delta);
    // Accepted even when onNudge is empty, so the arrows don't reach the parent from a focused
    // handle.
    event->accept();
}

void ZoomEdgeHandle::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    updateRing();
}

void ZoomEdgeHandle::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    updateRing();
}

// Runs on gaining and on losing focus, so the lane both draws and erases the glow. geometry() is
// in the lane's coordinates, as its update() expects.
void ZoomEdgeHandle::updateRing()
{
    update();
    // The glow around the strip is the lane's to paint.
    if (QWidget* lane = parentWidget())
        lane->update(geometry().adjusted(-glowReach, -glowReach, glowReach, glowReach));
}

} // namespace orvel
