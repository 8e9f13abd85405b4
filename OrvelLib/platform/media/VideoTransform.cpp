/*
 * Reads a display matrix as an optional left-to-right flip followed by a quarter turn, and redraws
 * stored BGRA pictures to match. The angle, mirror, size and pixel methods all go through one
 * helper, so they agree on the same matrix. Nothing is cached: a changed matrix takes effect at
 * the next call.
 */
#include "platform/media/VideoTransform.h"

#include <cmath>
#include <cstring>

#include <libyuv/planar_functions.h>
#include <libyuv/rotate_argb.h>

namespace orvel {

namespace {

// The matrix's linear part as a rotation after an optional flip: with the flip taken out first
// (x negated), what is left is a rotation whose angle atan2(b, a) runs clockwise on a y-down
// picture.
struct Orientation {
    int clockwise = 0;
    bool mirrored = false;
};

Orientation orientationOf(const std::array<int32_t, 9>& m)
{
    // Doubles keep the products below from overflowing: 65536 * 65536 already exceeds 32 bits.
    const double a = m[0], b = m[1], c = m[3], d = m[4];
    Orientation o;
    // A flip makes the determinant negative: a = -65536, d = 65536, b = c = 0 counts as mirrored,
    // and negating a leaves a turn of 0.
    o.mirrored = a * d - b * c < 0;
    const double ra = o.mirrored ? -a : a;
    const double rb = o.mirrored ? -b : b;
    if (ra == 0 && rb == 0)
        return o;
    const double degrees = std::atan2(rb, ra) * 180.0 / M_PI;
    // atan2 stays within -180 to 180, so this is -2 to 2 before wrapping: an unmirrored -90
    // degrees gives -1, then 3, hence 270.
    int quarter = int(std::lround(degrees / 90.0)) % 4;
    if (quarter < 0)
        quarter += 4;
    o.clockwise = quarter * 90;
    return o;
}

} // namespace

VideoTransform VideoTransform::fromDisplayMatrix(const uint8_t* data, size_t size)
{
    VideoTransform t;
    if (data && size >= sizeof t.matrix)
        std::memcpy(t.matrix.data(), data, sizeof t.matrix);
    return t;
}

int VideoTransform::clockwiseDegrees() const { return orientationOf(matrix).clockwise; }

bool VideoTransform::mirrored() const { return orientationOf(matrix).mirrored; }

QSize VideoTransform::displaySize(QSize stored) const
{
    const int turn = clockwiseDegrees();
    return turn == 90 || turn == 270 ? stored.transposed() : stored;
}

PixelBufferRef VideoTransform::orient(const PixelBuffer& stored) const
{
    if (stored.format() != PixelFormat::BGRA)
        return nullptr;
    const Orientation o = orientationOf(matrix);
    const QSize shown = displaySize(stored.size());
    PixelBufferRef out = PixelBuffer::create(PixelFormat::BGRA, shown.width(), shown.height());
    if (!out)
        return nullptr;
    const uint8_t* from = stored.data(0);
    int fromStride = stored.stride(0);
    PixelBufferRef flipped;
    if (o.mirrored) {
        if (o.clockwise == 0) {
            libyuv::ARGBMirror(from, fromStride, out->data(0), out->stride(0), stored.width(), stored.height());
            return out;
        }
        // A mirrored and turned picture takes two passes, flip first, because the angle was
        // measured with the flip taken out. This buffer keeps the stored size and must outlive the
        // rotation, which reads from it.
        flipped = PixelBuffer::create(PixelFormat::BGRA, stored.width(), stored.height());
        if (!flipped)
            return nullptr;
        libyuv::ARGBMirror(from, fromStride, flipped->data(0), flipped->stride(0), stored.width(), stored.height());
        from = flipped->data(0);
        fromStride = flipped->stride(0);
    }
    const libyuv::RotationMode mode = o.clockwise == 90    ? libyuv::kRotate90
                                      : o.clockwise == 180 ? libyuv::kRotate180
                                      : o.clockwise == 270 ? libyuv::kRotate270
                                                           : libyuv::kRotate0;
    // Width and height are those of the source, not the turned result. An upright picture also
    // passes here and is copied.
    if (libyuv::ARGBRotate(from, fromStride, out->data(0), out->stride(0), stored.width(), stored.height(), mode) != 0)
        return nullptr;
    return out;
}

} // namespace orvel
