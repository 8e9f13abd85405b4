/*
 * Paints the preview player's current frame, with an optional still on top that hides the change
 * from one picture to the next. Frames arrive through onFrame(), and fitLayers() keeps both
 * pictures in the same centred rectangle. showSnapshot() puts the still up; it comes down when the
 * player reports readiness, when the fallback timer runs out, or on a direct clearSnapshot(). The
 * timer is armed only by clearSnapshotWhenReady().
 */
#include "editor/PlayerContainerView.h"

#include "editor/EditorPreview.h"
#include "platform/media/PreviewPlayer.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace orvel {

PlayerContainerView::PlayerContainerView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_fallback = new QTimer(this);
    m_fallback->setSingleShot(true);
    connect(m_fallback, &QTimer::timeout, this, &PlayerContainerView::clearSnapshot);
}

void PlayerContainerView::setPlayer(PreviewPlayer* player)
{
    if (m_player == player)
        return;
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_player = player;
    // Drops the previous player's picture, so it cannot remain if the new player has no frame yet
    // or the player is null.
    m_frame = QImage();
    if (m_player) {
        connect(m_player, &PreviewPlayer::frameReady, this, [this](const QImage& frame, double) { onFrame(frame); });
        // Readiness is reported as it changes, never for the value at the time of connecting.
        connect(m_player, &PreviewPlayer::readyForDisplayChanged, this, [this](bool ready) {
            // The zero timer defers the clearing to the event loop, after the player's signal has
            // returned.
            if (ready && m_observingReadiness)
                QTimer::singleShot(0, this, &PlayerContainerView::clearSnapshot);
        });
        m_frame = m_player->currentFrameImage();
    }
    fitLayers();
    update();
}

void PlayerContainerView::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    update();
}

void PlayerContainerView::attach(EditorPreview* preview)
{
    setPlayer(preview->player());
    // The preview may swap its player; each frame it announces is the chance to notice and follow
    // the new one.
    connect(preview, &EditorPreview::frameReady, this, [this, preview](const QImage&) {
        if (m_player != preview->player())
            setPlayer(preview->player());
    });
    connect(preview, &EditorPreview::showSnapshot, this, &PlayerContainerView::showSnapshot);
    connect(preview, &EditorPreview::clearSnapshotWhenReady, this, &PlayerContainerView::clearSnapshotWhenReady);
    connect(preview, &EditorPreview::clearSnapshot, this, &PlayerContainerView::clearSnapshot);
    connect(preview, &EditorPreview::videoFitTickChanged, this, [this] { fitLayers(); });
}

void PlayerContainerView::onFrame(const QImage& frame)
{
    const bool sizeChanged = frame.size() != m_frame.size();
    m_frame = frame;
    if (sizeChanged)
        fitLayers();
    update();
}

void PlayerContainerView::fitLayers()
{
    QRect target = rect();
    const QSize picture = m_player ? m_player->presentationSize() : QSize();
    if (!picture.isEmpty() && !rect().isEmpty()) {
        // A 1920 x 1080 picture in an 800 x 600 widget is fitted to 800 x 450 and placed 75 down.
        // Without a picture size the whole widget is used.
        const QSize fitted = picture.scaled(rect().size(), Qt::KeepAspectRatio);
        target = QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    }
    if (target == m_pictureRect)
        return;
    m_pictureRect = target;
    m_snapshotRect = target;
    update();
}

void PlayerContainerView::showSnapshot(const QImage& still)
{
    m_snapshot = still;
    m_snapshotRect = m_pictureRect;
    m_snapshotRadius = m_cornerRadius;
    // A fallback armed for an earlier still must not take this one down.
    m_fallback->stop();
    m_observingReadiness = true;
    update();
}

void PlayerContainerView::clearSnapshotWhenReady()
{
    if (!isSnapshotShown())
        return;
    // Readiness that came earlier will not be signalled again, so it is checked here before
    // waiting.
    if (m_player && m_player->isReadyForDisplay()) {
        clearSnapshot();
        return;
    }
    // Restarting the timer on repeated calls would keep postponing the moment the still is
    // removed.
    if (m_fallback->isActive())
        return;  // the first fallback stays armed
    m_fallback->start(m_fallbackMs);
}

void PlayerContainerView::clearSnapshot()
{
    // Reset even when no still is shown, so a later readiness change does not schedule a needless
    // clearing.
    m_observingReadiness = false;
    m_fallback->stop();
    if (!isSnapshotShown())
        return;
    m_snapshot = QImage();
    update();
}

bool PlayerContainerView::hasPendingFallback() const { return m_fallback->isActive(); }

void PlayerContainerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitLayers();
}

void PlayerContainerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Fits each image again inside its rectangle, since its own proportions may differ from the
    // player's presentation size.
    auto draw = [&](const QImage& image, const QRect& r, double radius) {
        if (image.isNull() || r.isEmpty())
            return;
        QPainterPath clip;
        clip.addRoundedRect(QRectF(r), radius, radius);
        p.save();
        p.setClipPath(clip);
        // The picture's aspect ratio inside its rectangle.
        const QSize fitted = image.size().scaled(r.size(), Qt::KeepAspectRatio);
        p.drawImage(QRect(r.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted), image);
        p.restore();
    };
    draw(m_frame, m_pictureRect, m_cornerRadius);
    // Drawn second so the still covers the live frame, with the corner radius recorded when it was
    // shown.
    draw(m_snapshot, m_snapshotRect, m_snapshotRadius);
}

} // namespace orvel
