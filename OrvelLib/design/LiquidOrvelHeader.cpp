#include "design/LiquidOrvelHeader.h"

#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelMotion.h"
#include "design/OrvelTypography.h"

#include <QFontMetricsF>
#include <QHBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {
// The back button: the chevron eases to the link colour while hovered (the design system's hover,
// 0.15 s); the title keeps the primary colour.
class BackButton : public OrvelButton {
public:
    BackButton(const QString& title, QWidget* parent)
        : OrvelButton(Style::pill, title, parent), m_hover(new HoverMotion(this))
    {
        setSymbol(QStringLiteral("chevron.left"), 13);
        setLabelFont(OrvelTypography::headline());
        setHorizontalPadding(0);
        setContentAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

    // The label padded 4 above and below and 8 after the title: the whole of it takes the click.
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(labelFont());
        return QSize(OrvelButton::sizeHint().width() + 8, int(std::ceil(std::max(fm.height(), 13.0) + 2 * 4)));
    }

protected:
    Look currentLook() const override
    {
        Look l;
        l.label = OrvelColors::textPrimary();
        return l;
    }
    const OrvelAnimation& currentAnimation() const override { return OrvelAnimations::hover(); }
    QColor symbolColor(const Look& look) const override
    {
        return mixColor(look.label, OrvelColors::interactiveText(), m_hover->value());
    }

private:
    HoverMotion* m_hover;
};
} // namespace

LiquidOrvelHeader::LiquidOrvelHeader(const QString& title, std::function<void()> onBack, QWidget* trailing, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    m_back = new BackButton(title, this);
    connect(m_back, &QAbstractButton::clicked, this, [onBack = std::move(onBack)] {
        if (onBack)
            onBack();
    });
    row->addWidget(m_back);
    row->addStretch(1);
    if (trailing)
        row->addWidget(trailing);
}

} // namespace orvel
