#pragma once

#include <QAbstractButton>

class QHBoxLayout;

namespace orvel {

class WidgetMotion;

// One segment of a capsule row: a button 36 high holding any child widgets, with the
// interactive highlight over its whole rectangle (the row clips it to the capsule), eased between
// rest, hover and press with the highlight's transition (0.1 s). Children let the mouse through to
// the segment.
class PillSegmentButton : public QAbstractButton {
public:
    explicit PillSegmentButton(QWidget* parent = nullptr);
    QHBoxLayout* contentLayout() const { return m_layout; }
    void addContent(QWidget* widget, int stretch = 0);
    bool isHovered() const { return m_hovered; }
    // The highlight's opacity drawn now, and the one it eases to.
    double highlightOpacity() const;
    double highlightTarget() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshHighlight();

    QHBoxLayout* m_layout;
    bool m_hovered = false;
    WidgetMotion* m_highlight;
};

// The capsule that holds a source's two segments: surfaceInactive fill, clipped to a capsule.
class SourceRowCapsule : public QWidget {
public:
    SourceRowCapsule(PillSegmentButton* left, PillSegmentButton* right, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace orvel
