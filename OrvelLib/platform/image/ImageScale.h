#pragma once

#include <QImage>
#include <QRectF>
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

// The part `region` of `source` (in source pixels, its edges anywhere, not only on whole pixels)
// drawn over the whole of `out`: each output pixel shows what lies about the point its centre maps
// to, so a region keeps its centre and its scale exactly whatever its size. While the picture
// shrinks by two or more it is first averaged in whole boxes (of the whole factor, from the
// region's first whole pixel), then sampled bilinearly; beyond the source its edge repeats. The
// camera bubble is placed by this alone, as the recorder draws it and as every re-render draws it
// again from the camera feed, so that both show one picture. Premultiplied ARGB32 (or RGB32) in,
// premultiplied ARGB32 out; false, with `out` untouched, for anything else or an empty region.
bool scaleRegion(const QImage& source, const QRectF& region, QImage& out);

} // namespace orvel
