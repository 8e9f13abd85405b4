#pragma once

#include "library/RecordingsRemoteServices.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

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
class RemoteRecordingRowView : public QWidget {
    Q_OBJECT
public:
    RemoteRecordingRowView(RemoteRecording media, std::function<void()> onDelete, RecordingsRemoteServices* remote,
                           QWidget* parent = nullptr);

    const RemoteRecording& media() const { return m_media; }
    bool isHovered() const { return m_hovered; }
    QString displayName() const;
    QString subtitle() const;
    VideoThumbnailView* thumbnailView() const { return m_thumbnail; }
    ActionButton* actionButton(const QString& help) const;
    QWidget* statusWidget() const { return m_status; }
    bool showsCopiedConfirmation() const { return m_showCopied; }

    // Asks for the deletion; the confirmation's Delete calls onDelete.
    void confirmDelete();
    QMessageBox* deleteConfirmation() const { return m_confirmation; }

    // The duration (when there is a positive one) and the time, joined by a middle dot.
    static QString subtitle(std::optional<double> duration, const QDateTime& createdAt);

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuildActions();
    void copyShareLink();
    void openManagePage();
    void setHovered(bool hovered);

    RemoteRecording m_media;
    std::function<void()> m_onDelete;
    QPointer<RecordingsRemoteServices> m_remote;
    bool m_hovered = false;
    bool m_showCopied = false;
    VideoThumbnailView* m_thumbnail = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_actions = nullptr;
    QHBoxLayout* m_actionsLayout = nullptr;
    QWidget* m_status = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace orvel
