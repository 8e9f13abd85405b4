#pragma once

#include <QFrame>
#include <QPointer>

class QVBoxLayout;

namespace orvel {

// A popover: a popup window that opens below its anchor, centred on it and kept on the anchor's
// screen, and closes on a click elsewhere or Escape.
class PanelPopover : public QFrame {
    Q_OBJECT
public:
    explicit PanelPopover(QWidget* anchor, int width);
    QVBoxLayout* contentLayout() const { return m_layout; }
    void present();
    // Where a popover of size opens below an anchor rectangle (global coordinates) on a screen.
    static QPoint placeBelow(const QRect& anchorGlobal, const QSize& size, const QRect& screenAvailable);

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> m_anchor;
    QVBoxLayout* m_layout;
};

} // namespace orvel
