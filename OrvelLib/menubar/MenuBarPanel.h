#pragma once

#include "menubar/MenuBarPanelActions.h"
#include "menubar/MenuBarPanelPlacement.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace orvel {

class MenuBarContentView;
class OrvelButton;

// The program's main window: a frameless tool window that stays on top on every desktop,
// without a taskbar entry, holding MenuBarContentView. Its corners are cut by a shape mask
// (there may be no compositor for transparency). It follows its content's height with its top
// edge still, is dragged by its top strip, and remembers a dragged position for the session
// (0.3 s after the drag's last move, clamped onto a screen). The close button hides it and
// forgets that position.
//
// The application shell creates one panel and shows and hides it through showPanel,
// hidePanel and toggle; visibilityChanged tells it when the panel comes and goes.
class MenuBarPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr double closeButtonInset = 16;
    static constexpr int dragStripHeight = 28;
    static constexpr double cornerRadius = 12;
    static constexpr int moveSaveDelayMs = 300;

    explicit MenuBarPanel(MenuBarPanelActions actions = {}, QWidget* parent = nullptr);

    MenuBarContentView* content() const { return m_content; }
    OrvelButton* closeButton() const { return m_close; }
    bool hasBeenPositioned() const { return m_hasBeenPositioned; }
    bool userMoveInProgress() const { return m_userMoveInProgress; }

    static std::vector<MenuBarPanelPlacement::ScreenInfo> screenInfos();

    // Takes the content's size, keeping the top-left corner.
    void sizeToFitContent();
    // Sizes to the content and moves to where the placement rule says; false without screens.
    // With a tray icon's geometry and no remembered position on a screen, the panel opens next
    // to the icon instead of at the screen's corner.
    bool placeForShow(const std::optional<QRect>& trayIconGeometry = std::nullopt);
    // The show sequence: place, show, raise and activate. A visible panel is only raised.
    void showPanel(const std::optional<QRect>& trayIconGeometry = std::nullopt);
    void hidePanel();
    void toggle(const std::optional<QRect>& trayIconGeometry = std::nullopt);

    // What the close button does (default: hide and forget the dragged position).
    void setActions(MenuBarPanelActions actions);

    // Where a panel goes next to a tray icon: below it, or above it when there is no room below,
    // centred on it and kept on the screen's visible frame.
    static QPointF besideTrayIcon(const QRect& icon, const QRectF& visibleFrame, const QSizeF& size);

Q_SIGNALS:
    void visibilityChanged(bool visible);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void contentSizeDidChange();
    void applyShapeMask();
    void applyX11WindowState();
    void saveDraggedPosition();
    void closeClicked();

    MenuBarPanelActions m_actions;
    MenuBarContentView* m_content;
    OrvelButton* m_close;
    QWidget* m_dragStrip;
    QTimer m_moveSaveDebounce;
    bool m_userMoveInProgress = false;
    bool m_hasBeenPositioned = false;
    QPoint m_dragOffset;
    bool m_dragging = false;
    // Where the program put the panel at its last show, while a window manager's placement of the
    // freshly mapped window may still arrive (it is put back there once); cleared by a user's drag.
    std::optional<QPoint> m_placedAt;
    QElapsedTimer m_shownFor;
};

} // namespace orvel
