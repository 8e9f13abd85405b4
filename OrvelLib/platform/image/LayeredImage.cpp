/*
 * Builds a picture as a list of layers and paints it into a QImage on demand. The combining
 * methods leave their own object alone and return a new value, so one picture can be reused in
 * several stacks. Pixels are touched in render() and renderOver(), and also in withOpacity() when
 * it has to flatten a stack. Order in m_layers is paint order, with index 0 at the bottom.
 */
#include "platform/image/LayeredImage.h"

#include <QPainter>

#include <cstring>

namespace orvel {

LayeredImage::LayeredImage(QImage image, QPoint position, double opacity, bool opaque)
{
    // A null image or an opacity of zero or less adds no layer, leaving an empty picture that
    // combines and renders as nothing.
    if (!image.isNull() && opacity > 0)
        m_layers.push_back({ std::move(image), position, opacity, opaque });
}

LayeredImage LayeredImage::over(const LayeredImage& below) const
{
    LayeredImage out = below;
    out.m_layers.insert(out.m_layers.end(), m_layers.begin(), m_layers.end());
    return out;
}

LayeredImage LayeredImage::withOpacity(double factor) const
{
    LayeredImage out;
    // Zero or a negative factor gives an empty picture, not a stack of invisible layers.
    if (factor <= 0)
        return out;
    if (m_layers.size() > 1 && factor < 1) {
        // Fading a stack fades what the stack shows, not each layer on its own: flatten first.
        QRect bounds;
        for (const Layer& l : m_layers)
            bounds |= QRect(l.position, l.image.size());
        // Two overlapping opaque layers faded to 0.5 one by one would cover 0.75 (1 - 0.5 × 0.5)
        // and let the lower one show through; flattened first, they cover 0.5. The stack is
        // shifted so that its bounds start at 0,0 of the flat image, and the new layer's position
        // puts it back.
        QImage flat(bounds.size(), QImage::Format_ARGB32_Premultiplied);
        LayeredImage shifted = translated(-bounds.topLeft());
        shifted.render(flat);
        out.m_layers.push_back({ flat, bounds.topLeft(), factor, false });
        return out;
    }
    out.m_layers = m_layers;
    for (Layer& l : out.m_layers)
        l.opacity *= factor;
    return out;
}

LayeredImage LayeredImage::translated(QPoint by) const
{
    LayeredImage out = *this;
    for (Layer& l : out.m_layers)
        l.position += by;
    return out;
}

void LayeredImage::render(QImage& target) const
{
    if (target.isNull())
        return;
    // Layers under an opaque layer that covers the whole target cannot show.
    size_t start = 0;
    // Searches from the top down, so the highest covering layer wins and the fewest layers are
    // drawn.
    for (size_t i = m_layers.size(); i-- > 0;) {
        const Layer& l = m_layers[i];
        if (l.opaque && l.opacity >= 1 && l.position == QPoint(0, 0) && l.image.size() == target.size()) {
            start = i;
            break;
        }
    }
    size_t first = start;
    if (start < m_layers.size()) {
        const Layer& b = m_layers[start];
        // The opaque flag is not needed here: nothing lies below this layer, so copying equals
        // blending it over transparent pixels.
        if (b.opacity >= 1 && b.position == QPoint(0, 0) && b.image.size() == target.size()
            && (b.image.format() == QImage::Format_ARGB32_Premultiplied
                || b.image.format() == QImage::Format_RGB32)
            && target.format() == QImage::Format_ARGB32_Premultiplied) {
            const qsizetype row = qsizetype(target.width()) * 4;
            if (b.image.bytesPerLine() == target.bytesPerLine() && b.image.bytesPerLine() == row) {
                std::memcpy(target.bits(), b.image.constBits(), size_t(row) * size_t(target.height()));
            } else {
                for (int y = 0; y < target.height(); ++y)
                    std::memcpy(target.scanLine(y), b.image.constScanLine(y), size_t(row));
            }
            first = start + 1;
        }
    }
    // Nothing was copied, so the target's old pixels must be cleared before blending.
    if (first == start)
        target.fill(Qt::transparent);
    if (first >= m_layers.size())
        return;
    QPainter p(&target);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (size_t i = first; i < m_layers.size(); ++i) {
        const Layer& l = m_layers[i];
        p.setOpacity(std::min(1.0, l.opacity));
        p.drawImage(l.position, l.image);
    }
}

} // namespace orvel

namespace orvel {

void LayeredImage::renderOver(QImage& target) const
{
    if (target.isNull() || m_layers.empty())
        return;
    QPainter p(&target);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const Layer& l : m_layers) {
        p.setOpacity(std::min(1.0, l.opacity));
        p.drawImage(l.position, l.image);
    }
}

} // namespace orvel
