#pragma once

#include "overlays/HUDActionButton.h"

namespace orvel {

class SymbolPulse;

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
    bool isPulsing() const;

protected:
    QColor circleColor(double hover) const override;
    QColor symbolColor() const override;
    double symbolOpacity() const override;

private:
    bool m_isOn;
    SymbolPulse* m_pulse;
};

} // namespace orvel
