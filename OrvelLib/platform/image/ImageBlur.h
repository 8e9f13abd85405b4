#pragma once

#include <QImage>

namespace orvel {

// Our own Gaussian blur for premultiplied 32-bit images: three box passes each way, whose widths
// approximate a Gaussian of the given standard deviation. Integer arithmetic only, so the same
// input always gives the same bytes. Pixels beyond the edges count as transparent ("clear"), or
// as copies of the edge pixels ("clamp", the look of blurring an image extended to infinity).
enum class BlurEdges { clear, clamp };
void gaussianBlur(QImage& image, double sigma, BlurEdges edges = BlurEdges::clear);

} // namespace orvel
