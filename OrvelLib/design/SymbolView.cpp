#include "design/SymbolView.h"

#include "design/OrvelIcons.h"

#include <QPainter>

#include <cmath>

namespace orvel {

SymbolView::SymbolView(const QString& symbol, double side, std::function<QColor()> color, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_side(side), m_color(std::move(color))
{
    const int s = int(std::ceil(side));
    setFixedSize(s, s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(const QString& symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolView::setColor(std::function<QColor()> color)
{
    m_color = std::move(color);
    update();
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    OrvelIcons::paint(p, m_symbol, QRectF(rect()), m_color ? m_color() : QColor(Qt::black));
}

} // namespace orvel
