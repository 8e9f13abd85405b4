#pragma once

#include <QObject>

#include <functional>

namespace orvel {

// How the recording controls reach the on-screen drawing: whether drawing mode is on, whether
// strokes are on screen, switching the mode and clearing the strokes. The drawing subsystem
// installs these calls and emits changed() when its state changes; until it does, drawing mode
// reads as off without strokes and the calls do nothing. Main thread only.
class DrawingModeLink : public QObject {
    Q_OBJECT
public:
    static DrawingModeLink& shared();

    std::function<bool()> isActive;
    std::function<void(bool active)> setActive;
    std::function<bool()> hasStrokes;
    std::function<void()> clearStrokes;

    bool active() const { return isActive && isActive(); }
    bool strokes() const { return hasStrokes && hasStrokes(); }
    void setMode(bool active)
    {
        if (setActive)
            setActive(active);
    }

Q_SIGNALS:
    void changed();
};

} // namespace orvel
