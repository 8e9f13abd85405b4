/*
 * Gives buttons without text an accessible name copied from their tooltip and keeps the two in
 * step through one shared event filter. A property on the button records that its name was copied,
 * and both the initial walk and the filter check it before overwriting a name.
 */
#include "design/AccessibleNames.h"

#include <QAbstractButton>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace orvel {

namespace {

// Marks a name that came from the tooltip, so that only such a name follows the tooltip.
constexpr char kNamedByToolTip[] = "orvelNamedByToolTip";

class ToolTipNamer : public QObject {
public:
    using QObject::QObject;
    static ToolTipNamer& shared()
    {
        // Never deleted, so it outlives the buttons it watches; it holds no state per button.
        static auto* namer = new ToolTipNamer;
        return *namer;
    }
    static void follow(QAbstractButton* button)
    {
        if (!button->accessibleName().isEmpty() && !button->property(kNamedByToolTip).toBool())
            return;
        button->setProperty(kNamedByToolTip, true);
        button->setAccessibleName(button->toolTip());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ToolTipChange)
            if (auto* button = qobject_cast<QAbstractButton*>(watched); button && button->text().isEmpty())
                follow(button);
        return false;
    }
};

} // namespace

void nameIconButtonsByToolTip(QWidget* root)
{
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (!button->text().isEmpty() || (!button->accessibleName().isEmpty() && !button->property(kNamedByToolTip).toBool()))
            continue;
        // Removing first keeps a single registration when the same root is named again.
        button->removeEventFilter(&ToolTipNamer::shared());
        button->installEventFilter(&ToolTipNamer::shared());
        ToolTipNamer::follow(button);
    }
}

} // namespace orvel
