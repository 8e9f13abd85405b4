#pragma once

#include "core/OverlayAnchor.h"

#include <QWidget>

#include <vector>

class QAbstractButton;

namespace orvel {

// Picks the camera bubble's corner: two 48 × 24 cells, bottom left then bottom right, each with a
// dot in its corner; the cell of the shown anchor is drawn in the accent colour. A click reports
// the cell's anchor, also when it is already the shown one.
class AnchorGridView : public QWidget {
    Q_OBJECT
public:
    explicit AnchorGridView(QWidget* parent = nullptr);
    void setSelectedAnchor(OverlayAnchor anchor);
    OverlayAnchor selectedAnchor() const { return m_anchor; }
    QRect cellRect(OverlayAnchor anchor) const;
    QSize sizeHint() const override { return {48 * 2 + 4, 24}; }

Q_SIGNALS:
    void anchorClicked(OverlayAnchor anchor);

private:
    OverlayAnchor m_anchor = OverlayAnchor::bottomRight;
    std::vector<QAbstractButton*> m_cells; // bottom left, bottom right
};

} // namespace orvel
