#pragma once

#include <QComboBox>
#include <QPointer>
#include <QStringList>

class QMenu;

namespace orvel {

// A menu of choices in the program's one look: a heading over the items and a check mark on the
// chosen one, as the tray panel's device menus and the editor's speed menu show them. Adds the
// heading and one checkable action per label to `menu`, one choice at a time (a lone checkable
// action would draw a box), `chosen` checked (none when out of range); returns the actions in order.
QList<QAction*> addChoices(QMenu* menu, const QString& heading, const QStringList& labels, int chosen);

// A combo box whose list opens as such a menu, headed by its accessible name unless given a
// heading. Choosing an item sets it current and reports it as the stock list does (activated,
// currentIndexChanged). A closed choice changes only by a choice: the mouse wheel passing over it
// scrolls what holds it instead. Main thread.
class OrvelComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit OrvelComboBox(QWidget* parent = nullptr);
    void setHeading(const QString& heading) { m_heading = heading; }
    // A picker whose row already names it opens as its items alone.
    void setHeadingHidden(bool hidden) { m_headingHidden = hidden; }
    QString heading() const { return m_headingHidden ? QString() : m_heading.isEmpty() ? accessibleName() : m_heading; }
    // The open menu, while it is open.
    QMenu* openMenu() const;

    void showPopup() override;
    // Where a menu of that size opens for a box (global rectangles) in the window holding it.
    static QPoint popupPlace(const QRect& box, const QSize& menu, const QRect& window);
    void hidePopup() override;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    QString m_heading;
    bool m_headingHidden = false;
    QPointer<QMenu> m_menu;
};

} // namespace orvel
