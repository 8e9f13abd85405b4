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
        QPointer<VideoThumbnailView> tile(m_thumbnail);
        RemoteThumbnailLoader::shared().load(*m_media.thumbnailURL, m_thumbnail, [tile](QImage image) {
            if (tile)
                tile->setThumbnail(image);
        });
    }

    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->setContentsMargins(0, 0, 0, 0);
    m_name = new QLabel(this);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(RecordingsListStyle::callout());
    m_name->setStyleSheet(QStringLiteral("color: %1;").arg(RecordingsListStyle::textPrimary().name()));
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_subtitle = new QLabel(subtitle(), this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setFont(RecordingsListStyle::captionSmall());
    m_subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(RecordingsListStyle::textSecondary().name()));
    m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addStretch();
    titles->addWidget(m_name);
    titles->addWidget(m_subtitle);
    titles->addStretch();
    row->addLayout(titles, 1);
    row->addSpacing(12);

    m_actions = new QWidget(this);
    m_actionsLayout = new QHBoxLayout(m_actions);
    m_actionsLayout->setContentsMargins(0, 0, 0, 0);
    m_actionsLayout->setSpacing(2);
    QSizePolicy keep = m_actions->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_actions->setSizePolicy(keep);
    m_actions->hide();
    setActionsWidget(m_actions);
    rebuildActions();
    row->addWidget(m_actions);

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
    chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(chip);
    status->setMinimumSize(chip->sizeHint());
    connect(status, &QPushButton::clicked, this, [this] { openManagePage(); });
    m_status = status;
    row->addWidget(status);
}

QString RemoteRecordingRowView::displayName() const { return RecordingRowView::singleLine(m_media.name); }

QString RemoteRecordingRowView::subtitle() const { return subtitle(m_media.duration, m_media.createdAt); }

void RemoteRecordingRowView::rebuildActions()
{
    while (QLayoutItem* item = m_actionsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor secondary = RecordingsListStyle::textSecondary();
    auto add = [&](const QString& icon, const QColor& color, const QString& help, std::function<void()> act) {
        auto* b = new ActionButton(icon, color, help, m_actions);
        connect(b, &QAbstractButton::clicked, this, [act = std::move(act)] { act(); });
        m_actionsLayout->addWidget(b);
    };
    if (showsCopiedConfirmation())
        add(QStringLiteral("checkmark"), RecordingsListStyle::systemGreen(), QStringLiteral("Copied!"), [this] { copyShareLink(); });
    else
        add(QStringLiteral("link"), secondary, QStringLiteral("Copy share link"), [this] { copyShareLink(); });
    add(QStringLiteral("arrow.up.right"), secondary, QStringLiteral("Open in Tavimo"), [this] { openManagePage(); });
    add(QStringLiteral("trash"), RecordingsListStyle::error(), QStringLiteral("Delete from Tavimo"), [this] { confirmDelete(); });
}

void RemoteRecordingRowView::copyShareLink()
{
    if (!m_remote || !m_remote->copyShareLink || !m_remote->copyShareLink(m_media.hashedId))
        return;
    flashCopied();
}

void RemoteRecordingRowView::openManagePage()
{
    if (!m_remote || !m_remote->manageURL)
        return;
    if (const auto url = m_remote->manageURL(m_media.hashedId))
        DesktopWorkspace::open(*url);
}

ActionButton* RemoteRecordingRowView::actionButton(const QString& help) const
{
    for (auto* b : m_actions->findChildren<ActionButton*>()) {
        if (b->help() == help)
            return b;
    }
    return nullptr;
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
    m_name->setText(m_name->fontMetrics().elidedText(name, Qt::ElideRight, std::max(10, m_name->width())));
    m_name->setToolTip(name);
}

} // namespace orvel
