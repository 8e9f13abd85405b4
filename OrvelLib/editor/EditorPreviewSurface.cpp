/*
 * Lays out and paints the preview area of the editor. The canvas ratio gives one centred
 * rectangle: the player container takes it as its geometry, and painting starts from it.
 * m_hasPlayer picks between the dark placeholder with its spinner and the picture. Once
 * attachPreview has made the container, painting here stops at a black backing; until then the
 * image from setFrame is drawn directly.
 */
#include "editor/EditorPreviewSurface.h"

#include "editor/EditorSpinner.h"
#include "editor/PlayerContainerView.h"

#include <QPainter>
#include <QPainterPath>

namespace orvel {

EditorPreviewSurface::EditorPreviewSurface(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("Preview"));
    m_spinner = new EditorSpinner(20, this);
    m_spinner->setColor(QColor(255, 255, 255, 200));
}

void EditorPreviewSurface::setCanvasSize(QSizeF canvas)
{
    m_canvas = canvas;
    // A new canvas ratio moves the container without any resize event, so its geometry is set here
    // too.
    if (m_container)
        m_container->setGeometry(fittedRect(QRectF(rect()), aspectRatio()).toAlignedRect());
    update();
}

double EditorPreviewSurface::aspectRatio() const
{
    if (m_canvas.width() > 0 && m_canvas.height() > 0)
        return m_canvas.width() / m_canvas.height();
    return 16.0 / 9.0;
}

void EditorPreviewSurface::setHasPlayer(bool hasPlayer)
{
    m_hasPlayer = hasPlayer;
    if (m_container)
        m_container->setVisible(hasPlayer);
    m_spinner->setVisible(!hasPlayer);
    // Dropping the old image keeps a later player from starting on a stale picture, and sends
    // videoRect back to the whole fitted area.
    if (!hasPlayer)
        m_frame = QImage();
    update();
}

void EditorPreviewSurface::setFrame(const QImage& frame)
{
    m_frame = frame;
    update();
}

void EditorPreviewSurface::attachPreview(EditorPreview* preview)
{
    if (!m_container) {
        m_container = new PlayerContainerView(this);
        m_container->setCornerRadius(cornerRadius);
        m_container->setAccessibleName(QStringLiteral("Preview"));
        // The container is created after the spinner and would stack above it, hiding it.
        m_spinner->raise();
    }
    m_container->attach(preview);
    m_container->setGeometry(fittedRect(QRectF(rect()), aspectRatio()).toAlignedRect());
    m_container->setVisible(m_hasPlayer);
}

QRectF EditorPreviewSurface::fittedRect(const QRectF& bounds, double aspect)
{
    // The negated test also turns away a NaN ratio.
    if (bounds.isEmpty() || !(aspect > 0))
        return bounds;
    // Full width is tried first, then full height. At 16:9, bounds of 800x600 give 800x450 at y
    // 75; bounds of 800x300 would need a height of 450, so the result is about 533x300.
    double w = bounds.width(), h = w / aspect;
    if (h > bounds.height()) {
        h = bounds.height();
        w = h * aspect;
    }
    return {bounds.center().x() - w / 2, bounds.center().y() - h / 2, w, h};
}

QRectF EditorPreviewSurface::videoRect() const
{
    // The whole surface keeps the canvas ratio; the frame inside fits by its own ratio (the whole
    // fitted area until a frame has a size).
    const QRectF outer = fittedRect(QRectF(rect()), aspectRatio());
    if (m_frame.isNull() || m_frame.height() == 0)
        return outer;
    // The cast avoids integer division, which would turn 1920/1080 into 1.
    return fittedRect(outer, double(m_frame.width()) / m_frame.height());
}

void EditorPreviewSurface::resizeEvent(QResizeEvent*)
{
    if (m_container)
        m_container->setGeometry(fittedRect(QRectF(rect()), aspectRatio()).toAlignedRect());
    m_spinner->move(width() / 2 - m_spinner->width() / 2, height() / 2 - m_spinner->height() / 2);
}

void EditorPreviewSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF outer = fittedRect(QRectF(rect()), aspectRatio());
    if (!m_hasPlayer) {
        QPainterPath path;
        path.addRoundedRect(outer, cornerRadius, cornerRadius);
        p.fillPath(path, QColor(0, 0, 0, int(255 * 0.4)));
        return;
    }
    const QRectF video = videoRect();
    QPainterPath clip;
    clip.addRoundedRect(video, cornerRadius, cornerRadius);
    p.setClipPath(clip);
    p.fillRect(video, Qt::black);
    if (m_container)
        return;  // the player container draws the picture and the still
    if (!m_frame.isNull())
        p.drawImage(video, m_frame);
}

} // namespace orvel
