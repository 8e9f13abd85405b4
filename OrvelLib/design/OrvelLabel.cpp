/*
 * A text label that recolours itself with the scheme and takes over painting when QLabel cannot
 * give the look asked for. The colour comes from a callback, which applyColor() evaluates into the
 * palette at construction, on setColor() and on each scheme change. Tabular, elided, faded and
 * disabled single-line text is drawn in paintEvent(), the rest by QLabel. sizeHint() and
 * drawTabular() share tabularWidth(), so the space asked for matches the text drawn.
 */
#include "design/OrvelLabel.h"

#include "design/OrvelAppearance.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvel {

// The callback runs here and again on every scheme change, so what it captures must outlive the
// label. An empty one gives black.
OrvelLabel::OrvelLabel(const QString& text, const QFont& font, std::function<QColor()> color, QWidget* parent)
    : QLabel(parent), m_color(std::move(color))
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    applyColor();
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, [this] { applyColor(); });
}

void OrvelLabel::setColor(std::function<QColor()> color)
{
    m_color = std::move(color);
    applyColor();
}

void OrvelLabel::setOpacity(double opacity)
{
    // Meant for 0 to 1; anything below 1 moves the label to its own painting.
    m_opacity = opacity;
    update();
}

void OrvelLabel::applyColor()
{
    QPalette p = palette();
    const QColor c = m_color ? m_color() : QColor(Qt::black);
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Disabled, QPalette::WindowText, c);
    setPalette(p);
    update();
}

void OrvelLabel::setElideTail(bool elide)
{
    m_elide = elide;
    setWordWrap(false);
    // Ignored lets a layout make the label narrower than its text, which is when the ellipsis
    // appears.
    setSizePolicy(elide ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Preferred);
    updateGeometry();
}

void OrvelLabel::setTabularDigits(bool tabular)
{
    m_tabular = tabular;
    updateGeometry();
    update();
}

namespace {

double digitAdvance(const QFontMetricsF& m)
{
    double widest = 0;
    for (char d = '0'; d <= '9'; ++d)
        widest = std::max(widest, m.horizontalAdvance(QChar(d)));
    return widest;
}

} // namespace

// With the widest digit at 8 and ":" at 3, "12:34" measures 35. Characters are measured singly, as
// drawTabular() draws them.
double OrvelLabel::tabularWidth(const QFont& font, const QString& text)
{
    const QFontMetricsF m(font);
    const double digit = digitAdvance(m);
    double width = 0;
    for (const QChar c : text)
        width += c.isDigit() ? digit : m.horizontalAdvance(c);
    return width;
}

void OrvelLabel::drawTabular(QPainter& p, const QRectF& r, Qt::Alignment alignment, const QString& text)
{
    const QFontMetricsF m(p.font());
    const double digit = digitAdvance(m);
    const double width = tabularWidth(p.font(), text);
    double x = r.left();
    if (alignment & Qt::AlignHCenter)
        x = r.left() + (r.width() - width) / 2;
    else if (alignment & Qt::AlignRight)
        x = r.right() - width;
    // For a height of 30, ascent 12 and descent 4, centring puts the baseline at 7 + 12 = 19 below
    // the top.
    double baseline = r.top() + m.ascent();
    if (alignment & Qt::AlignVCenter)
        baseline = r.top() + (r.height() - m.height()) / 2 + m.ascent();
    else if (alignment & Qt::AlignBottom)
        baseline = r.bottom() - m.descent();
    for (const QChar c : text) {
        // A digit sits in the middle of its cell.
        const double advance = m.horizontalAdvance(c);
        const double cell = c.isDigit() ? digit : advance;
        p.drawText(QPointF(x + (cell - advance) / 2, baseline), QString(c));
        x += cell;
    }
}

QSize OrvelLabel::sizeHint() const
{
    if (!m_tabular)
        return QLabel::sizeHint();
    const QMargins margins = contentsMargins();
    const int w = int(std::ceil(tabularWidth(font(), text()))) + margins.left() + margins.right();
    return QSize(std::max(w, minimumWidth()), QLabel::sizeHint().height());
}

QSize OrvelLabel::minimumSizeHint() const
{
    // Tabular wins over eliding, here and in paintEvent(): such a label asks for its full width
    // and is never shortened.
    if (m_tabular)
        return sizeHint();
    if (!m_elide)
        return QLabel::minimumSizeHint();
    return QSize(20, QLabel::minimumSizeHint().height());
}

void OrvelLabel::paintEvent(QPaintEvent* event)
{
    // Disabled single-line labels draw here too: the style would dim them a second time under the
    // whole control's fade.
    if (!m_tabular && !m_elide && m_opacity >= 1 && (isEnabled() || wordWrap())) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setOpacity(m_opacity);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QRect r = contentsRect();
    if (m_tabular) {
        p.setRenderHint(QPainter::TextAntialiasing);
        drawTabular(p, r, alignment(), text());
        return;
    }
    const QString shown = m_elide ? fontMetrics().elidedText(text(), Qt::ElideRight, r.width()) : text();
    p.drawText(r, int(alignment()) | Qt::TextSingleLine, shown);
}

} // namespace orvel
