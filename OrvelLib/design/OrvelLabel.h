#pragma once

#include <QColor>
#include <QLabel>

#include <functional>

class QPainter;

namespace orvel {

// A plain-text label in a design font whose colour is a function of the scheme, re-applied when
// the scheme changes. Plain text always: what it shows may come from other programs.
class OrvelLabel : public QLabel {
public:
    OrvelLabel(const QString& text, const QFont& font, std::function<QColor()> color, QWidget* parent = nullptr);
    void setColor(std::function<QColor()> color);
    // One line, cut with "…" at the end when it does not fit the width it gets.
    void setElideTail(bool elide);
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }
    // Digits set at one advance (the widest digit's), so that a changing number keeps its width
    // and its place: Qt 6.4 cannot ask the face for its tabular figures.
    void setTabularDigits(bool tabular);
    bool tabularDigits() const { return m_tabular; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The same setting for text a painter draws: its width, and the text drawn in r by the
    // alignment's horizontal and vertical parts.
    static double tabularWidth(const QFont& font, const QString& text);
    static void drawTabular(QPainter& p, const QRectF& r, Qt::Alignment alignment, const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColor();
    std::function<QColor()> m_color;
    bool m_elide = false;
    bool m_tabular = false;
    double m_opacity = 1;
};

} // namespace orvel
