/*
 * Paints a rounded card behind stacked rows and an optional line under a row. Both widgets reserve
 * in their layout margins the space that their painting uses, so margins and paintEvent() must
 * change together.
 */
#include "design/OrvelSection.h"

#include "design/OrvelColors.h"
#include "design/OrvelShadows.h"
#include "design/OrvelTokens.h"

#include <QPainter>
#include <QVBoxLayout>

namespace orvel {

namespace {
constexpr int shadowRoom = 4;
}

OrvelSection::OrvelSection(QWidget* parent) : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(0);
    // Measured from the widget's edge, so the content sits 12 and 4 inside the card itself.
    m_layout->setContentsMargins(12 + shadowRoom, 4 + shadowRoom, 12 + shadowRoom, 4 + shadowRoom);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void OrvelSection::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
    QPainterPath shape;
    shape.addRoundedRect(r, OrvelCornerRadius::md, OrvelCornerRadius::md);
    OrvelShadows::paint(p, shape, ShadowStyle{QColor::fromRgbF(0, 0, 0, 0.04f), 3, 0, 1});
    // If the raised colour is translucent, this layer shows through it instead of the shadow.
    p.fillPath(shape, OrvelColors::windowBackground());
    p.fillPath(shape, OrvelColors::surfaceRaised());
    QPainterPath inner;
    // Half a pixel in, the 1-pixel pen stays within the card's edge, and the smaller radius keeps
    // the corners concentric.
    inner.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), OrvelCornerRadius::md - 0.5, OrvelCornerRadius::md - 0.5);
    p.setPen(QPen(OrvelColors::cardBorder(), 1));
    p.drawPath(inner);
}

OrvelSectionRow::OrvelSectionRow(bool showDivider, QWidget* content, QWidget* parent)
    : QWidget(parent), m_showDivider(showDivider)
{
    auto* layout = new QVBoxLayout(this);
    // The extra pixel keeps the content off the divider, which is painted in the last row of
    // pixels.
    layout->setContentsMargins(0, 8, 0, 8 + (showDivider ? 1 : 0));
    layout->addWidget(content);
}

void OrvelSectionRow::setShowDivider(bool show)
{
    if (show == m_showDivider)
        return;
    m_showDivider = show;
    layout()->setContentsMargins(0, 8, 0, 8 + (show ? 1 : 0));
    update();
}

void OrvelSectionRow::paintEvent(QPaintEvent*)
{
    if (!m_showDivider)
        return;
    QPainter p(this);
    // The toolkit's standard separator: the palette's mid tone.
    p.fillRect(QRectF(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

} // namespace orvel
