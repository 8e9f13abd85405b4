#pragma once

#include <QImage>
#include <QWidget>

namespace orvel {

class EditorPreview;
class EditorSpinner;
class PlayerContainerView;

// The editor's preview: the player's frames fitted into the largest rectangle of their aspect
// ratio inside the surface, with rounded corners; while there is no player, a dark rounded
// placeholder with a spinner. A still may cover the frames while the player swaps items.
class EditorPreviewSurface : public QWidget {
    Q_OBJECT
public:
    static constexpr double cornerRadius = 12;

    explicit EditorPreviewSurface(QWidget* parent = nullptr);

    // The canvas the surface keeps the aspect ratio of (16:9 when either side is not positive).
    void setCanvasSize(QSizeF canvas);
    double aspectRatio() const;
    void setHasPlayer(bool hasPlayer);
    bool hasPlayer() const { return m_hasPlayer; }
    void setFrame(const QImage& frame);
    const QImage& frame() const { return m_frame; }
    // The preview's picture from now on: its player's frames and the still over its swaps, drawn
    // by the player container inside the canvas rectangle.
    void attachPreview(EditorPreview* preview);
    PlayerContainerView* playerContainer() const { return m_container; }

    // The largest rectangle of the aspect ratio inside bounds, centred.
    static QRectF fittedRect(const QRectF& bounds, double aspect);
    QRectF videoRect() const;

    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override { return {640, 360}; }
    QSize minimumSizeHint() const override { return {160, 90}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QSizeF m_canvas;
    bool m_hasPlayer = false;
    QImage m_frame;
    EditorSpinner* m_spinner;
    PlayerContainerView* m_container = nullptr;
};

} // namespace orvel
