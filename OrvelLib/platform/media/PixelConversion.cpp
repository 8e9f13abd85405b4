#include "platform/media/PixelConversion.h"

#include <cstddef>

#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target)
#include <immintrin.h>
#define ORVEL_AVX2_ROWS 1
#endif
#endif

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

#ifdef ORVEL_AVX2_ROWS
// The rows above in AVX2 with 16-bit weights (vpmaddwd) instead of the 32-bit multiplies of the
// compiler's clone of the plain loops: several times faster on pixels in the cache (frames fresh
// from the X server are bound by memory either way). Same sums, so the same bytes: the green
// weight of luma does not fit 16 bits and is taken as (weight - 65536) with green << 16 added
// back; chroma's weights and its sums of four pixels (at most 1020) fit as they are. Each returns
// how far it got; the plain rows do the rest.

static_assert(k8YG - 65536 >= -32768 && k8YG < 65536 && k8YR < 32768 && k8YB < 32768);
static_assert(k8UB < 32768 && k8VR < 32768 && k8UG >= -32768 && k8VG >= -32768 && k8UR >= -32768 && k8VB >= -32768);

bool hasAVX2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

__attribute__((target("avx2"))) inline __m256i loadEight(const uint32_t* pixels)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
}

// Weights for one BGRA pixel widened to four 16-bit lanes (b, g, r, alpha at 0).
__attribute__((target("avx2"))) inline __m256i pixelWeights(int32_t b, int32_t g, int32_t r)
{
    const uint64_t lanes = uint64_t(uint16_t(b)) | uint64_t(uint16_t(g)) << 16 | uint64_t(uint16_t(r)) << 32;
    return _mm256_set1_epi64x(int64_t(lanes));
}

// Eight pixels' luma as 32-bit lanes, in order.
__attribute__((target("avx2"))) inline __m256i lumaOfEight(__m256i pixels, __m256i weights)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), weights);   // pixels 0, 1 | 4, 5
    const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), weights);  // pixels 2, 3 | 6, 7
    const __m256i green = _mm256_slli_epi32(_mm256_and_si256(pixels, _mm256_set1_epi32(0xFF00)), 8);
    const __m256i sum = _mm256_add_epi32(_mm256_hadd_epi32(low, high), green);
    return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(k8YOffset)), kShift);
}

__attribute__((target("avx2"))) int lumaRowAVX2(const uint32_t* src, uint8_t* dst, int width)
{
    const __m256i weights = pixelWeights(k8YB, k8YG - 65536, k8YR);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint32_t* p = src + x;
        const __m256i a = _mm256_packs_epi32(lumaOfEight(loadEight(p), weights), lumaOfEight(loadEight(p + 8), weights));
        const __m256i b = _mm256_packs_epi32(lumaOfEight(loadEight(p + 16), weights),
                                             lumaOfEight(loadEight(p + 24), weights));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), bytes);
    }
    return x;
}

// Four chroma samples (U0 U1 V0 V1 | U2 U3 V2 V3 as 32-bit lanes) from eight pixels of two rows.
__attribute__((target("avx2"))) inline __m256i chromaOfFour(__m256i top, __m256i bottom, __m256i uWeights,
                                                            __m256i vWeights)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i low = _mm256_add_epi16(_mm256_unpacklo_epi8(top, zero), _mm256_unpacklo_epi8(bottom, zero));
    __m256i high = _mm256_add_epi16(_mm256_unpackhi_epi8(top, zero), _mm256_unpackhi_epi8(bottom, zero));
    low = _mm256_add_epi16(low, _mm256_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2)));
    high = _mm256_add_epi16(high, _mm256_shuffle_epi32(high, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m256i sums = _mm256_unpacklo_epi64(low, high);  // blocks 0, 1 | 2, 3
    const __m256i uv = _mm256_hadd_epi32(_mm256_madd_epi16(sums, uWeights), _mm256_madd_epi16(sums, vWeights));
    return _mm256_srai_epi32(_mm256_add_epi32(uv, _mm256_set1_epi32(k8COffset)), kShift + 2);
}

__attribute__((target("avx2"))) int chromaRowAVX2(const uint32_t* top, const uint32_t* bottom, uint8_t* u,
                                                  uint8_t* v, int pairs)
{
    const __m256i uWeights = pixelWeights(k8UB, k8UG, k8UR);
    const __m256i vWeights = pixelWeights(k8VB, k8VG, k8VR);
    int x = 0;
    for (; x + 8 <= pairs; x += 8) {
        const uint32_t* t = top + 2 * x;
        const uint32_t* b = bottom + 2 * x;
        const __m256i first = chromaOfFour(loadEight(t), loadEight(b), uWeights, vWeights);
        const __m256i second = chromaOfFour(loadEight(t + 8), loadEight(b + 8), uWeights, vWeights);
        // Bytes U0 U1 V0 V1 U4 U5 V4 V5 in the low lane, U2 U3 V2 V3 U6 U7 V6 V7 in the high one.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(first, second), _mm256_setzero_si256());
        const __m128i mixed = _mm_unpacklo_epi16(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
        const __m128i planar = _mm_shuffle_epi32(mixed, _MM_SHUFFLE(3, 1, 2, 0));  // U0-3 U4-7 V0-3 V4-7
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x), planar);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x), _mm_unpackhi_epi64(planar, planar));
    }
    return x;
}
#endif

int lumaRowVector(const uint32_t* src, uint8_t* dst, int width)
{
#ifdef ORVEL_AVX2_ROWS
    if (hasAVX2())
        return lumaRowAVX2(src, dst, width);
#endif
    return 0;
}

int chromaRowVector(const uint32_t* top, const uint32_t* bottom, uint8_t* u, uint8_t* v, int pairs)
{
#ifdef ORVEL_AVX2_ROWS
    if (hasAVX2())
        return chromaRowAVX2(top, bottom, u, v, pairs);
#endif
    return 0;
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
    auto luma = [&](const uint32_t* src, uint8_t* dst) {
        const int done = lumaRowVector(src, dst, width);
        lumaRow(src + done, dst + done, width - done);
    };
    for (int y = 0; y < height; y += 2) {
        const uint32_t* top = srcRow(y);
        const uint32_t* bottom = srcRow(y + 1 < height ? y + 1 : y);
        luma(top, dstRow(0, y));
        if (y + 1 < height)
            luma(bottom, dstRow(0, y + 1));
        uint8_t* u = dstRow(1, y / 2);
        uint8_t* v = dstRow(2, y / 2);
        const int done = chromaRowVector(top, bottom, u, v, pairs);
        chromaRow(top + 2 * done, bottom + 2 * done, u + done, v + done, pairs - done);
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
