/*
 * Paints a tile button whose hover look fades in and out, and gives it an accessible interface of
 * its own. Enter and leave events start an animation that writes m_hover, and the paint turns that
 * value into the strength of the overlay and the edge. The accessible object stores nothing about
 * the popover: each query asks the button again, so the child count, the child and the expanded
 * state follow what is on screen.
 */
#include "edit/AllLayoutsButton.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orvel {

namespace {

// What assistive technology reads: a button with a popup whose open popover is its one child.
class AllLayoutsAccessible : public QAccessibleWidget {
public:
    explicit AllLayoutsAccessible(AllLayoutsButton* button)
        : QAccessibleWidget(button, QAccessible::ButtonMenu)
    {
    }
    int childCount() const override { return popover() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && popover() ? QAccessible::queryAccessibleInterface(popover()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Compared by the widget behind the interface, so the answer does not depend on which
        // interface pointer is passed in.
        return child && popover() && child->object() == popover() ? 0 : -1;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.hasPopup = true;
        s.expandable = true;
        s.expanded = popover() != nullptr;
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        // click() emits the same signals as a press with the mouse, so code connected to the
        // button needs no separate path for assistive technology.
        if (name == pressAction() && widget()->isEnabled())
            static_cast<AllLayoutsButton*>(widget())->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QWidget* popover() const { return static_cast<AllLayoutsButton*>(widget())->openPopover(); }
};

// Qt passes the class name from the meta-object, namespace included, so renaming the class or the
// namespace means changing this string too, or the button loses this interface. Null leaves the
// object to other factories.
QAccessibleInterface* allLayoutsAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("orvel::AllLayoutsButton") && object && object->isWidgetType())
        return new AllLayoutsAccessible(static_cast<AllLayoutsButton*>(object));
    return nullptr;
}

} // namespace

AllLayoutsButton::AllLayoutsButton(QWidget* parent)
    : QAbstractButton(parent)
{
    // The interface comes from the factory, in place before the name below asks for it.
    static const bool installed = [] {
        // The static's initialiser runs once, so however many buttons are made, one factory is
        // installed.
        QAccessible::installFactory(allLayoutsAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("All layouts"));
    setAccessibleName(QStringLiteral("All layouts"));
    setAttribute(Qt::WA_Hover);
    m_animation.setDuration(100);
    m_animation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_hover = v.toDouble();
        update();
    });
}

void AllLayoutsButton::paintEvent(QPaintEvent*)
{
    // A side of 0 would become -1 after the half-pixel inset below.
    if (width() <= 0 || height() <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 5, 5);
    p.fillPath(shape, OrvelColors::surfacePrimary());
    p.fillPath(shape, OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.08 * m_hover));
    // The symbol takes 60% of the shorter inset side, up to 13: a 20 px tile gives 19 * 0.6 =
    // 11.4, while a 28 px tile gives 16.2 and is held at 13.
    const double side = std::min(13.0, std::min(r.width(), r.height()) * 0.6);
    OrvelIcons::paint(p, QStringLiteral("square.grid.2x2.fill"),
        QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side), OrvelColors::textSecondary());
    p.strokePath(shape, QPen(OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.15 + 0.15 * m_hover), 1));
}

void AllLayoutsButton::animateTo(bool hovering)
{
    // The flag changes at once, while m_hover follows over the animation. Starting from the
    // current m_hover keeps a quick leave from jumping: at 0.4 it fades from 0.4 to 0.
    m_hovering = hovering;
    m_animation.stop();
    m_animation.setStartValue(m_hover);
    m_animation.setEndValue(hovering ? 1.0 : 0.0);
    m_animation.start();
}

} // namespace orvel
