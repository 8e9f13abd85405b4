#pragma once

#include <QAbstractButton>
#include <QImage>

namespace orvel {

// One choice in the screen source picker: a 116 × 74 thumbnail box (or a fallback icon) over a
// caption with a small icon. The selected tile has a brand-blue outline.
class ScreenSourceTile : public QAbstractButton {
public:
    // icon: a symbol name, or empty to use iconImage (an application's icon).
    ScreenSourceTile(const QString& title, bool selected, const QImage& thumbnail, const QString& symbol,
                     const QImage& iconImage, QWidget* parent = nullptr);
    bool isSelected() const { return m_selected; }
    QString title() const { return text(); }
    QSize sizeHint() const override { return QSize(116, 74 + 4 + 16); }
    // The side of the icon drawn in the empty box (fallback) or before the caption.
    double iconSide(bool fallback) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The tile's icon centred on a point: the big one in the empty box (fallback) or the caption's.
    void paintIcon(QPainter& p, const QPointF& centre, bool fallback, const QColor& color) const;
    bool m_selected;
    QImage m_thumbnail;
    QString m_symbol;
    QImage m_iconImage;
    bool m_hovered = false;
};

} // namespace orvel
