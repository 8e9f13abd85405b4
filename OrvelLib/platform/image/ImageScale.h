#pragma once

#include <QImage>
#include <QTransform>

namespace orvel {

// Bilinear resampling, about half QPainter's CPU for the same picture (pixman for colour, our own
// loop for grey). `transform` maps
// source pixels into `out` and may only scale (either axis may be mirrored) and move. Pixel
// centres are sampled as QPainter samples them; pixels beyond the source repeat its edge. Pixels
// of `out` whose centres fall outside the transformed source are cleared. Both images must be
// premultiplied ARGB32 (the source may be RGB32), or both Grayscale8/Alpha8. Returns false, with
// `out` untouched, for anything else, so the caller can draw with QPainter instead.
bool scaleBilinear(const QImage& source, const QTransform& transform, QImage& out);

// The source shrunk by a whole factor (1…16) in both directions into `out`, each output pixel the
// rounded mean of its factor × factor block; blocks cut by the right or bottom edge average the
// pixels they hold. Premultiplied ARGB32 or RGB32 in, the same format out. `out` is written in
// place when it already has that size and format and nobody else holds it, else made anew.
// False, with `out` untouched, on bad input.
bool downscaleByBoxes(const QImage& source, int factor, QImage& out);

} // namespace orvel
