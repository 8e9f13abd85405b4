/*
 * Breaks text into lines once, at construction, and later paints those lines as they stand. The
 * text is first wrapped in full, then cut to the allowed count, then measured, so the size and the
 * elided flag describe what paint() draws.
 */
#include "overlays/ClampedText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace orvel {

ClampedText::ClampedText(const QString& text, const QFont& font, double maxWidth, int maxLines)
    : m_font(font)
{
    const QFontMetricsF metrics(font);
    QString prepared = text;
    // Pairs go first, or "a\r\nb" would gain a blank line between a and b.
    prepared.replace(QLatin1String("\r\n"), QStringLiteral("\n"));
    prepared.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    prepared.replace(QLatin1Char('\t'), QLatin1Char(' '));

    // Every line the text would take, unclamped.
    QStringList all;
    for (const QString& paragraph : prepared.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width decides how much text the line takes, so it must be set before the length
            // is read.
            line.setLineWidth(maxWidth);
            all << paragraph.mid(line.textStart(), line.textLength()).trimmed();
            any = true;
        }
        layout.endLayout();
        // Keeps a blank paragraph as a line of its own.
        if (!any)
            all << QString();
    }

    // At least one line, which also keeps the index maxLines - 1 valid.
    maxLines = std::max(1, maxLines);
    if (all.size() > maxLines) {
        // The last line shown takes what follows it, cut at its end with an ellipsis.
        m_elided = true;
        // With five lines and a limit of three, lines three to five are joined here.
        const QString rest = all.mid(maxLines - 1).join(QLatin1Char(' '));
        const QString ellipsis(QChar(0x2026));
        QString last = metrics.elidedText(rest, Qt::ElideRight, maxWidth);
        // Short lines may fit once joined and get no ellipsis: c and d would show as "c d". Then
        // only the first of them is kept, with room left for the ellipsis: "c…".
        if (!last.endsWith(ellipsis))
            last = metrics.elidedText(all[maxLines - 1], Qt::ElideRight, maxWidth - metrics.horizontalAdvance(ellipsis))
                + ellipsis;
        all = all.mid(0, maxLines - 1);
        all << last;
    }
    m_lines = all;
    double widest = 0;
    for (const QString& line : m_lines)
        widest = std::max(widest, std::min(maxWidth, metrics.horizontalAdvance(line)));
    m_size = QSizeF(std::ceil(widest), std::ceil(metrics.lineSpacing() * m_lines.size()));
}

void ClampedText::paint(QPainter& painter, const QRectF& rect, const QColor& color) const
{
    painter.save();
    painter.setFont(m_font);
    painter.setPen(color);
    const QFontMetricsF metrics(m_font);
    double y = rect.top();
    for (const QString& line : m_lines) {
        // Only the rectangle's top left corner is used; nothing is wrapped or clipped here.
        painter.drawText(QPointF(rect.left(), y + metrics.ascent()), line);
        y += metrics.lineSpacing();
    }
    painter.restore();
}

} // namespace orvel
