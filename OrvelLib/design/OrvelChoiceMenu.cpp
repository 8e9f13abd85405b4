#include "design/OrvelChoiceMenu.h"

#include <QActionGroup>
#include <QMenu>
#include <QWheelEvent>

#include <algorithm>

namespace orvel {

QList<QAction*> addChoices(QMenu* menu, const QString& heading, const QStringList& labels, int chosen)
{
    if (!heading.isEmpty())
        menu->addSection(heading);
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    QList<QAction*> actions;
    for (int i = 0; i < labels.size(); ++i) {
        // An ampersand in a name is shown, not taken for a shortcut's mark.
        QAction* action = menu->addAction(QString(labels[i]).replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setCheckable(true);
        action->setChecked(i == chosen);
        group->addAction(action);
        actions << action;
    }
    return actions;
}

OrvelComboBox::OrvelComboBox(QWidget* parent) : QComboBox(parent)
{
    // A wheel turn on its way through a scrolling sidebar neither takes the focus nor the choice.
    setFocusPolicy(Qt::StrongFocus);
}

void OrvelComboBox::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

QMenu* OrvelComboBox::openMenu() const
{
    return m_menu;
}

void OrvelComboBox::showPopup()
{
    if (m_menu || count() == 0)
        return;
    QStringList labels;
    for (int i = 0; i < count(); ++i)
        labels << itemText(i);
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setMinimumWidth(width());
    const QList<QAction*> actions = addChoices(menu, heading(), labels, currentIndex());
    for (int i = 0; i < actions.size(); ++i)
        connect(actions[i], &QAction::triggered, this, [this, i] {
            if (i >= count())
                return;
            setCurrentIndex(i);
            Q_EMIT activated(i);
            Q_EMIT textActivated(itemText(i));
        });
    m_menu = menu;
    menu->popup(popupPlace(QRect(mapToGlobal(QPoint(0, 0)), size()), menu->sizeHint(),
                           QRect(window()->mapToGlobal(QPoint(0, 0)), window()->size())));
}

QPoint OrvelComboBox::popupPlace(const QRect& box, const QSize& menu, const QRect& window)
{
    // Under the box, its leading edges in line; a box near the window's trailing edge lines the
    // menu up with its own trailing edge instead, and one near the bottom opens the menu above it,
    // so the menu (and its heading) stays within the window that holds the box.
    int x = box.left();
    if (x + menu.width() > window.right() + 1)
        x = std::max(window.left(), box.right() + 1 - menu.width());
    int y = box.bottom() + 1 + 2;
    if (y + menu.height() > window.bottom() + 1 && box.top() - 2 - menu.height() >= window.top())
        y = box.top() - 2 - menu.height();
    return {x, y};
}

void OrvelComboBox::hidePopup()
{
    if (m_menu)
        m_menu->close();
}

} // namespace orvel
