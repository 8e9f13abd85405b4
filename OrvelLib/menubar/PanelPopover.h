#pragma once

#include <QFrame>
#include <QPainterPath>
#include <QPointer>

class QVBoxLayout;

namespace orvel {

// A popover: a popup window that opens below its anchor (above when the screen has no room), its
// arrow touching the anchor's edge so it reads as part of the panel, kept within the panel's width
// where it fits and on the anchor's screen, and closes on a click elsewhere or Escape.
class PanelPopover : public QFrame {
    Q_OBJECT
public:
    explicit PanelPopover(QWidget* anchor, int width);
    QVBoxLayout* contentLayout() const { return m_layout; }
    void present();
    // The arrow's height: the popover's body starts this far from the anchor's edge.
    static constexpr int arrowHeight = 8;
    struct Placement {
        QPoint topLeft;
        bool below = true;
        int arrowX = 0;  // the arrow's tip, from the popover's left edge
    };
    // Where a popover of size opens beside an anchor rectangle (global coordinates): below it, else
    // above; centred on it, then kept inside `within` (the panel) when it fits there, else centred
    // on `within`; always on the screen.
    static Placement place(const QRect& anchorGlobal, const QSize& size, const QRect& within,
                           const QRect& screenAvailable);
    bool opensBelow() const { return m_placement.below; }
    int arrowX() const { return m_placement.arrowX; }

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPainterPath outline() const;

    QPointer<QWidget> m_anchor;
    Placement m_placement;
    QVBoxLayout* m_layout;
};

} // namespace orvel
