#include "editor/EditorButtons.h"

#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelTypography.h"

namespace orvel {

OrvelButton* EditorButtons::secondary(const QString& text, OrvelButtonSize size)
{
    auto* button = new OrvelButton(OrvelButton::Style::pill, text);
    button->setButtonSize(size);
    button->setFill(OrvelColors::surfaceInactive());
    button->setLabelFont(OrvelTypography::weighted(OrvelTypography::editor().callout, QFont::Medium));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

OrvelButton* EditorButtons::icon(const QString& symbol, const QString& toolTip, OrvelButtonSize size)
{
    auto* button = new OrvelButton(OrvelButton::Style::icon);
    button->setSymbol(symbol);
    button->setButtonSize(size);
    button->setFill(OrvelColors::surfaceInactive());
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace orvel
