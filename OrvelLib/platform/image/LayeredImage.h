#pragma once

#include <QImage>
#include <QPoint>

#include <vector>

namespace orvel {

// A picture described as images stacked source-over, bottom first, each at a position (top-left
// canvas pixels) and an opacity. It is drawn only when rendered into a target, so stacking and
// fading cost nothing until then: the role a lazy image recipe plays for the compositors.
class LayeredImage {
public:
    struct Layer {
        QImage image;
        QPoint position;
        double opacity = 1;
        bool opaque = false; // every pixel has full alpha: what lies below is hidden
    };

    LayeredImage() = default;
    explicit LayeredImage(QImage image, QPoint position = {}, double opacity = 1, bool opaque = false);

    bool isEmpty() const { return m_layers.empty(); }
    const std::vector<Layer>& layers() const { return m_layers; }

    // This picture composited over `below`.
    LayeredImage over(const LayeredImage& below) const;
    // Alpha multiplied by `factor`.
    LayeredImage withOpacity(double factor) const;
    LayeredImage translated(QPoint by) const;

    // Draws into target: transparent where no layer covers it. A bottom layer that covers the
    // target exactly at full opacity is copied without blending.
    void render(QImage& target) const;
    // Draws the layers over what target already holds.
    void renderOver(QImage& target) const;

private:
    std::vector<Layer> m_layers;
};

} // namespace orvel
