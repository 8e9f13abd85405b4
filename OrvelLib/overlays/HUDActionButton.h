#pragma once

#include <QAbstractButton>

#include <functional>

namespace orvel {

class HoverMotion;

// A round icon button of the recording controls: the symbol (18 pt) on a 40 x 40 circle that shows
// only while hovered (and grows by 5 %), both eased in and out with the design system's hover
// (0.15 s). A click calls the action.
class HUDActionButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int side = 40;
    static constexpr double symbolSide = 18;
    static constexpr double hoverScale = 1.05;

    HUDActionButton(QString icon, QString tooltip, std::function<void()> action, QWidget* parent = nullptr);

    // The caller passes the current values on every update.
    void setIcon(const QString& icon);
    QString icon() const { return m_icon; }
    void setTooltip(const QString& tooltip) { setToolTip(tooltip); }
    bool isHovered() const;
    // 0 away from the pointer … 1 under it, eased.
    double hoverProgress() const;

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

    // What a subclass changes of the look, for a hover progress of 0 … 1.
    virtual QColor circleColor(double hover) const;
    virtual QColor symbolColor() const;
    virtual double symbolOpacity() const { return 1; }
    virtual double symbolSize() const { return symbolSide; }
    // The scale of the whole button about its centre.
    virtual double scaleFor(double hover) const { return 1 + (hoverScale - 1) * hover; }

private:
    QString m_icon;
    HoverMotion* m_hover;
};

} // namespace orvel
