#include "platform/media/AnimationFrameEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace orvel;

// Full-range noise costs its raw size at any tolerance, so only the cap's bucket keeps it in
// check. The cap is a rate in time: a feed that keeps one frame in three (the rest dropped) may
// spend three frames' share on each, and in either case stays under the cap plus what may be
// borrowed at once and one frame.
TEST(AnimationFrameEncoderTest, TheCapIsARateInTimeWhateverShareOfTheFramesIsKept)
{
    constexpr int w = 160, h = 90, slots = 600, window = 30;
    constexpr double perFrame = 2000;
    for (int step : {1, 3}) {
        SCOPED_TRACE(step);
        AnimationFrameEncoder encoder(w, h);
        encoder.setRateCap(perFrame, window);
        auto frame = PixelBuffer::create(PixelFormat::BGRA, w, h);
        uint32_t seed = 11;
        std::vector<uint8_t> out;
        double total = 0, largest = 0;
        for (int slot = 0; slot < slots; slot += step) {
            for (int y = 0; y < h; ++y) {
                auto* line = reinterpret_cast<uint32_t*>(frame->data(0) + size_t(y) * size_t(frame->stride(0)));
                for (int x = 0; x < w; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    line[x] = 0xFF000000u | (seed >> 8);
                }
            }
            encoder.encodeCapped(*frame, slot % 60 == 0, out, step);
            total += double(out.size());
            largest = std::max(largest, double(out.size()));
        }
        EXPECT_GT(largest, 20 * perFrame) << "a coded frame must cost far more than the cap";
        EXPECT_LT(total, perFrame * slots + perFrame * window + largest);
        EXPECT_GT(total, 0.6 * perFrame * slots) << "the frames kept must get the dropped ones' share";
    }
}
