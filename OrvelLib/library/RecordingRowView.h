#pragma once

#include "core/Recording.h"
#include "library/RecordingsRemoteServices.h"

#include <QImage>
#include "library/RecordingRowBase.h"

#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;

class QThreadPool;

namespace orvel {

class ActionButton;
class VideoThumbnailView;

// One row of the recordings list for a recording on this machine: thumbnail, name, a subtitle of
// duration, time and size, the status chip, and the actions, which show only while the pointer is
// over the row. Its name, duration and picture are read on a worker thread when the row is built
// and the read is dropped when the row goes.
class RecordingRowView : public RecordingRowBase {
    Q_OBJECT
public:
    static constexpr int rowHeight = 72;

    struct Callbacks {
        std::function<void()> onOpenInFinder;
        std::function<void()> onTrim;
        std::function<void()> onDelete;
    };

    // What the status place shows for the recording's upload.
    struct StatusView {
        enum class Click { none, openManagePage, retry };
        QString text;
        int tone = 0;  // OrvelStatusChip::Tone
        bool spinning = false;
        QString tooltip;
        Click click = Click::none;
        bool operator==(const StatusView&) const = default;
    };

    // What the worker reads for a row.
    struct Details {
        std::optional<QString> customName;
        std::optional<double> duration;
        QImage thumbnail;
        // Why the composite cannot be played (empty, does not decode); none when it can.
        std::optional<QString> damage;
    };

    // remote: the upload queue, session and hosting client; nullptr shows the local side only.
    RecordingRowView(Recording recording, Callbacks callbacks, RecordingsRemoteServices* remote,
                     QWidget* parent = nullptr);
    ~RecordingRowView() override;

    const Recording& recording() const { return m_recording; }
    bool detailsLoaded() const { return m_detailsLoaded; }
    const std::optional<QString>& damage() const { return m_damage; }
    QString displayName() const;
    QString subtitle() const;
    QString statusText() const;
    const StatusView& status() const { return m_status; }
    QWidget* statusWidget() const;
    // The hosted media's id: the queued task's once it has one, else the last one looked up.
    std::optional<QString> effectiveHashedId() const;
    // Runs a status chip's click (opening the page, retrying).
    void clickStatus();
    VideoThumbnailView* thumbnailView() const { return m_thumbnail; }

    // Drops a read of the details that has not finished; the row is leaving the list.
    void cancelDetails();

    // Asks for the deletion; the confirmation's Delete calls onDelete.
    void confirmDelete();

    // The status of a recording with this queued task (if any) and, without a task that names
    // one, whether a hosted media is known for it.
    static StatusView statusView(const std::optional<RecordingUploadTask>& task, bool hashedIdKnown);
    // A changed key means the queue's record of the recording changed.
    static QString uploadStateKey(const std::optional<RecordingUploadTask>& task);

    // "1:23", "1:02:05"; absent for no, a non-finite or a non-positive duration.
    static std::optional<QString> formattedDuration(std::optional<double> seconds);
    // The name given in the name file, else "Recording at" and the time.
    static QString displayName(const std::optional<QString>& customName, const QDateTime& createdAt);
    static QString subtitle(std::optional<double> duration, const QDateTime& createdAt, int64_t fileSize);
    // The "name" of "<base>.name.json", as one line of plain text; absent when there is none.
    static std::optional<QString> readCustomName(const QString& recordingPath);
    // Line breaks and other control characters as spaces.
    static QString singleLine(const QString& text);
    // The worker's read of one recording.
    static Details loadDetails(const QString& recordingPath, const std::atomic<bool>* cancel);
    // The threads rows read their details on.
    static QThreadPool& detailsPool();

Q_SIGNALS:
    void detailsChanged();

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void startDetails();
    void applyDetails(Details details);
    void refreshTexts();
    void queueChanged();
    void refreshRemoteId();
    void rebuildActions() override;
    void refreshStatus();
    void copyShareLink();
    void openManagePage();
    std::optional<RecordingUploadTask> task() const;
    std::optional<QUrl> manageURL() const;

    Recording m_recording;
    Callbacks m_callbacks;
    std::optional<QString> m_customName;
    std::optional<double> m_duration;
    std::optional<QString> m_remoteHashedId;
    QPointer<RecordingsRemoteServices> m_remote;
    QString m_uploadStateKey;
    QString m_actionsKey;
    StatusView m_status;
    bool m_detailsLoaded = false;
    std::optional<QString> m_damage;
    std::shared_ptr<std::atomic<bool>> m_cancel;

    VideoThumbnailView* m_thumbnail = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_statusSlot = nullptr;
    QString m_statusText;
};

} // namespace orvel
