#pragma once

#include <QWidget>

class QHBoxLayout;
class QScrollArea;
class QToolButton;
class QVariantAnimation;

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

    // The scroll to an end: the default ease-in-out of 0.35 s, or a jump when the desktop asks
    // for reduced motion.
    static constexpr int scrollDurationMs = 350;
    bool isScrolling() const;
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    void scrollTo(int value);

    QScrollArea* m_scroll;
    QVariantAnimation* m_scrollAnimation = nullptr;
    QWidget* m_row;
    QHBoxLayout* m_rowLayout;
    QToolButton* m_back;
    QToolButton* m_forward;
};

} // namespace orvel
