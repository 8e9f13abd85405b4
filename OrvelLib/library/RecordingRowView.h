#pragma once

#include "core/Recording.h"

#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

class QThreadPool;

namespace orvel {

class ActionButton;
class VideoThumbnailView;

// One row of the recordings list for a recording on this machine: thumbnail, name, a subtitle of
// duration, time and size, the status chip, and the actions, which show only while the pointer is
// over the row. Its name, duration and picture are read on a worker thread when the row is built
// and the read is dropped when the row goes.
class RecordingRowView : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 72;

    struct Callbacks {
        std::function<void()> onOpenInFinder;
        std::function<void()> onTrim;
        std::function<void()> onDelete;
        // The hosted media's id when one is known for the file; absent while no upload queue
        // is installed.
        std::function<std::optional<QString>(const QString& recordingPath)> remoteHashedId;
    };

    // What the worker reads for a row.
    struct Details {
        std::optional<QString> customName;
        std::optional<double> duration;
        QImage thumbnail;
    };

    RecordingRowView(Recording recording, Callbacks callbacks, QWidget* parent = nullptr);
    ~RecordingRowView() override;

    const Recording& recording() const { return m_recording; }
    bool isHovered() const { return m_hovered; }
    bool detailsLoaded() const { return m_detailsLoaded; }
    QString displayName() const;
    QString subtitle() const;
    QString statusText() const;
    VideoThumbnailView* thumbnailView() const { return m_thumbnail; }
    ActionButton* actionButton(const QString& help) const;

    // Drops a read of the details that has not finished; the row is leaving the list.
    void cancelDetails();

    // Asks for the deletion; the confirmation's Delete calls onDelete.
    void confirmDelete();
    QMessageBox* deleteConfirmation() const { return m_confirmation; }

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
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void startDetails();
    void applyDetails(Details details);
    void refreshTexts();
    void setHovered(bool hovered);

    Recording m_recording;
    Callbacks m_callbacks;
    std::optional<QString> m_customName;
    std::optional<double> m_duration;
    std::optional<QString> m_remoteHashedId;
    bool m_hovered = false;
    bool m_detailsLoaded = false;
    std::shared_ptr<std::atomic<bool>> m_cancel;

    VideoThumbnailView* m_thumbnail = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_actions = nullptr;
    QWidget* m_statusSlot = nullptr;
    QString m_statusText;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace orvel
