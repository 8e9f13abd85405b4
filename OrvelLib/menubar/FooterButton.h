#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

namespace orvel {

class HoverMotion;

// The panel footer's borderless buttons: a symbol alone (with a tooltip) or a symbol and a short
// caption; secondary-coloured while hovered, eased with the design system's hover.
class FooterButton : public QAbstractButton {
public:
    FooterButton(const QString& symbol, const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool isHovered() const;
    // A fixed colour instead of primary / secondary-on-hover (the destructive "Discard").
    void setColor(std::function<QColor()> color) { m_color = std::move(color); update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    HoverMotion* m_hover;
    std::function<QColor()> m_color;
};

} // namespace orvel
