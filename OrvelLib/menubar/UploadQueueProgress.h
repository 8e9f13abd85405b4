#pragma once

#include "menubar/UploadProgressModel.h"

#include <QObject>

#include <optional>
#include <vector>

namespace orvel {

class UploadManager;
struct UploadTask;

// Keeps an upload progress model in step with the upload queue and the signed-in account, and
// sends its Cancel to the queue. Main thread.
class UploadQueueProgress : public QObject {
    Q_OBJECT
public:
    explicit UploadQueueProgress(UploadManager& queue, QObject* parent = nullptr);

    UploadProgressModel* model() { return &m_model; }

    // The model of the app's shared queue, made on first use and kept.
    static UploadProgressModel* sharedModel();

    // What the view shows of the queue: its current task (fresh from the queue's list when it is
    // still there), the number of tasks waiting behind it, and the account's web address.
    static UploadProgressModel::State stateOf(bool hasActiveUploads, const std::optional<UploadTask>& current,
                                              const std::vector<UploadTask>& queued,
                                              const std::vector<UploadTask>& waiting,
                                              std::optional<QString> accountURL);
    static UploadProgressModel::Task taskOf(const UploadTask& task);

private:
    void refresh();

    UploadManager& m_queue;
    UploadProgressModel m_model;
};

} // namespace orvel
