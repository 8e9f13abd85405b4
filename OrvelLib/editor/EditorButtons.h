#pragma once

#include "design/OrvelButtonSize.h"

#include <QKeySequence>
#include <QString>

namespace orvel {

class OrvelButton;

// The editor's button looks, made from the design system's pill and icon styles.
struct EditorButtons {
    // A pill on the inactive surface with primary text: the bar's secondary buttons.
    static OrvelButton* secondary(const QString& text, OrvelButtonSize size);
    // A round icon button on the inactive surface (Undo, Redo).
    static OrvelButton* icon(const QString& symbol, const QString& toolTip, OrvelButtonSize size);
};

} // namespace orvel
