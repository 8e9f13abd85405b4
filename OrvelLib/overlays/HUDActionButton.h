#pragma once

#include <QAbstractButton>

#include <functional>

namespace orvel {

// A round icon button of the recording controls: the symbol on a 40 x 40 circle that shows only
// while hovered (and grows by 5 %). A click calls the action.
class HUDActionButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int side = 40;
    static constexpr double symbolSide = 20;

    HUDActionButton(QString icon, QString tooltip, std::function<void()> action, QWidget* parent = nullptr);

    // The caller passes the current values on every update.
    void setIcon(const QString& icon);
    QString icon() const { return m_icon; }
    void setTooltip(const QString& tooltip) { setToolTip(tooltip); }
    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

    // What a subclass changes of the look.
    virtual QColor circleColor() const;
    virtual QColor symbolColor() const;
    virtual double symbolOpacity() const { return 1; }

private:
    QString m_icon;
    bool m_hovered = false;
};

} // namespace orvel
