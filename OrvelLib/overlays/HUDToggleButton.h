#pragma once

#include "overlays/HUDActionButton.h"

#include <QVariantAnimation>

namespace orvel {

// A round switch of the recording controls: blue with a white symbol while on, the hover circle
// while off, dimmed to 0.4 and inert while disabled; the symbol may pulse. Being on is only the
// look: switching is the action's job.
class HUDToggleButton : public HUDActionButton {
    Q_OBJECT
public:
    HUDToggleButton(QString icon, bool isOn, bool isEnabled, bool isPulsing, QString tooltip,
                    std::function<void()> action, QWidget* parent = nullptr);

    void setOn(bool on);
    bool isOn() const { return m_isOn; }
    void setPulsing(bool pulsing);
    bool isPulsing() const { return m_isPulsing; }

protected:
    QColor circleColor() const override;
    QColor symbolColor() const override;
    double symbolOpacity() const override { return m_pulseOpacity; }

private:
    bool m_isOn;
    bool m_isPulsing = false;
    double m_pulseOpacity = 1;
    QVariantAnimation m_pulse;
};

} // namespace orvel
