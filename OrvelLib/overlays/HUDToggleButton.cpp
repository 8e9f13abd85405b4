#include "overlays/HUDToggleButton.h"

#include "design/OrvelColors.h"

namespace orvel {

HUDToggleButton::HUDToggleButton(QString icon, bool isOn, bool isEnabled, bool isPulsing, QString tooltip,
                                 std::function<void()> action, QWidget* parent)
    : HUDActionButton(std::move(icon), std::move(tooltip), std::move(action), parent)
    , m_isOn(isOn)
{
    setEnabled(isEnabled);
    m_pulse.setStartValue(1.0);
    m_pulse.setKeyValueAt(0.5, 0.35);
    m_pulse.setEndValue(1.0);
    m_pulse.setDuration(1200);
    m_pulse.setLoopCount(-1);
    connect(&m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_pulseOpacity = v.toDouble();
        update();
    });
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
    if (pulsing == m_isPulsing)
        return;
    m_isPulsing = pulsing;
    if (pulsing) {
        m_pulse.start();
    } else {
        m_pulse.stop();
        m_pulseOpacity = 1;
        update();
    }
}

QColor HUDToggleButton::circleColor() const
{
    if (m_isOn)
        return OrvelColors::tavimoBlue();
    return HUDActionButton::circleColor();
}

QColor HUDToggleButton::symbolColor() const
{
    return m_isOn ? QColor(Qt::white) : HUDActionButton::symbolColor();
}

} // namespace orvel
