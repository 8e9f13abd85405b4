#pragma once

#include "platform/media/PixelBuffer.h"

#include <cstdint>
#include <vector>

namespace orvel {

// Codes BGRA frames as QuickTime Animation packets (32-bit ARGB, run-length, "rle " in a .mov):
// a frame codes only the lines and pixels that differ from the frame before it, runs of one
// colour as one pixel, the rest literally. Lossless, alpha kept.
//
// Its own coder rather than the library's: that one compares the frames a pixel at a time
// through a byte comparison call and searches for the smallest code of each line, which at 1080p
// costs tens of milliseconds a frame when much of the screen moves. Here whole lines are
// compared at once and changed pixels are coded in one greedy pass.
class AnimationFrameEncoder {
public:
    AnimationFrameEncoder(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }

    // Codes the top-left width × height pixels of frame (BGRA, at least that size) into out
    // (replacing its contents): against previous when given (same format and at least the same
    // size), else whole, as a key frame.
    void encode(const PixelBuffer& frame, const PixelBuffer* previous, std::vector<uint8_t>& out) const;

    // Codes frame against the picture the packets so far decode to (kept here, so the error never
    // builds up from frame to frame), whole when key or first. A colour channel may be off by up
    // to tolerance: such a pixel is skipped when the picture already has it or joins the run
    // before it. Alpha is always kept exactly; a tolerance of 0 is lossless.
    void encodeNear(const PixelBuffer& frame, bool key, int tolerance, std::vector<uint8_t>& out);

private:
    void encodeLine(const uint32_t* line, const uint32_t* previousLine, std::vector<uint8_t>& out) const;
    void encodeLineNear(const uint32_t* line, uint32_t* picture, bool key, int tolerance,
                        std::vector<uint8_t>& out) const;
    static void putHeader(std::vector<uint8_t>& out, int first, int end, int height);
    static void putEnd(std::vector<uint8_t>& out);

    std::vector<uint32_t> m_picture;  // width x height, what a decoder shows after the last packet

    int m_width;
    int m_height;
};

} // namespace orvel
