#pragma once

#include "core/OverlayAnchor.h"

#include <QImage>
#include <QMargins>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace orvel {

// The live camera bubble: the raw camera picture at the bubble's size, corner radius and
// mirroring, a spinner while the camera starts, the camera's error when it cannot, and a close
// button while the pointer is over it outside a recording.
class CameraOverlayPreviewView : public QWidget {
    Q_OBJECT
public:
    enum class Mode { live, error, loading };
    explicit CameraOverlayPreviewView(std::function<bool()> isRecording, QWidget* parent = nullptr);
    Mode mode() const;
    bool showsCloseButton() const { return m_hovering && !m_isRecording(); }
    // How far the close button has faded in (0 to 1): it follows the pointer over 0.2 s.
    double closeButtonOpacity() const { return m_closeOpacity; }
    QRect closeButtonRect() const { return {width() - 8 - 24, 8, 24, 24}; }

Q_SIGNALS:
    void closeClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<bool()> m_isRecording;
    void setHovering(bool hovering);

    bool m_hovering = false;
    double m_closeOpacity = 0;
    QVariantAnimation m_closeFade;
    int m_spinStep = 0;
    QTimer m_tick;
};

// The borderless window that shows the live bubble where the recording's bubble sits: on the
// target display, in the chosen bottom corner, the margin in from the side and the bottom. Kept
// above other windows on every desktop. Under a compositing manager the window has an alpha
// channel: it is larger than the bubble by the reach of the shadow it paints around it, and the
// bubble's corners are smoothed. Without one no pixel can be see-through, so the window is the
// bubble itself, cut to its rounded shape, and casts no shadow.
class CameraOverlayConfigurationWindow : public QWidget {
    Q_OBJECT
public:
    // isRecording tells whether a recording runs (it decides the preview start and the close
    // button); by default none ever does.
    explicit CameraOverlayConfigurationWindow(std::function<bool()> isRecording = {});

    uint32_t targetDisplayID() const { return m_targetDisplayID; }
    void setTargetDisplayID(uint32_t id) { m_targetDisplayID = id; }
    void placeOnTargetDisplay();
    // Sizes, places and raises the window; outside a recording it also starts the preview.
    void show();
    // The close button's action: stops the camera, hides the window, posts the hide message.
    void hideAction();
    // Stops the camera, closes the window and posts the close message.
    void closeWindow();

    CameraOverlayPreviewView* previewView() const { return m_preview; }
    // Where the bubble is on screen (global coordinates), without the shadow around it.
    QRect bubbleGeometry() const { return geometry().marginsRemoved(m_shadowMargins); }
    // Whether the window has an alpha channel and paints the bubble's shadow; chosen at each
    // show that finds the window hidden.
    bool paintsShadow() const { return m_translucent; }

    // The window's top-left corner for a screen's full frame (top-left origin), the bubble size
    // and the placement settings.
    static QPoint placement(const QRect& screenFrame, QSizeF size, double margin, OverlayAnchor anchor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void useCompositing(bool compositing);
    void resizeBubble(QSizeF size);
    void applyShape();
    void finishClose();

    std::function<bool()> m_isRecording;
    uint32_t m_targetDisplayID = 0;
    CameraOverlayPreviewView* m_preview = nullptr;
    bool m_closed = false; // the close's steps ran
    bool m_translucent = false;
    QMargins m_shadowMargins; // the shadow's room around the bubble; none without alpha
    QImage m_shadow; // the painted shadow at the window's size, made again when the bubble changes
};

} // namespace orvel
