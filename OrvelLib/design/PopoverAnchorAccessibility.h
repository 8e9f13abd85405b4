#pragma once

#include <QAccessible>

class QWidget;

namespace orvel {

// A control that opens a popup (a popover) as a child window of its own. Assistive technology
// never finds popup windows among the program's windows, so the control reads as one with a popup,
// expanded while it is open, with the open popup as its last child. `role` is what the control
// reads as otherwise (a button, or the pane the popup belongs to); a button keeps its press action.
// The popup is found as the control's visible child window, so nothing has to be kept in step.
void exposeOpenPopover(QWidget* anchor, QAccessible::Role role);

} // namespace orvel
