/*
 * Builds the row of a hosted media and turns its clicks into calls on the remote services. The
 * constructor lays the row out from its own copy of the media and starts the picture's load, whose
 * answer comes later. Services are reached through a guarded pointer and calls that may be empty,
 * so a click with no service behind it does nothing. Deletion leaves through the callback given at
 * construction; the row itself changes no list.
 */
#include "library/RemoteRecordingRowView.h"

#include "design/OrvelStatusChip.h"
#include "library/ActionButton.h"
#include "library/RecordingRowView.h"
#include "library/RecordingsListStyle.h"
#include "library/RemoteThumbnailLoader.h"
#include "library/VideoThumbnailView.h"
#include "platform/desktop/DesktopWorkspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace orvel {

QString RemoteRecordingRowView::subtitle(std::optional<double> duration, const QDateTime& createdAt)
{
    // Without a usable duration the time is the only part, and the join then adds no dot.
    QStringList parts;
    if (const auto d = RecordingRowView::formattedDuration(duration))
        parts << *d;
    parts << QLocale::system().toString(createdAt.toLocalTime().time(), QLocale::ShortFormat);
    return parts.join(QStringLiteral(" \u00B7 "));
}

RemoteRecordingRowView::RemoteRecordingRowView(RemoteRecording media, std::function<void()> onDelete,
                                               RecordingsRemoteServices* remote, QWidget* parent)
    : RecordingRowBase(parent)
    , m_media(std::move(media))
    , m_onDelete(std::move(onDelete))
    , m_remote(remote)
{
    setFixedHeight(RecordingRowView::rowHeight);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 16, 10);
    row->setSpacing(12);

    m_thumbnail = new VideoThumbnailView(this);
    m_thumbnail->setRemotePlaceholder(true);
    m_thumbnail->setToolTip(QStringLiteral("View on Tavimo"));
    connect(m_thumbnail, &QAbstractButton::clicked, this, [this] { openManagePage(); });
    row->addWidget(m_thumbnail);
    if (m_media.thumbnailURL) {
        // The answer can come after the row has gone, so the callback holds a guarded pointer
        // instead of the row. A failed load delivers a null image to the tile.
        QPointer<VideoThumbnailView> tile(m_thumbnail);
        RemoteThumbnailLoader::shared().load(*m_media.thumbnailURL, m_thumbnail, [tile](QImage image) {
            if (tile)
                tile->setThumbnail(image);
        });
    }

    // The name label gets no text here: resizeEvent fills it, because the cut depends on the
    // label's width.
    m_name = makeTitleLabel(RecordingsListStyle::callout(), RecordingsListStyle::textPrimary());
    m_subtitle = makeTitleLabel(RecordingsListStyle::captionSmall(), RecordingsListStyle::textSecondary());
    m_subtitle->setText(subtitle());
    addTitleColumn(row, m_name, m_subtitle);

    addActionArea(row);
    rebuildActions();

    auto* status = new QPushButton(this);
    status->setObjectName(QStringLiteral("statusButton"));
    status->setFlat(true);
    status->setCursor(Qt::PointingHandCursor);
    status->setToolTip(QStringLiteral("View on Tavimo"));
    status->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    auto* inner = new QHBoxLayout(status);
    inner->setContentsMargins(0, 0, 0, 0);
    auto* chip = new OrvelStatusChip(QStringLiteral("on Tavimo"), OrvelStatusChip::Tone::success, false,
                                     RecordingsListStyle::captionSmall(), std::nullopt, status);
    // The chip covers the button, so it must let mouse events through for the click to reach the
    // button.
    chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(chip);
    // A push button takes its size hint from its text and icon, both empty here, and not from its
    // inner layout; without this minimum the chip could be cut off.
    status->setMinimumSize(chip->sizeHint());
    connect(status, &QPushButton::clicked, this, [this] { openManagePage(); });
    m_status = status;
    row->addWidget(status);
}

QString RemoteRecordingRowView::displayName() const { return RecordingRowView::singleLine(m_media.name); }

QString RemoteRecordingRowView::subtitle() const { return subtitle(m_media.duration, m_media.createdAt); }

void RemoteRecordingRowView::rebuildActions()
{
    // The buttons are made anew each time, so the first one can change between link and check
    // mark. Both forms copy the link, so a click during the confirmation copies again.
    clearActions();
    const QColor secondary = RecordingsListStyle::textSecondary();
    if (showsCopiedConfirmation())
        addAction(QStringLiteral("checkmark"), RecordingsListStyle::systemGreen(), QStringLiteral("Copied!"), [this] { copyShareLink(); });
    else
        addAction(QStringLiteral("link"), secondary, QStringLiteral("Copy share link"), [this] { copyShareLink(); });
    addAction(QStringLiteral("arrow.up.right"), secondary, QStringLiteral("Open in Tavimo"), [this] { openManagePage(); });
    addAction(QStringLiteral("trash"), RecordingsListStyle::error(), QStringLiteral("Delete from Tavimo"), [this] { confirmDelete(); });
}

void RemoteRecordingRowView::copyShareLink()
{
    // Confirms only a copy that happened: a vanished service, an empty call and a media without a
    // share link all end here without the flash.
    if (!m_remote || !m_remote->copyShareLink || !m_remote->copyShareLink(m_media.hashedId))
        return;
    flashCopied();
}

void RemoteRecordingRowView::openManagePage()
{
    if (!m_remote || !m_remote->manageURL)
        return;
    // A media for which no page link can be built opens nothing.
    if (const auto url = m_remote->manageURL(m_media.hashedId))
        DesktopWorkspace::open(*url);
}

void RemoteRecordingRowView::confirmDelete()
{
    askToDelete(QStringLiteral("Delete from Tavimo?"), QStringLiteral("This removes the video from your Tavimo account. This can't be undone."), [this] {
        if (m_onDelete)
            m_onDelete();
    });
}

void RemoteRecordingRowView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    const QString name = displayName();
    // Cuts the full name afresh at each resize, not the text already shown, so a widened row gets
    // its letters back. The lower bound of 10 keeps the width positive while the label has none
    // yet.
    m_name->setText(m_name->fontMetrics().elidedText(name, Qt::ElideRight, std::max(10, m_name->width())));
}

} // namespace orvel
