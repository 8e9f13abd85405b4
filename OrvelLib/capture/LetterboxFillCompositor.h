#pragma once

#include "platform/media/PixelBuffer.h"

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>

#include <memory>
#include <vector>

namespace orvel {

class ImagePool;
class PixelBufferPool;

// Where screen content lands on a stage: crop in the screen image (pixels, origin at the bottom
// left), uniform scale, lower-left corner on the canvas (pixels, origin at the bottom left),
// corner radius (0.5 or less: square corners).
struct LetterboxPlacement {
    QRectF cropRect;
    double scale = 1.0;
    QPointF offset;
    double cornerRadius = 0.0;
};

// Fills the empty bars around captured content: the content fitted and centred over a blurred,
// darkened, cover-scaled copy of itself. Used from one thread at a time.
class LetterboxFillCompositor {
public:
    LetterboxFillCompositor();
    ~LetterboxFillCompositor();

    static constexpr double blurSigma = 30.0;             // pixels, at the frame's size
    static constexpr double backgroundDarkenAlpha = 0.3;  // black laid over the backdrop

    // contentRect: the content inside the source, pixels, origin at the top left. Returns the
    // source itself when there is nothing to fill (or no buffer), else a pooled frame of the
    // source's size.
    PixelBufferRef fill(const PixelBufferRef& source, const QRect& contentRect, bool insetsContent);

    // The content of screen placed over background on a canvas of width x height: the crop
    // scaled, moved to the placement's offset and, with a radius over 0.5, given rounded corners.
    // Drawn into `canvas` when one of that size is given (the caller's pooled buffer), else into
    // a new image; a background of another size is scaled to the canvas. `scratch` lends the
    // scaled content's buffer. Null when no canvas can be had.
    static QImage composeImage(const QImage& screen, const QImage& background, double width, double height,
                               const LetterboxPlacement& placement, QImage canvas = {}, ImagePool* scratch = nullptr);

    PixelBufferRef makePixelBuffer(int width, int height);
    int poolWidth() const { return m_poolWidth; }
    int poolHeight() const { return m_poolHeight; }

private:
    std::unique_ptr<PixelBufferPool> m_pool;
    int m_poolWidth = 0;
    int m_poolHeight = 0;
    PixelBufferRef m_small;
    PixelBufferRef m_smallBlur;
    std::vector<int32_t> m_cumsum;
};

}  // namespace orvel
