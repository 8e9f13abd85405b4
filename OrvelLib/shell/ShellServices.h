#pragma once

#include "core/SettingsPage.h"

#include <QRect>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace orvel {

// What the tray program reaches in subsystems that install themselves into it: the menu-bar
// panel, sign-in, the upload queue, the program's windows and the diagnostics export. Each is a
// set of calls its owner fills in; a call left empty means the service is not there (its menu
// items are disabled, its reactions do nothing).
struct ShellServices {
    // Menu-bar panel: created once on the first turn of the main loop, then shown under the tray
    // icon (anchor: the icon's screen rectangle, empty when the tray does not tell it) and hidden.
    struct Panel {
        std::function<QWidget*()> create;
        std::function<void(QWidget* panel, QRect anchor)> show;  // place, raise and focus
        std::function<void(QWidget* panel)> hide;
    } panel;

    // Sign-in: the session restore of the start-up, the browser sign-in's callback link and the
    // signed-in state.
    std::function<void()> restoreSession;
    std::function<void(const QUrl& link)> handleDeepLink;
    std::function<bool()> isAuthenticated;

    // Upload queue.
    std::function<void(const QUuid& taskId)> retryUpload;
    std::function<bool()> hasActiveUploads;
    // The queue's upload the tray icon shows: none, a fraction from 0 to 1, or -1 while preparing
    // (with none, the icon shows the streamed upload's finalization).
    std::function<std::optional<double>()> currentUploadProgress;

    // Windows of other subsystems. The settings window: made by create (not yet shown; it posts
    // SettingsWindowDidClose when it closes) and switched to a page by select.
    struct SettingsWindow {
        std::function<QWidget*()> create;
        std::function<void(QWidget* window, SettingsPage page)> select;
    } settingsWindow;
    std::function<void()> showRecordings;
    std::function<void()> exportDiagnostics;
    std::function<bool()> shouldShowOnboarding;
    std::function<void()> showOnboarding;

    // The teleprompter panel: made on first show and only hidden afterwards (default: the shell's
    // own panel).
    std::function<void()> showTeleprompter;
    std::function<void()> hideTeleprompter;

    // On-screen drawing during a recording.
    std::function<void()> toggleDrawingMode;
    // The windows around a recording (outline, drawing overlay): started once at launch.
    std::function<void()> startRecordingOverlays;

    // The notices of a recording: observed from its start to its end (a restart keeps them).
    struct RecordingToasts {
        std::function<void()> startObserving;
        std::function<void()> stopObserving;
    } recordingToasts;

    // Whether an editor panel shows the recording at this path (false while no editor exists).
    std::function<bool(const QString& recordingPath)> isEditorOpen;

    // Opens an address in the user's browser; default QDesktopServices.
    std::function<bool(const QUrl& url)> openURL;
    // The web application's host ("app.tavimo.com"; a debug build may override it).
    std::function<QString()> webApplicationHost;
};

} // namespace orvel
