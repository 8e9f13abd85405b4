// Writes PNGs of the tray icon in each state (as the tray shows it, and enlarged), of its menu,
// of the diagnostics export's save dialog and failure warning, and of the notice of a quit waiting
// for an edit (light and dark), for a person to look at:
//   shell_screenshots <output folder>
// Run on an X display with a system tray (scripts/screenshots.sh shell does that).

#include "design/OrvelAppearance.h"
#include "platform/SingleInstance.h"
#include "shell/AppDelegate.h"
#include "shell/DiagnosticsExportCommand.h"
#include "shell/StatusIconPainter.h"

#include "ScreenshotSupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>

#include <memory>

using namespace orvel;
using shots::settle;

namespace {

// The tray strip around the icon, enlarged so the icon can be judged.
void grabTray(const QString& name, QSystemTrayIcon* icon)
{
    const QRect where = icon->geometry();
    QRect area = where.isEmpty() ? QRect(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(200, 32), QSize(200, 32))
                                 : where.adjusted(-40, -8, 40, 8);
    const QImage shot = shots::grabScreen(area);
    shots::save(shot.scaled(shot.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation), name);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (!shots::takeFolder(argc, argv))
        return 2;

    SingleInstance instance(QStringLiteral("shell-screenshots"));
    instance.tryAcquire();
    AppDelegate::LaunchOptions options;
    options.launchedAtLogin = true;  // the panel stays closed
    options.instance = &instance;
    // The launcher always fills in the settings window; without it the menu's item shows disabled.
    ShellServices services;
    services.settingsWindow.create = [] { return new QWidget; };
    services.settingsWindow.select = [](QWidget*, SettingsPage) {};
    AppDelegate& delegate = AppDelegate::launch(options, std::move(services));
    settle(2500);
    QSystemTrayIcon* icon = delegate.statusItem();

    grabTray(QStringLiteral("tray-idle"), icon);
    delegate.updateStatusIcon(true, std::nullopt);
    settle(600);
    grabTray(QStringLiteral("tray-recording"), icon);
    delegate.updateStatusIcon(false, 0.4);
    settle(600);
    grabTray(QStringLiteral("tray-upload-progress"), icon);
    delegate.updateStatusIcon(false, -1);
    settle(600);
    grabTray(QStringLiteral("tray-upload-preparing"), icon);
    delegate.showUploadCheckmark();
    settle(600);
    grabTray(QStringLiteral("tray-upload-complete"), icon);
    settle(2200);

    // Every painted state side by side at 64 px, on a dark and a light tray.
    const std::pair<StatusIconPainter::State, double> states[] = {
        {StatusIconPainter::State::idle, 0},     {StatusIconPainter::State::recording, 0},
        {StatusIconPainter::State::progress, 0.4}, {StatusIconPainter::State::progress, 1.2},
        {StatusIconPainter::State::indeterminate, StatusIconPainter::indeterminateArc}, {StatusIconPainter::State::checkmark, 0},
    };
    QImage sheet(96 * 6, 192, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&sheet);
    p.fillRect(QRect(0, 0, sheet.width(), 96), QColor(0x30, 0x30, 0x30));
    p.fillRect(QRect(0, 96, sheet.width(), 96), QColor(0xF2, 0xF2, 0xF2));
    for (int i = 0; i < 6; ++i) {
        StatusIconPainter::Look dark;
        StatusIconPainter::Look light;
        light.foreground = QColor(0x20, 0x20, 0x20);
        p.drawImage(96 * i + 16, 16, StatusIconPainter::paint(states[i].first, 64, dark, states[i].second));
        p.drawImage(96 * i + 16, 112, StatusIconPainter::paint(states[i].first, 64, light, states[i].second));
    }
    p.end();
    shots::save(sheet, QStringLiteral("tray-states"));

    // The menu as a right click opens it, light and dark.
    QMenu* menu = delegate.contextMenu();
    const QRect tray = icon->geometry();
    for (const OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        OrvelAppearance::shared().setOverride(scheme);
        menu->popup(tray.isEmpty() ? QPoint(1700, 1000) : tray.topLeft() - QPoint(120, 120));
        settle(800);
        const QImage shot = shots::grabWindow(menu, 16);
        shots::save(shot.scaled(shot.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation),
                    scheme == OrvelScheme::dark ? QStringLiteral("tray-menu-dark") : QStringLiteral("tray-menu"));
        menu->hide();
    }
    OrvelAppearance::shared().setOverride(std::nullopt);

    // The diagnostics export: the save dialog with its proposed name, and the warning of a
    // failed export, in the light and the dark palette.
    const QPalette original = QApplication::palette();
    for (const OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        const QString suffix = scheme == OrvelScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        OrvelAppearance::shared().setOverride(scheme);
        QApplication::setPalette(OrvelAppearance::palette(scheme));
        const auto dialog = DiagnosticsExportCommand::makeSaveDialog(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)));
        dialog->resize(820, 480);
        dialog->move(300, 200);
        dialog->show();
        settle(1200);
        shots::save(shots::grabWindow(dialog.get(), 12), QStringLiteral("diagnostics-save") + suffix);
        dialog->hide();
        const auto alert = DiagnosticsExportCommand::makeFailureAlert(QString::fromUtf8(
            "Saving \u201C/media/usb/Tavimo-Desktop-Diagnostics-2.4.0-2026-03-05_14-07-09.zip\u201D failed: "
            "No space left on device"));
        alert->move(500, 300);
        alert->show();
        settle(800);
        shots::save(shots::grabWindow(alert.get(), 12), QStringLiteral("diagnostics-failed") + suffix);
        alert->hide();
        // The quit waiting for an edit being applied.
        std::unique_ptr<QMessageBox> waiting(
            AppDelegate::makeEditQuitNotice(QStringLiteral("Tavimo will quit as soon as your edit is saved (42% done).")));
        waiting->move(500, 300);
        waiting->show();
        settle(800);
        shots::save(shots::grabWindow(waiting.get(), 12), QStringLiteral("edit-quit-notice") + suffix);
        waiting->hide();
        // The quit waiting for the original recording being restored.
        std::unique_ptr<QMessageBox> restoring(AppDelegate::makeEditQuitNotice(
            QStringLiteral("Tavimo will quit as soon as the original recording is restored."), true));
        restoring->move(500, 300);
        restoring->show();
        settle(800);
        shots::save(shots::grabWindow(restoring.get(), 12), QStringLiteral("restore-quit-notice") + suffix);
        restoring->hide();
    }
    QApplication::setPalette(original);
    OrvelAppearance::shared().setOverride(std::nullopt);
    return 0;
}
