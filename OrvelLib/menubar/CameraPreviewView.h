#pragma once

#include <QImage>
#include <QWidget>

#include <memory>
#include <mutex>

namespace orvel {

// The camera picture in the panel, aspect-filled into a rounded rectangle and mirrored when asked.
//   raw:        repaints the capture's newest preview frame 30 times a second while visible.
//   processed:  shows the frames after background effects. The capture hands them over on its
//               own thread into a locked slot; the newest one is painted on the main thread. The
//               newest shown processed preview owns the capture's frame handler, and one that is
//               hidden or destroyed clears the handler only while it still owns it.
class CameraPreviewView : public QWidget {
public:
    enum class Kind { raw, processed };
    CameraPreviewView(Kind kind, double cornerRadius, QWidget* parent = nullptr);
    ~CameraPreviewView() override;

    Kind kind() const { return m_kind; }
    void setMirrored(bool mirrored);
    bool ownsProcessedHandler() const;
    // The frame painted last (tests).
    QImage currentFrame() const;

    // The part of a frame that fills target while keeping its aspect (the rest is cut off).
    static QRectF aspectFillSource(const QSize& frame, const QSizeF& target);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    struct Slot;
    void installHandler();
    void releaseHandler();

    Kind m_kind;
    double m_radius;
    bool m_mirrored = true;
    int m_timer = 0;
    std::shared_ptr<Slot> m_slot;
};

} // namespace orvel
