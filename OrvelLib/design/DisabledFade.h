#pragma once

class QWidget;

namespace orvel {

// Fades a whole control (icon, label and arrow together) to OrvelHighlight.disabledOpacity while it
// is disabled, so composite controls whose parts paint themselves look disabled as one. A control
// disabled only because its parent is stays unfaded: the parent's fade already covers it.
struct DisabledFade {
    static void install(QWidget* control);
    // The opacity the control is drawn at now (1 when it is not faded).
    static double opacity(const QWidget* control);
    // Whether a disabled control stands inside an ancestor that fades now: that ancestor's fade
    // stands for the control's own, which would otherwise dim it a second time.
    static bool fadedByAncestor(const QWidget* control);
};

} // namespace orvel
