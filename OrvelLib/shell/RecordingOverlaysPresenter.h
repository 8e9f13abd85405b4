#pragma once

#include "core/MessageCenter.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace orvel {

class DrawingOverlayWindow;

// Keeps the windows around a recording in step with the session: the border outlines what is
// recorded while the screen is captured, and the drawing overlay covers the recorded display from
// the start of a recording with drawing on until its stop. Main thread, one for the process.
class RecordingOverlaysPresenter : public QObject {
    Q_OBJECT
public:
    static RecordingOverlaysPresenter& shared();

    // Follows the session from now on; a second call does nothing.
    void start();
    bool isStarted() const { return m_started; }

    // Shows (on the recording's display) or hides the overlay; nothing outside a recording.
    void setDrawingOverlayVisible(bool visible);
    void showDrawingOverlay();
    // Drawing mode on or off (the drawing hot key and the panel's toggle).
    void toggleDrawingMode();

    DrawingOverlayWindow* drawingOverlayWindow() const { return m_overlay.get(); }

private:
    void updateBorder();
    void hideDrawingOverlay();
    // Makes the outline's windows and, with drawing on, the overlay's (not shown) ahead of the
    // capture, which lists them among the windows it leaves out.
    void prepareWindows();

    bool m_started = false;
    std::unique_ptr<DrawingOverlayWindow> m_overlay;
    std::unique_ptr<DrawingOverlayWindow> m_preparedOverlay;  // made for the coming start, not shown yet
    MessageCenter::Token m_willStartToken = 0;
    MessageCenter::Token m_didStartToken = 0;
    MessageCenter::Token m_didStopToken = 0;
};

} // namespace orvel
