#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

class QFileDialog;
class QMessageBox;
class QWidget;

namespace orvel {

// "Export Diagnostics…" of the tray menu: asks where to save the archive, builds it off the main
// thread, then shows it in the file manager or says why it failed. Main thread.
class DiagnosticsExportCommand {
public:
    // The whole command, as the menu runs it. Returns once the save dialog is answered; the
    // export goes on in the background.
    static void run();

    // The save dialog, proposing the archive name of `now` (".zip" added); not yet shown.
    static std::unique_ptr<QFileDialog> makeSaveDialog(const QDateTime& now, QWidget* parent = nullptr);
    // The warning shown when an export failed, with the reason as its informative text.
    static std::unique_ptr<QMessageBox> makeFailureAlert(const QString& reason, QWidget* parent = nullptr);

    // Window roles, so tests and window rules can tell the two windows apart.
    static constexpr const char* saveDialogRole = "tavimo-diagnostics-save";
    static constexpr const char* failureAlertRole = "tavimo-diagnostics-failed";
};

} // namespace orvel
