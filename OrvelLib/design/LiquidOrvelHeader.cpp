#include "design/LiquidOrvelHeader.h"

#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTypography.h"

#include <QPainter>

#include <QHBoxLayout>

namespace orvel {

namespace {
// The back button: chevron turns the link colour while hovered; the title keeps the primary colour.
class BackButton : public OrvelButton {
public:
    BackButton(const QString& title, QWidget* parent) : OrvelButton(Style::pill, title, parent)
    {
        setSymbol(QStringLiteral("chevron.left"), 13);
        setLabelFont(OrvelTypography::headline());
        setHorizontalPadding(0);
        setContentAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

protected:
    Look currentLook() const override
    {
        Look l;
        l.label = OrvelColors::textPrimary();
        return l;
    }
    const OrvelAnimation& currentAnimation() const override { return OrvelAnimations::hover(); }
    void paintEvent(QPaintEvent* e) override
    {
        OrvelButton::paintEvent(e);
        if (!isHovered())
            return;
        // Recolour the chevron over the drawn one.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double side = 13;
        p.fillRect(QRectF(0, (height() - side) / 2, side, side), OrvelColors::windowBackground());
        OrvelIcons::paint(p, symbol(), QRectF(0, (height() - side) / 2, side, side), OrvelColors::interactiveText());
    }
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
