#pragma once

#include <QRect>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace orvel {

class SettingsManager;
class TeleprompterPanelView;

// The floating window that carries the teleprompter: above other windows on every desktop, shown
// without taking the focus, dragged by its header strip and bottom grip, resized at its edges
// within 400×300 to 1400×1000, and keeping its frame in teleprompterWindowFrame. It is made once
// and only hidden afterwards. Main thread only.
class TeleprompterPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int headerHeight = 34;
    static constexpr int footerDragHeight = 18;
    static constexpr int resizeEdgeInset = 6;
    static constexpr QSize defaultSize{520, 420};
    static constexpr QSize minimumPanelSize{400, 300};
    static constexpr QSize maximumPanelSize{1400, 1000};

    explicit TeleprompterPanel(TeleprompterPanelView* view = nullptr, SettingsManager* settings = nullptr);

    TeleprompterPanelView* view() const { return m_view; }
    // Shows the panel without activating it.
    void showPanel();
    // Saves the frame, stores the script and hides.
    void hidePanel();
    // Top centre of the screen showing that display, 32 below the top of its work area.
    void placeOnDisplay(uint32_t displayID);
    // The close button: the teleprompter is switched off and the panel hidden.
    void closeFromButton();

    // The frame's text form "{{x, y}, {w, h}}" (top-left origin) and back.
    static QString frameString(const QRect& frame);
    static std::optional<QRect> frameFromString(const QString& text);
    // The stored frame, unchanged, when it touches one of the work areas; none when it touches none.
    static std::optional<QRect> restoredFrame(const QRect& saved, const QList<QRect>& workAreas);

    enum class Region { edge, content, header, grip };
    static Region regionAt(const QPoint& point, const QSize& size);

Q_SIGNALS:
    // The panel came on screen (true) or left it (false).
    void shownChanged(bool shown);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restoreSavedFrame();
    void saveFrame();

    SettingsManager& m_settings;
    TeleprompterPanelView* m_view;
    bool m_restoring = false;
    bool m_hintsPending = false;
};

} // namespace orvel
