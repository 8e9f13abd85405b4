#pragma once

#include <cstdint>

namespace orvel {

// BGRA (8 bits, full range, alpha kept as stored) to planar Y, Cb, Cr, A at 10 bits in 16-bit
// little-endian words (yuva444p10le): BT.709, limited range, alpha scaled to the full 10 bits.
// The ProRes 4444 encoder's input; a direct pass is several times cheaper than the general
// scaler, which would otherwise cost a third of the frame budget at 1080p.
// Strides and line sizes are in bytes; planes are Y, Cb, Cr, A.
void convertBGRAToYUVA444P10(const uint8_t* bgra, int stride, int width, int height,
    uint16_t* const planes[4], const int lineSizes[4]);

// BGRA (8 bits, full range, alpha ignored) to 8-bit planar Y, Cb, Cr with 2x2-subsampled chroma
// (yuv420p): BT.709, limited range, each chroma sample the mean of the 2x2 pixels it covers (the
// last column or row repeated where the size is odd). The H.264 encoders' input; the general
// scaler took several milliseconds a 1080p frame for the same result.
// Strides and line sizes are in bytes; planes are Y, Cb, Cr.
void convertBGRAToI420(const uint8_t* bgra, int stride, int width, int height, uint8_t* const planes[3],
    const int lineSizes[3]);

} // namespace orvel
