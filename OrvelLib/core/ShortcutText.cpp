#include "core/ShortcutText.h"

#include "core/SettingsManager.h"

#include <QStringList>

namespace orvel {

QString shortcutText(uint16_t keyCode, uint64_t modifiers)
{
    // The stored mask keeps the original roles: command is Ctrl here, control is Super.
    QStringList parts;
    if (modifiers & SettingsManager::commandModifier)
        parts << QStringLiteral("Ctrl");
    if (modifiers & SettingsManager::optionModifier)
        parts << QStringLiteral("Alt");
    if (modifiers & SettingsManager::shiftModifier)
        parts << QStringLiteral("Shift");
    if (modifiers & SettingsManager::controlModifier)
        parts << QStringLiteral("Super");
    parts << SettingsManager::keyName(keyCode);
    return parts.join(QLatin1Char('+'));
}

} // namespace orvel
