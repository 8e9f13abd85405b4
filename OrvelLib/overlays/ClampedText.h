#pragma once

#include <QFont>
#include <QSizeF>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

namespace orvel {

// Text shown verbatim (never as markup) in at most a few lines: words wrap within a width, line
// breaks in the text are kept, and what does not fit is cut at the end of the last line with an
// ellipsis. Device and window names reach the notices through it.
class ClampedText {
public:
    ClampedText(const QString& text, const QFont& font, double maxWidth, int maxLines);

    const QStringList& lines() const { return m_lines; }
    // The size the lines take: the widest line by the line count times the line spacing.
    QSizeF size() const { return m_size; }
    bool isElided() const { return m_elided; }
    void paint(QPainter& painter, const QRectF& rect, const QColor& color) const;

private:
    QFont m_font;
    QStringList m_lines;
    QSizeF m_size;
    bool m_elided = false;
};

} // namespace orvel
