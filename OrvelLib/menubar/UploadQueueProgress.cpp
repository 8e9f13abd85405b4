/*
 * Translates the upload queue into the state that the progress view draws. The queue's signals and
 * a change of the account's address all lead to the same refresh, which reads everything anew, so
 * it doesn't matter which signal came or in what order. The model drops a state equal to its last
 * one, so a signal that alters nothing shown causes no redraw. Cancel goes the other way, through
 * the function set on the model.
 */
#include "menubar/UploadQueueProgress.h"

#include "auth/TavimoAuthManager.h"
#include "upload/UploadManager.h"
#include "upload/UploadTask.h"

#include <QCoreApplication>
#include <QUuid>

namespace orvel {

UploadQueueProgress::UploadQueueProgress(UploadManager& queue, QObject* parent)
    : QObject(parent)
    , m_queue(queue)
{
    connect(&queue, &UploadManager::uploadQueueChanged, this, &UploadQueueProgress::refresh);
    connect(&queue, &UploadManager::currentUploadChanged, this, &UploadQueueProgress::refresh);
    connect(&queue, &UploadManager::isUploadingChanged, this, &UploadQueueProgress::refresh);
    connect(&TavimoAuthManager::shared(), &TavimoAuthManager::accountURLChanged, this, &UploadQueueProgress::refresh);
    // The model carries the id as text; QUuid also reads the form without braces that taskOf
    // writes.
    m_model.cancelUpload = [this](const QString& taskId) { m_queue.cancelTask(QUuid(taskId)); };
    refresh();
}

UploadProgressModel* UploadQueueProgress::sharedModel()
{
    // The application object owns the instance, so the model must not be used after that object is
    // gone.
    static UploadQueueProgress* progress = new UploadQueueProgress(UploadManager::shared(), QCoreApplication::instance());
    return progress->model();
}

UploadProgressModel::Task UploadQueueProgress::taskOf(const UploadTask& task)
{
    using Phase = UploadProgressModel::Phase;
    Phase phase = Phase::pending;
    switch (task.state.kind) {
    case UploadState::Kind::pending: phase = Phase::pending; break;
    case UploadState::Kind::preparing: phase = Phase::preparing; break;
    case UploadState::Kind::uploading: phase = Phase::uploading; break;
    case UploadState::Kind::readyToShare: phase = Phase::readyToShare; break;
    case UploadState::Kind::completed: phase = Phase::completed; break;
    case UploadState::Kind::failed: phase = Phase::failed; break;
    }
    return {task.id.toString(QUuid::WithoutBraces), UploadManager::recordingDateLabel(task), phase, task.progress,
            task.carriesEdits(), task.tavimoHashedId};
}

UploadProgressModel::State UploadQueueProgress::stateOf(bool hasActiveUploads, const std::optional<UploadTask>& current,
                                                        const std::vector<UploadTask>& queued,
                                                        const std::vector<UploadTask>& waiting,
                                                        std::optional<QString> accountURL)
{
    UploadProgressModel::State state;
    state.hasActiveUploads = hasActiveUploads;
    if (current) {
        // The entry in the list wins over the current task with the same id: with 0.2 in current
        // and 0.6 in the list, 0.6 is shown. fresh only points into the arguments, and taskOf
        // makes the copy that is kept.
        const UploadTask* fresh = &*current;
        for (const UploadTask& task : queued)
            if (task.id == current->id)
                fresh = &task;
        state.currentUpload = taskOf(*fresh);
    }
    state.waitingCount = int(waiting.size());
    state.accountURL = std::move(accountURL);
    return state;
}

void UploadQueueProgress::refresh()
{
    m_model.setState(stateOf(m_queue.hasActiveUploads(), m_queue.currentUpload(), m_queue.uploadQueue(),
                             m_queue.waitingUploads(), TavimoAuthManager::shared().accountURL()));
}

} // namespace orvel
