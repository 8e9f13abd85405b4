#pragma once

#include <QAbstractButton>
#include <QImage>

namespace orvel {

class HoverMotion;

// The picture tile of a recording row, 72 x 48: the recording's first frame filling a rounded
// tile, or the play symbol on a tinted fill while there is none. Hovering rings and enlarges it.
class VideoThumbnailView : public QAbstractButton {
    Q_OBJECT
public:
    // The largest frame a tile asks for (it shows it at half that size).
    static constexpr int maxPixelWidth = 144;
    static constexpr int maxPixelHeight = 96;

    explicit VideoThumbnailView(QWidget* parent = nullptr);

    // A null image shows the placeholder again.
    void setThumbnail(const QImage& image);
    const QImage& thumbnail() const { return m_thumbnail; }
    // A hosted media's tile: the film symbol on the inactive surface while there is no picture.
    void setRemotePlaceholder(bool remote)
    {
        m_remote = remote;
        update();
    }
    // A composite that does not decode: a warning sign in place of the play triangle.
    void setDamaged(bool damaged)
    {
        m_damaged = damaged;
        update();
    }
    bool isDamaged() const { return m_damaged; }
    bool isThumbnailHovered() const;
    // The tile's enlargement (1 to 1.05) and its ring's opacity (0 to 0.5), eased with the hover.
    double hoverScale() const;
    double ringOpacity() const;
    QSize sizeHint() const override { return {72, 48}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage m_thumbnail;
    HoverMotion* m_hover;
    bool m_remote = false;
    bool m_damaged = false;
};

} // namespace orvel
