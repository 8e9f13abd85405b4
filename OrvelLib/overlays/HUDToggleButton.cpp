/*
 * Adds an on state and a pulsing symbol to the round button by overriding its colour and opacity
 * hooks, while the base class keeps doing the painting. A click does not touch the on flag; the
 * look changes when setOn is called.
 */
#include "overlays/HUDToggleButton.h"

#include "design/OrvelColors.h"
#include "design/OrvelMotion.h"

namespace orvel {

HUDToggleButton::HUDToggleButton(QString icon, bool isOn, bool isEnabled, bool isPulsing, QString tooltip,
                                 std::function<void()> action, QWidget* parent)
    : HUDActionButton(std::move(icon), std::move(tooltip), std::move(action), parent)
    , m_isOn(isOn)
    , m_pulse(new SymbolPulse(this))
{
    setEnabled(isEnabled);
    setPulsing(isPulsing);
}

void HUDToggleButton::setOn(bool on)
{
    if (on == m_isOn)
        return;
    m_isOn = on;
    update();
}

void HUDToggleButton::setPulsing(bool pulsing)
{
    m_pulse->setActive(pulsing);
}

bool HUDToggleButton::isPulsing() const
{
    return m_pulse->isActive();
}

double HUDToggleButton::symbolOpacity() const
{
    // The base paintEvent multiplies this into the painter's opacity, so a disabled button that
    // pulses is dimmed by both.
    return m_pulse->opacity();
}

QColor HUDToggleButton::circleColor(double hover) const
{
    // Blue while on, hovered or not.
    if (m_isOn)
        return OrvelColors::tavimoBlue();
    return HUDActionButton::circleColor(hover);
}

QColor HUDToggleButton::symbolColor() const
{
    return m_isOn ? QColor(Qt::white) : HUDActionButton::symbolColor();
}

} // namespace orvel
