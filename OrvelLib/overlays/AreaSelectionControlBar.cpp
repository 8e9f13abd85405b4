/*
 * Draws a black pill holding two buttons and turns their clicks into two callbacks. Each button
 * measures its own text and fixes its size, the row layout places them, and the bar then shrinks
 * to fit. The bar keeps no state of a pick; what a click means is up to whoever passed the
 * callbacks.
 */
#include "overlays/AreaSelectionControlBar.h"

#include "design/OrvelColors.h"
#include "design/OrvelTypography.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace orvel {

namespace {

// Used for both measuring and painting, so the fixed button size fits the drawn text.
QFont barFont()
{
    return OrvelTypography::systemFont(13, QFont::Medium);
}

class BarButton : public QAbstractButton {
public:
    BarButton(const QString& text, QColor textColor, QColor fill, double paddingH, QWidget* parent)
        : QAbstractButton(parent)
        , m_textColor(std::move(textColor))
        , m_fill(std::move(fill))
    {
        setText(text);
        // Without focus a clicked button can't take the keys from the selection view, which
        // answers Return and Escape.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        const QFontMetricsF m(barFont());
        // Rounded up so that the text isn't cut: an advance of 45.2 with 22 at each side gives
        // 89.2, so 90.
        setFixedSize(int(std::ceil(m.horizontalAdvance(text) + 2 * paddingH)), int(std::ceil(m.height() + 14)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 7, 7);
        p.fillPath(shape, isDown() ? m_fill.darker(115) : m_fill);
        p.setFont(barFont());
        p.setPen(m_textColor);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    // Clicks count only inside the painted shape, not in the cut-off corners.
    bool hitButton(const QPoint& pos) const override
    {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 7, 7);
        return shape.contains(pos);
    }

private:
    QColor m_textColor;
    QColor m_fill;
};

} // namespace

AreaSelectionControlBar::AreaSelectionControlBar(std::function<void()> onCancel, std::function<void()> onConfirm,
                                                 QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    m_cancel = new BarButton(QStringLiteral("Cancel"), Qt::black, Qt::white, 22, this);
    m_confirm = new BarButton(QStringLiteral("Use Selected Area"), Qt::white, OrvelColors::recordRed(), 16, this);
    row->addWidget(m_cancel);
    row->addWidget(m_confirm);
    // An empty callback is allowed; the click then does nothing.
    connect(m_cancel, &QAbstractButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel)
            onCancel();
    });
    connect(m_confirm, &QAbstractButton::clicked, this, [onConfirm = std::move(onConfirm)] {
        if (onConfirm)
            onConfirm();
    });
    adjustSize();
}

void AreaSelectionControlBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Radius 11 is the buttons' 7 plus the margin of 4, which keeps both curves concentric.
    shape.addRoundedRect(QRectF(rect()), 11, 11);
    p.fillPath(shape, Qt::black);
}

} // namespace orvel
