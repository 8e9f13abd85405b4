#pragma once

#include "overlays/FloatingPanel.h"

#include <optional>

namespace orvel {

class RecordingHUDView;

// The floating window of the recording HUD, sized to its content. Once its owner has placed it
// with setFrameOrigin, changes of the content's height keep its top and left edges still: the HUD
// grows and shrinks downwards. Frames and origins are the HUD's own, without the shadow's room
// around it (FloatingPanel::contentGeometry). Nothing in the program shows it; positioning, showing and closing
// it are its owner's.
class RecordingTimerWindow : public FloatingPanel {
    Q_OBJECT
public:
    static constexpr int initialWidth = 72;
    static constexpr int initialHeight = 280;

    RecordingTimerWindow();

    RecordingHUDView* hostingView() const { return m_hostingView; }
    std::optional<QPoint> anchoredOrigin() const { return m_anchoredOrigin; }

    // Moves the window, then anchors its top-left corner there.
    void setFrameOrigin(const QPoint& origin);
    // Applies a requested frame; with an anchor, a change of height alone keeps the top-left corner.
    void setFrame(const QRect& requested);
    // The frame the top-edge rule makes of a request.
    static QRect anchoredFrame(const QRect& requested, const QRect& current, std::optional<QPoint> anchoredOrigin);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RecordingHUDView* m_hostingView;
    // Where the owner (or a drag) put the window. Kept rather than read back: under a reparenting
    // window manager the toolkit can report a frameless window at its frame's corner (0, 0).
    std::optional<QPoint> m_anchoredOrigin;
    // Drag by the background.
    QPoint m_dragOffset;
    bool m_dragging = false;
};

} // namespace orvel
