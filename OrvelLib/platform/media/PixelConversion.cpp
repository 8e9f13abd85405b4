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

// The same weights at 8 bits: limited range spans 219 luma and 224 chroma steps over 0..255.
constexpr double kYScale8 = 219.0 / 255.0, kCScale8 = 224.0 / 255.0;
constexpr int32_t k8YR = fixedPoint(kYScale8 * kKr), k8YG = fixedPoint(kYScale8 * kKg),
                  k8YB = fixedPoint(kYScale8 * kKb);
constexpr int32_t k8UR = fixedPoint(-kCScale8 * kKr / (2 * (1 - kKb))),
                  k8UG = fixedPoint(-kCScale8 * kKg / (2 * (1 - kKb))), k8UB = fixedPoint(kCScale8 * 0.5);
constexpr int32_t k8VR = fixedPoint(kCScale8 * 0.5), k8VG = fixedPoint(-kCScale8 * kKg / (2 * (1 - kKr))),
                  k8VB = fixedPoint(-kCScale8 * kKb / (2 * (1 - kKr)));
constexpr int32_t k8YOffset = (16 << kShift) + (1 << (kShift - 1));
// Chroma is weighed on sums of four pixels: two more bits to shift away.
constexpr int32_t k8COffset = (128 << (kShift + 2)) + (1 << (kShift + 1));

// Not under ThreadSanitizer: a clone's resolver runs while the program is being loaded, before the
// sanitizer's runtime is up, and its instrumented entry crashes there.
#if defined(__x86_64__) && defined(__has_attribute) && __has_attribute(target_clones) && !defined(__SANITIZE_THREAD__)
#define ORVEL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVEL_VECTOR_CLONES
#endif

ORVEL_VECTOR_CLONES void lumaRow(const uint32_t* __restrict src, uint8_t* __restrict dst, int width)
{
    for (int x = 0; x < width; ++x) {
        const uint32_t p = src[x];
        const int32_t b = int32_t(p & 0xFF), g = int32_t((p >> 8) & 0xFF), r = int32_t((p >> 16) & 0xFF);
        dst[x] = uint8_t((k8YR * r + k8YG * g + k8YB * b + k8YOffset) >> kShift);
    }
}

inline void chromaSample(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint8_t& u, uint8_t& v)
{
    const int32_t b = int32_t(p0 & 0xFF) + int32_t(p1 & 0xFF) + int32_t(p2 & 0xFF) + int32_t(p3 & 0xFF);
    const int32_t g = int32_t((p0 >> 8) & 0xFF) + int32_t((p1 >> 8) & 0xFF) + int32_t((p2 >> 8) & 0xFF)
                      + int32_t((p3 >> 8) & 0xFF);
    const int32_t r = int32_t((p0 >> 16) & 0xFF) + int32_t((p1 >> 16) & 0xFF) + int32_t((p2 >> 16) & 0xFF)
                      + int32_t((p3 >> 16) & 0xFF);
    u = uint8_t((k8UR * r + k8UG * g + k8UB * b + k8COffset) >> (kShift + 2));
    v = uint8_t((k8VR * r + k8VG * g + k8VB * b + k8COffset) >> (kShift + 2));
}

// Chroma of the pixel pairs of two rows; `pairs` whole pairs only.
ORVEL_VECTOR_CLONES void chromaRow(const uint32_t* __restrict top, const uint32_t* __restrict bottom,
                                   uint8_t* __restrict u, uint8_t* __restrict v, int pairs)
{
    for (int x = 0; x < pairs; ++x)
        chromaSample(top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1], u[x], v[x]);
}

} // namespace

void convertBGRAToI420(const uint8_t* bgra, int stride, int width, int height, uint8_t* const planes[3],
                       const int lineSizes[3])
{
    if (width <= 0 || height <= 0)
        return;
    auto srcRow = [&](int y) {
        return reinterpret_cast<const uint32_t*>(bgra + std::size_t(y) * std::size_t(stride));
    };
    auto dstRow = [&](int plane, int y) { return planes[plane] + std::size_t(y) * std::size_t(lineSizes[plane]); };
    const int pairs = width / 2;
    for (int y = 0; y < height; y += 2) {
        const uint32_t* top = srcRow(y);
        const uint32_t* bottom = srcRow(y + 1 < height ? y + 1 : y);
        lumaRow(top, dstRow(0, y), width);
        if (y + 1 < height)
            lumaRow(bottom, dstRow(0, y + 1), width);
        uint8_t* u = dstRow(1, y / 2);
        uint8_t* v = dstRow(2, y / 2);
        chromaRow(top, bottom, u, v, pairs);
        if (width & 1)
            chromaSample(top[width - 1], top[width - 1], bottom[width - 1], bottom[width - 1], u[pairs], v[pairs]);
    }
}

// Also built for AVX2, picked at load time where the processor has it: the baseline x86-64 set
// has no 32-bit vector multiply, and the AVX2 variant runs about four times faster.
ORVEL_VECTOR_CLONES void convertBGRAToYUVA444P10(const uint8_t* bgra, int stride, int width, int height,
                                                 uint16_t* const planes[4], const int lineSizes[4])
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
