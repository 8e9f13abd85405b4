#include "shell/DiagnosticsExportCommand.h"

#include "core/BundleInfo.h"
#include "library/StorageManager.h"
#include "platform/PoolTask.h"
#include "platform/desktop/DesktopWorkspace.h"
#include "platform/desktop/PortalFileChooser.h"
#include "telemetry/DiagnosticsBundlePlan.h"
#include "telemetry/DiagnosticsExporter.h"
#include "telemetry/ProductionLog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QTreeView>
#include <QMessageBox>
#include <QStandardPaths>

namespace orvel {

namespace {

const QString logCategory = QStringLiteral("Diagnostics");

// Where the chooser opens: the recordings folder when it is there, else the home folder (never
// the program's working directory).
QString proposedFolder()
{
    const QString recordings = StorageManager::shared().recordingsDirectory();
    if (!recordings.isEmpty() && QFileInfo(recordings).isDir())
        return recordings;
    return QDir::homePath();
}

void showFailure(const QString& reason)
{
    const std::unique_ptr<QMessageBox> alert = DiagnosticsExportCommand::makeFailureAlert(reason);
    alert->show();
    alert->raise();
    alert->activateWindow();
    alert->exec();
}

// Builds the archive at `destination` off the main thread, then shows it or says why not.
void exportTo(const QString& destination, const QDateTime& now)
{
    const QString recordings = StorageManager::shared().recordingsDirectory();
    ProductionLog::shared().log(logCategory, QStringLiteral("export requested"));
    PoolTask<std::optional<DiagnosticsExporter::ExportError>> work = runInPool([destination, recordings, now] {
        return DiagnosticsExporter::exportArchive(destination, recordings, ProductionLog::shared(), now);
    });
    work.then(qApp, [destination](const std::optional<DiagnosticsExporter::ExportError>& failure) {
        if (failure) {
            ProductionLog::shared().log(logCategory, QStringLiteral("export failed: ") + failure->message);
            showFailure(failure->message);
            return;
        }
        DesktopWorkspace::activateFileViewerSelecting(destination);
    });
}

// The program's own save dialog, where the desktop offers no file chooser.
void askWithDialog(const QDateTime& now)
{
    const std::unique_ptr<QFileDialog> dialog = DiagnosticsExportCommand::makeSaveDialog(now);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    const QString destination = dialog->selectedFiles().constFirst();
    if (!destination.isEmpty())
        exportTo(destination, now);
}

} // namespace

std::unique_ptr<QFileDialog> DiagnosticsExportCommand::makeSaveDialog(const QDateTime& now, QWidget* parent)
{
    auto dialog = std::make_unique<QFileDialog>(parent, QStringLiteral("Export Diagnostics"));
    dialog->setWindowRole(QString::fromLatin1(saveDialogRole));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);  // a new folder may be made from the dialog
    dialog->setNameFilters({QStringLiteral("Zip archives (*.zip)")});
    dialog->setDefaultSuffix(QStringLiteral("zip"));
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    // Above the other windows, as a modal panel: the command comes from the tray, so no window
    // of ours is in front.
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog->setDirectory(proposedFolder());
    dialog->selectFile(DiagnosticsBundlePlan::archiveName(now, BundleInfo::shortVersion()) + QStringLiteral(".zip"));
    // Room for the whole modification date: the stock size cuts that column off.
    dialog->setViewMode(QFileDialog::Detail);
    if (auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        files->header()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
        files->header()->setStretchLastSection(false);
        files->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    dialog->resize(std::max(dialog->sizeHint().width(), 820), std::max(dialog->sizeHint().height(), 480));
    return dialog;
}

std::unique_ptr<QMessageBox> DiagnosticsExportCommand::makeFailureAlert(const QString& reason, QWidget* parent)
{
    auto alert = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("Export Diagnostics"),
                                               QStringLiteral("Couldn't export diagnostics"), QMessageBox::Ok, parent);
    alert->setWindowRole(QString::fromLatin1(failureAlertRole));
    alert->setInformativeText(reason);
    alert->setWindowFlag(Qt::WindowStaysOnTopHint);
    return alert;
}

void DiagnosticsExportCommand::run()
{
    // One date names the proposal and the folder inside the archive.
    const QDateTime now = QDateTime::currentDateTime();
    const QString name = DiagnosticsBundlePlan::archiveName(now, BundleInfo::shortVersion()) + QStringLiteral(".zip");
    if (!PortalFileChooser::available()) {
        askWithDialog(now);
        return;
    }
    // The desktop's own file chooser, through its portal; should the portal fail, our dialog.
    PortalFileChooser::SaveRequest request;
    request.title = QStringLiteral("Export Diagnostics");
    request.currentName = name;
    request.currentFolder = proposedFolder();
    request.acceptLabel = QStringLiteral("Save");
    PortalFileChooser::saveFile(request, qApp, [now](PortalFileChooser::Outcome outcome, const QString& path) {
        switch (outcome) {
        case PortalFileChooser::Outcome::chosen:
            // The chooser may leave the suffix off a name the user typed.
            exportTo(path.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) ? path : path + QStringLiteral(".zip"), now);
            break;
        case PortalFileChooser::Outcome::cancelled:
            break;
        case PortalFileChooser::Outcome::failed:
            askWithDialog(now);
            break;
        }
    });
}

} // namespace orvel
