#include "design/PopoverAnchorAccessibility.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QToolButton>
#include <QVariant>
#include <QWidget>

namespace orvel {

namespace {

constexpr char kAnchorRole[] = "orvelPopoverAnchorRole";

class PopoverAnchorAccessible : public QAccessibleWidget {
public:
    PopoverAnchorAccessible(QWidget* anchor, QAccessible::Role role)
        : QAccessibleWidget(anchor, role)
    {
    }
    int childCount() const override { return QAccessibleWidget::childCount() + (popover() ? 1 : 0); }
    QAccessibleInterface* child(int index) const override
    {
        const int own = QAccessibleWidget::childCount();
        if (index < own)
            return QAccessibleWidget::child(index);
        QWidget* open = popover();
        return index == own && open ? QAccessible::queryAccessibleInterface(open) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        QWidget* open = popover();
        if (child && open && child->object() == open)
            return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }
    QString text(QAccessible::Text t) const override
    {
        QString s = QAccessibleWidget::text(t);
        // A button with words of its own is named by them, as any button.
        if (t == QAccessible::Name && s.isEmpty())
            if (auto* button = qobject_cast<QAbstractButton*>(widget()))
                s = button->text().remove(QLatin1Char('&'));
        return s;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.hasPopup = true;
        s.expandable = true;
        s.expanded = popover() != nullptr;
        s.collapsed = !s.expanded;
        if (auto* button = qobject_cast<QAbstractButton*>(widget()))
            s.pressed = button->isDown();
        return s;
    }
    QStringList actionNames() const override
    {
        return qobject_cast<QAbstractButton*>(widget()) ? QStringList{pressAction()} : QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override
    {
        auto* button = qobject_cast<QAbstractButton*>(widget());
        auto* tool = qobject_cast<QToolButton*>(widget());
        // A tool button's own menu opens on a press of the mouse, not on a click; it runs a loop of
        // its own, so it opens after the answer to the assistive technology has gone.
        if (tool && tool->menu() && name == pressAction() && tool->isEnabled())
            QMetaObject::invokeMethod(tool, &QToolButton::showMenu, Qt::QueuedConnection);
        else if (button && name == pressAction() && button->isEnabled())
            button->click();
        else
            QAccessibleWidget::doAction(name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QWidget* popover() const
    {
        for (QWidget* child : widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isWindow() && child->isVisible())
                return child;
        return nullptr;
    }
};

QAccessibleInterface* popoverAnchorFactory(const QString&, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    const QVariant role = object->property(kAnchorRole);
    if (!role.isValid())
        return nullptr;
    return new PopoverAnchorAccessible(static_cast<QWidget*>(object), QAccessible::Role(role.toInt()));
}

} // namespace

void exposeOpenPopover(QWidget* anchor, QAccessible::Role role)
{
    static const bool installed = [] {
        QAccessible::installFactory(popoverAnchorFactory);
        return true;
    }();
    Q_UNUSED(installed);
    anchor->setProperty(kAnchorRole, int(role));
    // An interface made before the mark (a name set earlier asks for one) would be kept for good:
    // drop it so that the next question gets the anchor's.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(anchor);
    if (made && !dynamic_cast<PopoverAnchorAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace orvel
