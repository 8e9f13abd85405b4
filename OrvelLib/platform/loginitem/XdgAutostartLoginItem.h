#pragma once

#include "platform/loginitem/LoginItemService.h"

namespace orvel {

// A login item as an XDG autostart desktop entry: $XDG_CONFIG_HOME/autostart/<bundle id>.desktop,
// which desktop sessions start at login. An entry the user switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false) is left alone and reported as needing approval.
class XdgAutostartLoginItem : public LoginItemService {
public:
    // The launch argument the entry passes, so the program knows it was started at login.
    static constexpr const char* launchedAtLoginArgument = "--launched-at-login";

    XdgAutostartLoginItem(QString entryPath, QString executablePath, QString displayName);

    // The entry of the running program under the user's autostart folder.
    static XdgAutostartLoginItem forRunningProgram();

    LoginItemStatus status() const override;
    std::optional<LoginItemError> registerItem() override;
    std::optional<LoginItemError> unregisterItem() override;

    const QString& entryPath() const { return m_entryPath; }
    // The desktop entry text written by registerItem().
    QByteArray entryText() const;
    // Quotes a path for an Exec key: inside double quotes, with `"`, "`", "$" and "\" escaped,
    // then "\" doubled as the string type of desktop entries requires and "%" as "%%".
    static QString quoteExecArgument(const QString& argument);

private:
    bool entryDisabledByUser() const;

    QString m_entryPath;
    QString m_executablePath;
    QString m_displayName;
};

} // namespace orvel
