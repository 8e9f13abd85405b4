#pragma once

#include "core/SettingsPage.h"

#include <QRect>
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace orvel {

// What the tray program reaches through its launcher rather than directly: the settings window,
// which sits beside the shell and includes it, and the parts its tests launch it without (the
// menu-bar panel, the session restore, the first run, the browser). A call left empty means the
// service is not there (its menu items are disabled, its reactions do nothing).
struct ShellServices {
    // Menu-bar panel: created once on the first turn of the main loop, then shown under the tray
    // icon (anchor: the icon's screen rectangle, empty when the tray does not tell it) and hidden.
    // A seam: the shell's tests launch it with a stand-in panel (default: the shell's own).
    struct Panel {
        std::function<QWidget*()> create;
        std::function<void(QWidget* panel, QRect anchor)> show;  // place, raise and focus
        std::function<void(QWidget* panel)> hide;
    } panel;

    // The session restore of the start-up. A seam: the shell's tests launch it signed out.
    std::function<void()> restoreSession;

    // The settings window: made by create (not yet shown; it posts SettingsWindowDidClose when it
    // closes) and switched to a page by select. Filled by the launcher: the settings include the shell.
    struct SettingsWindow {
        std::function<QWidget*()> create;
        std::function<void(QWidget* window, SettingsPage page)> select;
    } settingsWindow;

    // The first run. A seam: the shell's tests launch it without the onboarding window.
    std::function<bool()> shouldShowOnboarding;
    std::function<void()> showOnboarding;

    // Opens an address in the user's browser; default QDesktopServices. A seam: tests read the address.
    std::function<bool(const QUrl& url)> openURL;
};

} // namespace orvel
