#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QTimer;

namespace orvel {

class EditorPreview;
class PreviewPlayer;

// The preview's picture: the player's frames fitted to the largest rectangle of their aspect
// ratio inside the view, with rounded corners, and above them a still of the last frame while the
// player swaps items. The still goes once the player shows a frame of the new item, or at the
// latest two seconds after the swap asked for it; nothing animates.
class PlayerContainerView : public QWidget {
    Q_OBJECT
public:
    explicit PlayerContainerView(QWidget* parent = nullptr);

    // The player whose frames are shown (none: an empty view).
    void setPlayer(PreviewPlayer* player);
    void setCornerRadius(double radius);
    // Shows the preview's frames and follows its swaps (the editor's still protocol).
    void attach(EditorPreview* preview);

    // The rectangle the picture (and the still) takes: the bounds, or the largest rectangle of
    // the current frame's aspect ratio centred inside them.
    QRect pictureRect() const { return m_pictureRect; }
    void fitLayers();

    void showSnapshot(const QImage& still);
    void clearSnapshotWhenReady();
    void clearSnapshot();
    bool isSnapshotShown() const { return !m_snapshot.isNull(); }
    bool hasPendingFallback() const;
    void setFallbackDelayMs(int ms) { m_fallbackMs = ms; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onFrame(const QImage& frame);

    QPointer<PreviewPlayer> m_player;
    QImage m_frame;
    QImage m_snapshot;
    QRect m_pictureRect;
    QRect m_snapshotRect;
    double m_cornerRadius = 0;
    double m_snapshotRadius = 0;
    bool m_observingReadiness = false;
    QTimer* m_fallback = nullptr;
    int m_fallbackMs = 2000;
};

} // namespace orvel
