#include "editor/EditorGifExport.h"

#include "edit/EditedTime.h"
#include "edit/PlaylistTimeMap.h"
#include "editor/RecordingEditorView.h"
#include "export/GifExportService.h"
#include "library/StorageManager.h"
#include "platform/MainThread.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>

namespace orvel {

namespace {

// Kept for the life of the program, not in the settings.
int g_lastQuality = 1;

const QStringList qualityTitles = {QStringLiteral("Standard — 640 px, 10 fps"), QStringLiteral("High — 960 px, 20 fps"),
                                   QStringLiteral("Maximum — 1280 px, 20 fps")};

// Where the save dialog opens: the recordings folder when it is there, else the home folder (never
// the program's working directory).
QString proposedFolder()
{
    const QString recordings = StorageManager::shared().recordingsDirectory();
    if (!recordings.isEmpty() && QFileInfo(recordings).isDir())
        return recordings;
    return QDir::homePath();
}

std::optional<std::pair<QString, int>> askWithDialog(const QString& suggestedName, int quality)
{
    QFileDialog dialog(QApplication::activeWindow(), QStringLiteral("Export GIF"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("GIF images (*.gif)"));
    dialog.setDefaultSuffix(QStringLiteral("gif"));
    dialog.setDirectory(proposedFolder());
    dialog.selectFile(suggestedName);
    // The quality menu needs the toolkit's own dialog to sit in.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    auto* combo = new QComboBox(&dialog);
    combo->addItems(qualityTitles);
    combo->setCurrentIndex(quality);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        const int row = grid->rowCount();
        grid->addWidget(new QLabel(QStringLiteral("Quality:"), &dialog), row, 0);
        grid->addWidget(combo, row, 1);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const int chosen = combo->currentIndex();
    // A name given without its folder belongs to the folder the dialog shows, never to the
    // program's working directory.
    QString path = dialog.selectedFiles().first();
    if (QFileInfo(path).isRelative())
        path = dialog.directory().absoluteFilePath(path);
    return std::pair{QDir::cleanPath(path), chosen >= 0 && chosen <= 2 ? chosen : quality};
}

} // namespace

int EditorGifExport::lastQuality()
{
    return g_lastQuality;
}

std::optional<std::pair<double, double>> EditorGifExport::initialSelection(const std::vector<EditIntent::Clip>& clips,
                                                                           double duration)
{
    const EditedTime edited(clips, duration);
    const double start = edited.keptStart();
    // Clips in source order (or none): ten seconds of the edited recording, as the timeline shows
    // it with the cut stretches between the clips collapsed. Reordered, the timeline shows
    // recording time, and ten seconds of it are taken from the first clip's start.
    bool inOrder = true;
    for (size_t i = 1; inOrder && i < clips.size(); ++i)
        inOrder = clips[i].sourceStart + 0.0005 >= clips[i - 1].sourceEnd;
    const double end = inOrder ? edited.toRecording(10) : std::min(clips.back().sourceEnd, start + 10);
    if (!(start < end))
        return std::nullopt;
    return std::pair{start, end};
}

EditorGifExport::EditorGifExport(RecordingEditorState* state, RecordingEditorView* view, std::function<QString()> title,
                                 QObject* parent)
    : QObject(parent), m_state(state), m_view(view), m_title(std::move(title))
{
    askSaveLocation = askWithDialog;
    connect(m_state, &RecordingEditorState::applyingPhaseChanged, this, &EditorGifExport::onPhaseChanged);
}

EditorGifExport::~EditorGifExport()
{
    *m_alive = false;
    if (m_flag)
        m_flag->cancel();
}

void EditorGifExport::selectGifPortion()
{
    if (isExporting() || m_pending)
        return;
    if (m_state->isPlaying() && m_view->transportBar()->transport().togglePlayback)
        m_view->transportBar()->transport().togglePlayback();
    if (const auto range = initialSelection(m_state->clips(), m_state->duration()))
        m_state->setGifSelection(range);
}

void EditorGifExport::cancelGifSelection()
{
    m_state->setGifSelection(std::nullopt);
}

void EditorGifExport::exportGifPortion(Delivery delivery, bool applyFirst)
{
    const auto selection = m_state->gifSelection();
    if (!selection || isExporting() || m_pending)
        return;
    // Applying first bakes the current clips into the file; otherwise the file holds the last applied.
    const PlaylistTimeMap map(applyFirst ? m_state->clips() : m_state->baseline().intent.clips);
    const auto range = map.outputRange(selection->first, selection->second);
    if (!range) {
        m_state->setGifSelection(std::nullopt);
        m_view->setGifExportError(trimmedOutText);
        return;
    }
    auto choice = makeChoice(delivery);
    if (!choice)
        return;
    choice->range = range;
    m_state->setGifSelection(std::nullopt);
    if (applyFirst) {
        m_state->setGifApplySawBakeTask(false);
        m_pending = choice;
        m_state->setHasPendingGifExport(true);
        m_state->applyEdits();
        return;
    }
    startExport(*choice);
}

std::optional<EditorGifExport::Choice> EditorGifExport::makeChoice(Delivery delivery)
{
    const QString title = m_title ? m_title() : QStringLiteral("Recording");
    if (delivery == Delivery::copyToClipboard) {
        // A private folder of its own: the name comes from the title, never a path of it.
        m_clipboardDir = std::make_unique<QTemporaryDir>();
        if (!m_clipboardDir->isValid())
            return std::nullopt;
        return Choice{m_clipboardDir->filePath(GifExportService::fileNameForTitle(title)), g_lastQuality, delivery, std::nullopt};
    }
    if (!askSaveLocation)
        return std::nullopt;
    const auto chosen = askSaveLocation(GifExportService::fileNameForTitle(title), g_lastQuality);
    if (!chosen)
        return std::nullopt;
    g_lastQuality = chosen->second;
    return Choice{chosen->first, chosen->second, delivery, std::nullopt};
}

void EditorGifExport::startExport(Choice choice)
{
    m_flag = std::make_shared<GifExportCancelFlag>();
    m_view->setGifExportProgress(0.0);
    GifExportService::Request request;
    request.sourcePath = m_state->videoURL();
    request.destinationPath = choice.path;
    request.quality = GifExportService::qualityFromRaw(choice.quality).value_or(GifExportService::Quality::high);
    request.portion = choice.range;
    std::weak_ptr<bool> alive = m_alive;
    QPointer<EditorGifExport> self(this);
    auto progress = [self, alive](double fraction) {
        runOnMain([self, alive, fraction] {
            // A report that arrives after the export ended is dropped.
            if (!alive.expired() && self && self->m_flag)
                self->m_view->setGifExportProgress(fraction);
        });
    };
    std::shared_ptr<GifExportCancelFlag> flag = m_flag;
    auto run = [](QPointer<EditorGifExport> self, GifExportService::Request request, GifExportService::Progress progress,
                  std::shared_ptr<GifExportCancelFlag> flag, Choice choice) -> QCoro::Task<> {
        // Named before the co_await: GCC 12 destroys a capturing lambda temporary of a co_await's
        // full expression twice, which here released the flag's shared reference twice and freed
        // it under the export still checking it.
        const GifExportService::CancelCheck cancelled = [flag] { return flag->isCancelled(); };
        QCoro::Task<GifExportService::Result> exporting = GifExportService::exportGif(request, progress, cancelled);
        const auto result = co_await std::move(exporting);
        if (!self)
            co_return;
        if (result.ok()) {
            if (choice.delivery == Delivery::copyToClipboard) {
                self->copyToClipboard(choice.path);
                self->m_view->setGifExportSuccess(copiedText);
            } else {
                // Shows the folder the GIF went to.
                QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(choice.path).absolutePath()));
            }
        } else if (result.error && *result.error != GifExportService::Error::cancelled) {
            self->m_view->setGifExportError(QStringLiteral("GIF export failed: ")
                                            + GifExportService::errorDescription(*result.error));
        }
        self->m_view->setGifExportProgress(std::nullopt);
        self->m_flag.reset();
    };
    (void)run(self, request, progress, flag, choice);
}

void EditorGifExport::copyToClipboard(const QString& path)
{
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(path)});
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.size() <= maxClipboardBytes)
        data->setData(QStringLiteral("image/gif"), file.readAll());
    QGuiApplication::clipboard()->setMimeData(data);
}

void EditorGifExport::cancelGifExport()
{
    if (m_flag)
        m_flag->cancel();
}

void EditorGifExport::noteBakeTask(const std::optional<UploadTask>& task)
{
    if (task && task->carriesEdits() && task->isBakeOnly)
        m_state->setGifApplySawBakeTask(true);
}

void EditorGifExport::onPhaseChanged(RecordingEditorState::ApplyingPhase phase)
{
    if (!m_pending || !m_state->isApplyingEdits())
        return;
    if (phase == RecordingEditorState::ApplyingPhase::done) {
        Choice choice = *m_pending;
        m_pending.reset();
        m_state->setHasPendingGifExport(false);
        startExport(choice);
    } else if (phase == RecordingEditorState::ApplyingPhase::failed) {
        // The overlay reports the failure; the waiting export is dropped.
        m_pending.reset();
        m_state->setHasPendingGifExport(false);
    }
}

} // namespace orvel
