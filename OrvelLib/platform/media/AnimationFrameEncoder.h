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

    // Holds the average rate near bytesPerFrame for encodeCapped, borrowing up to window frames'
    // worth at once (a key interval, so key frames and bursts of typing stay lossless); 0 turns
    // the cap off.
    void setRateCap(double bytesPerFrame, int window);

    // Codes frame like encodeNear with a tolerance the encoder picks: 0 while the rate stays well
    // under the cap, raised by four levels a frame while it is over, at most kMaxTolerance. A frame
    // that would take more than the cap has left is coded at the most tolerance from the line where
    // it runs out. Pictures that cost more than the cap even so (grain or full-motion video) keep
    // the picture's colours from the frame before on some frames ("held": only pixels whose alpha
    // changed are coded), so on average the file keeps to the cap at a lower update rate. Alpha
    // is always exact; key frames are always whole. intervals: frame intervals since the frame
    // before (more when frames were dropped, whose share of the cap this frame may spend).
    void encodeCapped(const PixelBuffer& frame, bool key, std::vector<uint8_t>& out, double intervals = 1.0);

    static constexpr int kMaxTolerance = 40;
    int tolerance() const { return m_tolerance; }
    bool lastHeld() const { return m_lastHeld; }

private:
    void encodeNear(const PixelBuffer& frame, bool key, int tolerance, bool hold, size_t byteLimit,
                    std::vector<uint8_t>& out);
    void encodeLine(const uint32_t* line, const uint32_t* previousLine, std::vector<uint8_t>& out) const;
    void encodeLineNear(const uint32_t* line, uint32_t* picture, bool key, int tolerance, bool hold,
                        std::vector<uint8_t>& out) const;
    static void putHeader(std::vector<uint8_t>& out, int first, int end, int height);
    static void putEnd(std::vector<uint8_t>& out);

    std::vector<uint32_t> m_picture;  // width x height, what a decoder shows after the last packet

    double m_capBytesPerFrame = 0;
    double m_capWindow = 0;  // bytes that may be borrowed at once
    double m_level = 0;      // bytes over the cap so far, drained by the cap each frame
    int m_tolerance = 0;
    bool m_lastHeld = false;

    int m_width;
    int m_height;
};

} // namespace orvel
