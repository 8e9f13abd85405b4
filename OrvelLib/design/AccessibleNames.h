#pragma once

class QWidget;

namespace orvel {

// Icon-only buttons carry their words in the tooltip alone, which assistive technology reads as a
// description at most: every button below root without text or a name of its own is named after
// its tooltip, and follows it when it changes (a toggle's "Turn off…" and "Turn on…").
// Buttons added to root later are not covered; call it once root is built.
void nameIconButtonsByToolTip(QWidget* root);

} // namespace orvel
