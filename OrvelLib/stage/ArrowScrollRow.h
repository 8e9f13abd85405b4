#pragma once

#include "design/OrvelMotion.h"

#include <QTimer>
#include <QWidget>

class QHBoxLayout;
class QScrollArea;
class QToolButton;

namespace orvel {

// A sideways carousel: a circular arrow button on each side jumps the row to its start or end.
// The arrows are always shown and enabled, also when every cell fits.
class ArrowScrollRow : public QWidget {
    Q_OBJECT
public:
    explicit ArrowScrollRow(QWidget* parent = nullptr);

    // Cells go between the leading and trailing anchors, in order.
    void addCell(QWidget* cell);
    void clear();
    QList<QWidget*> cells() const;

    void scrollToStart();
    void scrollToEnd();
    QToolButton* backwardButton() const { return m_back; }
    QToolButton* forwardButton() const { return m_forward; }

    // A 22-point circular arrow button in the inactive surface colour.
    static QToolButton* arrowButton(const QString& symbol, const QString& label, QWidget* parent);

    // The scroll to an end runs with the default animation (OrvelAnimations::standard) on the
    // motion clock, or jumps when the desktop asks for less motion.
    bool isScrolling() const;
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    void scrollTo(int value);
    void followScroll();

    QScrollArea* m_scroll;
    EasedValue m_scrollValue;
    QTimer m_scrollFrames;
    QWidget* m_row;
    QHBoxLayout* m_rowLayout;
    QWidget* m_leading;   // "carousel-leading"
    QWidget* m_trailing;  // "carousel-trailing"
    QToolButton* m_back;
    QToolButton* m_forward;
};

} // namespace orvel
