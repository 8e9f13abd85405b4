/*
 * Shows one symbol in a fixed square that lets mouse events pass to what lies behind it. The
 * setters store a value and request a repaint. The paint then draws the symbol straight onto the
 * widget, or, when a blur is set, by way of an offscreen image.
 */
#include "design/SymbolView.h"

#include "design/OrvelIcons.h"
#include "platform/image/ImageBlur.h"

#include <QPainter>

#include <algorithm>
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

void SymbolView::setBlurRadius(double radius)
{
    // With 0.0 as the first argument, std::max turns a NaN into 0 as well as a negative radius.
    m_blurRadius = std::max(0.0, radius);
    update();
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = m_color ? m_color() : QColor(Qt::black);
    if (m_blurRadius <= 0) {
        OrvelIcons::paint(p, m_symbol, QRectF(rect()), color);
        return;
    }
    const qreal dpr = devicePixelRatioF();
    // The image is sized in device pixels, so a 16 point square at ratio 2 gets 32 by 32.
    QImage image((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        // The scope ends this painter before the blur changes the image's pixels.
        QPainter q(&image);
        q.setRenderHint(QPainter::Antialiasing);
        OrvelIcons::paint(q, m_symbol, QRectF(rect()), color);
    }
    gaussianBlur(image, m_blurRadius / 2 * dpr);
    p.drawImage(QPointF(0, 0), image);
}

} // namespace orvel
