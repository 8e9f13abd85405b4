#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QSlider;
class QToolButton;

namespace orvel {

class OrvelLabel;

// A clip's sound as bars standing on the strip's bottom edge, the loudest reaching the top;
// faint while the clip is muted.
struct WaveformStripView {
    static void drawBars(QPainter& p, const QRectF& frame, const std::vector<float>& peaks, bool muted);
};

// The clip lane's popover for one clip: its volume with minus and plus steps, a mute toggle and
// a slider that commits its value when the drag ends. It changes nothing itself: it reports and
// expects to be given the new state (setState) after each call.
class ClipAudioPopover : public QWidget {
    Q_OBJECT
public:
    ClipAudioPopover(int clipNumber, bool muted, double volume, QWidget* parent = nullptr);

    void setState(bool muted, double volume);
    bool muted() const { return m_muted; }
    double volume() const { return m_volume; }
    std::optional<double> draftVolume() const { return m_draftVolume; }
    QString percentText() const;
    // The percentage as shown (its digits at one advance).
    OrvelLabel* percentLabel() const { return m_percent; }

    std::function<void()> onToggleMute;
    std::function<void(double)> onSetVolume;
    std::function<void()> onClosed;

    QToolButton* minusButton() const { return m_minus; }
    QToolButton* plusButton() const { return m_plus; }
    QToolButton* speakerButton() const { return m_speaker; }
    QSlider* slider() const { return m_slider; }
    // A slider drag, as its signals drive it.
    void dragSlider(double value);
    void commitDraft();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    int m_clipNumber;
    bool m_muted;
    double m_volume;
    std::optional<double> m_draftVolume;
    OrvelLabel* m_percent = nullptr;
    QToolButton* m_minus = nullptr;
    QToolButton* m_plus = nullptr;
    QToolButton* m_speaker = nullptr;
    QSlider* m_slider = nullptr;
};

} // namespace orvel
