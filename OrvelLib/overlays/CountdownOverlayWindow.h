#pragma once

#include "design/OrvelMotion.h"
#include "overlays/CountdownState.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class KeyDownMonitor;

// The borderless window laid over what is about to be recorded while a countdown runs: a blurred
// copy of the screen beneath, a ring filling clockwise around a disc with the current number, and
// a "Skip countdown" button. Escape cancels, from this program or any other.
class CountdownOverlayWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr double ringDiameter = 225;
    static constexpr double discDiameter = 200;

    // contentRect: the initial frame (the primary screen's, or 0,0 1920x1080 without one).
    explicit CountdownOverlayWindow(const QRect& contentRect = defaultContentRect());
    ~CountdownOverlayWindow() override;

    static QRect defaultContentRect();

    CountdownState& countdownState() { return m_state; }

    // displayID is the RandR output of the display; an unknown one falls back to the primary screen.
    void placeOnDisplay(uint32_t displayID);
    // The window's current frame when it is still mapped, else the given rectangle.
    void placeOverWindow(std::optional<uint32_t> windowID, const QRect& rect);
    void placeOverArea(const QRect& rect);

    double cornerRadius() const { return m_cornerRadius; }

    // Shows the window over every other window but this program's floating ones (the menu-bar
    // panel), which stay above it while it shows, also when they appear after it.
    void showBelowFloatingWindows();
    // Restacks the shown window just below the lowest of this program's visible floating windows.
    void stayBelowFloatingWindows();

    // Called on Escape (the session cancels the countdown from it).
    void setEscapeHandler(std::function<void()> handler) { m_escapeHandler = std::move(handler); }
    void installEscapeMonitors();
    void removeEscapeMonitors();
    bool escapeMonitorsInstalled() const { return m_localMonitorInstalled; }

    // Draws one frame into an image of the window's size (also what tests look at).
    QImage renderFrame();

    QRect skipButtonRect() const;
    // The scheme's ink (white when dark, black when light) and paper (the opposite).
    static QColor inkColor();
    static QColor paperColor();
    // 0 away from the skip button … 1 over it (eased).
    double skipHover() const { return m_skipHover.value(); }

    // A change of the number while the countdown shows is a numeric text counting down: the old
    // number leaves downwards as it fades, the new one comes down from above into place, along a
    // spring of response 0.55 s and damping fraction 0.7 (its position may pass 1 a little before
    // it settles). No previous number: nothing moves.
    static constexpr double numberSpringResponse = 0.55;
    static constexpr double numberSpringDamping = 0.7;
    // How far the numbers travel, in pixels.
    static constexpr double numberTravel = 36;
    struct NumberTransition {
        std::optional<int> previous;
        double progress = 1;
    };
    NumberTransition numberTransition() const;
    // Seconds until the spring has settled (its swing under a thousandth of the travel).
    static double numberSettleSeconds();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintCountdown(QPainter& p);
    void captureBackdrop();
    void setSkipHovered(bool hovered);

    CountdownState m_state;
    double m_cornerRadius = 0;
    bool m_clipToRadius = false;
    QImage m_backdrop;
    bool m_skipHovered = false;
    EasedValue m_skipHover{OrvelAnimations::hover()};
    QTimer m_hoverTick;
    double m_displayedProgress = 0;
    double m_groupOpacity = 0;
    int m_lastNumber = 0;
    std::optional<int> m_previousNumber;
    double m_numberChangeStart = 0;
    QTimer m_numberTick;
    // Brings the window back below the floating windows that were mapped or raised after it:
    // the window manager stacks those wherever it likes, and tells this unmanaged window nothing.
    QTimer m_stackingWatch;
    QVariantAnimation m_progressAnimation;
    QVariantAnimation m_opacityAnimation;
    std::function<void()> m_escapeHandler;
    bool m_localMonitorInstalled = false;
    std::unique_ptr<KeyDownMonitor> m_globalMonitor;
};

} // namespace orvel
