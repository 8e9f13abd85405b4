#pragma once

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace orvel {

// Lays its items out left to right at their ideal sizes and wraps to a new row when the next item
// would cross the right edge. An item wider than the width sits alone at the start of its row and
// is never shrunk. Items of a row align at their tops; rows are as tall as their tallest item.
class ChipFlowLayout : public QLayout {
public:
    explicit ChipFlowLayout(double spacing, QWidget* parent = nullptr);
    ~ChipFlowLayout() override;

    // The size for a proposed width (none: unlimited, everything on one row).
    static QSizeF sizeThatFits(const std::vector<QSizeF>& items, std::optional<double> width, double spacing);
    // The top-left corner of each item placed inside bounds.
    static std::vector<QPointF> placements(const std::vector<QSizeF>& items, const QRectF& bounds, double spacing);

    double chipSpacing() const { return m_spacing; }

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return int(m_items.size()); }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> itemSizes() const;

    double m_spacing;
    QList<QLayoutItem*> m_items;
};

} // namespace orvel
