/*
 * Arranges chips in wrapping rows as a Qt layout. Two static functions hold the arithmetic:
 * sizeThatFits answers Qt's size questions, and placements gives the corners that setGeometry
 * applies. Both walk the sizes with the same wrap rule, and a change to one has to be made in the
 * other, or the height reserved no longer matches the rows placed. Items that report themselves
 * empty are skipped on both paths, so a hidden chip leaves no gap.
 */
#include "editor/ChipFlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel {

ChipFlowLayout::ChipFlowLayout(double spacing, QWidget* parent) : QLayout(parent), m_spacing(spacing)
{
    // heightForWidth and setGeometry use the full width and rect without subtracting margins, so
    // they count on these being zero.
    setContentsMargins(0, 0, 0, 0);
}

ChipFlowLayout::~ChipFlowLayout()
{
    // The layout owns its items; takeAt unlinks each one before it is deleted and returns null
    // once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

QSizeF ChipFlowLayout::sizeThatFits(const std::vector<QSizeF>& items, std::optional<double> width, double spacing)
{
    const double maxWidth = width ? *width : std::numeric_limits<double>::infinity();
    double x = 0, y = 0, rowHeight = 0, widest = 0;
    for (const QSizeF& size : items) {
        // The first item of a row never wraps, however wide. With width 100, spacing 8 and chips
        // 50, 40 and 30 wide, the second ends at 98 and fits; the third would end at 136 and opens
        // a new row. At 20 high each, the result is 20 + 8 + 20 = 48.
        if (x > 0 && x + size.width() > maxWidth) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        widest = std::max(widest, x + size.width());
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    return {width ? *width : widest, y + rowHeight};
}

std::vector<QPointF> ChipFlowLayout::placements(const std::vector<QSizeF>& items, const QRectF& bounds, double spacing)
{
    std::vector<QPointF> result;
    result.reserve(items.size());
    double x = bounds.left(), y = bounds.top(), rowHeight = 0;
    for (const QSizeF& size : items) {
        // QRectF's right() is left + width, the edge itself.
        if (x > bounds.left() && x + size.width() > bounds.right()) {
            x = bounds.left();
            y += rowHeight + spacing;
            rowHeight = 0;
        }
        result.emplace_back(x, y);
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    return result;
}

void ChipFlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* ChipFlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* ChipFlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

std::vector<QSizeF> ChipFlowLayout::itemSizes() const
{
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty())
            sizes.emplace_back(item->sizeHint());
    return sizes;
}

int ChipFlowLayout::heightForWidth(int width) const
{
    return int(std::ceil(sizeThatFits(itemSizes(), double(width), m_spacing).height()));
}

QSize ChipFlowLayout::sizeHint() const
{
    const QSizeF size = sizeThatFits(itemSizes(), std::nullopt, m_spacing);
    return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

QSize ChipFlowLayout::minimumSize() const
{
    // The widest single chip: narrower than that, a chip would stick out.
    double widest = 0, tallest = 0;
    for (const QSizeF& size : itemSizes()) {
        widest = std::max(widest, size.width());
        tallest = std::max(tallest, size.height());
    }
    return {int(std::ceil(widest)), int(std::ceil(tallest))};
}

void ChipFlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    std::vector<QLayoutItem*> visible;
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        visible.push_back(item);
        sizes.emplace_back(item->sizeHint());
    }
    const std::vector<QPointF> points = placements(sizes, QRectF(rect), m_spacing);
    for (size_t i = 0; i < visible.size(); ++i)
        visible[i]->setGeometry(QRect(points[i].toPoint(), sizes[i].toSize()));
}

} // namespace orvel
