#pragma once

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace orvel {

// The blue outline of what is recorded: a click-through window shaped to its 4 px ring, so it
// looks right with or without a compositing manager. Over a display or an area it stays on top;
// over a window it sits just above that window's frame, restacked every 0.25 s so windows raised
// in front of the recorded one cover the outline too.
class RecordingBorderWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int lineWidth = 4;
    static constexpr int restackIntervalMs = 250;

    RecordingBorderWindow();

    // frame: global coordinates. A window target gets corners of 12 and follows that window.
    void show(bool isWindow, std::optional<uint32_t> windowID, const QRect& frame);
    void orderOut();

    double cornerRadius() const { return m_cornerRadius; }
    std::optional<uint32_t> attachedWindowID() const { return m_attachedWindowID; }
    bool isRestacking() const { return m_orderTimer.isActive(); }
    // The ring's region in window coordinates.
    static QRegion ringRegion(const QSize& size, double cornerRadius);
    QImage render();
    // One restack step (the timer's body): above the attached window's frame, or on top.
    void restack();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void paintRing(QPainter& p);
    void applyShape();

    double m_cornerRadius = 0;
    std::optional<uint32_t> m_attachedWindowID;
    QTimer m_orderTimer;
};

} // namespace orvel
