#pragma once

#include <QAbstractButton>
#include <QColor>

namespace orvel {

class HoverMotion;

// The round icon button of a recording row's action strip: the symbol at 60 % until the pointer
// is over it, then in full colour on a faint disc of the same colour, eased with the design
// system's hover. The tooltip is help as
// given.
class ActionButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double symbolSide = 11;

    ActionButton(const QString& icon, const QColor& color, const QString& help, QWidget* parent = nullptr);

    void setSymbol(const QString& icon, const QColor& color, const QString& help);
    const QString& help() const { return m_help; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_icon;
    QColor m_color;
    QString m_help;
    HoverMotion* m_hover;
};

} // namespace orvel
