#pragma once

#include "library/RecordingsRemoteServices.h"

#include "library/RecordingRowBase.h"

#include <QPointer>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;

namespace orvel {

class ActionButton;
class VideoThumbnailView;

// One row of the recordings list for a media that exists only on the hosting service: its
// picture from the service, name, duration and time, the "on Tavimo" status, and the actions
// (copy the share link, open the page, delete from the service), shown while the pointer is over
// the row.
class RemoteRecordingRowView : public RecordingRowBase {
    Q_OBJECT
public:
    RemoteRecordingRowView(RemoteRecording media, std::function<void()> onDelete, RecordingsRemoteServices* remote,
                           QWidget* parent = nullptr);

    const RemoteRecording& media() const { return m_media; }
    QString displayName() const;
    QString subtitle() const;
    VideoThumbnailView* thumbnailView() const { return m_thumbnail; }
    QWidget* statusWidget() const { return m_status; }

    // Asks for the deletion; the confirmation's Delete calls onDelete.
    void confirmDelete();

    // The duration (when there is a positive one) and the time, joined by a middle dot.
    static QString subtitle(std::optional<double> duration, const QDateTime& createdAt);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuildActions() override;
    void copyShareLink();
    void openManagePage();

    RemoteRecording m_media;
    std::function<void()> m_onDelete;
    QPointer<RecordingsRemoteServices> m_remote;
    VideoThumbnailView* m_thumbnail = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_status = nullptr;
};

} // namespace orvel
