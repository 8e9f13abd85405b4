#include "design/OrvelLabel.h"

#include "design/OrvelAppearance.h"

#include <QPainter>

namespace orvel {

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
    setSizePolicy(elide ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Preferred);
    updateGeometry();
}

QSize OrvelLabel::minimumSizeHint() const
{
    if (!m_elide)
        return QLabel::minimumSizeHint();
    return QSize(20, QLabel::minimumSizeHint().height());
}

void OrvelLabel::paintEvent(QPaintEvent* event)
{
    // Disabled single-line labels draw here too: the style would dim them a second time under the
    // whole control's fade.
    if (!m_elide && m_opacity >= 1 && (isEnabled() || wordWrap())) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setOpacity(m_opacity);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QRect r = contentsRect();
    const QString shown = m_elide ? fontMetrics().elidedText(text(), Qt::ElideRight, r.width()) : text();
    p.drawText(r, int(alignment()) | Qt::TextSingleLine, shown);
}

} // namespace orvel
