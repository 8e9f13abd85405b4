#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

namespace orvel {

// The panel footer's borderless buttons: a symbol alone (with a tooltip) or a symbol and a short
// caption; secondary-coloured while hovered.
class FooterButton : public QAbstractButton {
public:
    FooterButton(const QString& symbol, const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool isHovered() const { return m_hovered; }
    // A fixed colour instead of primary / secondary-on-hover (the destructive "Discard").
    void setColor(std::function<QColor()> color) { m_color = std::move(color); update(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_symbol;
    bool m_hovered = false;
    std::function<QColor()> m_color;
};

} // namespace orvel
