// Writes PNGs of the upload progress view's cards as the panel shows them, light and dark, and of
// the whole panel with an upload under way, for a person to look at:
//   upload_screenshots <output folder>
// Run on an X display (scripts/screenshots.sh upload).

#include "core/SettingsManager.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelWindowBackground.h"
#include "menubar/MenuBarContentView.h"
#include "menubar/UploadProgressModel.h"
#include "menubar/UploadProgressView.h"

#include "ScreenshotSupport.h"

#include <QApplication>
#include <QVBoxLayout>

using namespace orvel;
using Phase = UploadProgressModel::Phase;

namespace {

// The widget is hidden after the grab, so it is not left on the display behind the next picture.
void shoot(QWidget* w, const QString& name)
{
    shots::save(shots::grabWidget(w, 200), name);
    w->hide();
}

// hasActiveUploads is set even when there is no task, so state(std::nullopt, 3) stands for uploads
// that wait with none running.
UploadProgressModel::State state(std::optional<UploadProgressModel::Task> task, int waiting)
{
    UploadProgressModel::State s;
    s.hasActiveUploads = true;
    s.currentUpload = std::move(task);
    s.waitingCount = waiting;
    return s;
}

// The title text is fixed, so the pictures differ only in what a caller passes. Progress is a
// fraction: 0.67 is two thirds done. Without an id the task has no link to share, which is what
// sets ready-without-link apart from ready-to-share.
UploadProgressModel::Task task(Phase phase, double progress, bool isEdit = false, std::optional<QString> id = std::nullopt)
{
    return {QStringLiteral("task"), QStringLiteral("Dec 14, 2026 at 5:06 PM"), phase, progress, isEdit, std::move(id)};
}

// The view as the panel places it: 340 wide, padded 20 and 12, on the window background.
void shootCards(const QString& suffix)
{
    const std::pair<QString, UploadProgressModel::State> shots[] = {
        {QStringLiteral("preparing-cancel"), state(task(Phase::preparing, 0.08), 0)},
        {QStringLiteral("uploading-42"), state(task(Phase::uploading, 0.429), 0)},
        {QStringLiteral("ready-to-share"), state(task(Phase::readyToShare, 1, false, QStringLiteral("aB3xY9")), 0)},
        {QStringLiteral("ready-without-link"), state(task(Phase::readyToShare, 1), 0)},
        {QStringLiteral("updating-edit"), state(task(Phase::uploading, 0.67, true), 0)},
        {QStringLiteral("pending"), state(task(Phase::pending, 0), 0)},
        {QStringLiteral("waiting-3"), state(std::nullopt, 3)},
        {QStringLiteral("uploading-and-waiting"), state(task(Phase::uploading, 0.429), 3)},
    };
    for (const auto& [name, s] : shots) {
        // The model is declared before the frame, so the frame and the view inside it are
        // destroyed first and the view's model pointer stays valid.
        UploadProgressModel model;
        model.setState(s);
        QWidget frame;
        frame.setFixedWidth(MenuBarContentView::panelWidth);
        OrvelWindowBackground::apply(&frame);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(20, 12, 20, 12);
        // The frame is the view's parent and deletes it at the end of each round.
        layout->addWidget(new UploadProgressView(&model, &frame));
        shoot(&frame, name + suffix);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Without a usable output folder the program ends with status 2 before it builds a widget.
    if (!shots::takeFolder(argc, argv))
        return 2;
    // Set before a panel is built, so the panel is pictured as it is after the first run.
    SettingsManager::shared().setHasCompletedOnboarding(true);

    // The scheme is chosen before its widgets exist. The dark round builds new ones instead of
    // recolouring these.
    OrvelAppearance::shared().setOverride(OrvelScheme::light);
    shootCards(QString());
    {
        // The block ends the panel's life before the scheme changes, and the model, declared
        // first, outlives the panel that points to it.
        UploadProgressModel model;
        model.setState(state(task(Phase::uploading, 0.429), 3));
        MenuBarContentView content;
        content.setUploadProgressModel(&model);
        shoot(&content, QStringLiteral("panel-with-upload"));
    }
    OrvelAppearance::shared().setOverride(OrvelScheme::dark);
    shootCards(QStringLiteral("-dark"));
    {
        UploadProgressModel model;
        model.setState(state(task(Phase::uploading, 0.429), 3));
        MenuBarContentView content;
        content.setUploadProgressModel(&model);
        shoot(&content, QStringLiteral("panel-with-upload-dark"));
    }
    return 0;
}
