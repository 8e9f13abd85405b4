#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace orvel {

class OrvelLabel;
class OrvelButton;

// A small card shown once when the tray icon cannot be seen: it says why, shows the record
// shortcut while one is on, and offers to open the panel. It sits 10 px below the top of the
// primary screen's available area at its right edge, fades in, dismisses itself after 10 s, and
// can be closed or dragged away.
class MenuBarOcclusionHelperPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 260;
    // Its rounded shape, edged in white at 8 % with a half-point line.
    static constexpr double cornerRadius = 16;
    static constexpr int panelHeight = 120;
    static constexpr int topGap = 10;
    static constexpr int autoDismissMs = 10000;

    MenuBarOcclusionHelperPanel(std::function<void()> onOpenTavimo, std::function<void()> onDismiss,
                                QWidget* parent = nullptr);

    void showNotice();
    void dismiss();
    bool isAutoDismissTimerRunning() const { return m_autoDismiss.isActive(); }
    QTimer& autoDismissTimer() { return m_autoDismiss; }
    OrvelButton* openButton() const { return m_open; }
    OrvelLabel* shortcutLabel() const { return m_shortcut; }
    QWidget* shortcutLine() const { return m_shortcutLine; }

    // The top-left for a card of the given size on an available area.
    static QPoint placement(const QRect& availableArea, const QSize& size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshShortcut();
    void fadeTo(double opacity, int durationMs, std::function<void()> done);

    QWidget* m_column = nullptr;  // the content at its natural size, centred in the card
    std::function<void()> m_onOpenTavimo;
    std::function<void()> m_onDismiss;
    QTimer m_autoDismiss;
    QVariantAnimation* m_fade;
    OrvelButton* m_open;
    QWidget* m_shortcutLine;
    OrvelLabel* m_shortcut;
    QPoint m_dragOffset;
};

} // namespace orvel
