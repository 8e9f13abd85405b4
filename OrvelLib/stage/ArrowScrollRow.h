#pragma once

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

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The arrows only while the cells do not fit the row's whole width: shown beside cells that
    // fit, they took the room of the last one, which then lay under the arrow.
    void showArrowsIfNeeded();

    QScrollArea* m_scroll;
    QWidget* m_row;
    QHBoxLayout* m_rowLayout;
    QToolButton* m_back;
    QToolButton* m_forward;
};

} // namespace orvel
