#pragma once

#include <QImage>
#include <QObject>
#include <QRegion>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace orvel {

// The blue outline of what is recorded, 4 px wide just inside the target's edges. It is made of
// four click-through strip windows along the edges, each shaped to its part of the ring: the
// capture leaves the program's windows out by rebuilding what lies under them, and thin strips
// keep that cheap where one window over the whole target would cost a full repaint per frame.
// Over a display or an area the strips stay on top; over a window they sit just above that
// window's frame, restacked every 0.25 s so windows raised in front of the recorded one cover
// the outline too.
class RecordingBorderWindow : public QObject {
    Q_OBJECT
public:
    static constexpr int lineWidth = 4;
    static constexpr int restackIntervalMs = 250;

    RecordingBorderWindow();
    ~RecordingBorderWindow() override;

    // frame: global coordinates. A window target gets corners of 12 and follows that window.
    void show(bool isWindow, std::optional<uint32_t> windowID, const QRect& frame);
    void orderOut();

    bool isVisible() const { return m_visible; }
    QRect geometry() const { return m_frame; }
    double cornerRadius() const { return m_cornerRadius; }
    std::optional<uint32_t> attachedWindowID() const { return m_attachedWindowID; }
    bool isRestacking() const { return m_orderTimer.isActive(); }
    // The X windows of the visible strips.
    std::vector<uint32_t> windowIDs() const;
    // The ring's region in frame coordinates.
    static QRegion ringRegion(const QSize& size, double cornerRadius);
    // The whole ring as drawn.
    QImage render() const;
    // One restack step (the timer's body): above the attached window's frame, or on top.
    void restack();

private:
    class Strip;
    std::array<std::unique_ptr<Strip>, 4> m_strips;
    QRect m_frame;
    double m_cornerRadius = 0;
    bool m_visible = false;
    std::optional<uint32_t> m_attachedWindowID;
    QTimer m_orderTimer;
};

} // namespace orvel
