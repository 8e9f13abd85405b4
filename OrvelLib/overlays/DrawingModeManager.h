#pragma once

#include <QObject>

namespace orvel {

// Whether drawing mode is on (the overlay takes the mouse) and whether any stroke shows on
// screen. Main thread; a setter notifies only on a change.
class DrawingModeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged)
    Q_PROPERTY(bool hasStrokes READ hasStrokes WRITE setHasStrokes NOTIFY hasStrokesChanged)
public:
    static DrawingModeManager& shared();

    bool isActive() const { return m_isActive; }
    void setIsActive(bool value);
    bool hasStrokes() const { return m_hasStrokes; }
    void setHasStrokes(bool value);

Q_SIGNALS:
    void isActiveChanged();
    void hasStrokesChanged();

private:
    bool m_isActive = false;
    bool m_hasStrokes = false;
};

} // namespace orvel
