#pragma once

#include "platform/media/PixelBuffer.h"

#include <QSize>

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvel {

// How a video track's stored pictures are shown: the track's display matrix as the file holds it
// (the MPEG-4 track header's layout, which FFmpeg keeps as stream side data: 16.16 fixed point,
// shown x = a·x + c·y + tx and y = b·x + d·y + ty, y downwards). A phone held upright stores its
// pictures on their side with a quarter turn here, a mirrored camera with a flip: players honour
// both, so whatever shows such a track turns its pictures the same way.
struct VideoTransform {
    static constexpr std::array<int32_t, 9> kIdentity{1 << 16, 0, 0, 0, 1 << 16, 0, 0, 0, 1 << 30};
    std::array<int32_t, 9> matrix = kIdentity;

    // The matrix of a stream's display-matrix side data; the identity for none or a short one.
    static VideoTransform fromDisplayMatrix(const uint8_t* data, size_t size);

    // The quarter turn clockwise nearest to the matrix's rotation, applied after the mirror:
    // 0, 90, 180 or 270.
    int clockwiseDegrees() const;
    // Whether the picture is shown flipped left to right (before the turn).
    bool mirrored() const;
    bool isUpright() const { return clockwiseDegrees() == 0 && !mirrored(); }
    // The size a picture of the stored size is shown at.
    QSize displaySize(QSize stored) const;
    // A BGRA picture turned as shown, in a buffer of its own; nullptr for another format or when
    // no buffer can be made.
    PixelBufferRef orient(const PixelBuffer& stored) const;

    bool operator==(const VideoTransform&) const = default;
};

} // namespace orvel
