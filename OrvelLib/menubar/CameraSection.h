#pragma once

#include <QPointer>
#include <QWidget>

namespace orvel {

class CameraPreviewView;
class OrvelButton;
class PanelPopover;

// The panel's first section, 180 px high: the live camera picture (raw, or processed while a
// background effect is on) with its effects button, or a placeholder that says the camera is off
// or missing; a "REC" / "PAUSED" badge sits top-left while recording.
class CameraSection : public QWidget {
    Q_OBJECT
public:
    static constexpr double cornerRadius = 16;
    enum class Mode { processed, raw, error, loading, placeholder };

    explicit CameraSection(QWidget* parent = nullptr);

    Mode mode() const { return m_mode; }
    // What the placeholder says and whether it can be pressed.
    QString placeholderText() const;
    bool placeholderEnabled() const;
    OrvelButton* effectsButton() const { return m_effectsButton; }
    QWidget* recordingBadge() const { return m_badge; }
    PanelPopover* effectsPopover() const { return m_popover; }
    void closeEffectsPopover();
    void toggleEffectsPopover();

    static bool showsCameraPreview(bool cameraOverlayEnabled, bool isRecording, bool overlayVisible);
    static bool usesProcessedPreview(bool blurEnabled, bool hasVirtualBackground);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void refresh();
    void layoutChildren();
    void paintPlaceholder(QPainter& p);

    Mode m_mode = Mode::loading;
    CameraPreviewView* m_raw;
    CameraPreviewView* m_processed;
    OrvelButton* m_effectsButton;
    QWidget* m_badge;
    QPointer<PanelPopover> m_popover;
    int m_spinTimer = 0;
    int m_spinStep = 0;
};

} // namespace orvel
