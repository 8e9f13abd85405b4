#pragma once

#include <QColor>
#include <QLabel>

#include <functional>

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
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColor();
    std::function<QColor()> m_color;
    bool m_elide = false;
    double m_opacity = 1;
};

} // namespace orvel
