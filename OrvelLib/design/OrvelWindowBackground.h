#pragma once

class QWidget;

namespace orvel {

// Lays the window background colour under a window's content and keeps it in step with the
// light or dark scheme. Windows here have no translucent title area to extend under, so the
// colour always fills the whole window.
struct OrvelWindowBackground {
    static void apply(QWidget* window);
};

} // namespace orvel
