#pragma once

#include "overlays/FloatingPanel.h"

#include <QTimer>

#include <cstdint>

namespace orvel {

// Says that the recorded window closed and the recording was saved: a small card in the middle of
// the recorded display that fades in, stays three seconds, fades out and goes by itself. It has
// no controls.
class WindowClosedBanner : public FloatingPanel {
    Q_OBJECT
public:
    static constexpr int fadeInMs = 250;
    static constexpr int visibleMs = 3000;
    static constexpr int fadeOutMs = 300;

    WindowClosedBanner();

    // Centred on the work area of the display (the primary screen for an unknown one); nothing
    // without any screen. Schedules the dismissal.
    void show(uint32_t displayID);
    void dismiss();

    QTimer& dismissTask() { return m_dismissTask; }
    // The card's size; the window is larger by its shadow's room, if it has one.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_dismissTask;
};

} // namespace orvel
