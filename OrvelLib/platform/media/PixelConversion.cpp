#include "platform/media/PixelConversion.h"

#include <cstddef>

namespace orvel {

namespace {

// BT.709 luma weights; 10-bit limited range spans 876 luma and 896 chroma steps over 0..255.
constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1.0 - kKr - kKb;
constexpr double kYScale = 876.0 / 255.0, kCScale = 896.0 / 255.0;
constexpr int kShift = 16;

constexpr int32_t fixedPoint(double v)
{
    return int32_t(v * (1 << kShift) + (v < 0 ? -0.5 : 0.5));
}

constexpr int32_t kYR = fixedPoint(kYScale * kKr), kYG = fixedPoint(kYScale * kKg),
                  kYB = fixedPoint(kYScale * kKb);
constexpr int32_t kUR = fixedPoint(-kCScale * kKr / (2 * (1 - kKb))),
                  kUG = fixedPoint(-kCScale * kKg / (2 * (1 - kKb))), kUB = fixedPoint(kCScale * 0.5);
constexpr int32_t kVR = fixedPoint(kCScale * 0.5), kVG = fixedPoint(-kCScale * kKg / (2 * (1 - kKr))),
                  kVB = fixedPoint(-kCScale * kKb / (2 * (1 - kKr)));
// Offsets with the rounding half folded in.
constexpr int32_t kYOffset = (64 << kShift) + (1 << (kShift - 1));
constexpr int32_t kCOffset = (512 << kShift) + (1 << (kShift - 1));

} // namespace

// Also built for AVX2, picked at load time where the processor has it: the baseline x86-64 set
// has no 32-bit vector multiply, and the AVX2 variant runs about four times faster.
#if defined(__x86_64__) && defined(__has_attribute) && __has_attribute(target_clones)
__attribute__((target_clones("avx2", "default")))
#endif
void convertBGRAToYUVA444P10(const uint8_t* bgra, int stride, int width, int height, uint16_t* const planes[4],
                             const int lineSizes[4])
{
    for (int y = 0; y < height; ++y) {
        const auto* src = reinterpret_cast<const uint32_t*>(bgra + std::size_t(y) * std::size_t(stride));
        auto row = [&](int plane) {
            return reinterpret_cast<uint16_t*>(
                reinterpret_cast<uint8_t*>(planes[plane]) + std::size_t(y) * std::size_t(lineSizes[plane]));
        };
        uint16_t* __restrict yRow = row(0);
        uint16_t* __restrict uRow = row(1);
        uint16_t* __restrict vRow = row(2);
        uint16_t* __restrict aRow = row(3);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = src[x];
            const int32_t b = int32_t(p & 0xFF), g = int32_t((p >> 8) & 0xFF), r = int32_t((p >> 16) & 0xFF);
            const int32_t a = int32_t(p >> 24);
            yRow[x] = uint16_t((kYR * r + kYG * g + kYB * b + kYOffset) >> kShift);
            uRow[x] = uint16_t((kUR * r + kUG * g + kUB * b + kCOffset) >> kShift);
            vRow[x] = uint16_t((kVR * r + kVG * g + kVB * b + kCOffset) >> kShift);
            aRow[x] = uint16_t(a << 2 | a >> 6); // 0..255 onto 0..1023
        }
    }
}

} // namespace orvel
